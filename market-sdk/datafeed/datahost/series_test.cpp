// Trade detail, call auction, price distribution and capital flow over both
// transports: one table of station answers -> record or error per query.
#include <gtest/gtest.h>

#include "core/time/tz_for_test.h"
#include "market-sdk/datafeed/datahost/scale.h"
#include "market-sdk/datafeed/datahost/series_reply.h"
#include "testing/two_transports/two_transports.h"

namespace market_sdk::datahost {
namespace {

namespace errors = core::errors;
using testsupport::Msg;
using namespace testsupport;  // the two-transport table helpers


// Shared by the trades, auction and scale tests, which compare the whole text, so rewording the
// library's message breaks all three.
const char* kNoPrecision =
    "station returned data without a price precision (pdp); scaling cannot be guessed";

trades::Query TradeQuery(uint32_t count) {
  trades::Query q;
  q.Security = "600000";
  q.Count = count;
  return q;
}

// Each case holds a name, the HTTP body, the binary reply, the expected JSON and the expected
// error text. A binary reply given beside a JSON body must yield the same record. Cases with
// std::nullopt supply an answer for one transport only.
TEST(TradesTest, AnswersOverBothTransports) {
  // Trade times are printed in the process's local zone, so the zone is pinned. 1704189600123 ms
  // is 10:00:00.123 UTC and must come out as 18:00:00.123+08:00.
  core::time::ScopedTZ tz("Asia/Shanghai");
  Msg row;
  // With precision 2 the divisor is 100: price 1234 becomes 12.34, money 123400 becomes 1234 and
  // iopv 1250 becomes 12.5. Volume, trade count, direction and interest difference pass through
  // undivided, so -5 stays -5.
  row.U(1, 1704189600123).I(2, 1234).I(3, 100).U(4, 3).I(5, 123400).U(6, 1).I(7, -5).I(8, 1250);
  const std::string head =
      R"({"status":"connected","source":"SRC","security":"sh600000","trades":)";
  // The JSON bodies mix quoted and bare numbers on purpose, since both forms must parse. In the
  // second case volume, count, money and direction default to 0, while interestDiff, iopv and
  // prevClose vanish from the output. With no rows a previous close of 5 is dropped too, and the
  // missing precision is no error.
  const Case cases[] = {
      {"a row, prices scaled, previous close",
       {R"({"datas":[{"time":"1704189600123","price":"1234","volume":100,"num_trades":3,)"
        R"("money":123400,"ntype":1,"interest_diff":-5,"iopv":1250}],"pdp":2,"prev_close":1200})",
        Msg().Sub(1, row).U(2, 2).U(3, 1200).bytes},
       head + R"([{"time":"2024-01-02T18:00:00.123+08:00","price":12.34,"volume":100,)"
              R"("numTrades":3,"money":1234,"direction":1,"interestDiff":-5,"iopv":12.5}],)"
              R"("prevClose":12})",
       ""},
      {"a previous close of 0 is left out",
       {R"({"datas":[{"time":1704189600000,"price":1}],"pdp":0})",
        Msg().Sub(1, Msg().U(1, 1704189600000).I(2, 1)).U(2, 0).bytes},
       head + R"([{"time":"2024-01-02T18:00:00+08:00","price":1,"volume":0,"numTrades":0,)"
              R"("money":0,"direction":0}]})",
       ""},
      {"no rows: empty, no previous close, no precision needed",
       {R"({"prev_close":5})", Msg().U(3, 5).bytes},
       R"({"status":"empty","source":"SRC","security":"sh600000","trades":[]})",
       ""},
      {"rows without precision",
       {R"({"datas":[{"price":1}],"pdp":null})", std::nullopt},
       "",
       kNoPrecision},
      {"precision 9",
       {R"({"datas":[{"price":1}],"pdp":9})", std::nullopt},
       "",
       "invalid price precision 9"},
  };
  ExpectCases("/dh/t", cases, [](const ClientPtr& c) { return c->Trades(Bg(), TradeQuery(5)); });
}

// The fake station answers each request with the same two rows, so only the requested count
// decides what the client concludes about earlier trades.
TEST(TradesTest, CountBoundsAndContinuation) {
  fakes::FakeHttpStation st;
  st.SetReply("/dh/t", {.body = R"({"datas":[{"time":1},{"time":2}],"pdp":2})"});
  auto c = ClientOf({st.BaseURL()});
  // These are the values just outside the accepted range 1..2048. Both must carry ErrBadQuery as
  // well as the text, because callers can match on the error kind.
  for (uint32_t count : {0u, 2049u}) {
    auto got = c->Trades(Bg(), TradeQuery(count));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(),
              "invalid trades query: count must be 1..2048, got " + std::to_string(count));
    EXPECT_TRUE(errors::Is(got.error(), trades::ErrBadQuery));
  }
  auto bad = c->Trades(Bg(), trades::Query{.Security = "sh", .End = {}, .Count = 5});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(),
            "invalid trades query: security must be a six-digit stock code or a market-prefixed "
            "futures contract");
  // No request may have reached the station so far: all three bad queries have to be refused
  // before anything is sent.
  EXPECT_EQ(st.Hits(), 0u);

