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
      auto s = r.String();
      if (!s) return Fail(Errorf(kWrap, f->number, s.error()));
      st.Market = std::move(*s);
      continue;
    }
    if (f->number == 2 && f->wire_type == WireVarint) {
      auto v = r.Varint();
      if (!v) return Fail(Errorf(kWrap, f->number, v.error()));
      st.TradingDay = static_cast<std::int64_t>(*v);
      continue;
    }
    if (auto sk = r.Skip(f->wire_type); !sk) return Fail(Errorf(kWrap, f->number, sk.error()));
  }
  return st;
}

Result<StatusResponse> DecodeStatusResponse(ByteView body) {
  Reader r(body);
  StatusResponse out;
  while (!r.Done()) {
    auto f = r.Field();
    if (!f) return Fail(f.error());
    if (f->number == 1 && f->wire_type == WireBytes) {
      auto b = r.Bytes();
      if (!b) return Fail(b.error());
      auto st = decodeMarketStatus(*b);
      if (!st) return Fail(st.error());
      out.Markets.push_back(std::move(*st));
      continue;
    }
    if (auto sk = r.Skip(f->wire_type); !sk) return Fail(sk.error());
  }
  return out;
}

Result<std::vector<std::string>> DecodeSubscribeResponse(ByteView body) {
  Reader r(body);
  std::vector<std::string> out;
  while (!r.Done()) {
    auto f = r.Field();
    if (!f) return Fail(f.error());
    if (f->number == 1 && f->wire_type == WireBytes) {
      auto s = r.String();
      if (!s) return Fail(s.error());
      out.push_back(std::move(*s));
      continue;
    }
    if (auto sk = r.Skip(f->wire_type); !sk) return Fail(sk.error());
  }
  return out;
}

Result<PushedSnapshot> decodePushEntry(ByteView message) {
  Reader r(message);
  PushedSnapshot entry;
  while (!r.Done()) {
    auto f = r.Field();
    if (!f) return Fail(f.error());
    if (f->number == 1 && f->wire_type == WireBytes) {
      auto s = r.String();
      if (!s) return Fail(s.error());
      entry.Security = std::move(*s);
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
  Reader r(body);
  std::vector<PushedSnapshot> out;
  while (!r.Done()) {
    auto f = r.Field();
    if (!f) return Fail(f.error());
    if (f->number == 1 && f->wire_type == WireBytes) {
      auto b = r.Bytes();
      if (!b) return Fail(b.error());
      auto entry = decodePushEntry(*b);
      if (!entry) return Fail(entry.error());
      out.push_back(std::move(*entry));
      continue;
    }
    if (auto sk = r.Skip(f->wire_type); !sk) return Fail(sk.error());
  }
  return out;
}

}  // namespace market_sdk::dhproto
