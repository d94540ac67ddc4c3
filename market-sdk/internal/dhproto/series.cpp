#include "market-sdk/internal/dhproto/series.h"

#include <bit>

#include "core/fmt/fmt.h"
#include "market-sdk/internal/dhproto/value_slot.h"

namespace market_sdk::dhproto {

using core::errors::Error;
using core::errors::Fail;
using core::fmt::Errorf;

namespace {

// Entry messages: a known number is read by its own rule whatever the tag's
// wire type; anything else is skipped by the tag's wire type.
template <class T, class SlotFn>
Result<T> DecodeEntry(ByteView message, SlotFn slot_of) {
  Reader r(message);
  T e{};
  while (!r.Done()) {
    auto f = r.Field();
    if (!f) return Fail(f.error());
    ValueSlot slot = slot_of(e, f->number);
    if (slot.empty()) {
      if (auto st = r.Skip(f->wire_type); !st) return Fail(st.error());
    } else if (slot.fixed32()) {
      auto v = r.Fixed32();
      if (!v) return Fail(v.error());
      slot.StoreFixed32(*v);
    } else {
      auto v = r.Varint();
      if (!v) return Fail(v.error());
      slot.StoreVarint(*v);
    }
  }
  return e;
}

Status ReadScale(Reader& r, std::uint32_t& scale, bool& saw) {
  if (auto st = readVarintInto(r, scale); !st) return Fail(st.error());
  saw = true;
  return {};
}

// A reply of one entry list (field 1) and its precision (field 2); `extra`
// may read further varint fields of the reply and reports whether it did.
template <class Reply, class Entry, class DecodeFn, class ExtraFn>
Result<Reply> DecodeScaledList(ByteView body, std::string_view what,
                               std::vector<Entry> Reply::*list, DecodeFn decode, ExtraFn extra) {
  Reader r(body);
  Reply out{};
  bool saw = false;
  while (!r.Done()) {
    auto f = r.Field();
    if (!f) return Fail(f.error());
    Status st;
    if (f->number == 1 && f->wire_type == WireBytes) {
      st = readMessageInto(r, out.*list, decode);
    } else if (f->number == 2 && f->wire_type == WireVarint) {
      st = ReadScale(r, out.Scale, saw);
    } else if (f->wire_type == WireVarint && extra(out, f->number, r, st)) {
      // read by `extra`
    } else {
      st = r.Skip(f->wire_type);
    }
    if (!st) return Fail(st.error());
  }
  if (auto st = requireScale(what, (out.*list).size(), saw, out.Scale); !st) {
    return Fail(st.error());
  }
  return out;
}

template <class Reply>
bool NoExtra(Reply&, std::int64_t, Reader&, Status&) {
  return false;
}

}  // namespace

Status requireScale(std::string_view what, std::size_t rows, bool saw, std::uint32_t scale) {
  if (rows == 0) return {};
  if (!saw) {
    return Fail(Errorf("%s carries %d rows but no price precision; refusing to assume 0", what,
                       rows));
  }
  if (scale > 8) return Fail(Errorf("%s reports an implausible price precision %d", what, scale));
  return {};
}

// Call auction.

Result<AuctionEntry> decodeAuctionEntry(ByteView message) {
  return DecodeEntry<AuctionEntry>(message, [](AuctionEntry& e, std::int64_t n) -> ValueSlot {
    switch (n) {
      case 1: return {.u64 = &e.TimeMillis};
      case 2: return {.i32 = &e.Price};
      case 3: return {.u64 = &e.Volume};
      case 4: return {.u64 = &e.BuyRemain};
      case 5: return {.u64 = &e.SellRemain};
      default: return {};
    }
  });
}

Result<Auction> DecodeAuctionResponse(ByteView body) {
  return DecodeScaledList(body, "auction", &Auction::Entries, decodeAuctionEntry, NoExtra<Auction>);
}

// Minute sessions.

Result<MinuteEntry> decodeMinuteEntry(ByteView message) {
  return DecodeEntry<MinuteEntry>(message, [](MinuteEntry& e, std::int64_t n) -> ValueSlot {
    switch (n) {
      case 1: return {.u64 = &e.TimeSeconds};
      case 2: return {.i32 = &e.Now};
      case 3: return {.u64 = &e.Volume};
      case 4: return {.i64 = &e.Money};
      case 5: return {.f32 = &e.AveragePrice};
      case 6: return {.u32 = &e.NumTrades};
      case 7: return {.u64 = &e.BuyVolume};
      case 8: return {.u64 = &e.SellVolume};
      case 9: return {.i32 = &e.IOPV};
      case 11: return {.u64 = &e.OpenInterest};
      default: return {};
    }
  });
}

Result<MinuteDay> decodeMinuteDay(ByteView message) {
  Reader r(message);
  MinuteDay day;
  while (!r.Done()) {
    auto f = r.Field();
    if (!f) return Fail(f.error());
    Status st;
    if (f->number == 1 && f->wire_type == WireBytes) {
      st = readMessageInto(r, day.Entries, decodeMinuteEntry);
    } else if (f->number == 2 && f->wire_type == WireVarint) {
      st = readVarintInto(r, day.TradingDay);
    } else if (f->number == 4 && f->wire_type == WireVarint) {
      st = readVarintInto(r, day.PrevClose);
    } else {
      st = r.Skip(f->wire_type);
    }
    if (!st) return Fail(st.error());
  }
  if (!day.Entries.empty() && day.TradingDay == 0) {
    return Fail(Error::New("minute group carries data but no trading day"));
  }
  return day;
}

Result<Minutes> DecodeMinuteResponse(ByteView body) {
  Reader r(body);
  Minutes out;
  bool saw_historical = false;
  bool saw_live = false;
  while (!r.Done()) {
    auto f = r.Field();
    if (!f) return Fail(f.error());
    Status st;
    if (f->number == 1 && f->wire_type == WireBytes) {
      st = readMessageInto(r, out.Historical, decodeMinuteDay);
    } else if (f->number == 2 && f->wire_type == WireVarint) {
      st = ReadScale(r, out.HistoricalScale, saw_historical);
    } else if (f->number == 3 && f->wire_type == WireBytes) {
      st = readMessageInto(r, out.Live, decodeMinuteDay);
    } else if (f->number == 4 && f->wire_type == WireVarint) {
      st = ReadScale(r, out.LiveScale, saw_live);
    } else {
      st = r.Skip(f->wire_type);
    }
    if (!st) return Fail(st.error());
  }
  if (auto st = requireScale("minute history", out.Historical.size(), saw_historical,
                             out.HistoricalScale);
      !st) {
    return Fail(st.error());
  }
  if (auto st = requireScale("minute live", out.Live.size(), saw_live, out.LiveScale); !st) {
    return Fail(st.error());
  }
  return out;
}

// Trade detail.

Result<TradeEntry> decodeTradeEntry(ByteView message) {
  Reader r(message);
  TradeEntry e;
  while (!r.Done()) {
    auto f = r.Field();
    if (!f) return Fail(f.error());
    if (f->number == 9) {
      auto b = r.Bytes();
      if (!b) return Fail(b.error());
      auto snap = DecodeSnapshotResponse(*b);
      if (!snap) return Fail(Errorf("trade entry snapshot: %w", snap.error()));
      e.Snapshot = *snap;
      e.HasSnapshot = true;
      continue;
    }
    ValueSlot slot;
    switch (f->number) {
      case 1: slot = {.u64 = &e.TimeMillis}; break;
      case 2: slot = {.i32 = &e.Price}; break;
      case 3: slot = {.i64 = &e.Volume}; break;
      case 4: slot = {.u64 = &e.NumTrades}; break;
      case 5: slot = {.i64 = &e.Money}; break;
      case 6: slot = {.u32 = &e.Direction}; break;
      case 7: slot = {.i64 = &e.InterestDiff}; break;
      case 8: slot = {.i32 = &e.IOPV}; break;
      default: break;
    }
    if (slot.empty()) {
      if (auto st = r.Skip(f->wire_type); !st) return Fail(st.error());
      continue;
    }
    auto v = r.Varint();
    if (!v) return Fail(v.error());
    slot.StoreVarint(*v);
  }
  return e;
}

Result<Trades> DecodeTradeDetailResponse(ByteView body) {
  return DecodeScaledList(body, "trade detail", &Trades::Entries, decodeTradeEntry,
                          [](Trades& t, std::int64_t n, Reader& r, Status& st) {
                            if (n != 3) return false;
                            auto v = r.Varint();
                            if (!v) {
                              st = Fail(v.error());
                            } else {
                              t.PrevClose = static_cast<std::uint32_t>(*v);
                            }
                            return true;
                          });
}

// Price distribution.

Result<PriceLevel> decodePriceLevel(ByteView message) {
  return DecodeEntry<PriceLevel>(message, [](PriceLevel& e, std::int64_t n) -> ValueSlot {
    switch (n) {
      case 1: return {.i32 = &e.Price};
      case 2: return {.u64 = &e.BuyVolume};
      case 3: return {.u64 = &e.SellVolume};
      case 4: return {.u64 = &e.UnknownVolume};
      case 5: return {.i64 = &e.Money};
      case 6: return {.i32 = &e.IOPV};
      default: return {};
    }
  });
}

Result<PriceDistribution> DecodePriceDistResponse(ByteView body) {
  return DecodeScaledList(body, "price distribution", &PriceDistribution::Levels,
                          decodePriceLevel, NoExtra<PriceDistribution>);
}

// Capital flow of one security: every field must carry its own wire type.

Result<AskBid> decodeAskBid(ByteView message) {
  Reader r(message);
  AskBid ab;
  while (!r.Done()) {
    auto f = r.Field();
    if (!f) return Fail(f.error());
    if ((f->number == 1 || f->number == 2) && f->wire_type == WireFixed32) {
      auto v = r.Fixed32();
      if (!v) return Fail(v.error());
      (f->number == 1 ? ab.Ask : ab.Bid) = std::bit_cast<float>(*v);
      continue;
    }
    if (auto st = r.Skip(f->wire_type); !st) return Fail(st.error());
  }
  return ab;
}

Result<RealtimeCapital> decodeRealtimeCapital(ByteView message) {
  Reader r(message);
  RealtimeCapital rc;
  AskBid* const orders[] = {&rc.SuperOrder,      &rc.LargeOrder,      &rc.MediumOrder,
                            &rc.SmallOrder,      &rc.InitiativeSuper, &rc.InitiativeLarge,
                            &rc.InitiativeMedium, &rc.InitiativeSmall};
  while (!r.Done()) {
    auto f = r.Field();
    if (!f) return Fail(f.error());
    if (f->number >= 1 && f->number <= 8 && f->wire_type == WireBytes) {
      auto b = r.Bytes();
      if (!b) return Fail(b.error());
      auto ab = decodeAskBid(*b);
      if (!ab) return Fail(ab.error());
      *orders[f->number - 1] = *ab;
      continue;
    }
    if (f->number == 9 && f->wire_type == WireFixed32) {
      auto v = r.Fixed32();
      if (!v) return Fail(v.error());
      rc.TotalAmount = std::bit_cast<float>(*v);
      continue;
    }
    if (auto st = r.Skip(f->wire_type); !st) return Fail(st.error());
  }
  return rc;
}

Result<HistoricalCapital> decodeHistoricalCapital(ByteView message) {
  Reader r(message);
  HistoricalCapital hc;
  while (!r.Done()) {
    auto f = r.Field();
    if (!f) return Fail(f.error());
    if (f->number >= 1 && f->number <= 3 && f->wire_type == WireFixed32) {
      auto v = r.Fixed32();
      if (!v) return Fail(v.error());
      float* const slots[] = {&hc.BuySellMoney, &hc.InitiativeMoney, &hc.Amount};
      *slots[f->number - 1] = std::bit_cast<float>(*v);
      continue;
    }
    if (f->number == 4 && f->wire_type == WireVarint) {
      if (auto st = readVarintInto(r, hc.Date); !st) return Fail(st.error());
      continue;
    }
    if (auto st = r.Skip(f->wire_type); !st) return Fail(st.error());
  }
  if (hc.Date == 0) return Fail(Error::New("historical capital row carries no date"));
  return hc;
}

Result<SingleCapitalFlow> DecodeSingleCapitalResponse(ByteView body) {
  Reader r(body);
  SingleCapitalFlow out;
  while (!r.Done()) {
    auto f = r.Field();
    if (!f) return Fail(f.error());
    Status st;
    if (f->number == 1 && f->wire_type == WireBytes) {
      st = readMessageInto(r, out.Realtime, decodeRealtimeCapital);
    } else if (f->number == 2 && f->wire_type == WireBytes) {
      st = readMessageInto(r, out.Historical, decodeHistoricalCapital);
    } else {
      st = r.Skip(f->wire_type);
    }
    if (!st) return Fail(st.error());
  }
  return out;
}

// Real data.

Result<RealDataBar> decodeRealDataBar(ByteView message) {
  return DecodeEntry<RealDataBar>(message, [](RealDataBar& e, std::int64_t n) -> ValueSlot {
    switch (n) {
      case 1: return {.u64 = &e.TimeMillis};
      case 2: return {.u32 = &e.Open};
      case 3: return {.u32 = &e.High};
      case 4: return {.u32 = &e.Low};
      case 5: return {.u32 = &e.Close};
      case 6: return {.u64 = &e.Volume};
      case 7: return {.i64 = &e.Money};
      case 8: return {.u32 = &e.Adjusted};
      default: return {};
    }
  });
}

Result<RealDataSecurity> decodeRealDataSecurity(ByteView message) {
  Reader r(message);
  RealDataSecurity group;
  bool saw = false;
  while (!r.Done()) {
    auto f = r.Field();
    if (!f) return Fail(f.error());
    Status st;
    if (f->number == 1 && f->wire_type == WireBytes) {
      st = readStringInto(r, group.Security);
    } else if (f->number == 2 && f->wire_type == WireBytes) {
      st = readMessageInto(r, group.Bars, decodeRealDataBar);
    } else if (f->number == 3 && f->wire_type == WireVarint) {
      st = ReadScale(r, group.Scale, saw);
    } else {
      st = r.Skip(f->wire_type);
    }
    if (!st) return Fail(st.error());
  }
  if (group.Security.empty()) return Fail(Error::New("real-data group carries no security"));
  if (auto st = checkSecurityText(group.Security); !st) return Fail(st.error());
  if (auto st = requireScale("real data " + group.Security, group.Bars.size(), saw, group.Scale);
      !st) {
    return Fail(st.error());
  }
  return group;
}

Result<std::vector<RealDataSecurity>> DecodeRealDataResponse(ByteView body) {
  return decodeRepeated<RealDataSecurity>(body, 1, decodeRealDataSecurity, 32);
}

}  // namespace market_sdk::dhproto
