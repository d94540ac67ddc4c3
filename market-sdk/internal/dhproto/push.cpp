#include "market-sdk/internal/dhproto/push.h"

#include "core/fmt/fmt.h"
#include "market-sdk/internal/dhproto/field_writer.h"

namespace market_sdk::dhproto {

using core::errors::Error;
using core::errors::Fail;
using core::fmt::Errorf;

namespace {
// "/push/dh" followed by "/s".
constexpr std::string_view kPushAddress = "/push/dh/s";
}  // namespace

Result<std::vector<std::uint8_t>> SubscribeRequest::Encode() const {
  std::vector<std::uint8_t> out;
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

Result<MarketStatus> decodeMarketStatus(ByteView message) {
  static constexpr const char* kWrap = "market status field %d: %w";
  Reader r(message);
  MarketStatus st;
  while (!r.Done()) {
    auto f = r.Field();
    if (!f) return Fail(f.error());
    if (f->number == 1 && f->wire_type == WireBytes) {
      if (auto rd = readStringInto(r, st.Market); !rd) {
        return Fail(Errorf(kWrap, f->number, rd.error()));
      }
      continue;
    }
    if (f->number == 2 && f->wire_type == WireVarint) {
      if (auto rd = readVarintInto(r, st.TradingDay); !rd) {
        return Fail(Errorf(kWrap, f->number, rd.error()));
      }
      continue;
    }
    if (auto sk = r.Skip(f->wire_type); !sk) return Fail(Errorf(kWrap, f->number, sk.error()));
  }
  return st;
}

Result<StatusResponse> DecodeStatusResponse(ByteView body) {
  auto markets = decodeRepeated<MarketStatus>(body, 1, decodeMarketStatus);
  if (!markets) return Fail(markets.error());
  return StatusResponse{.Markets = std::move(*markets)};
}

Result<std::vector<std::string>> DecodeSubscribeResponse(ByteView body) {
  return decodeRepeated<std::string>(body, 1, [](ByteView b) -> Result<std::string> {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  });
}

Result<PushedSnapshot> decodePushEntry(ByteView message) {
  Reader r(message);
  PushedSnapshot entry;
  while (!r.Done()) {
    auto f = r.Field();
    if (!f) return Fail(f.error());
    if (f->number == 1 && f->wire_type == WireBytes) {
      if (auto st = readStringInto(r, entry.Security); !st) return Fail(st.error());
      continue;
    }
    if (f->number == 2 && f->wire_type == WireBytes) {
      auto b = r.Bytes();
      if (!b) return Fail(b.error());
      auto snap = DecodeSnapshotResponse(*b);
      if (!snap) return Fail(Errorf("push entry snapshot: %w", snap.error()));
      entry.Snapshot = *snap;
      continue;
    }
    if (auto sk = r.Skip(f->wire_type); !sk) return Fail(sk.error());
  }
  if (entry.Security.empty()) return Fail(Error::New("push entry carries no security"));
  return entry;
}

Result<std::vector<PushedSnapshot>> DecodePushData(ByteView body) {
  return decodeRepeated<PushedSnapshot>(body, 1, decodePushEntry);
}

}  // namespace market_sdk::dhproto
