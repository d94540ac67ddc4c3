// Column-mode snapshots and ranks over both transports, and trading-day and
// trading-time arithmetic: station answers -> rows, time points or errors.
#include <gtest/gtest.h>

#include "core/json/time_value.h"
#include "core/time/tz_for_test.h"
#include "market-sdk/datafeed/datahost/column_reply.h"
#include "testing/two_transports/two_transports.h"

namespace market_sdk::datahost {
namespace {

namespace errors = core::errors;
namespace json = core::json;
using testsupport::Msg;
using namespace testsupport;  // the two-transport table helpers


// SnapshotCM's two lists as one value for the table.
struct scmOutcome {
  std::vector<CMSnapshot> rows;
  std::vector<std::string> unanswered;
  // Lets the whole outcome be written as one JSON text, so a case can state the rows and the
  // unanswered codes together.
  static const json::Fields<scmOutcome>& JSONFields() {
    static const json::Fields<scmOutcome> fields{
        {"rows", &scmOutcome::rows},
        {"unanswered", &scmOutcome::unanswered},
    };
    return fields;
  }
};

// Passes a failure on, so the same table can also hold cases that expect an error text.
errors::Result<scmOutcome> SnapshotsOf(const ClientPtr& c, const std::vector<std::string>& codes) {
  auto got = c->SnapshotCM(Bg(), codes);
  RETURN_IF_ERROR(got);
  return scmOutcome{got->Rows, got->Unanswered};
}

TEST(SnapshotCMTest, AnswersOverBothTransports) {
  // Every price here is exact in a 32-bit float (10.75, 10.25 and so on), so the JSON and the
  // binary answer must give the same text. A value such as 12.34 would differ between the two.
  const std::string row =
      R"({"security":"sh600000","timeUnix":1700000000,"open":10.5,"last":10.75,"high":11,)"
      R"("low":10.25,"volume":1000,"money":10500,"upLimit":11.5,"downLimit":9.5,"prevClose":10})";
  // Each case holds the JSON body, the binary message, the expected JSON and the expected error;
  // std::nullopt leaves a transport out. The 12.34 case is binary only, because only there does
  // the value pass through 32 bits. The short column is the last one checked, so the whole list is
  // walked before it is named. With only "sec" present every other column is missing, and "time"
  // is named because it is checked first.
  const Case cases[] = {
      {"one answered code; the others listed in request order",
       {R"({"sec":["sh600000 "],"time":[1700000000],"open":[10.5],"now":[10.75],"high":[11],)"
        R"("low":[10.25],"volume":[1000],"money":[10500],"up_limit":[11.5],"down_limit":[9.5],)"
        R"("prev_close":[10]})",
        Msg()
            .Str(10000, "sh600000 ")
            .U(1, 1700000000)
            .F32(2, 10.5f)
            .F32(3, 10.75f)
            .F32(4, 11)
            .F32(5, 10.25f)
            .F32(6, 1000)
            .F32(7, 10500)
            .F32(32, 11.5f)
            .F32(33, 9.5f)
            .F32(34, 10)
            .bytes},
       R"({"rows":[)" + row + R"(],"unanswered":["sz000001","bj899050"]})",
       ""},
      {"a binary column holds 32-bit floats",
       {std::nullopt, Msg()
                          .Str(10000, "sz000001")
                          .Str(10000, "sh600000")
                          .PackedVarints(1, {1, 2})
                          .PackedF32(2, {12.34f, 0})
                          .PackedF32(3, {0, 0})
                          .PackedF32(4, {0, 0})
                          .PackedF32(5, {0, 0})
                          .PackedF32(6, {0, 0})
                          .PackedF32(7, {0, 0})
                          .PackedF32(32, {0, 0})
                          .PackedF32(33, {0, 0})
                          .PackedF32(34, {0, 0})
                          .bytes},
       R"({"rows":[{"security":"sz000001","timeUnix":1,"open":12.34000015258789,"last":0,"high":0,)"
       R"("low":0,"volume":0,"money":0,"upLimit":0,"downLimit":0,"prevClose":0},)"
       R"({"security":"sh600000","timeUnix":2,"open":0,"last":0,"high":0,"low":0,"volume":0,)"
       R"("money":0,"upLimit":0,"downLimit":0,"prevClose":0}],"unanswered":["bj899050"]})",
       ""},
      {"no rows",
       {R"({"sec":[]})", dhproto::Bytes{}},
       R"({"rows":[],"unanswered":["sh600000","sz000001","sh600000","bj899050"]})",
       ""},
      {"a short column",
       {R"({"sec":["a","b"],"time":[1,2],"open":[1,2],"now":[1,2],"high":[1,2],"low":[1,2],)"
        R"("volume":[1,2],"money":[1,2],"up_limit":[1,2],"down_limit":[1,2],"prev_close":[1]})",
        Msg()
            .Str(10000, "a")
            .Str(10000, "b")
            .PackedVarints(1, {1, 2})
            .PackedF32(2, {1, 2})
            .PackedF32(3, {1, 2})
            .PackedF32(4, {1, 2})
            .PackedF32(5, {1, 2})
            .PackedF32(6, {1, 2})
            .PackedF32(7, {1, 2})
            .PackedF32(32, {1, 2})
            .PackedF32(33, {1, 2})
            .PackedF32(34, {1})
            .bytes},
       "",
       "column prev_close has 1 rows but sec has 2; the columnar answer is misaligned"},
      {"a missing column",
       {R"({"sec":["a"]})", Msg().Str(10000, "a").bytes},
       "",
       "column time has 0 rows but sec has 1; the columnar answer is misaligned"},
  };
  ExpectCases("/dh/scm", cases, [](const ClientPtr& c) {
    // The codes become sh600000, sz000001, sh600000 and bj899050. The repeat shows that one row
    // answers both requests for sh600000, and that without a row the code is listed twice. Two of
    // the forms carry no market prefix, so the comparison has to use the normalised codes.
    return SnapshotsOf(c, {"600000", "sz000001", "600000", "899050"});
  });
}

TEST(SnapshotCMTest, EveryCodeAnswered) {
  fakes::FakeHttpStation st;
  st.SetReply("/dh/scm",
              {.body = R"({"sec":["sh600000"],"time":[1],"open":[1],"now":[1],"high":[1],)"
                       R"("low":[1],"volume":[1],"money":[1],"up_limit":[1],)"
                       R"("down_limit":[1],"prev_close":[1]})"});
  // Two spellings of one security: both become sh600000, so the single row answers both and
  // nothing is left over.
  auto got = ClientOf({st.BaseURL()})->SnapshotCM(Bg(), {"600000", "sh600000"});
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->Rows.size(), 1u);
  EXPECT_TRUE(got->Unanswered.empty());
}

TEST(ColumnModeTest, InputErrorsSendNothing) {
  fakes::FakeHttpStation st;
  // An empty object is a valid answer with no rows. If a bad input did get through, the call would
  // succeed and the check for an error below would fail.
  st.SetReply("/dh/scm", {.body = "{}"});
  st.SetReply("/dh/rcm", {.body = "{}"});
  auto c = ClientOf({st.BaseURL()});
  // The call is wrapped to return a bare status, so that snapshot and rank queries, whose results
  // differ in type, fit in one table.
  struct Input {
    std::function<errors::Status()> call;
    const char* err;
  };
  auto scm = [&](std::vector<std::string> codes) {
    // Captures by value, since the returned function runs after `codes`, a parameter of the outer
    // lambda, is gone.
    return [c, codes] {
      auto r = c->SnapshotCM(Bg(), codes);
      return r ? errors::Status() : errors::Fail(r.error());
    };
  };
  auto rcm = [&](RankCMQuery q) {
    // `q` is copied for the same reason; the call happens later, in the loop.
    return [c, q] {
      auto r = c->RankCM(Bg(), q);
      return r ? errors::Status() : errors::Fail(r.error());
    };
  };
  // The second input pairs a good code with a bad one, which shows that one refused code stops the
  // whole list. The last shows that a rank query returns the normaliser's text unchanged.
  const Input inputs[] = {
      {scm({}), "at least one security is required"},
      {scm({"600000", "159915"}), "cannot infer exchange for security 159915"},
      {rcm({.Security = "600000", .BlockID = 880001}),
       "security and block id are mutually exclusive"},
      {rcm({}), "a security or a block id is required"},
      {rcm({.Security = "IF2406"}), "futures contract IF2406 requires an explicit market prefix"},
  };
  for (const Input& in : inputs) {
    auto st_ = in.call();
    ASSERT_FALSE(st_.has_value()) << in.err;
    EXPECT_EQ(st_.error().text(), in.err);
  }
  // Counted once after the loop, so it covers all the inputs together.
  EXPECT_EQ(st.Hits(), 0u);
}

TEST(RankCMTest, AnswersOverBothTransports) {
  // The first case has a leading space to be trimmed and keeps the station's order, sz000002
  // before sh600000. Its figures agree with each other: 10 to 10.5 is 5 percent, 20 to 19.5 is
  // -2.5. In the last case "time" is as empty as "sec" and passes, so "zsj" is the first column to
  // be named.
  const Case cases[] = {
      {"rows in the station's order",
       {R"({"sec":[" sz000002","sh600000"],"time":[5,6],"zsj":[10,20],"price":[10.5,19.5],)"
        R"("sf":[5,-2.5],"accer":[0.25,0],"lb":[1.5,0.75],"zf":[3,4]})",
        Msg()
            .Str(10001, " sz000002")
            .Str(10001, "sh600000")
            .PackedVarints(1001, {5, 6})
            .PackedF32(999, {10, 20})
            .PackedF32(1, {10.5f, 19.5f})
            .PackedF32(20, {5, -2.5f})
            .PackedF32(22, {0.25f, 0})
            .PackedF32(23, {1.5f, 0.75f})
            .PackedF32(24, {3, 4})
            .bytes},
       R"([{"security":"sz000002","timeUnix":5,"prevBase":10,"price":10.5,"changePercent":5,)"
       R"("speed":0.25,"volumeRatio":1.5,"amplitude":3},)"
       R"({"security":"sh600000","timeUnix":6,"prevBase":20,"price":19.5,"changePercent":-2.5,)"
       R"("speed":0,"volumeRatio":0.75,"amplitude":4}])",
       ""},
      {"nothing", {"{}", dhproto::Bytes{}}, "[]", ""},
      {"a column without sec",
       {R"({"zsj":[1]})", Msg().F32(999, 1).bytes},
       "",
       "column zsj has 1 rows but sec has 0; the columnar answer is misaligned"},
  };
  ExpectCases("/dh/rcm", cases,
              [](const ClientPtr& c) { return c->RankCM(Bg(), RankCMQuery{.BlockID = 880001}); });
}

TEST(TradingDayTest, AnswersOverBothTransports) {
  // A table type of its own, because the offset changes from case to case and decides whether the
  // horizon check applies.
  struct DayCase {
    const char* name;
    int64_t offset;
    Answer answer;
    std::string json;
    std::string err;
  };
  // The date 20261231 is refused for a move of 5 but accepted for -5 and for 0: only a forward
  // move can have been cut off at the horizon. A station may send the date as a string or as a
  // number. The number is padded to eight digits before it is parsed, so 1230101 reads as
  // 01230101, in the year 123, while the nine digits of 202401021 leave an extra "1".
  const DayCase cases[] = {
      {"midnight UTC of the answer",
       1,
       {R"({"date":["20240105"]})", Msg().U(1, 20240105).bytes},
       R"("2024-01-05T00:00:00Z")",
       ""},
      {"the horizon for a forward move",
       5,
       {R"({"date":[20261231]})", Msg().U(1, 20261231).bytes},
       "",
       "the answer 20261231 sits at the server's hard-coded forward horizon 20261231 and may be "
       "truncation, not a real trading day"},
      {"past the horizon",
       1,
       {R"({"date":[20270104]})", std::nullopt},
       "",
       "the answer 20270104 sits at the server's hard-coded forward horizon 20261231 and may be "
       "truncation, not a real trading day"},
      {"the horizon for a backward move",
       -5,
       {R"({"date":[20261231]})", Msg().U(1, 20261231).bytes},
       R"("2026-12-31T00:00:00Z")",
       ""},
      {"the horizon without a move",
       0,
       {R"({"date":[20261231]})", std::nullopt},
       R"("2026-12-31T00:00:00Z")",
       ""},
      {"no date",
       1,
       {R"({"date":[]})", dhproto::Bytes{}},
       "",
       "station answered 0 trading days for one query"},
      {"two dates",
       1,
       {R"({"date":[20240105,20240108]})", Msg().PackedVarints(1, {20240105, 20240108}).bytes},
       "",
       "station answered 2 trading days for one query"},
      {"date 0",
       1,
       {R"({"date":[0]})", Msg().U(1, 0).bytes},
       "",
       "station answered an invalid trading day: date must be positive, got 0"},
      {"negative date",
       -1,
       {R"({"date":[-20240105]})", Msg().I(1, -20240105).bytes},
       "",
       "station answered an invalid trading day: date must be positive, got -20240105"},
      {"no such month",
       1,
       {R"({"date":[20241340]})", std::nullopt},
       "",
       R"(station answered an invalid trading day: parsing time "20241340": month out of range)"},
      {"too many digits",
       -1,
       {R"({"date":[202401021]})", std::nullopt},
       "",
       R"(station answered an invalid trading day: parsing time "202401021": extra text: "1")"},
      {"short date padded",
       -1,
       {R"({"date":[1230101]})", std::nullopt},
       R"("0123-01-01T00:00:00Z")",
       ""},
  };
  for (const DayCase& tc : cases) {
    // All cases fail on the same lines, so the name is needed to tell which one it was.
    SCOPED_TRACE(tc.name);
    ExpectBothTransports(
        "/dh/tradingday", tc.answer,
        [&tc](const ClientPtr& c) {
          // Start is the zero time throughout, so only the offset and the answer differ between
          // cases.
          return c->TradingDay(
              Bg(), TradingDayQuery{.Security = "sh600000", .Start = {}, .Offset = tc.offset});
        },
        tc.json, tc.err);
  }
}

TEST(TradingTimeTest, AnswersOverBothTransports) {
  // The answer is given in the machine's local zone, so the zone must be fixed before any call.
  // 1704159000 is 01:30 UTC, which is 09:30 at +08:00.
  core::time::ScopedTZ tz("Asia/Shanghai");
  // In the last case the JSON number 18446744073709551615 and the binary -1 are the same 64 bits,
  // so both must give the same error. A zero time is refused, not turned into 1970, and an empty
  // list has an error of its own.
  const Case cases[] = {
      {"Unix seconds in the local zone",
       {R"({"time":["1704159000"]})", Msg().U(1, 1704159000).bytes},
       R"("2024-01-02T09:30:00+08:00")",
       ""},
      {"zero",
       {R"({"time":[0]})", Msg().U(1, 0).bytes},
       "",
       "station answered a zero trading time"},
      {"none",
       {R"({"time":[]})", dhproto::Bytes{}},
       "",
       "station answered 0 trading times for one query"},
      {"past 2^63 seconds",
       {R"({"time":[18446744073709551615]})", Msg().I(1, -1).bytes},
       "",
       "station answered a trading time 18446744073709551615 outside the supported range"},
  };
  ExpectCases("/dh/tradingtime", cases, [](const ClientPtr& c) {
    // The security has no market prefix and is still accepted: calendar queries check its length
    // but do not normalise it.
    return c->TradingTime(Bg(), TradingTimeQuery{.Security = "600000", .Start = {}, .Offset = 30});
  });
}

TEST(CalendarTest, InputErrorsSendNothing) {
  fakes::FakeHttpStation st;
  st.SetReply("/dh/tradingday", {.body = R"({"date":[20240105]})"});
  st.SetReply("/dh/tradingtime", {.body = R"({"time":[1704159000]})"});
  auto c = ClientOf({st.BaseURL()});
  // The message quotes the security as the caller wrote it, while the length is taken after
  // trimming: " sz " has four bytes but counts as two.
  const std::string too_short =
      " is too short: the station would silently answer with sh600000's calendar instead of "
      "failing";
  struct Input {
    std::string security;
    int64_t offset;
    std::string err;  // of TradingDay
  };
  // The offsets are one past the bound in each direction; the loop near the end sends the bound
  // itself.
  const Input inputs[] = {
      {"sh", 0, R"(security "sh")" + too_short},
      {" sz ", 0, R"(security " sz ")" + too_short},
      {"", 0, R"(security "")" + too_short},
      {"sh600000", 16385, "offset 16385 exceeds the server bound 16384"},
      {"sh600000", -16385, "offset -16385 exceeds the server bound 16384"},
  };
  for (const Input& in : inputs) {
    auto day = c->TradingDay(
        Bg(), TradingDayQuery{.Security = in.security, .Start = {}, .Offset = in.offset});
    ASSERT_FALSE(day.has_value()) << in.err;
    EXPECT_EQ(day.error().text(), in.err);
    // The rows with an offset test the bound of TradingDay, which TradingTime does not have, so
    // only the security rows go on.
    if (in.offset != 0) continue;
    // Trading time bounds no offset, but checks the security alike.
    auto time = c->TradingTime(
        Bg(), TradingTimeQuery{.Security = in.security, .Start = {}, .Offset = 1 << 30});
    ASSERT_FALSE(time.has_value());
    // The text must equal that of TradingDay, so the large offset must not cause an error of its
    // own.
    EXPECT_EQ(time.error().text(), in.err);
  }
  // Has to stand before the calls below, which are valid and do reach the station.
  EXPECT_EQ(st.Hits(), 0u);
  // The bound is inclusive both ways. The station's answer, 20240105, lies before the horizon, so
  // the forward move is not refused either.
  for (int64_t offset : {16384, -16384}) {
    EXPECT_TRUE(
        c->TradingDay(Bg(), TradingDayQuery{.Security = "sh600000", .Start = {}, .Offset = offset})
            .has_value());
  }
  // 2^40 does not fit in 32 bits, which shows that a trading-time offset is neither bounded like a
  // trading-day one nor limited to 32 bits.
  EXPECT_TRUE(
      c->TradingTime(
           Bg(), TradingTimeQuery{.Security = "sh600000", .Start = {}, .Offset = int64_t{1} << 40})
          .has_value());
}

}  // namespace
}  // namespace market_sdk::datahost