  struct Want {
    uint32_t count;
    bars::Continuation earlier;
  };
  // A full page proves nothing about older trades, so counts 1 and 2 against two rows give
  // Unknown. Counts 3 and 2048 ask for more than came back, which shows that the history has run
  // out.
  for (const Want& w :
       {Want{1, bars::ContinuationUnknown}, Want{2, bars::ContinuationUnknown},
        Want{3, bars::ContinuationExhausted}, Want{2048, bars::ContinuationExhausted}}) {
    auto got = c->Trades(Bg(), TradeQuery(w.count));
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->Earlier, w.earlier) << w.count;
  }
}

TEST(AuctionTest, AnswersOverBothTransports) {
  // Auction times follow the local zone too; under UTC they end in Z, and half a second prints as
  // .5.
  core::time::ScopedTZ tz("UTC");
  // The second row is a minute older than the first and must stay second, so sorting by time would
  // fail here. It also lacks buyv and sellv, which then read as 0. The negative price checks that
  // the binary field is decoded as signed: -1234 at precision 2 gives -12.34, and its absent time
  // becomes the epoch.
  const Case cases[] = {
      {"rows scaled, in the station's order",
       {R"({"datas":[{"time":1704187500000,"price":"1234","volume":300,"buyv":"20","sellv":0},)"
        R"({"time":1704187440500,"price":1230,"volume":100}],"pdp":2})",
        Msg()
            .Sub(1, Msg().U(1, 1704187500000).I(2, 1234).U(3, 300).U(4, 20).U(5, 0))
            .Sub(1, Msg().U(1, 1704187440500).I(2, 1230).U(3, 100))
            .U(2, 2)
            .bytes},
       R"({"status":"connected","source":"SRC","security":"sh600000","entries":[)"
       R"({"time":"2024-01-02T09:25:00Z","price":12.34,"volume":300,"buyRemain":20,"sellRemain":0},)"
       R"({"time":"2024-01-02T09:24:00.5Z","price":12.3,"volume":100,"buyRemain":0,"sellRemain":0}]})",
       ""},
      {"no rows",
       {"{}", dhproto::Bytes{}},
       R"({"status":"empty","source":"SRC","security":"sh600000","entries":[]})",
       ""},
      {"rows without precision", {R"({"datas":[{"price":1}]})", std::nullopt}, "", kNoPrecision},
      {"a negative price over the wire",
       {std::nullopt, Msg().Sub(1, Msg().I(2, -1234)).U(2, 2).bytes},
       R"({"status":"connected","source":"SRC","security":"sh600000","entries":[)"
       R"({"time":"1970-01-01T00:00:00Z","price":-12.34,"volume":0,"buyRemain":0,"sellRemain":0}]})",
       ""},
  };
  ExpectCases("/dh/a", cases, [](const ClientPtr& c) {
    return c->Auction(Bg(), auction::Query{.Security = "600000"});
  });
}

TEST(PriceDistributionTest, AnswersOverBothTransports) {
  // Price and money are divided by 100 here, the three volumes are not. The binary row carries an
  // additional field 6 with value 99 that must leave no trace in the result. Precision 9 is
  // harmless without rows and an error as soon as one row needs scaling.
  const Case cases[] = {
      {"levels scaled",
       {R"({"datas":[{"price":1234,"nbuy":"10","nsell":20,"nunk":3,"money":"4000"}],"pdp":2})",
        Msg().Sub(1, Msg().I(1, 1234).U(2, 10).U(3, 20).U(4, 3).I(5, 4000).I(6, 99)).U(2, 2).bytes},
       R"({"status":"connected","source":"SRC","security":"sh600000","levels":[)"
       R"({"price":12.34,"buyVolume":10,"sellVolume":20,"unknownVolume":3,"money":40}]})",
       ""},
      {"no rows",
       {R"({"pdp":9})", Msg().U(2, 9).bytes},
       R"({"status":"empty","source":"SRC","security":"sh600000","levels":[]})",
       ""},
      {"precision 9",
       {R"({"datas":[{"price":1}],"pdp":9})", std::nullopt},
       "",
       "invalid price precision 9"},
  };
  ExpectCases("/dh/p", cases, [](const ClientPtr& c) {
    return c->PriceDistribution(Bg(), pricedist::Query{.Security = "600000"});
  });
}

