// Quotes and minute sessions over both transports: one table of station
// answers (JSON and binary) -> record or error per query.
#include <gtest/gtest.h>

#include "core/time/tz_for_test.h"
#include "market-sdk/datafeed/datahost/quote_reply.h"
#include "testing/two_transports/two_transports.h"

namespace market_sdk::datahost {
namespace {

namespace errors = core::errors;
using testsupport::Msg;
using namespace testsupport;  // the two-transport table helpers


// Builds a fresh source for each call, so a refused client and a failed query reach the test
// through the same result type.
errors::Result<quote::Snapshot> QuoteOf(const ClientPtr& c, const std::string& security) {
  auto src = NewQuoteSource(c);
  RETURN_IF_ERROR(src);
  return src->Quote(Bg(), quote::Query{.Security = security});
}

// The security is fixed at 600000, which is why kMinuteHead can name sh600000 for each case.
errors::Result<minute::Snapshot> MinuteOf(const ClientPtr& c, uint32_t days = 0) {
  auto src = NewMinuteSource(c);
  RETURN_IF_ERROR(src);
  return src->Minute(Bg(), minute::Query{.Security = "600000", .Days = days});
}

// Left open on purpose: a case appends the remaining members and the closing brace. The query
// names 600000 and the record must come back with the market prefix, sh600000.
const std::string kQuoteHead = R"({"status":"ok","source":"SRC","security":"sh600000",)";

TEST(QuoteTest, AnswersOverBothTransports) {
  // Station times are read in the machine's local zone, so the +08:00 in the expected texts holds
  // only while the zone is pinned. 1700000000 then prints as 06:13:20 on 15 November.
  core::time::ScopedTZ tz("Asia/Shanghai");
  // A row gives a JSON body and a binary body for one expected record or one error text. A nullopt
  // body marks a transport that the row does not cover: a binary snapshot fills in its precision,
  // for example, so "no precision" can only come from JSON. Prices and money are divided by 10^pdp
  // while volume is not: with pdp 3, money 1296296296 becomes 1296296.296 and volume 123456789
  // stays as it is.
  const Case cases[] = {
      {"prices scaled, absent members 0, no limits",
       {R"({"time":1700000000,"pdp":2,"now":1234,"preclose":1200})",
        Msg().U(1, 1700000000).U(14, 2).I(3, 1234).I(34, 1200).bytes},
       kQuoteHead + R"("observedAt":"2023-11-15T06:13:20+08:00","open":0,"high":0,"low":0,)"
                    R"("last":12.34,"prevClose":12,"volume":0,"amount":0})",
       ""},
      {"milliseconds",
       {R"({"time":1700000000123,"pdp":2,"now":1234})",
        Msg().U(1, 1700000000123).U(14, 2).I(3, 1234).bytes},
       kQuoteHead + R"("observedAt":"2023-11-15T06:13:20.123+08:00","open":0,"high":0,"low":0,)"
                    R"("last":12.34,"prevClose":0,"volume":0,"amount":0})",
       ""},
      {"every member, quoted numbers, limits",
       {R"({"time":"1700000000","pdp":"3","open":"10000","now":10500,"high":11000,"low":"9900",)"
        R"("preclose":10000,"volume":"123456789","money":"1296296296","uplimit":11000,)"
        R"("downlimit":"9000","status":1})",
        Msg()
            .U(1, 1700000000)
            .U(14, 3)
            .I(2, 10000)
            .I(3, 10500)
            .I(4, 11000)
            .I(5, 9900)
            .I(34, 10000)
            .U(6, 123456789)
            .I(7, 1296296296)
            .I(32, 11000)
            .I(33, 9000)
            .I(12, 1)
            .bytes},
       kQuoteHead + R"("observedAt":"2023-11-15T06:13:20+08:00","open":10,"high":11,"low":9.9,)"
                    R"("last":10.5,"prevClose":10,"volume":123456789,"amount":1296296.296,)"
                    R"("upLimit":11,"downLimit":9})",
       ""},
      {"a 0 limit over HTTP is present",
       {R"({"time":1700000000,"pdp":0,"uplimit":0,"downlimit":null})", std::nullopt},
       kQuoteHead + R"("observedAt":"2023-11-15T06:13:20+08:00","open":0,"high":0,"low":0,)"
                    R"("last":0,"prevClose":0,"volume":0,"amount":0,"upLimit":0})",
       ""},
      {"a 0 limit from a binary station is absent",
       {std::nullopt, Msg().U(1, 1700000000).U(14, 0).I(32, 0).I(33, -5).bytes},
       kQuoteHead + R"("observedAt":"2023-11-15T06:13:20+08:00","open":0,"high":0,"low":0,)"
                    R"("last":0,"prevClose":0,"volume":0,"amount":0,"downLimit":-5})",
       ""},
      {"null members are absent",
       {R"({"time":1700000000,"pdp":2,"now":null,"volume":null,"uplimit":null})", std::nullopt},
       kQuoteHead + R"("observedAt":"2023-11-15T06:13:20+08:00","open":0,"high":0,"low":0,)"
                    R"("last":0,"prevClose":0,"volume":0,"amount":0})",
       ""},
      {"time 0",
       {R"({"time":0,"pdp":2})", Msg().U(1, 0).U(14, 2).bytes},
       "",
       "DataHost snapshot time is zero or outside the supported range"},
      {"time 2^63",
       {R"({"time":9223372036854775808,"pdp":2})",
        Msg().U(1, 9223372036854775808ULL).U(14, 2).bytes},
       "",
       "DataHost snapshot time is zero or outside the supported range"},
      {"no precision",
       {R"({"time":1700000000,"now":5})", std::nullopt},
       "",
       "DataHost snapshot is missing time or price precision"},
      {"no time",
       {R"({"pdp":2,"now":5})", std::nullopt},
       "",
       "DataHost snapshot is missing time or price precision"},
      {"precision 9",
       {R"({"time":1700000000,"pdp":9})", Msg().U(1, 1700000000).U(14, 9).bytes},
       "",
       "invalid DataHost price precision 9"},
  };
  // The query goes in without a market prefix, so each successful row also checks that the
  // exchange is inferred.
  ExpectCases("/dh/s", cases, [](const ClientPtr& c) { return QuoteOf(c, "600000"); });
}

TEST(QuoteTest, RefusedSecuritySendsNothing) {
  fakes::FakeHttpStation st;
  // The station is ready to answer, so zero hits at the end means the query was refused before
  // sending and not that the station was out of reach.
  st.SetReply("/dh/s", {.body = "{}"});
  auto got = QuoteOf(ClientOf({st.BaseURL()}), "100001");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "invalid quote query: cannot infer exchange for security 100001");
  // Quote and minute queries have separate bad-query errors. The refusal must match the quote one
  // alone, or a caller that tests for the kind of error would take the wrong branch.
  EXPECT_TRUE(errors::Is(got.error(), quote::ErrBadQuery));
  EXPECT_FALSE(errors::Is(got.error(), minute::ErrBadQuery));
  EXPECT_EQ(st.Hits(), 0u);

