/*
 * Encodes subscribe and unsubscribe bodies and decodes the status reply, the accepted codes and
 * pushed snapshots. Each message shape has a table built once, on first use, and then shared as
 * const. List replies carry their entries in field 1, and one failing entry fails the whole reply,
 * so callers get no partial list.
 */
#include "market-sdk/internal/dhproto/push.h"

#include "core/fmt/fmt.h"
#include "market-sdk/internal/dhproto/field_writer.h"
#include "market-sdk/internal/dhproto/message_table.h"

namespace market_sdk::dhproto {

using core::errors::Error;
using core::errors::Fail;

namespace {
// "/push/dh" followed by "/s".
constexpr std::string_view kPushAddress = "/push/dh/s";
}  // namespace

Result<std::vector<std::uint8_t>> SubscribeRequest::Encode() const {
  std::vector<std::uint8_t> out;
  // The flag and the list must agree, so a cancellation with leftover securities is refused
  // instead of silently ignoring them.
  if (Unsubscribe) {
    if (!Securities.empty()) {
      return Fail(Error::New("an unsubscribe request must carry no securities"));
    }
    return out;
  }
  if (Securities.empty()) {
    return Fail(Error::New(
        "a subscribe request needs at least one security (set Unsubscribe to drop the subscription)"));
  }
  for (const std::string& sec : Securities) {
    if (sec.empty()) return Fail(Error::New("a subscribe request carries an empty security"));
    AppendString(out, 1, sec);
  }
  AppendString(out, 3, kPushAddress);
  return out;
}

namespace {

// The wrap text puts the number of the failing field in front of the underlying error.
const MessageTable<MarketStatus>& marketStatusTable() {
  static const MessageTable<MarketStatus> table(
      {Text(1, &MarketStatus::Market), Varint(2, &MarketStatus::TradingDay)},
      {.wrap = "market status field %d: %w"});
  return table;
}

// The element table is fetched while this one is being constructed, so it is built first and
// destroyed later.
const MessageTable<StatusResponse>& statusTable() {
  static const MessageTable<StatusResponse> table(
      {Repeated(1, &StatusResponse::Markets, marketStatusTable())});
  return table;
}

const MessageTable<PushedSnapshot>& pushEntryTable() {
  static const MessageTable<PushedSnapshot> table(
      {Text(1, &PushedSnapshot::Security),
       Message(2, &PushedSnapshot::Snapshot, SnapshotTable(), "push entry snapshot: %w")},
      {.check = [](const PushedSnapshot& e, const Seen&) -> Status {
        // A missing field 1 and a zero-length one both leave Security empty, so both are refused.
        // A missing snapshot is accepted and stays at its defaults.
        if (e.Security.empty()) return Fail(Error::New("push entry carries no security"));
        return {};
      }});
  return table;
}

}  // namespace

Result<MarketStatus> decodeMarketStatus(ByteView message) {
  return marketStatusTable().Decode(message);
}

Result<StatusResponse> DecodeStatusResponse(ByteView body) { return statusTable().Decode(body); }

Status DecodeStatusResponseInto(ByteView body, StatusResponse& out) {
  out = StatusResponse{};
  auto st = statusTable().DecodeInto(body, out);
  // Drops markets decoded before the failure.
  if (!st) out = StatusResponse{};
  return st;
}

// Codes are copied as they come, without the text check that ranking rows get.
Result<std::vector<std::string>> DecodeSubscribeResponse(ByteView body) {
  return decodeRepeated<std::string>(body, 1, [](ByteView b) -> Result<std::string> {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  });
}

Result<PushedSnapshot> decodePushEntry(ByteView message) {
  return pushEntryTable().Decode(message);
}

Result<std::vector<PushedSnapshot>> DecodePushData(ByteView body) {
  return decodeRepeated<PushedSnapshot>(body, 1, decodePushEntry);
}

}  // namespace market_sdk::dhproto
