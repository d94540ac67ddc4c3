/*
 * Encodes the column-mode requests and decodes their replies. A request is built inside out: the
 * fields of one item go into a scratch buffer, which is then appended to the body as a
 * length-prefixed field 1. A reply goes the other way through a constant table that ties each
 * field number to a vector member and a reader for its type. Each table is a function-local
 * static, built once on first use and only read afterwards, so decoders on several threads can
 * share it.
 */
#include "market-sdk/internal/dhproto/column_mode.h"

#include "core/fmt/fmt.h"
#include "market-sdk/internal/dhproto/field_writer.h"
#include "market-sdk/internal/dhproto/message_table.h"

namespace market_sdk::dhproto {


namespace {

// The nested message must be complete before this call, because its length is written ahead of its
// bytes. An empty one still takes two bytes, 0a 00.
void AppendNested(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& nested) {
  AppendBytes(out, 1, nested);
}

// Common body of the tradingday and tradingtime requests, which differ only in what start means.
// The security is written even when empty, while an empty start and a zero offset are left out.
std::vector<std::uint8_t> EncodeDayOrTime(std::string_view security, std::string_view start,
                                          std::int64_t offset) {
  std::vector<std::uint8_t> nested;
  AppendString(nested, 10000, security);
  if (!start.empty()) AppendString(nested, 10001, start);
  // The cast keeps the two's-complement bits, so 3 takes one varint byte but -1 takes ten.
  if (offset != 0) AppendUint(nested, 10002, static_cast<std::uint64_t>(offset));
  std::vector<std::uint8_t> out;
  AppendNested(out, nested);
  return out;
}

// Column replies: columns are chosen by field number alone and their
// readers accept or refuse the wire type; failures read "<fn> column %d: %w".
const MessageTable<SnapshotCMColumns>& snapshotCMTable() {
  using C = SnapshotCMColumns;
  // A column is added by adding a row here and a member in the struct; numbers without a row are
  // skipped by the decoder.
  static const MessageTable<C> table(
      {Int64s(1, &C::Time), Floats(2, &C::Open), Floats(3, &C::Now), Floats(4, &C::High),
       Floats(5, &C::Low), Floats(6, &C::Volume), Floats(7, &C::Money), Floats(32, &C::UpLimit),
       Floats(33, &C::DownLimit), Floats(34, &C::PrevClose), Strings(10000, &C::Sec)},
      {.wrap = "scm column %d: %w"});
  return table;
}

const MessageTable<RankCMColumns>& rankCMTable() {
  using C = RankCMColumns;
  // The numbering is separate from the snapshot reply: the security is 10001 here and 10000 there,
  // and the time is 1001 instead of 1.
  static const MessageTable<C> table(
      {Floats(1, &C::Price), Floats(20, &C::SF), Floats(22, &C::Accer), Floats(23, &C::LB),
       Floats(24, &C::ZF), Floats(999, &C::ZSJ), Int64s(1001, &C::Time),
       Strings(10001, &C::Sec)},
      {.wrap = "rcm column %d: %w"});
  return table;
}

const MessageTable<TradingDayResponse>& tradingDayTable() {
  static const MessageTable<TradingDayResponse> table(
      {Int64s(1, &TradingDayResponse::Dates)}, {.wrap = "tradingday column %d: %w"});
  return table;
}

const MessageTable<TradingTimeResponse>& tradingTimeTable() {
  static const MessageTable<TradingTimeResponse> table(
      {Int64s(1, &TradingTimeResponse::Times)}, {.wrap = "tradingtime column %d: %w"});
  return table;
}

}  // namespace

std::vector<std::uint8_t> EncodeSnapshotCMRequest(const std::vector<std::string>& securities) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> nested;
  for (const std::string& sec : securities) {
    // Without this the second item would also carry the fields of the first. The capacity is kept,
    // so later items can reuse it.
    nested.clear();
    AppendString(nested, 10000, sec);
    AppendNested(out, nested);
  }
  return out;
}

std::vector<std::uint8_t> EncodeRankCMRequest(const std::vector<RankCMRequestEntry>& entries) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> nested;
  for (const RankCMRequestEntry& e : entries) {
    nested.clear();
    if (e.BlockID != 0) AppendUint(nested, 10000, e.BlockID);
    if (!e.Security.empty()) AppendString(nested, 10001, e.Security);
    if (e.ZSMinutes != 0) AppendUint(nested, 10002, e.ZSMinutes);
    // Appended even when the three tests above wrote nothing, so the number of items sent equals
    // the number of entries given.
    AppendNested(out, nested);
  }
  return out;
}

std::vector<std::uint8_t> EncodeTradingDayRequest(std::string_view security,
                                                  std::string_view start_date,
                                                  std::int64_t offset) {
  return EncodeDayOrTime(security, start_date, offset);
}

std::vector<std::uint8_t> EncodeTradingTimeRequest(std::string_view security,
                                                   std::string_view start_time,
                                                   std::int64_t offset) {
  return EncodeDayOrTime(security, start_time, offset);
}

Result<SnapshotCMColumns> DecodeSnapshotCMResponse(ByteView body) {
  return snapshotCMTable().Decode(body);
}

Result<RankCMColumns> DecodeRankCMResponse(ByteView body) { return rankCMTable().Decode(body); }

Result<TradingDayResponse> DecodeTradingDayResponse(ByteView body) {
  return tradingDayTable().Decode(body);
}

Result<TradingTimeResponse> DecodeTradingTimeResponse(ByteView body) {
  return tradingTimeTable().Decode(body);
}

}  // namespace market_sdk::dhproto