  // A missing client is refused when the source is built, before there is a query to run.
  auto no_client = NewQuoteSource(nullptr);
  ASSERT_FALSE(no_client.has_value());
  EXPECT_EQ(no_client.error().text(), "datahost quote source requires a client");
}

// A station that answered is not second-guessed: its answer's conversion
// failure ends the call and no other station is asked.
TEST(QuoteTest, ConversionFailureDoesNotFailOver) {
  // The second station holds a usable answer with pdp 2, so a wrong failover would show up as a
  // success and as a hit on it.
  fakes::FakeHttpStation first, second;
  first.SetReply("/dh/s", {.body = R"({"time":1700000000,"pdp":9})"});
  second.SetReply("/dh/s", {.body = R"({"time":1700000000,"pdp":2})"});
  auto c = ClientOf({first.BaseURL(), second.BaseURL()});
  auto got = QuoteOf(c, "600000");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "invalid DataHost price precision 9");
  EXPECT_EQ(second.Hits(), 0u);
  // The reply itself was well formed, so the bad precision must not count against the station's
  // state.
  EXPECT_EQ(c->Stations()[0].State, "connected");
}

// Ends right after the "sessions" key: a case appends the array and the brace that closes the
// object.
const std::string kMinuteHead =
    R"({"status":"ok","source":"SRC","security":"sh600000","sessions":)";

// A point at `time` with every member set from `now`.
Msg BinaryPoint(uint64_t time, int64_t now) {
  // Amount is now * 100 and iopv is now + 1, so the price-like members differ and a mix-up between
  // them shows in the result. The average 12.5 is exact as a 32-bit float, so widening it gives
  // the same value that the JSON form carries.
  return Msg()
      .U(1, time)
      .I(2, now)
      .U(3, 100)
      .I(4, now * 100)
      .F32(5, 12.5f)
      .U(6, 7)
      .U(7, 60)
      .U(8, 40)
      .I(9, now + 1)
      .U(11, 9);
}

// Must stay in step with BinaryPoint, because both are compared with the same WantPoint text.
// Money is quoted to cover numbers sent as strings, while avg_price stays plain because a quoted
// one is refused.
std::string JSONPoint(uint64_t time, int64_t now) {
  return R"({"time":)" + std::to_string(time) + R"(,"now":)" + std::to_string(now) +
         R"(,"volume":100,"money":")" + std::to_string(now * 100) +
         R"(","avg_price":12.5,"num_trades":7,"buyv":60,"sellv":40,"iopv":)" +
         std::to_string(now + 1) + R"(,"open_interest":9})";
}

