/*
 * Exercises FetchBars end to end against a fake HTTP station on the /dh/k path. Each test sets the
 * reply the station should give, runs a query through a real client, and then inspects either the
 * request body the station received or the snapshot that came back. Further tests cover input
 * errors, which must not reach the station, the rule that decides whether older bars may exist,
 * and the conversion of bar times on its own.
 */
#include <gtest/gtest.h>

#include "core/json/json.h"
#include "market-sdk/datafeed/datahost/datahost.h"
#include "testing/fake_http_station/fake_http_station.h"

namespace market_sdk::datahost {
namespace {

using namespace std::chrono_literals;
namespace errors = core::errors;
using fakes::FakeHttpStation;

// bars::Query with every member initialised, for designated initialisers.
struct QB {
  std::string Security{}, Period{}, Adjust{};
  uint32_t Count = 0;
  uint64_t Before = 0;
};
// Copies field by field into the real query type, so a test names only the members it cares about
// and the rest stay empty or zero.
Query Q(const QB& b) {
  Query q;
  q.Security = b.Security;
  q.Period = b.Period;
  q.Adjust = b.Adjust;
  q.Count = b.Count;
  q.Before = b.Before;
  return q;
}

// The time-out is one no exchange with the fake station comes near.
ClientPtr MakeClient(const FakeHttpStation& st) {
  // Each client knows just the one fake station, so no other endpoint can answer in its place.
  auto http = core::http::Client::New({.timeout = 30000ms});
  auto c = NewClient({st.BaseURL()}, *http);
  EXPECT_TRUE(c.has_value());
  return *c;
}

// Compares the body byte for byte. The keys are written in alphabetical order, which is why the
// part common to all cases can sit between left_time and sec.
TEST(FetchBarsTest, RequestRecord) {
  struct Case {
    QB q;
    std::string want;
  };
  const std::string tail = R"("right_count":0,"right_end":10596207065000,"right_time":0,)";
  // The cases walk through the derived fields: minute periods put their length in freq_multiple,
  // an empty period means day, "qfq" and "hfq" become 1 and 2, and count 0 becomes 300. A Before
  // of 9999999999 is the largest still multiplied by 1000, while 1700000000000 is already in
  // milliseconds and sent as it is.
  const Case cases[] = {
      {{.Security = "600000", .Period = "5m", .Before = 1700000000},
       R"({"adjust":0,"adjust_time":0,"freq_multiple":5,"frequency":1,"left_count":300,"left_time":1700000000000,)" +
           tail + R"("sec":"sh600000"})"},
      {{.Security = "sz000001", .Adjust = "qfq", .Count = 50, .Before = 1700000000000},
       R"({"adjust":1,"adjust_time":0,"freq_multiple":1,"frequency":2,"left_count":50,"left_time":1700000000000,)" +
           tail + R"("sec":"sz000001"})"},
      {{.Security = "600000", .Period = "week", .Adjust = "hfq", .Count = 1024},
       R"({"adjust":2,"adjust_time":0,"freq_multiple":1,"frequency":3,"left_count":1024,"left_time":0,)" +
           tail + R"("sec":"sh600000"})"},
      {{.Security = "600000", .Period = "month", .Before = 9999999999},
       R"({"adjust":0,"adjust_time":0,"freq_multiple":1,"frequency":4,"left_count":300,"left_time":9999999999000,)" +
           tail + R"("sec":"sh600000"})"},
      {{.Security = "600000", .Period = "120m"},
       R"({"adjust":0,"adjust_time":0,"freq_multiple":120,"frequency":1,"left_count":300,"left_time":0,)" +
           tail + R"("sec":"sh600000"})"},
  };
  FakeHttpStation st;
  // An empty object decodes to a reply without bars, which is a valid answer, so the query
  // succeeds and only the request matters.
  st.SetReply("/dh/k", {.body = "{}"});
  auto c = MakeClient(st);
  for (const auto& tc : cases) {
    // Recorded requests pile up across cases; clearing them makes index 0 below belong to the
    // current one.
    st.ClearRequests();
    auto snap = c->FetchBars(core::context::Background(), Q(tc.q));
    ASSERT_TRUE(snap.has_value()) << snap.error().text();
    ASSERT_EQ(st.Requests("/dh/k").size(), 1u);
    EXPECT_EQ(st.Requests("/dh/k")[0].body, tc.want);
  }
}

// Takes one case for each checked field, with the counts just outside 50..1024. The adjustment
// error quotes the input untouched, blanks and capitals included.
TEST(FetchBarsTest, InputErrorsAreQueryErrors) {
  FakeHttpStation st;
  st.SetReply("/dh/k", {.body = "{}"});
  auto c = MakeClient(st);
  struct Case {
    QB q;
    std::string err;
  };
  const Case cases[] = {
      {{.Security = "600000", .Count = 49}, "bar count must be between 50 and 1024"},
      {{.Security = "600000", .Count = 1025}, "bar count must be between 50 and 1024"},
      {{.Security = "100001"}, "cannot infer exchange for security 100001"},
      {{.Security = "600000", .Period = "2m"}, "unsupported bar period \"2m\""},
      {{.Security = "600000", .Adjust = " Xyz "}, "unsupported adjustment \" Xyz \""},
  };
  for (const auto& tc : cases) {
    auto snap = c->FetchBars(core::context::Background(), Q(tc.q));
    ASSERT_FALSE(snap.has_value());
    EXPECT_EQ(snap.error().text(), tc.err);
    // The error must be a QueryError around the original one, and its text must not gain a prefix
    // from the wrapping.
    const QueryError* qe = errors::As<QueryError>(snap.error());
    ASSERT_NE(qe, nullptr) << tc.err;
    EXPECT_EQ(qe->Err.text(), tc.err);
  }
  // The station has a usable reply ready, so zero hits shows that the queries were refused before
  // any request was sent.
  EXPECT_EQ(st.Hits(), 0u);
  // A failed road is returned unchanged, not as a query error.
  FakeHttpStation down;
  down.SetReply("/dh/k", {.status = 500});
  auto failed = MakeClient(down)->FetchBars(core::context::Background(), Q({.Security = "600000"}));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(errors::As<QueryError>(failed.error()), nullptr);
  EXPECT_TRUE(failed.error().text().starts_with("all DataHost endpoints failed: "));
}

// Falls back to an empty string when encoding fails, so the caller's comparison fails too and the
// test can go on.
std::string Marshal(const bars::Snapshot& s) {
  auto text = core::json::Marshal(s);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

// Each case pairs a raw reply with either the full JSON of the snapshot or an error text. In the
// first, precision 2 turns open 1010 into 10.1 and money 9999 into 99.99, while the volume stays
// unscaled; the compact date 20240102 becomes 1704153600 and moves ahead of the bar sent before
// it. A missing precision counts as 0 and leaves prices as they are.
TEST(FetchBarsTest, ConvertsTheAnswer) {
  FakeHttpStation st;
  auto c = MakeClient(st);
  struct Case {
    std::string reply;
    uint32_t count;
    // Left empty in the cases that expect an error; the loop chooses its branch by err.
    std::string want_json;  // with SRC for the station
    std::string err;
  };
  const Case cases[] = {
      // Quoted numbers, milliseconds and a compact date; sorted oldest first.
      {R"({"left_datas":[{"time":1704240000000,"open":"1010","close":1020,"high":1030,"low":1000,"volume":5,"money":"9999"},
          {"time":20240102,"open":1000,"close":1000,"high":1000,"low":1000,"volume":1,"money":100}],"left_pdp":2})",
       50,
       R"({"status":"connected","source":"SRC","security":"sh600000","period":"day","adjust":"none","bars":[{"time":1704153600,"open":10,"high":10,"low":10,"close":10,"volume":1,"amount":1},{"time":1704240000,"open":10.1,"high":10.3,"low":10,"close":10.2,"volume":5,"amount":99.99}],"hasMoreBefore":false,"firstTime":1704153600,"endTime":1704240000})",
       ""},
      // An empty answer.
      {R"({"left_datas":[],"right_datas":null})", 50,
       R"({"status":"empty","source":"SRC","security":"sh600000","period":"day","adjust":"none","bars":[],"hasMoreBefore":false})",
       ""},
      // History empty: the live zone with its own precision.
      {R"({"left_pdp":0,"right_datas":[{"time":1704153600,"open":123,"close":123,"high":123,"low":123,"volume":7,"money":0}],"right_pdp":1})",
       50,
       R"({"status":"connected","source":"SRC","security":"sh600000","period":"day","adjust":"none","bars":[{"time":1704153600,"open":12.3,"high":12.3,"low":12.3,"close":12.3,"volume":7,"amount":0}],"hasMoreBefore":false,"firstTime":1704153600,"endTime":1704153600})",
       ""},
      // Both zones: the history only; a price-less bar dropped despite its volume.
      {R"({"left_datas":[{"time":1704153600,"open":1,"close":1,"high":1,"low":1},{"time":1704240000,"volume":99}],
          "right_datas":[{"time":1704326400,"open":5,"close":5,"high":5,"low":5}]})",
       50,
       R"({"status":"connected","source":"SRC","security":"sh600000","period":"day","adjust":"none","bars":[{"time":1704153600,"open":1,"high":1,"low":1,"close":1,"volume":0,"amount":0}],"hasMoreBefore":false,"firstTime":1704153600,"endTime":1704153600})",
       ""},
      {R"({"left_datas":[{"time":1704153600,"open":1,"close":1,"high":1,"low":1},{"time":1704153600000,"open":2,"close":2,"high":2,"low":2}]})",
       50, "", "DataHost returned duplicate or unordered bar time 1704153600"},
      {R"({"left_datas":[{"time":1,"open":1}],"left_pdp":9})", 50, "",
       "invalid DataHost price precision 9"},
      // Both zones empty: the live zone's precision is still checked.
      {R"({"left_pdp":2,"right_pdp":"9"})", 50, "", "invalid DataHost price precision 9"},
      {R"({"left_datas":[{"time":20241340,"open":1}]})", 50, "", "invalid DataHost bar date 20241340"},
  };
  for (const auto& tc : cases) {
    st.SetReply("/dh/k", {.body = tc.reply});
    auto snap = c->FetchBars(core::context::Background(), Q({.Security = "600000", .Count = tc.count}));
    // Error cases end here, since there is no snapshot to compare.
    if (!tc.err.empty()) {
      ASSERT_FALSE(snap.has_value()) << tc.reply;
      EXPECT_EQ(snap.error().text(), tc.err);
      continue;
    }
    ASSERT_TRUE(snap.has_value()) << snap.error().text();
    std::string want = tc.want_json;
    // The station's address is known only at run time, so the placeholder is filled in just before
    // the comparison.
    want.replace(want.find("SRC"), 3, st.BaseURL());
    EXPECT_EQ(Marshal(*snap), want);
    // Read back as the same record (Before is not part of the JSON form).
    auto back = core::json::Unmarshal<bars::Snapshot>(want);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    // Copied over by hand so that the comparison of whole records does not fail on the one member
    // the JSON leaves out.
    back->Before = snap->Before;
    EXPECT_EQ(*back, *snap);
  }
  // The station was recorded as successful although the conversion failed.
  EXPECT_EQ(c->Stations()[0].State, "connected");
}

