#include "market-sdk/internal/dhproto/kline.h"

#include "core/fmt/fmt.h"
#include "market-sdk/internal/dhproto/value_slot.h"

namespace market_sdk::dhproto {

using core::errors::Error;
using core::errors::Fail;
using core::fmt::Errorf;

namespace {

inline ValueSlot BarSlot(Bar& b, std::int64_t number) {
  switch (number) {
    case 1: return {.u64 = &b.Time};
    case 2: return {.i64 = &b.Open};
    case 3: return {.i64 = &b.Close};
    case 4: return {.i64 = &b.Low};
    case 5: return {.i64 = &b.High};
    case 6: return {.u64 = &b.Volume};
    case 7: return {.i64 = &b.Money};
    case 11: return {.u64 = &b.OpenInterest, .seen = &b.HasOpenInterest};
    case 15: return {.i64 = &b.SettlePrice, .seen = &b.HasSettlePrice};
    default: return {};
  }
}

inline ValueSlot SnapshotSlot(Snapshot& s, std::int64_t number) {
  switch (number) {
    case 1: return {.u64 = &s.Time};
    case 2: return {.i64 = &s.Open};
    case 3: return {.i64 = &s.Now};
    case 4: return {.i64 = &s.High};
    case 5: return {.i64 = &s.Low};
    case 6: return {.u64 = &s.Volume};
    case 7: return {.i64 = &s.Money};
    case 12: return {.i64 = &s.Status};
    case 14: return {.u32 = &s.Scale};
    case 32: return {.i64 = &s.UpLimit};
    case 33: return {.i64 = &s.DownLimit};
    case 34: return {.i64 = &s.PrevClose};
    case 66: return {.u32 = &s.UpAll, .seen = &s.HasUpAll};
    case 67: return {.u32 = &s.DownAll, .seen = &s.HasDownAll};
    default: return {};
  }
}

// Walks a message whose own fields are all varints, wrapping value and skip
// failures as "<what> field %d: %w".
template <class T, class SlotFn>
Result<T> DecodeFlat(ByteView message, const char* wrap, SlotFn slot_of) {
  Reader r(message);
  T rec{};
  while (!r.Done()) {
    auto f = r.Field();
    if (!f) return Fail(f.error());
    if (f->wire_type == WireVarint) {
      ValueSlot slot = slot_of(rec, f->number);
      if (!slot.empty()) {
        auto v = r.Varint();
        if (!v) return Fail(Errorf(wrap, f->number, v.error()));
        slot.StoreVarint(*v);
        continue;
      }
    }
    if (auto st = r.Skip(f->wire_type); !st) return Fail(Errorf(wrap, f->number, st.error()));
  }
  return rec;
}

}  // namespace

Result<Bar> decodeBar(ByteView message) {
  return DecodeFlat<Bar>(message, "bar field %d: %w",
                        [](Bar& b, std::int64_t n) { return BarSlot(b, n); });
}

Result<Snapshot> DecodeSnapshotResponse(ByteView body) {
  return DecodeFlat<Snapshot>(body, "snapshot field %d: %w",
                             [](Snapshot& s, std::int64_t n) { return SnapshotSlot(s, n); });
}

Result<KlineResponse> DecodeKlineResponse(ByteView body) {
  Reader r(body);
  KlineResponse out;
  while (!r.Done()) {
    auto f = r.Field();
    if (!f) return Fail(f.error());
    if (f->wire_type == WireBytes && (f->number == 1 || f->number == 3)) {
      auto st = readMessageInto(r, f->number == 1 ? out.Historical : out.Live, decodeBar);
      if (!st) return Fail(st.error());
      continue;
    }
    if (f->wire_type == WireVarint && (f->number == 2 || f->number == 4)) {
      auto v = r.Varint();
      if (!v) return Fail(v.error());
      (f->number == 2 ? out.HistoricalScale : out.LiveScale) = static_cast<std::uint32_t>(*v);
      continue;
    }
    if (auto st = r.Skip(f->wire_type); !st) return Fail(st.error());
  }
  return out;
}

Result<MarketDay> decodeMarketDay(ByteView message) {
  Reader r(message);
  MarketDay day;
  while (!r.Done()) {
    auto f = r.Field();
    if (!f) return Fail(f.error());
    if (f->number == 1 && f->wire_type == WireBytes) {
      if (auto st = readStringInto(r, day.Code); !st) return Fail(st.error());
      continue;
    }
    if (f->number == 2 && f->wire_type == WireVarint) {
      if (auto st = readVarintInto(r, day.TradingDay); !st) return Fail(st.error());
      continue;
    }
    if (auto st = r.Skip(f->wire_type); !st) return Fail(st.error());
  }
  return day;
}

Result<ServerInfo> DecodeServerInfoResponse(ByteView body) {
  static constexpr const char* kWrap = "server info field %d: %w";
  Reader r(body);
  ServerInfo info;
  while (!r.Done()) {
    auto f = r.Field();
    if (!f) return Fail(f.error());
    if (f->wire_type == WireVarint && (f->number == 1 || f->number == 2)) {
      auto v = r.Varint();
      if (!v) return Fail(Errorf(kWrap, f->number, v.error()));
      (f->number == 1 ? info.Version : info.Timestamp) = *v;
      continue;
    }
    if (f->wire_type == WireBytes && f->number == 4) {
      auto b = r.Bytes();
      if (!b) return Fail(Errorf(kWrap, f->number, b.error()));
      auto day = decodeMarketDay(*b);
      if (!day) return Fail(day.error());
      info.Markets.push_back(std::move(*day));
      continue;
    }
    if (auto st = r.Skip(f->wire_type); !st) return Fail(Errorf(kWrap, f->number, st.error()));
  }
  return info;
}

}  // namespace market_sdk::dhproto