// Takes the scaled members as ready text, since they depend on the zone's precision, and fixes the
// rest. For now = 1010 at precision 2 the caller passes last 10.1, amount 101000 / 100 = 1010 and
// iopv 1011 / 100 = 10.11.
std::string WantPoint(const std::string& time, const std::string& last, const std::string& amount,
                      const std::string& iopv) {
  return R"({"time":")" + time + R"(","last":)" + last + R"(,"volume":100,"amount":)" + amount +
         R"(,"averagePrice":12.5,"trades":7,"buyVolume":60,"sellVolume":40,"openInterest":9,"iopv":)" +
         iopv + "}";
}

TEST(MinuteTest, AnswersOverBothTransports) {
  core::time::ScopedTZ tz("Asia/Shanghai");
  // History: day 20240103 (one point) then 20240102; live: 20240103 again,
  // with a point earlier than the history's and its own previous close.
  const std::string merged_json = R"({"left_pdp":2,"left_datas":[)"
                                  R"({"tradingday":20240103,"prev_close":1000,"datas":[)" +
                                  JSONPoint(1704245460, 1010) +
                                  "]},"
                                  R"({"tradingday":"20240102","prev_close":990,"datas":[]}],)"
                                  R"("right_pdp":1,"right_datas":[)"
                                  R"({"tradingday":20240103,"prev_close":5,"datas":[)" +
                                  JSONPoint(1704245400, 101) + "]}]}";
  Msg left1, left2, right1;
  // The binary twin of merged_json. In a session, field 1 holds a point, field 2 the trading day
  // and field 4 the previous close.
  left1.Sub(1, BinaryPoint(1704245460, 1010)).U(2, 20240103).I(4, 1000);
  left2.U(2, 20240102).I(4, 990);
  right1.Sub(1, BinaryPoint(1704245400, 101)).U(2, 20240103).I(4, 5);
  // In the outer message, fields 1 and 2 carry the history sessions and their precision, fields 3
  // and 4 the live ones.
  const dhproto::Bytes merged_bin =
      Msg().Sub(1, left1).Sub(1, left2).U(2, 2).Sub(3, right1).U(4, 1).bytes;
  // Day 20240102 comes first although it was sent second, with 990 / 100 = 9.9 and null for its
  // empty point list. Day 20240103 keeps the history's close, 1000 / 100 = 10, over the live 5.
  // Each point is scaled by its own zone before the merge: both last prices read 10.1, but iopv is
  // 102 / 10 = 10.2 for the live point and 1011 / 100 = 10.11 for the history one.
  const std::string merged_want =
      kMinuteHead +
      R"([{"tradingDay":20240102,"prevClose":9.9,"points":null},)"
      R"({"tradingDay":20240103,"prevClose":10,"points":[)" +
      WantPoint("2024-01-03T09:30:00+08:00", "10.1", "1010", "10.2") + "," +
      WantPoint("2024-01-03T09:31:00+08:00", "10.1", "1010", "10.11") + "]}]}";

  // No previous close is set here, and the expected session shows it as 0.
  Msg live_only;
  live_only.Sub(1, BinaryPoint(1704245400, 123456)).U(2, 20240103);
  // A zone needs a precision only when it has sessions, so an empty history passes without one and
  // an empty reply gives an empty list. A point without a time and a point at time 0 fail with
  // different texts, because a 0 counts as present and is refused later, by the time conversion.
  const Case cases[] = {
      {"zones merged by trading day, days and points sorted",
       {merged_json, merged_bin},
       merged_want,
       ""},
      {"empty history zone needs no precision",
       {R"({"left_datas":[],"right_pdp":4,"right_datas":[{"tradingday":20240103,"datas":[)" +
            JSONPoint(1704245400, 123456) + "]}]})",
        Msg().Sub(3, live_only).U(4, 4).bytes},
       kMinuteHead + R"([{"tradingDay":20240103,"prevClose":0,"points":[)" +
           WantPoint("2024-01-03T09:30:00+08:00", "12.3456", "1234.56", "12.3457") + "]}]}",
       ""},
      {"no sessions at all", {R"({})", dhproto::Bytes{}}, kMinuteHead + "[]}", ""},
      {"an average price is not scaled",
       {R"({"left_pdp":4,"left_datas":[{"tradingday":1,"datas":[{"time":1704245400,"avg_price":12.3456,"now":123456}]}]})",
        std::nullopt},
       kMinuteHead +
           R"([{"tradingDay":1,"prevClose":0,"points":[{"time":"2024-01-03T09:30:00+08:00",)"
           R"("last":12.3456,"volume":0,"amount":0,"averagePrice":12.3456,"trades":0,)"
           R"("buyVolume":0,"sellVolume":0,"openInterest":0,"iopv":0}]}]})",
       ""},
      {"history zone without precision",
       {R"({"left_datas":[{"tradingday":1,"datas":[]}],"right_pdp":2})", std::nullopt},
       "",
       "DataHost minute response has left data without a price precision"},
      {"live zone without precision",
       {R"({"left_pdp":2,"right_datas":[{"tradingday":1}],"right_pdp":null})", std::nullopt},
       "",
       "DataHost minute response has right data without a price precision"},
      {"precision 9",
       {R"({"right_pdp":9,"right_datas":[{"tradingday":1}]})", std::nullopt},
       "",
       "invalid DataHost price precision 9"},
      {"session without trading day",
       {R"({"left_pdp":2,"left_datas":[{"prev_close":1,"datas":[]}]})", std::nullopt},
       "",
       "DataHost minute session has no trading day"},
      {"point without time",
       {R"({"left_pdp":2,"left_datas":[{"tradingday":1,"datas":[{"now":1}]}]})", std::nullopt},
       "",
       "DataHost minute point has no timestamp"},
      {"point at time 0",
       {R"({"left_pdp":2,"left_datas":[{"tradingday":1,"datas":[{"time":0}]}]})",
        Msg().Sub(1, Msg().Sub(1, Msg().U(1, 0)).U(2, 1)).U(2, 2).bytes},
       "",
       "DataHost snapshot time is zero or outside the supported range"},
  };
  ExpectCases("/dh/m", cases, [](const ClientPtr& c) { return MinuteOf(c); });
}