// HasMoreBefore depends on how many usable bars remain, not on how many were sent. With 50
// requested, 50 priced bars leave the question open, while 50 with one price-less bar leave 49 and
// mean exhausted, just as 49 sent bars do.
TEST(FetchBarsTest, CountDecidesContinuation) {
  FakeHttpStation st;
  auto c = MakeClient(st);
  // Builds n bars one minute apart, so their times are distinct and rising and the duplicate check
  // stays quiet. With with_zero set, the first bar has all four prices at 0 and is dropped in the
  // conversion.
  auto bars_json = [](int n, bool with_zero) {
    std::string s = R"({"left_datas":[)";
    for (int i = 0; i < n; ++i) {
      if (i) s += ",";
      int p = (with_zero && i == 0) ? 0 : 100;
      s += "{\"time\":" + std::to_string(1704153600 + i * 60) + ",\"open\":" + std::to_string(p) +
           ",\"close\":" + std::to_string(p) + ",\"high\":" + std::to_string(p) +
           ",\"low\":" + std::to_string(p) + "}";
    }
    return s + "]}";
  };
  struct Case {
    int n;
    bool with_zero;
    bool more;
  };
  for (const auto& tc : {Case{50, false, true}, Case{50, true, false}, Case{49, false, false}}) {
    st.SetReply("/dh/k", {.body = bars_json(tc.n, tc.with_zero)});
    auto snap = c->FetchBars(core::context::Background(), Q({.Security = "600000", .Count = 50}));
    ASSERT_TRUE(snap.has_value());
    EXPECT_EQ(snap->HasMoreBefore, tc.more);
    EXPECT_EQ(snap->Before, tc.more ? bars::ContinuationUnknown : bars::ContinuationExhausted);
  }
}

