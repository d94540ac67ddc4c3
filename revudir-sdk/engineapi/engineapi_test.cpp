/*
 * Checks the exact answers of compiling, executing, listing functions and freeing: code, message
 * and JSON text together. Most tests walk a table of cases against one engine, so a failed case
 * must leave the engine usable for the next. Expected JSON is compared as plain text, which makes
 * key order, spacing and number format part of what is checked. One test goes around the engine
 * and hands a result built by hand to the JSON writer, and the last follows the handle numbers
 * through successes, failures and frees.
 */
#include "revudir-sdk/engineapi/engineapi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "core/json/json.h"
#include "revudir-sdk/engineapi/internal.h"

namespace revudir_sdk::engineapi {
namespace {

constexpr Code kOK = Code::OK;
constexpr Code kWrite = Code::WriteFailed;
constexpr Code kBad = Code::BadInput;
constexpr Code kCompile = Code::CompileFailed;
constexpr Code kFailed = Code::Failed;
constexpr Code kUnsupported = Code::Unsupported;

// Three consistent one-minute bars.
const char* kBars =
    R"([{"time":1704067200,"open":10,"high":11,"low":9,"close":10.5,"volume":100,"amount":1050},)"
    R"({"time":1704067260,"open":10.5,"high":12,"low":10,"close":11.25,"volume":200,"amount":2250},)"
    R"({"time":1704067320,"open":11.25,"high":11.5,"low":11,"close":11,"volume":50,"amount":550}])";

// "X:C-O; Y:=REF(C,1);" over kBars, written out by hand.
const char* kXY =
    R"({"dialect":"tdx","plots":[{"id":"X","name":"X","kind":"line","pane":"main",)"
    R"("time":[1704067200,1704067260,1704067320],"series":{"values":[0.5,0.75,-0.25],"valid":[true,true,true]},)"
    R"("style":{"lineWidth":1}}],"values":{"X":{"values":[0.5,0.75,-0.25],"valid":[true,true,true]},)"
    R"("Y":{"values":[0,10.5,11.25],"valid":[false,true,true]}}})";

// The same program over no bars: the plot and both values are still listed, with empty arrays in
// place of numbers.
const char* kEmptyRun = R"({"dialect":"tdx","plots":[{"id":"X","name":"X","kind":"line","pane":"main","time":[],)"
                        R"("series":{"values":[],"valid":[]},"style":{"lineWidth":1}}],"values":{"X":{"values":[],"valid":[]},"Y":{"values":[],"valid":[]}}})";

struct Want {
  Code code;
  std::string message;
  std::string json;  // exact; "*" accepts any non-empty text
};

// Compares all three parts, so a failing case with json "" also proves that no value was returned.
// The checks do not stop the test, and `what` tells which case of a table went wrong.
void expectAnswer(const Answer<std::string>& got, const Want& want, const std::string& what) {
  EXPECT_EQ(got.Code, want.code) << what << ": " << got.Message;
  EXPECT_EQ(got.Message, want.message) << what;
  if (want.json == "*") {
    EXPECT_FALSE(got.Value.empty()) << what;
  } else {
    EXPECT_EQ(got.Value, want.json) << what;
  }
}

TEST(EngineTest, CompileAnswers) {
  // The span is all zeros and there is no "dialect" key, unlike the parser diagnostic further
  // down, which names "tdx".
  const std::string cfg001 =
      R"([{"code":"CFG001","message":"unsupported dialect abc","severity":"error",)"
      R"("span":{"start":{"offset":0,"line":0,"column":0},"end":{"offset":0,"line":0,"column":0}}}])";
  struct Case {
    std::string dialect, source;
    // Tells only whether a handle was given; its number depends on how many cases before it
    // succeeded.
    bool handle;
    Code code;
    std::string message;
    std::string diagnostics;  // exact, or a prefix ending in "..."
  };
  // The "abc" rows show the order of checks: with an empty source the answer is BadInput, with
  // "X:C;" it is Unsupported. The "TDX" row shows that dialect names are case-sensitive and that a
  // source of blanks still gets as far as the dialect check. The row with FOO and BAR has two
  // errors, which pins the "; " between them.
  const Case cases[] = {
      // An empty source is refused before the dialect is looked at.
      {"abc", "", false, kBad, "source is empty", "[]"},
      {"tdx", "", false, kBad, "source is empty", "[]"},
      {"abc", "X:C;", false, kUnsupported, "CFG001: unsupported dialect abc", cfg001},
      {"TDX", "   ", false, kUnsupported, "CFG001: unsupported dialect TDX", "[{\"code\":\"CFG001\"..."},
      {"tdx", "A:=1 B:=2;", false, kCompile, "PAR005: expected ; after statement",
       R"([{"code":"PAR005","message":"expected ; after statement","severity":"error","dialect":"tdx",...)"},
      {"tdx", "X:FOO(C); Y:BAR(C);", false, kCompile,
       "SEM002: unknown function FOO; SEM002: unknown function BAR", "[{\"code\":\"SEM002\"..."},
      // A source of blanks is not empty: it compiles to nothing.
      {"ths", "  ", true, kOK, "", "[]"},
      {"tdx", "X:C-O; Y:=REF(C,1);", true, kOK, "", "[]"},
  };
  Engine engine;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.dialect + " / " + tc.source);
    CompileAnswer got = engine.Compile(tc.dialect, tc.source);
    EXPECT_EQ(got.Code, tc.code);
    EXPECT_EQ(got.Message, tc.message);
    EXPECT_EQ(got.Handle != 0, tc.handle);
    // Cuts off the three dots and compares the rest as a prefix. As a prefix says nothing about
    // the end of the text, the whole of it must also be valid JSON.
    if (tc.diagnostics.ends_with("...")) {
      EXPECT_TRUE(got.Diagnostics.starts_with(tc.diagnostics.substr(0, tc.diagnostics.size() - 3)))
          << got.Diagnostics;
      EXPECT_TRUE(core::json::Validate(got.Diagnostics).has_value()) << got.Diagnostics;
    } else {
      EXPECT_EQ(got.Diagnostics, tc.diagnostics);
    }
  }
}