capitalflow::Query FlowQuery(uint32_t days) {
  return capitalflow::Query{.Security = "600000", .Days = days};
}

TEST(CapitalFlowTest, AnswersOverBothTransports) {
  core::time::ScopedTZ tz("America/New_York");  // dates come out at +08:00 anyway
  // Field 1 is the ask and field 2 the bid; the result names them buy and sell in that order. The
  // fractions used in this test, such as 1.5 and 1000.25, are exact in a 32-bit float, so widening
  // to double prints the same digits as the JSON road.
  auto pair = [](float ask, float bid) { return Msg().F32(1, ask).F32(2, bid); };
  Msg realtime;
  // Submessages 1 to 4 are the super, large, medium and small orders. The fifth pair, 9 and 9, has
  // no place in the expected output and must be ignored.
  realtime.Sub(1, pair(5, 3))
      .Sub(2, pair(1.5f, 2.5f))
      .Sub(3, pair(0, 0))
      .Sub(4, pair(-1, 1))
      .Sub(5, pair(9, 9))
      .F32(9, 1000.25f);
  Msg history;
  history.F32(1, 10.5f).F32(2, -2).F32(3, 300).U(4, 20240103);
  const std::string flows =
      R"({"super":{"buy":5,"sell":3},"large":{"buy":1.5,"sell":2.5},)"
      R"("medium":{"buy":0,"sell":0},"small":{"buy":-1,"sell":1},"totalAmount":1000.25})";
  const std::string head = R"({"status":"connected","source":"SRC","security":"sh600000",)";
  // Capital flow carries no precision, so values appear as sent. History dates may be calendar
  // numbers or Unix seconds: 1704211200 is 16:00 UTC on 2 January, hence midnight of the 3rd at
  // +08:00. Dates accept quotes, but a quoted real_amount fails the whole reply, and one bad date
  // does the same instead of dropping its row.
  const Case cases[] = {
      {"realtime and history, unscaled; buy from ask, sell from bid",
       {R"({"realcol":[{"bs_super_order":{"ask":5,"bid":3},"bs_large_order":{"ask":1.5,"bid":2.5},)"
        R"("bs_medium_order":{},"bs_small_order":{"ask":-1,"bid":1},"real_amount":1000.25}],)"
        R"("hisdatas":[{"bs_money":10.5,"intia_money":-2,"amount":300,"date":"20240103"}]})",
        Msg().Sub(1, realtime).Sub(2, history).bytes},
       head + R"("realtime":[)" + flows +
           R"(],"history":[{"date":"2024-01-03T00:00:00+08:00",)"
           R"("buySellMoney":10.5,"initiativeMoney":-2,"totalAmount":300}]})",
       ""},
      {"history only, dates as Unix seconds",
       {R"({"hisdatas":[{"date":1704211200},{"date":1}]})",
        Msg().Sub(2, Msg().U(4, 1704211200)).Sub(2, Msg().U(4, 1)).bytes},
       head +
           R"("realtime":[],"history":[)"
           R"({"date":"2024-01-03T00:00:00+08:00","buySellMoney":0,"initiativeMoney":0,"totalAmount":0},)"
           R"({"date":"1970-01-01T08:00:01+08:00","buySellMoney":0,"initiativeMoney":0,"totalAmount":0}]})",
       ""},
      {"nothing",
       {"{}", dhproto::Bytes{}},
       R"({"status":"empty","source":"SRC","security":"sh600000","realtime":[],"history":[]})",
       ""},
      {"date 0",
       {R"({"hisdatas":[{"date":0}]})", std::nullopt},
       "",
       "station answered an invalid capital flow date 0: date must be positive, got 0"},
      {"no such date",
       {R"({"hisdatas":[{"date":20241340}]})", Msg().Sub(2, Msg().U(4, 20241340)).bytes},
       "",
       R"(station answered an invalid capital flow date 20241340: parsing time "20241340": month out of range)"},
      {"a quoted real is refused",
       {R"({"realcol":[{"real_amount":"1"}]})", std::nullopt},
       "",
       "all DataHost endpoints failed: SRC: invalid response: json: cannot unmarshal string into "
       "field real_amount of type float64"},
  };
  ExpectCases("/dh/scf", cases,
              [](const ClientPtr& c) { return c->CapitalFlow(Bg(), FlowQuery(0)); });
}