TEST(MinuteTest, RefusalsAndQuotedAveragePrice) {
  fakes::FakeHttpStation st;
  // Time 1 and precision 2 are both acceptable, which leaves the quoted average as the one reason
  // for the reply to fail.
  st.SetReply(
      "/dh/m",
      {.body =
           R"({"left_pdp":2,"left_datas":[{"tradingday":1,"datas":[{"time":1,"avg_price":"1.5"}]}]})"});
  auto c = ClientOf({st.BaseURL()});

  // The average price must be a plain number; a quoted one fails the reply.
  auto quoted = MinuteOf(c);
  ASSERT_FALSE(quoted.has_value());
  // Unlike a failed conversion, an unreadable reply counts as a failure of the endpoint. Calling
  // rfind with position 0 tests for a prefix, so the JSON reader's own wording after it is left
  // open.
  EXPECT_EQ(quoted.error().text().rfind(
                "all DataHost endpoints failed: " + st.BaseURL() + ": invalid response: ", 0),
            0u)
      << quoted.error().text();

  // The query above did reach the station. Without this reset the zero-hit check below would count
  // it.
  st.ClearRequests();
  auto src = NewMinuteSource(c);
  ASSERT_TRUE(src.has_value());
  auto bad = src->Minute(Bg(), minute::Query{.Security = "IF2406", .Days = 1});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(),
            "invalid minute query: futures contract IF2406 requires an explicit market prefix");
  EXPECT_TRUE(errors::Is(bad.error(), minute::ErrBadQuery));
  EXPECT_EQ(st.Hits(), 0u);

  auto no_client = NewMinuteSource(nullptr);
  ASSERT_FALSE(no_client.has_value());
  EXPECT_EQ(no_client.error().text(), "datahost minute source requires a client");
}

TEST(SnapshotTimeTest, Boundaries) {
  struct Case {
    uint64_t v;
    int64_t sec;
    int nsec;
  };
  // 9999999999 is the last value read as seconds and 10000000000 the first read as milliseconds,
  // giving 10000000 seconds. For 1700000000123 the remainder 123 becomes 123000000 nanoseconds.
  // The last row is 2^63 - 1, the largest value accepted.
  const Case cases[] = {
      {1, 1, 0},
      {9999999999ULL, 9999999999LL, 0},
      {10000000000ULL, 10000000, 0},
      {1700000000123ULL, 1700000000, 123000000},
      {9223372036854775807ULL, 9223372036854775LL, 807000000},
  };
  for (const Case& tc : cases) {
    auto t = snapshotTime(tc.v);
    ASSERT_TRUE(t.has_value()) << tc.v;
    EXPECT_EQ(t->Unix(), tc.sec) << tc.v;
    EXPECT_EQ(t->Nanosecond(), tc.nsec) << tc.v;
    EXPECT_EQ(t->zone(), core::time::Zone::Local()) << tc.v;
  }
  // Covers the one refused value at the bottom, the first refused value at the top and the largest
  // 64-bit value.
  for (uint64_t v : {uint64_t{0}, uint64_t{1} << 63, ~uint64_t{0}}) {
    auto t = snapshotTime(v);
    ASSERT_FALSE(t.has_value()) << v;
    EXPECT_EQ(t.error().text(), "DataHost snapshot time is zero or outside the supported range");
  }
}

}  // namespace
}  // namespace market_sdk::datahost