// Runs three programs through each stage at which Execute can stop, and through the inputs it
// accepts.
TEST(EngineTest, ExecuteAnswers) {
  Engine engine;
  const int64_t xy = engine.Compile("tdx", "X:C-O; Y:=REF(C,1);").Handle;
  // XMA is a future function: the cases below expect it to be refused in backtest mode and to run
  // in chart mode.
  const int64_t future = engine.Compile("tdx", "X:XMA(C,5);").Handle;
  // TIME needs a period among the options. The cases cover an absent one, an unsupported one
  // ("2h") and a usable one ("5m").
  const int64_t period = engine.Compile("tdx", "T:TIME;").Handle;
  ASSERT_NE(xy, 0);
  ASSERT_NE(future, 0);
  ASSERT_NE(period, 0);
  // Volume and amount are left out on purpose of the short form; absent keys read as zero and the
  // bar still runs.
  const std::string one = R"([{"time":1704067200,"open":10,"high":11,"low":9,"close":10.5}])";
  // The two prefixes tell which form the bar reader chose, so each failing case also checks that
  // choice.
  const std::string arrayPrefix = "market data is not a JSON array of bars: ";
  const std::string objectPrefix = "market data is neither a bar array nor an object with `bars`: ";
  struct Case {
    int64_t handle;
    std::string bars, options;
    Want want;
  };
  // In the first row X is close minus open: 10.5 - 10 = 0.5, 11.25 - 10.5 = 0.75, 11 - 11.25 =
  // -0.25. Y is the close one bar back, so its first entry is invalid and written as 0. Rows with
  // two bad inputs pin the order of checks: handle 1000 with unreadable bars reports the handle,
  // and empty bars with the options "live" report the bars. Unreadable input gives BadInput, while
  // bars that decode but break a rule, such as times 2 then 1, give Failed.
  const Case cases[] = {
      {xy, kBars, "", {kOK, "", kXY}},
      {xy, std::string(" \n") + kBars + "\t", R"({"mode":"screening","security":"600000"})", {kOK, "", kXY}},
      {xy, std::string(R"({"bars":)") + kBars + "}", R"({"MODE":"backtest"})", {kOK, "", kXY}},
      // Keys match regardless of case, undeclared keys are ignored.
      {xy,
       R"({"Bars":[{"TIME":1704067200,"Open":10,"high":11,"low":9,"close":10.5,"extra":[1,{"a":null}]}]})",
       "null",
       {kOK, "",
        R"({"dialect":"tdx","plots":[{"id":"X","name":"X","kind":"line","pane":"main","time":[1704067200],)"
        R"("series":{"values":[0.5],"valid":[true]},"style":{"lineWidth":1}}],"values":{"X":{"values":[0.5],)"
        R"("valid":[true]},"Y":{"values":[0],"valid":[false]}}})"}},
      // No bars at all.
      {xy, "[]", "", {kOK, "", kEmptyRun}},
      {xy, "{}", "", {kOK, "", kEmptyRun}},
      {xy, "null", "", {kOK, "", kEmptyRun}},
      {xy, R"({"bars":null,"other":1})", "{}", {kOK, "", kEmptyRun}},
      {xy, kBars, R"({"mode":""})", {kOK, "", kXY}},
      // Handles.
      {0, kBars, "", {kBad, "unknown handle", ""}},
      {-1, kBars, "", {kBad, "unknown handle", ""}},
      {1000, "not even json", "bad", {kBad, "unknown handle", ""}},
      // Bars that cannot be read: checked before the options.
      {xy, "", "live", {kBad, objectPrefix + "unexpected end of JSON input", ""}},
      {xy, " \t ", "", {kBad, objectPrefix + "unexpected end of JSON input", ""}},
      {xy, "[1]", "", {kBad, arrayPrefix + "json: cannot unmarshal number 1 into value of type object", ""}},
      {xy, R"("bars")", "", {kBad, objectPrefix + "json: cannot unmarshal string into value of type object", ""}},
      {xy, R"({"bars":{}})", "",
       {kBad, objectPrefix + "json: cannot unmarshal object into field bars of type []object", ""}},
      {xy, "[{}] []", "", {kBad, arrayPrefix + "invalid character '[' after top-level value", ""}},
      {xy, "[{]", "", {kBad, arrayPrefix + "invalid character ']' looking for beginning of object key string", ""}},
      {xy, R"([{"time":1.5}])", "",
       {kBad, arrayPrefix + "json: cannot unmarshal number 1.5 into field time of type int64", ""}},
      {xy, R"([{"time":1e3}])", "",
       {kBad, arrayPrefix + "json: cannot unmarshal number 1e3 into field time of type int64", ""}},
      {xy, R"([{"time":9223372036854775808}])", "",
       {kBad, arrayPrefix + "json: cannot unmarshal number 9223372036854775808 into field time of type int64", ""}},
      {xy, R"([{"time":1,"open":1e309}])", "",
       {kBad, arrayPrefix + "json: cannot unmarshal number 1e309 into field open of type float64", ""}},
      {xy, R"([{"time":1,"close":"10"}])", "",
       {kBad, arrayPrefix + "json: cannot unmarshal string into field close of type float64", ""}},
      // Options.
      {xy, kBars, " ", {kBad, "options is not valid JSON: unexpected end of JSON input", ""}},
      {xy, kBars, "{", {kBad, "options is not valid JSON: unexpected end of JSON input", ""}},
      {xy, kBars, R"({"mode":1})",
       {kBad, "options is not valid JSON: json: cannot unmarshal number 1 into field mode of type string", ""}},
      {xy, kBars, R"({"mode":"live"})", {kUnsupported, "unsupported execution mode live", ""}},
      {xy, kBars, R"({"mode":"Chart"})", {kUnsupported, "unsupported execution mode Chart", ""}},
      // Execution errors.
      {future, one, R"({"mode":"backtest"})",
       {kFailed, "future functions are disabled for screening and backtest execution", ""}},
      {future, one, R"({"mode":"chart"})", {kOK, "", "*"}},
      {xy, R"([{"time":2},{"time":1}])", "", {kFailed, "time must be strictly increasing at index 1", ""}},
      {xy, R"([{"time":1,"open":1,"high":0.5,"low":1,"close":1}])", "",
       {kFailed, "OHLC values are inconsistent at index 0", ""}},
      {period, one, "", {kFailed, "TDX time fields require an execution period", ""}},
      {period, one, R"({"period":"2h"})", {kFailed, "unsupported TDX execution period \"2h\"", ""}},
      {period, one, R"({"period":"5m"})",
       {kOK, "",
        R"({"dialect":"tdx","plots":[{"id":"T","name":"T","kind":"line","pane":"main","time":[1704067200],)"
        R"("series":{"values":[800],"valid":[true]},"style":{"lineWidth":1}}],)"
        R"("values":{"T":{"values":[800],"valid":[true]}}})"}},
  };
  for (const Case& tc : cases) {
    expectAnswer(engine.Execute(tc.handle, tc.bars, tc.options), tc.want, tc.bars + " | " + tc.options);
  }
}