TEST(CapitalFlowTest, DayBound) {
  fakes::FakeHttpStation st;
  st.SetReply("/dh/scf", {.body = "{}"});
  auto c = ClientOf({st.BaseURL()});
  // 128 is the first refused value; 127 and 0 below are the accepted ends of the range.
  auto refused = c->CapitalFlow(Bg(), FlowQuery(128));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(),
            "invalid capital flow query: days must be at most 127, got 128");
  EXPECT_TRUE(errors::Is(refused.error(), capitalflow::ErrBadQuery));
  EXPECT_EQ(st.Hits(), 0u);
  ASSERT_TRUE(c->CapitalFlow(Bg(), FlowQuery(127)).has_value());
  ASSERT_TRUE(c->CapitalFlow(Bg(), FlowQuery(0)).has_value());
  // Two recorded requests show that the refused query was never sent. The bodies also pin the wire
  // form: 600000 gains its sh prefix, and 0 days is sent as an explicit range of 0.
  auto reqs = st.Requests("/dh/scf");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, R"({"range":127,"sec":"sh600000"})");
  EXPECT_EQ(reqs[1].body, R"({"range":0,"sec":"sh600000"})");
}

TEST(ScaleFromTest, Rule) {
  struct Case {
    std::optional<uint32_t> precision;
    size_t rows;
    double scale;
    std::string err;
  };
  // The scale is ten to the power of the precision, so 2 gives 100 and 8 gives 1e8. With zero rows
  // the result is 1 whatever the precision, even a missing or invalid one. The largest uint32
  // value checks that the message prints it unsigned. The scale 0 in error cases is a filler that
  // is not compared.
  const Case cases[] = {
      {std::nullopt, 0, 1, ""},
      {9, 0, 1, ""},
      {0, 3, 1, ""},
      {2, 1, 100, ""},
      {8, 1, 1e8, ""},
      {std::nullopt, 1, 0, kNoPrecision},
      {9, 1, 0, "invalid price precision 9"},
      {4294967295u, 2, 0, "invalid price precision 4294967295"},
  };
  for (const Case& tc : cases) {
    auto got = scaleFrom(tc.precision, tc.rows);
    if (tc.err.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      // Exact comparison is fine because powers of ten up to 1e8 are whole numbers that a double
      // holds without rounding.
      EXPECT_EQ(*got, tc.scale);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text(), tc.err);
    }
  }
}

TEST(CapitalFlowDateTest, Forms) {
  struct Case {
    int64_t v;
    std::string want;  // RFC 3339, or the error
  };
  // The value's size selects its reading. From 10000101 to 99991231 it is a calendar date; other
  // positive values below 10000000000 are Unix seconds, and from there on milliseconds. So
  // 99991232 is seconds, and 10000000000 falls back to April 1970. 20240230 lies in the calendar
  // range, so it is an error and is not retried as seconds.
  const Case cases[] = {
      {20240103, "2024-01-03T00:00:00+08:00"},
      {10000101, "1000-01-01T00:00:00+08:00"},
      {99991231, "9999-12-31T00:00:00+08:00"},
      {9999999, "1970-04-27T01:46:39+08:00"},
      {99991232, "1973-03-03T15:20:32+08:00"},
      {9999999999, "2286-11-21T01:46:39+08:00"},
      {10000000000, "1970-04-27T01:46:40+08:00"},
      {1704211200999, "2024-01-03T00:00:00+08:00"},
      {0, "date must be positive, got 0"},
      {-1, "date must be positive, got -1"},
      {20240230, R"(parsing time "20240230": day out of range)"},
  };
  for (const Case& tc : cases) {
    auto got = capitalFlowDate(tc.v);
    // The layout has no fraction, so the 999 ms of 1704211200999 do not show.
    std::string text = got ? got->Format("2006-01-02T15:04:05Z07:00") : got.error().text();
    EXPECT_EQ(text, tc.want) << tc.v;
    if (got) {
      // No zone is pinned in this test: the date must carry its own China zone and not the
      // machine's.
      EXPECT_EQ(got->ZoneAbbrev(), "CST");
    }
  }
}

}  // namespace
}  // namespace market_sdk::datahost