// Probes both sides of each boundary between the notations. 9999999999 is still seconds, while
// 10000000000 is milliseconds and gives 10000000. 9999999 lies below the date range and 99991232
// just above it, so both pass through as seconds. 20240229 is valid in a leap year, but 20230229
// is refused.
TEST(NormalizeBarTimeTest, Table) {
  struct Case {
    uint64_t in;
    int64_t want;
    bool ok;
  };
  const Case cases[] = {
      {1704153600000ULL, 1704153600, true},
      {1704153600, 1704153600, true},
      {20240102, 1704153600, true},
      {20240229, 1709164800, true},
      {9999999999ULL, 9999999999LL, true},
      {10000000000ULL, 10000000, true},
      {9999999, 9999999, true},
      {10000000, 0, false},  // year 1000, month 0
      {99991231, 253402214400LL, true},
      {99991232, 99991232, true},
      {20230229, 0, false},
      {20241340, 0, false},
  };
  for (const auto& tc : cases) {
    auto got = normalizeBarTime(tc.in);
    // Stops the test on a mismatch, because the branches below read the value or the error without
    // checking again.
    ASSERT_EQ(got.has_value(), tc.ok) << tc.in;
    if (tc.ok) {
      EXPECT_EQ(*got, tc.want) << tc.in;
    } else {
      // The message repeats the number as received, not the parts it was split into.
      EXPECT_EQ(got.error().text(), "invalid DataHost bar date " + std::to_string(tc.in));
    }
  }
}

}  // namespace
}  // namespace market_sdk::datahost
