/*
 * Decodes the bodies of the series replies into structs by means of static field tables. Each
 * table ties field numbers to struct members, and a parent's table is built from its children's,
 * so one Decode call on the outermost table handles the nested messages too. Some tables add a
 * check that judges the finished message and can refuse it, which fails the whole reply. The
 * public functions hand their bytes to the matching table, except that real data, which has no
 * outer struct, gathers its groups through decodeRepeated. The tables are constants built on first
 * use, and nothing is kept between calls.
 */
#include "market-sdk/internal/dhproto/series.h"

#include "core/fmt/fmt.h"
#include "market-sdk/internal/dhproto/message_table.h"

namespace market_sdk::dhproto {

using core::errors::Error;
using core::errors::Fail;
using core::fmt::Errorf;

// A scaled price means nothing without its precision: 1050 is 10.50 at precision 2 but 1050 at
// precision 0. The caller passes a label for the error text, the row count, whether the precision
// field arrived, and its value.
Status requireScale(std::string_view what, std::size_t rows, bool saw, std::uint32_t scale) {
  // This test must stay first. An empty reply may lack the precision altogether, and even a stray
  // value such as 99 passes when there is nothing to scale.
  if (rows == 0) return {};
  // An absent field and an explicit 0 both leave scale at 0; only saw tells them apart. Two rows
  // with a sent 0 pass, two rows without the field fail.
  if (!saw) {
    return Fail(Errorf("%s carries %d rows but no price precision; refusing to assume 0", what,
                       rows));
  }
  // The limit itself is allowed: 8 passes and 9 is refused.
  if (scale > 8) return Fail(Errorf("%s reports an implausible price precision %d", what, scale));
  return {};
}

namespace {

// Entry messages (auction entry, minute entry, trade entry, price level,
// real-data bar) are matched by field number alone; replies, days, groups
// and the capital-flow messages by number and wire type.

// Call auction.

const MessageTable<AuctionEntry>& AuctionEntryTable() {
  // The function-local static is built once, on the first call, and the language makes that step
  // thread-safe; later calls return the same object. With by_number set, a known field is read by
  // its row's rule even when the tag names another wire type, so a price tagged as 64-bit is still
  // taken as a varint.
  static const MessageTable<AuctionEntry> table(
      {Varint(1, &AuctionEntry::TimeMillis), Varint(2, &AuctionEntry::Price),
       Varint(3, &AuctionEntry::Volume), Varint(4, &AuctionEntry::BuyRemain),
       Varint(5, &AuctionEntry::SellRemain)},
      {.by_number = true});
  return table;
}

const MessageTable<Auction>& AuctionTable() {
  // Calling AuctionEntryTable() inside the initializer makes sure the child table exists before
  // this one is built, whichever decoder runs first.
  static const MessageTable<Auction> table(
      {Repeated(1, &Auction::Entries, AuctionEntryTable()), Varint(2, &Auction::Scale)},
      {.check = [](const Auction& a, const Seen& seen) {
        // The check sees the complete message, so the precision may come before, between or after
        // the entries. Has(2) counts only a field 2 with the varint wire type; sent as fixed32 it
        // is treated as absent.
        return requireScale("auction", a.Entries.size(), seen.Has(2), a.Scale);
      }});
  return table;
}

// Minute sessions.

const MessageTable<MinuteEntry>& MinuteEntryTable() {
  // Field 5 is the one value here sent as four raw float bytes rather than as a varint. Number 10
  // has no row, so it is skipped.
  static const MessageTable<MinuteEntry> table(
      {Varint(1, &MinuteEntry::TimeSeconds), Varint(2, &MinuteEntry::Now),
       Varint(3, &MinuteEntry::Volume), Varint(4, &MinuteEntry::Money),
       Fixed32(5, &MinuteEntry::AveragePrice), Varint(6, &MinuteEntry::NumTrades),
       Varint(7, &MinuteEntry::BuyVolume), Varint(8, &MinuteEntry::SellVolume),
       Varint(9, &MinuteEntry::IOPV), Varint(11, &MinuteEntry::OpenInterest)},
      {.by_number = true});
  return table;
}

const MessageTable<MinuteDay>& MinuteDayTable() {
  // Field 3 has no row and is skipped. The prices' precision is not tested here because it belongs
  // to the enclosing Minutes message.
  static const MessageTable<MinuteDay> table(
      {Repeated(1, &MinuteDay::Entries, MinuteEntryTable()), Varint(2, &MinuteDay::TradingDay),
       Varint(4, &MinuteDay::PrevClose)},
      {.check = [](const MinuteDay& day, const Seen&) -> Status {
        // A missing trading day and a sent 0 are treated alike, so Seen is not needed. A day
        // without entries passes even with no trading day.
        if (!day.Entries.empty() && day.TradingDay == 0) {
          return Fail(Error::New("minute group carries data but no trading day"));
        }
        return {};
      }});
  return table;
}

const MessageTable<Minutes>& MinutesTable() {
  static const MessageTable<Minutes> table(
      {Repeated(1, &Minutes::Historical, MinuteDayTable()), Varint(2, &Minutes::HistoricalScale),
       Repeated(3, &Minutes::Live, MinuteDayTable()), Varint(4, &Minutes::LiveScale)},
      {.check = [](const Minutes& m, const Seen& seen) -> Status {
        // The rows counted are days, not entries, so a single empty day already calls for a
        // precision. History is judged first: when both lists are wrong, its error is the one
        // returned.
        if (auto st = requireScale("minute history", m.Historical.size(), seen.Has(2),
                                   m.HistoricalScale);
            !st) {
          return st;
        }
        // Live days have a precision of their own in field 4; the one for history does not stand
        // in for it.
        return requireScale("minute live", m.Live.size(), seen.Has(4), m.LiveScale);
      }});
  return table;
}

// Trade detail.

const MessageTable<TradeEntry>& TradeEntryTable() {
  // Field 9 holds a whole nested snapshot. Its row fills the optional and sets HasSnapshot
  // together, so both stay unset when the field is absent. The %w format puts "trade entry
  // snapshot: " in front of an error from inside the snapshot.
  static const MessageTable<TradeEntry> table(
      {Varint(1, &TradeEntry::TimeMillis), Varint(2, &TradeEntry::Price),
       Varint(3, &TradeEntry::Volume), Varint(4, &TradeEntry::NumTrades),
       Varint(5, &TradeEntry::Money), Varint(6, &TradeEntry::Direction),
       Varint(7, &TradeEntry::InterestDiff), Varint(8, &TradeEntry::IOPV),
       Message(9, &TradeEntry::Snapshot, SnapshotTable(), "trade entry snapshot: %w",
               &TradeEntry::HasSnapshot)},
      {.by_number = true});
  return table;
}

const MessageTable<Trades>& TradesTable() {
  static const MessageTable<Trades> table(
      {Repeated(1, &Trades::Entries, TradeEntryTable()), Varint(2, &Trades::Scale),
       Varint(3, &Trades::PrevClose)},
      {.check = [](const Trades& t, const Seen& seen) {
        // PrevClose is not tested for presence, so an absent one reads as 0.
        return requireScale("trade detail", t.Entries.size(), seen.Has(2), t.Scale);
      }});
  return table;
}

// Price distribution.

const MessageTable<PriceLevel>& PriceLevelTable() {
  // The member's type decides how a varint is stored: Price, Money and IOPV are signed, so the
  // ten-byte form of -5 comes back as -5, while the volumes stay unsigned.
  static const MessageTable<PriceLevel> table(
      {Varint(1, &PriceLevel::Price), Varint(2, &PriceLevel::BuyVolume),
       Varint(3, &PriceLevel::SellVolume), Varint(4, &PriceLevel::UnknownVolume),
       Varint(5, &PriceLevel::Money), Varint(6, &PriceLevel::IOPV)},
      {.by_number = true});
  return table;
}

const MessageTable<PriceDistribution>& PriceDistributionTable() {
  static const MessageTable<PriceDistribution> table(
      {Repeated(1, &PriceDistribution::Levels, PriceLevelTable()),
       Varint(2, &PriceDistribution::Scale)},
      {.check = [](const PriceDistribution& p, const Seen& seen) {
        return requireScale("price distribution", p.Levels.size(), seen.Has(2), p.Scale);
      }});
  return table;
}

// Capital flow of one security: every field must carry its own wire type.

const MessageTable<AskBid>& AskBidTable() {
  // Without by_number, a field 1 sent as a varint is skipped and leaves Ask at its old value,
  // instead of having its bytes taken for a float.
  static const MessageTable<AskBid> table({Fixed32(1, &AskBid::Ask), Fixed32(2, &AskBid::Bid)});
  return table;
}

const MessageTable<RealtimeCapital>& RealtimeCapitalTable() {
  using R = RealtimeCapital;
  // The first eight rows share one member type, so swapping two of them would still compile and
  // would only show as values in the wrong slot.
  static const MessageTable<R> table({
      Message(1, &R::SuperOrder, AskBidTable()),
      Message(2, &R::LargeOrder, AskBidTable()),
      Message(3, &R::MediumOrder, AskBidTable()),
      Message(4, &R::SmallOrder, AskBidTable()),
      Message(5, &R::InitiativeSuper, AskBidTable()),
      Message(6, &R::InitiativeLarge, AskBidTable()),
      Message(7, &R::InitiativeMedium, AskBidTable()),
      Message(8, &R::InitiativeSmall, AskBidTable()),
      Fixed32(9, &R::TotalAmount),
  });
  return table;
}

const MessageTable<HistoricalCapital>& HistoricalCapitalTable() {
  using H = HistoricalCapital;
  static const MessageTable<H> table(
      {Fixed32(1, &H::BuySellMoney), Fixed32(2, &H::InitiativeMoney), Fixed32(3, &H::Amount),
       Varint(4, &H::Date)},
      {.check = [](const H& hc, const Seen&) -> Status {
        // A date that is absent, sent as 0 or sent with another wire type ends up as 0 here, and
        // all three are refused.
        if (hc.Date == 0) return Fail(Error::New("historical capital row carries no date"));
        return {};
      }});
  return table;
}

const MessageTable<SingleCapitalFlow>& SingleCapitalFlowTable() {
  // There is no check at this level: an empty body gives two empty lists.
  static const MessageTable<SingleCapitalFlow> table({
      Repeated(1, &SingleCapitalFlow::Realtime, RealtimeCapitalTable()),
      Repeated(2, &SingleCapitalFlow::Historical, HistoricalCapitalTable()),
  });
  return table;
}

// Real data.

const MessageTable<RealDataBar>& RealDataBarTable() {
  // Prices run open, high, low, close and are unsigned.
  static const MessageTable<RealDataBar> table(
      {Varint(1, &RealDataBar::TimeMillis), Varint(2, &RealDataBar::Open),
       Varint(3, &RealDataBar::High), Varint(4, &RealDataBar::Low),
       Varint(5, &RealDataBar::Close), Varint(6, &RealDataBar::Volume),
       Varint(7, &RealDataBar::Money), Varint(8, &RealDataBar::Adjusted)},
      {.by_number = true});
  return table;
}

const MessageTable<RealDataSecurity>& RealDataSecurityTable() {
  static const MessageTable<RealDataSecurity> table(
      {Text(1, &RealDataSecurity::Security),
       Repeated(2, &RealDataSecurity::Bars, RealDataBarTable()),
       Varint(3, &RealDataSecurity::Scale)},
      {.check = [](const RealDataSecurity& group, const Seen& seen) -> Status {
        // The order matters: the code must be present and then printable before the line below
        // puts it into an error text.
        if (group.Security.empty()) return Fail(Error::New("real-data group carries no security"));
        if (auto st = checkSecurityText(group.Security); !st) return st;
        // Each group has its own precision, and naming the security in the label shows which of
        // several groups failed.
        return requireScale("real data " + group.Security, group.Bars.size(), seen.Has(3),
                            group.Scale);
      }});
  return table;
}

}  // namespace

// The lower-case decoders take a single nested message and use the same table as the full reply,
// so a message passes or fails the same way on its own as inside one.
Result<AuctionEntry> decodeAuctionEntry(ByteView message) {
  return AuctionEntryTable().Decode(message);
}
Result<Auction> DecodeAuctionResponse(ByteView body) { return AuctionTable().Decode(body); }

Result<MinuteEntry> decodeMinuteEntry(ByteView message) {
  return MinuteEntryTable().Decode(message);
}
Result<MinuteDay> decodeMinuteDay(ByteView message) { return MinuteDayTable().Decode(message); }
Result<Minutes> DecodeMinuteResponse(ByteView body) { return MinutesTable().Decode(body); }

Result<TradeEntry> decodeTradeEntry(ByteView message) {
  return TradeEntryTable().Decode(message);
}
Result<Trades> DecodeTradeDetailResponse(ByteView body) { return TradesTable().Decode(body); }

Result<PriceLevel> decodePriceLevel(ByteView message) {
  return PriceLevelTable().Decode(message);
}
Result<PriceDistribution> DecodePriceDistResponse(ByteView body) {
  return PriceDistributionTable().Decode(body);
}

Result<AskBid> decodeAskBid(ByteView message) { return AskBidTable().Decode(message); }
Result<RealtimeCapital> decodeRealtimeCapital(ByteView message) {
  return RealtimeCapitalTable().Decode(message);
}
Result<HistoricalCapital> decodeHistoricalCapital(ByteView message) {
  return HistoricalCapitalTable().Decode(message);
}
Result<SingleCapitalFlow> DecodeSingleCapitalResponse(ByteView body) {
  return SingleCapitalFlowTable().Decode(body);
}

Result<RealDataBar> decodeRealDataBar(ByteView message) {
  return RealDataBarTable().Decode(message);
}
Result<RealDataSecurity> decodeRealDataSecurity(ByteView message) {
  return RealDataSecurityTable().Decode(message);
}
// The body is a bare run of field 1 groups, returned in the order they arrive. Each goes through
// decodeRealDataSecurity and its check, so one bad group fails the whole reply.
Result<std::vector<RealDataSecurity>> DecodeRealDataResponse(ByteView body) {
  return decodeRepeated<RealDataSecurity>(body, 1, decodeRealDataSecurity, 32);
}

}  // namespace market_sdk::dhproto