// Covers size in two directions: too many bars, which decode and are then refused by the run, and
// nesting so deep that the decoder itself must refuse it.
TEST(EngineTest, BarLimitsAndDeepDocuments) {
  Engine engine;
  const int64_t h = engine.Compile("tdx", "X:C;").Handle;
  ASSERT_NE(h, 0);
  // More bars than the default limit of 200,000.
  std::string many = "[";
  // 200,001 bars, one over the limit, with times 1, 2, 3 and so on. Each has close 1 above a high
  // left at zero, so the expected message also requires the count to be reported ahead of
  // inconsistent prices.
  for (int i = 0; i < 200001; ++i) {
    if (i > 0) many += ',';
    many += "{\"time\":" + std::to_string(i + 1) + ",\"close\":1}";
  }
  many += "]";
  expectAnswer(engine.Execute(h, many, ""), {kFailed, "bar count 200001 exceeds limit 200000", ""}, "many");
  // Nesting far past any sensible depth is an ordinary bad input.
  auto deep = engine.Execute(h, std::string(1 << 20, '['), "");
  // About a million open brackets must come back as an ordinary answer and not exhaust the stack.
  // Only the prefix is compared, which leaves the decoder's own wording open.
  EXPECT_EQ(deep.Code, kBad);
  EXPECT_TRUE(deep.Message.starts_with("market data is not a JSON array of bars: ")) << deep.Message;
  // The bars are a valid empty array here, since unreadable bars would end the call before the
  // options are looked at.
  auto deepOptions = engine.Execute(h, "[]", std::string(1 << 20, '{'));
  EXPECT_EQ(deepOptions.Code, kBad);
}

