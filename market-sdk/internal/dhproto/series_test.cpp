/*
 * Feeds hand-built protobuf messages to the series decoders and compares the decoded fields and
 * the exact error texts. Msg objects are chained field by field and nested with Sub, so each test
 * spells out its message in wire order. The decoding tests give neighbouring fields different
 * values, so that a swapped field number shows up. FailureOf reduces a decoder's result to its
 * error text, which lets the failure cases compare plain strings whatever type the decoder
 * returns.
 */
#include "market-sdk/internal/dhproto/series.h"

#include <gtest/gtest.h>

#include "testing/proto_builder/proto_builder.h"

namespace market_sdk::dhproto {
namespace {

using testsupport::Msg;

// Runs any decoder and keeps only its failure text ("" on success).
template <class F>
std::string FailureOf(F decode, const Msg& m) {
  // The decoders return different Result types; as a template this accepts any of them without a
  // wrapper for each.
  auto r = decode(m.view());
  return r ? std::string() : r.error().text();
}

TEST(RequireScaleTest, Rule) {
  struct Case {
    std::size_t rows;
    bool saw;
    std::uint32_t scale;
    const char* err;
  };
  // The rows come in telling pairs. With no rows even a precision of 99 passes; {2, true, 0} and
  // {2, false, 0} differ only in saw, yet only the second fails; 8 and 9 sit on either side of the
  // limit.
  const Case cases[] = {
      {0, false, 0, nullptr},
      {0, true, 99, nullptr},
      {2, true, 0, nullptr},
      {2, true, 8, nullptr},
      {2, false, 0, "auction carries 2 rows but no price precision; refusing to assume 0"},
      {1, true, 9, "auction reports an implausible price precision 9"},
  };
  for (const Case& c : cases) {
    auto st = requireScale("auction", c.rows, c.saw, c.scale);
    if (c.err == nullptr) {
      EXPECT_TRUE(st.has_value()) << st.error().text();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().text(), c.err);
    }
  }
}

TEST(AuctionTest, Decode) {
  const Msg entry = Msg().U(1, 1700000000123).I(2, -5).U(3, 100).U(4, 20).U(5, 30);
  // The precision stands between the two entries, so the check has to wait for the end of the
  // message. The 7 in the second entry is that entry's own field 2, its price, and must not
  // replace the reply's precision of 2.
  auto a = DecodeAuctionResponse(Msg().Sub(1, entry).U(2, 2).Sub(1, Msg().U(2, 7)).view());
  ASSERT_TRUE(a.has_value()) << a.error().text();
  ASSERT_EQ(a->Entries.size(), 2u);
  EXPECT_EQ(a->Scale, 2u);
  const AuctionEntry& e = a->Entries[0];
  EXPECT_EQ(e.TimeMillis, 1700000000123u);
  EXPECT_EQ(e.Price, -5);
  EXPECT_EQ(e.Volume, 100u);
  EXPECT_EQ(e.BuyRemain, 20u);
  EXPECT_EQ(e.SellRemain, 30u);

  // This body has rows but no precision. The cases below extend a copy, Msg(two), so it stays
  // unchanged from one to the next.
  const Msg two = Msg().Sub(1, entry).Sub(1, entry);
  EXPECT_EQ(FailureOf(DecodeAuctionResponse, two),
            "auction carries 2 rows but no price precision; refusing to assume 0");
  // A precision sent as 0 is accepted; only its absence is an error.
  EXPECT_EQ(FailureOf(DecodeAuctionResponse, Msg(two).U(2, 0)), "");
  EXPECT_EQ(FailureOf(DecodeAuctionResponse, Msg(two).U(2, 9)),
            "auction reports an implausible price precision 9");
  // The precision with another wire type does not count.
  EXPECT_EQ(FailureOf(DecodeAuctionResponse, Msg(two).Fixed32(2, 2)),
            "auction carries 2 rows but no price precision; refusing to assume 0");
  EXPECT_EQ(FailureOf(DecodeAuctionResponse, Msg()), "");
}

TEST(EntryMessagesTest, MatchedByNumberAlone) {
  // The price tagged with wire type 1 is still read as a varint.
  Msg m;
  // Wire type 1 announces eight bytes, but a single varint byte follows. A decoder that obeyed the
  // tag would run out of data; matching by number reads the 7.
  m.Tag(2, 1).RawVarint(7);
  auto e = decodeAuctionEntry(m.view());
  ASSERT_TRUE(e.has_value()) << e.error().text();
  EXPECT_EQ(e->Price, 7);

  // An unknown number is skipped by its tag's wire type.
  auto skipped = decodePriceLevel(Msg().Fixed64(9, 1).Str(10, "xyz").U(1, 3).view());
  // Neither field 9 nor field 10 has a row for a price level. Both must be skipped by their exact
  // lengths, or the price after them would be read from the wrong place.
  ASSERT_TRUE(skipped.has_value());
  EXPECT_EQ(skipped->Price, 3);
}

TEST(MinutesTest, Decode) {
  Msg entry;
  // The raw bytes 00 00 C0 3F are little-endian 0x3FC00000, the float 1.5. Field 10 here and field
  // 3 of the day below have no table row, so they must be skipped without disturbing what follows.
  entry.U(1, 1700000000).I(2, -3).U(3, 100).I(4, -1000).Tag(5, 5).Raw({0x00, 0x00, 0xC0, 0x3F})
      .U(6, 4294967297u).U(7, 60).U(8, 40).I(9, -2).U(10, 99).U(11, 8);
  Msg day;
  day.Sub(1, entry).U(2, 20240102).U(3, 5).I(4, 1234);
  // History and live get different precisions, 2 and 3, to show that each list keeps its own. The
  // live day has a trading day but no entries, which is allowed.
  auto m = DecodeMinuteResponse(Msg().Sub(1, day).U(2, 2).Sub(3, Msg().U(2, 20240103)).U(4, 3).view());
  ASSERT_TRUE(m.has_value()) << m.error().text();
  ASSERT_EQ(m->Historical.size(), 1u);
  EXPECT_EQ(m->HistoricalScale, 2u);
  ASSERT_EQ(m->Live.size(), 1u);
  EXPECT_EQ(m->LiveScale, 3u);
  EXPECT_EQ(m->Live[0].TradingDay, 20240103u);
  const MinuteDay& d = m->Historical[0];
  EXPECT_EQ(d.TradingDay, 20240102u);
  EXPECT_EQ(d.PrevClose, 1234);
  ASSERT_EQ(d.Entries.size(), 1u);
  const MinuteEntry& e = d.Entries[0];
  EXPECT_EQ(e.TimeSeconds, 1700000000u);
  EXPECT_EQ(e.Now, -3);
  EXPECT_EQ(e.Volume, 100u);
  EXPECT_EQ(e.Money, -1000);
  EXPECT_EQ(e.AveragePrice, 1.5f);
  // The sent value 4294967297 is 2^32 + 1; the 32-bit member keeps the low 32 bits, which are 1.
  EXPECT_EQ(e.NumTrades, 1u);
  EXPECT_EQ(e.BuyVolume, 60u);
  EXPECT_EQ(e.SellVolume, 40u);
  EXPECT_EQ(e.IOPV, -2);
  EXPECT_EQ(e.OpenInterest, 8u);
}

TEST(MinutesTest, Failures) {
  // A valid day with one entry, so that the failures of the rows using it come from the precision
  // alone.
  const Msg day = Msg().Sub(1, Msg().U(1, 1)).U(2, 20240102);
  struct Case {
    const char* name;
    Msg body;
    const char* err;
  };
  // In the "history tested first" row both lists are wrong and the live day comes first on the
  // wire, yet the history error is returned: the order is set by the check, not by the message. In
  // the last row the tag promises four bytes and only two follow, and the read error comes through
  // without an added prefix.
  const Case cases[] = {
      {"history without precision, even an empty day", Msg().Sub(1, Msg().U(2, 20240102)),
       "minute history carries 1 rows but no price precision; refusing to assume 0"},
      {"live without its own precision", Msg().U(2, 2).Sub(3, day),
       "minute live carries 1 rows but no price precision; refusing to assume 0"},
      {"history tested first", Msg().U(2, 9).Sub(3, day).Sub(1, day),
       "minute history reports an implausible price precision 9"},
      {"day with data but no trading day", Msg().Sub(1, Msg().Sub(1, Msg().U(1, 1))).U(2, 2),
       "minute group carries data but no trading day"},
      {"average price cut short", Msg().Sub(1, Msg().Sub(1, Msg().Tag(5, 5).Raw({0, 0}))).U(2, 2),
       "protobuf buffer ended mid-field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FailureOf(DecodeMinuteResponse, c.body), c.err);
  }
  // A day with a trading day and no entries passes; so does one with neither.
  EXPECT_EQ(FailureOf(decodeMinuteDay, Msg().U(2, 20240102)), "");
  EXPECT_EQ(FailureOf(decodeMinuteDay, Msg()), "");
}

TEST(TradesTest, Decode) {
  Msg snap;
  // The snapshot has its own precision in field 14, separate from the one in field 2 of the trade
  // reply.
  snap.U(3, 1050).U(14, 2);
  Msg entry;
  // Volume, Money and InterestDiff are signed in a trade entry, as are Price and IOPV, so each
  // gets a negative value here.
  entry.U(1, 1700000000123).I(2, -5).I(3, -100).U(4, 3).I(5, -7).U(6, 2).I(7, -9).I(8, -1).Sub(9, snap);
  auto t = DecodeTradeDetailResponse(
      Msg().Sub(1, entry).Sub(1, Msg().U(1, 1)).U(2, 2).U(3, 1000).view());
  ASSERT_TRUE(t.has_value()) << t.error().text();
  EXPECT_EQ(t->Scale, 2u);
  EXPECT_EQ(t->PrevClose, 1000u);
  ASSERT_EQ(t->Entries.size(), 2u);
  const TradeEntry& e = t->Entries[0];
  EXPECT_EQ(e.TimeMillis, 1700000000123u);
  EXPECT_EQ(e.Price, -5);
  EXPECT_EQ(e.Volume, -100);
  EXPECT_EQ(e.NumTrades, 3u);
  EXPECT_EQ(e.Money, -7);
  EXPECT_EQ(e.Direction, 2u);
  EXPECT_EQ(e.InterestDiff, -9);
  EXPECT_EQ(e.IOPV, -1);
  // The flag and the optional must agree: both are set for the first entry, and both are unset for
  // the second, which has no field 9.
  ASSERT_TRUE(e.HasSnapshot);
  ASSERT_TRUE(e.Snapshot.has_value());
  EXPECT_EQ(e.Snapshot->Now, 1050);
  EXPECT_EQ(e.Snapshot->Scale, 2u);
  EXPECT_FALSE(t->Entries[1].HasSnapshot);
  EXPECT_FALSE(t->Entries[1].Snapshot.has_value());

  // The innermost message is a tag with no value after it. Two layers add their context to the
  // error, "snapshot field 1" from the snapshot decoder and "trade entry snapshot" from the entry
  // table, while the list of entries adds none.
  EXPECT_EQ(FailureOf(DecodeTradeDetailResponse, Msg().Sub(1, Msg().Sub(9, Msg().Tag(1, 0)))
                                                     .U(2, 2)),
            "trade entry snapshot: snapshot field 1: protobuf buffer ended mid-field");
  EXPECT_EQ(FailureOf(DecodeTradeDetailResponse, Msg().Sub(1, Msg().U(1, 1)).Sub(1, Msg().U(1, 2))),
            "trade detail carries 2 rows but no price precision; refusing to assume 0");
  EXPECT_EQ(FailureOf(DecodeTradeDetailResponse, Msg()), "");
}

TEST(PriceDistributionTest, Decode) {
  auto p = DecodePriceDistResponse(
      Msg().Sub(1, Msg().I(1, -5).U(2, 10).U(3, 20).U(4, 30).I(5, -40).I(6, 7)).U(2, 3).view());
  ASSERT_TRUE(p.has_value()) << p.error().text();
  EXPECT_EQ(p->Scale, 3u);
  ASSERT_EQ(p->Levels.size(), 1u);
  const PriceLevel& l = p->Levels[0];
  EXPECT_EQ(l.Price, -5);
  EXPECT_EQ(l.BuyVolume, 10u);
  EXPECT_EQ(l.SellVolume, 20u);
  EXPECT_EQ(l.UnknownVolume, 30u);
  EXPECT_EQ(l.Money, -40);
  EXPECT_EQ(l.IOPV, 7);
  // A level with no fields at all still counts as a row, so a precision is needed.
  EXPECT_EQ(FailureOf(DecodePriceDistResponse, Msg().Sub(1, Msg())),
            "price distribution carries 1 rows but no price precision; refusing to assume 0");
  EXPECT_EQ(FailureOf(DecodePriceDistResponse, Msg()), "");
}

TEST(SingleCapitalTest, Decode) {
  Msg realtime;
  realtime.U(1, 5)  // an ask/bid field with the wrong wire type is skipped
      .Sub(5, Msg().F32(1, 1.5f).F32(2, 2.5f).U(1, 9))
      .F32(9, 100.25f);
  Msg hist;
  hist.F32(1, 1).F32(2, 2).F32(3, 3).U(4, 20240102);
  auto c = DecodeSingleCapitalResponse(Msg().Sub(1, realtime).Sub(2, hist).view());
  ASSERT_TRUE(c.has_value()) << c.error().text();
  ASSERT_EQ(c->Realtime.size(), 1u);
  const RealtimeCapital& r = c->Realtime[0];
  // The ask arrives as 1.5 and is then followed by another field 1 with the wrong wire type; the
  // second is skipped and does not overwrite the first.
  EXPECT_EQ(r.InitiativeSuper.Ask, 1.5f);
  EXPECT_EQ(r.InitiativeSuper.Bid, 2.5f);
  // Field 1 of the realtime message was not sent as a nested message, so this slot keeps its
  // default of 0.
  EXPECT_EQ(r.SuperOrder.Ask, 0.0f);
  EXPECT_EQ(r.TotalAmount, 100.25f);
  ASSERT_EQ(c->Historical.size(), 1u);
  EXPECT_EQ(c->Historical[0].BuySellMoney, 1.0f);
  EXPECT_EQ(c->Historical[0].InitiativeMoney, 2.0f);
  EXPECT_EQ(c->Historical[0].Amount, 3.0f);
  EXPECT_EQ(c->Historical[0].Date, 20240102u);

  // Each of the eight orders lands in its own slot.
  Msg all;
  // Each order's Ask is set to its own field number, which makes a misplaced slot visible.
  for (int i = 1; i <= 8; ++i) all.Sub(i, Msg().F32(1, static_cast<float>(i)));
  auto eight = decodeRealtimeCapital(all.view());
  ASSERT_TRUE(eight.has_value());
  // Listed by field number, so index i stands for field i + 1; a new order must be added at its
  // matching position.
  const AskBid RealtimeCapital::*order[] = {
      &RealtimeCapital::SuperOrder,      &RealtimeCapital::LargeOrder,
      &RealtimeCapital::MediumOrder,     &RealtimeCapital::SmallOrder,
      &RealtimeCapital::InitiativeSuper, &RealtimeCapital::InitiativeLarge,
      &RealtimeCapital::InitiativeMedium, &RealtimeCapital::InitiativeSmall};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(((*eight).*order[i]).Ask, static_cast<float>(i + 1));

  // This and the next two cases are the three ways to end up without a date: the field is missing,
  // it has a fixed 32-bit wire type and is skipped, or it is sent as 0. All give the same error.
  EXPECT_EQ(FailureOf(DecodeSingleCapitalResponse, Msg().Sub(2, Msg().F32(1, 1))),
            "historical capital row carries no date");
  EXPECT_EQ(FailureOf(DecodeSingleCapitalResponse, Msg().Sub(2, Msg().Fixed32(4, 20240102))),
            "historical capital row carries no date");
  EXPECT_EQ(FailureOf(DecodeSingleCapitalResponse, Msg().Sub(2, Msg().U(4, 0))),
            "historical capital row carries no date");
}

TEST(RealDataTest, Decode) {
  Msg bar;
  // The four prices all differ, so reading them in another order, such as open, close, high, low,
  // would fail the checks below.
  bar.U(1, 1700000000000).U(2, 100).U(3, 120).U(4, 90).U(5, 110).U(6, 5000).I(7, -3).U(8, 95);
  // The second group has neither bars nor a precision. That is valid, since the precision rule
  // applies to each group by itself and only when it has bars.
  auto rd = DecodeRealDataResponse(
      Msg().Sub(1, Msg().Str(1, "sh600000").Sub(2, bar).Sub(2, Msg().U(1, 2)).U(3, 2))
          .Sub(1, Msg().Str(1, "sz000001"))
          .view());
  ASSERT_TRUE(rd.has_value()) << rd.error().text();
  ASSERT_EQ(rd->size(), 2u);
  const RealDataSecurity& g = (*rd)[0];
  EXPECT_EQ(g.Security, "sh600000");
  EXPECT_EQ(g.Scale, 2u);
  ASSERT_EQ(g.Bars.size(), 2u);
  const RealDataBar& b = g.Bars[0];
  EXPECT_EQ(b.TimeMillis, 1700000000000u);
  // Fields 2 to 5 run open, high, low, close.
  EXPECT_EQ(b.Open, 100u);
  EXPECT_EQ(b.High, 120u);
  EXPECT_EQ(b.Low, 90u);
  EXPECT_EQ(b.Close, 110u);
  EXPECT_EQ(b.Volume, 5000u);
  EXPECT_EQ(b.Money, -3);
  EXPECT_EQ(b.Adjusted, 95u);
  EXPECT_TRUE((*rd)[1].Bars.empty());
}

TEST(RealDataTest, Failures) {
  struct Case {
    const char* name;
    Msg body;
    const char* err;
  };
  // An empty bar still counts as a row, which is why the third and fourth rows reach the precision
  // rule. The byte 0x80 lies just past ASCII and appears escaped in the error. In the last row the
  // group lacks a precision too, but the cut bar fails while the fields are being read, before the
  // group's check can run.
  const Case cases[] = {
      {"no security", Msg().Sub(1, Msg().Sub(2, Msg()).U(3, 2)), "real-data group carries no security"},
      {"unprintable code", Msg().Sub(1, Msg().Str(1, "sh\x80").U(3, 2)),
       "security code \"sh\\x80\" is not printable ASCII; the column layout is probably wrong"},
      {"bars without precision", Msg().Sub(1, Msg().Str(1, "sh600000").Sub(2, Msg())),
       "real data sh600000 carries 1 rows but no price precision; refusing to assume 0"},
      {"implausible precision", Msg().Sub(1, Msg().Str(1, "sh600000").Sub(2, Msg()).U(3, 12)),
       "real data sh600000 reports an implausible price precision 12"},
      {"cut bar", Msg().Sub(1, Msg().Str(1, "a").Sub(2, Msg().Tag(7, 0))),
       "protobuf buffer ended mid-field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FailureOf(DecodeRealDataResponse, c.body), c.err);
  }
}

}  // namespace
}  // namespace market_sdk::dhproto