TEST(EngineTest, ExtremeButValidNumbersReachTheEvaluator) {
  // Numbers at the ends of their ranges decode; whatever the formula makes
  // of them, the answer is a code with a message or valid JSON without a
  // non-finite number, never a crash.
  Engine engine;
  // Several of these formulas strain the number range: C*C overflows a double for closes near
  // 1e308, and REF(C,1)/C has no earlier bar at index 0. DATE, TIME and WEEKDAY do the same for
  // the calendar.
  const int64_t h = engine.Compile(
      "tdx", "D:DATE; T:TIME; W:WEEKDAY; M:MA(C,2); S:C*C; R:REF(C,1)/C; B:BARSLAST(C>O); E:EMA(V,3);").Handle;
  ASSERT_NE(h, 0);
  // The times are the first second of year 1, the epoch and the last second of year 9999 in UTC.
  // The prices include the largest finite double and the smallest positive one, 5e-324, and each
  // bar keeps its low and high around open and close.
  const std::string hugePrices =
      R"([{"time":-62135596800,"open":1e308,"high":1.7976931348623157e308,"low":1e-320,"close":1.5e308},)"
      R"({"time":0,"open":5e-324,"high":1,"low":0,"close":1,"volume":1.7976931348623157e308},)"
      R"({"time":253402300799,"open":1,"high":1e308,"low":0,"close":1e308,"volume":1e308,"amount":1e308}])";
  struct Case {
    std::string bars;
    Code code;
    std::string message;
  };
  // The second row uses both ends of int64. They decode, so the answer is Failed from the run and
  // not BadInput, and it names the first bar out of range.
  const Case cases[] = {
      {hugePrices, kOK, ""},
      {R"([{"time":-9223372036854775808,"open":1,"high":1,"low":1,"close":1},)"
        R"({"time":9223372036854775807,"open":1,"high":1,"low":1,"close":1}])", kFailed,
       "time -9223372036854775808 at index 0 is outside the calendar range"},
  };
  for (const Case& tc : cases) {
    // Each document runs with an intraday and a daily period, and the same answer is expected from
    // both.
    for (const char* period : {"5m", "day"}) {
      SCOPED_TRACE(tc.bars + " " + period);
      auto got = engine.Execute(h, tc.bars, std::string(R"({"period":")") + period + "\"}");
      EXPECT_EQ(got.Code, tc.code);
      EXPECT_EQ(got.Message, tc.message);
      // A failed run has no value, so there is no JSON to check.
      if (got.Code != kOK) continue;
      EXPECT_TRUE(core::json::Validate(got.Value).has_value()) << got.Value;
      EXPECT_EQ(got.Value.find("Inf"), std::string::npos);
      EXPECT_EQ(got.Value.find("NaN"), std::string::npos);
    }
  }
}

TEST(EngineTest, NonFiniteValuesAreAWriteFailure) {
  // The evaluator stores what is not finite as invalid, so the writer's
  // refusal is reached only by a value that slipped through; it must come
  // back as code 1 with the writer's text and no JSON at all.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    bool valid;
    Want want;
  };
  // The last row is finite and must be written: negative zero keeps its sign as -0. Its plots are
  // null because the hand-built result never sets them.
  const Case cases[] = {
      {nan, true, {kWrite, "json: unsupported value: NaN", ""}},
      {inf, true, {kWrite, "json: unsupported value: +Inf", ""}},
      {-inf, true, {kWrite, "json: unsupported value: -Inf", ""}},
      {-0.0, true, {kOK, "", R"({"dialect":"tdx","plots":null,"values":{"X":{"values":[1,-0],"valid":[true,true]}}})"}},
  };
  for (const Case& tc : cases) {
    revudir::Result r;
    r.Dialect = "tdx";
    // Two entries of 1, of which the second is replaced by the case's value. The bad number thus
    // follows a good one, and the empty expected text shows that nothing of the part before it is
    // returned.
    auto series = market_sdk::value::Constant(2, 1);
    series.Values[1] = tc.value;
    series.Valid[1] = tc.valid;
    r.Values["X"] = series;
    expectAnswer(marshal(r), tc.want, std::to_string(tc.value));
  }
}

TEST(EngineTest, FunctionCatalogAnswers) {
  Engine engine;
  // The message ends in a blank because the refused dialect name is the empty string.
  expectAnswer(engine.FunctionCatalog(""), {kUnsupported, "unsupported dialect ", ""}, "empty");
  expectAnswer(engine.FunctionCatalog("THS"), {kUnsupported, "unsupported dialect THS", ""}, "THS");
  for (const char* dialect : {"tdx", "ths"}) {
    auto got = engine.FunctionCatalog(dialect);
    ASSERT_EQ(got.Code, kOK) << got.Message;
    auto doc = core::json::Parse(got.Value);
    ASSERT_TRUE(doc.has_value());
    const auto& items = doc->root().elements();
    // Exact sizes of the two catalogs; adding or removing a function means changing the number
    // here.
    EXPECT_EQ(items.size(), std::string(dialect) == "tdx" ? 136u : 38u);
    for (size_t i = 1; i < items.size(); ++i) {
      // Strictly less, so the names are sorted and no name occurs twice.
      EXPECT_LT(items[i - 1].Find("name")->string_value(), items[i].Find("name")->string_value());
    }
  }
  // One entry written out: a bound of 0 that is present is written.
  auto tdx = engine.FunctionCatalog("tdx");
  // The searched text stops right after the "evidence" key, so the wording of the evidence can
  // change without breaking this check.
  EXPECT_NE(tdx.Value.find(
                R"({"name":"DMA","arity":2,"numericArguments":[{"index":1,"dynamic":true,"minimum":0,"maximum":1,)"
                R"("exclusiveMinimum":true,"exclusiveMaximum":true}],"future":false,"evidence":)"),
            std::string::npos);
}

// Follows the counter by its visible effect: each successful compile must return exactly one more
// than the last.
TEST(EngineTest, HandlesComeFromOneCounterSpentOnlyByStores) {
  Engine engine;
  EXPECT_EQ(engine.Compile("tdx", "X:C;").Handle, 1);
  // Failures of every kind spend nothing.
  EXPECT_EQ(engine.Compile("tdx", "").Handle, 0);
  // An unknown dialect and a source that does not parse fail at different points, but both before
  // the store.
  EXPECT_EQ(engine.Compile("xyz", "X:C;").Handle, 0);
  EXPECT_EQ(engine.Compile("tdx", "X:(;").Handle, 0);
  // Handle 7 was never issued, while handle 1 below exists and fails on its bars; running takes no
  // number either way.
  EXPECT_EQ(engine.Execute(7, "[]", "").Code, kBad);
  EXPECT_EQ(engine.Execute(1, "[", "").Code, kBad);
  // Gets 2, the second successful store, which shows that the five failures in between spent
  // nothing.
  EXPECT_EQ(engine.Compile("ths", "X:C;").Handle, 2);

  // Freeing one handle leaves the other, and the freed number is not reused.
  engine.Free(1);
  expectAnswer(engine.Execute(1, "[]", ""), {kBad, "unknown handle", ""}, "freed");
  EXPECT_EQ(engine.Execute(2, "[]", "").Code, kOK);
  // Freeing again, or freeing numbers never issued, zero and negatives included, must change
  // nothing; handle 2 still runs afterwards.
  engine.Free(1);     // twice
  engine.Free(999);   // never issued
  engine.Free(0);
  engine.Free(-5);
  EXPECT_EQ(engine.Execute(2, "[]", "").Code, kOK);
  // The third store gets 3 and not the freed 1, so an old copy of a handle cannot come to mean
  // another program.
  EXPECT_EQ(engine.Compile("tdx", "X:C;").Handle, 3);
}

}  // namespace
}  // namespace revudir_sdk::engineapi
