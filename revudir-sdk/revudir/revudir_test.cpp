/*
 * These tests compile short formula sources, run them over small hand-made bar lists and compare
 * series, JSON text and error text with fixed expectations. A source goes through mustCompile to a
 * Program, Execute turns that and market data into a Result, and the Result is checked with
 * expectSeries or toJSON. Most tests walk a table of cases and name the failing case in the
 * message. Tests share helper functions but no mutable state, so they can run in any order. The
 * last test builds a Result by hand, with no program behind it.
 */
#include "revudir-sdk/revudir/revudir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/marshal.h"
#include "core/time/tz_for_test.h"
#include "market-sdk/datacapability/datacapability.h"
#include "revudir-sdk/internal/ir/ir.h"

namespace revudir_sdk::revudir {
namespace {

using market_sdk::market::Bar;
using market_sdk::market::MarketData;

constexpr double kInf = std::numeric_limits<double>::infinity();

// A failed compile is recorded with EXPECT, because ASSERT cannot be used in a function that
// returns a value. The caller therefore still gets a null pointer and has to check it before use.
std::shared_ptr<const Program> mustCompile(std::string_view source, std::string dialect = "tdx",
                                           std::map<std::string, double> params = {}, Limits limits = {}) {
  CompileResult r = Compile(source, CompileOptions{dialect, std::move(params), limits});
  // The diagnostics list may be empty even on failure, so the message looks at its first entry
  // only after checking for one.
  EXPECT_NE(r.Program, nullptr) << source << ": "
                                << (r.Diagnostics.empty() ? "" : r.Diagnostics[0].Code + " " + r.Diagnostics[0].Message);
  return r.Program;
}

std::string toJSON(const Result& r) {
  core::json::Writer w;
  r.WriteJSON(w);
  auto text = w.Finish();
  // A failed write is recorded here, and the empty text returned afterwards then also fails the
  // caller's comparison, without reading a missing value.
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

// The cases pin the order of the stages: dialect, parameters, parsing, the sign of the limits,
// then compiling under those limits. Several sources are broken on purpose, so the code that comes
// back tells which stage stopped first. An infinite parameter with the source "X: (" gives CFG003
// and no parser code, while a negative limit with that source gives the parser codes and no
// CFG004.
TEST(CompileTest, StagesStopAtTheFirstFailingStage) {
  struct Case {
    const char* name;
    std::string dialect;
    const char* source;
    std::map<std::string, double> params;
    Limits limits;
    bool ok;
    std::vector<std::string> codes;  // in order; empty when ok
    std::string message;             // of the first diagnostic
  } cases[] = {
      {"upper-case dialect", "TDX", "X: C;", {}, {}, false, {"CFG001"}, "unsupported dialect TDX"},
      {"empty dialect ignores a broken source", "", "X: (", {}, {}, false, {"CFG001"}, "unsupported dialect "},
      {"parameter trimmed and upper-cased", "tdx", "X: MA(C, N);", {{" n ", 5}}, {}, true, {}, ""},
      {"parameter starting with a digit", "tdx", "X: C;", {{"5N", 1}}, {}, false, {"CFG002"},
       "invalid parameter name 5N"},
      {"parameter named like a market field (tdx)", "tdx", "X: C;", {{"close", 1}}, {}, false, {"CFG005"},
       "parameter name conflicts with market field CLOSE"},
      {"parameter named like a market field (ths)", "ths", "X: C;", {{"close", 1}}, {}, false, {"CFG005"},
       "parameter name conflicts with market field CLOSE"},
      {"DATE reserved in tdx", "tdx", "X: C;", {{"DATE", 1}}, {}, false, {"CFG005"},
       "parameter name conflicts with market field DATE"},
      {"DATE is a parameter in ths", "ths", "X: C + DATE;", {{"DATE", 1}}, {}, true, {}, ""},
      {"infinite parameter stops before parsing", "tdx", "X: (", {{"N", kInf}}, {}, false, {"CFG003"},
       "parameter N must be finite"},
      {"negative limit on a broken source reports parsing", "tdx", "X: (", {}, {0, 0, 0, -1, 0, 0}, false,
       {"PAR009", "PAR008"}, "expected expression"},
      {"negative limit on a clean source", "tdx", "X: C;", {}, {0, 0, 0, -1, 0, 0}, false, {"CFG004"},
       "resource limits cannot be negative"},
      {"compiler limit", "tdx", "X: C; Y: O;", {}, {1, 0, 0, 0, 0, 0}, false, {"RES001"},
       "statement count 2 exceeds limit 1"},
  };
  for (const Case& c : cases) {
    CompileResult r = Compile(c.source, CompileOptions{c.dialect, c.params, c.limits});
    EXPECT_EQ(r.Program != nullptr, c.ok) << c.name;
    std::vector<std::string> codes;
    for (const auto& d : r.Diagnostics) codes.push_back(d.Code);
    EXPECT_EQ(codes, c.codes) << c.name;
    // The comparison of codes above has already reported an empty list, so this guard only keeps
    // index 0 from being read when nothing is there.
    if (!c.ok && !r.Diagnostics.empty()) {
      EXPECT_EQ(r.Diagnostics[0].Message, c.message) << c.name;
      EXPECT_EQ(r.Diagnostics[0].Severity, "error") << c.name;
    }
  }
  // CFG001 names no dialect; the other configuration codes name it.
  EXPECT_EQ(Compile("X: C;", {"ths2", {}, {}}).Diagnostics.at(0).Dialect, "");
  EXPECT_EQ(Compile("X: C;", {"ths", {{"5N", 1}}, {}}).Diagnostics.at(0).Dialect, "ths");
}

// Eight daily bars, times at exchange midnight (16:00 UTC the day before).
std::vector<Bar> fixtureBars() {
  const double close[] = {10, 10.4, 10.1, 10.9, 11.3, 11.0, 11.8, 11.5};
  std::vector<Bar> bars;
  // Each bar opens at the previous close, and 9.9 stands in as the close before the first bar. Bar
  // 0 thus has high max(9.9, 10) + 0.3 = 10.3 and low 9.9 - 0.2 = 9.7.
  double open = 9.9;
  for (int i = 0; i < 8; ++i) {
    Bar b;
    b.Time = 1704038400 + i * 86400;
    b.Open = open;
    b.Close = close[i];
    // The margins above and below grow with i, so high is at least 0.5 above low on each bar. The
    // KDJ reference divides by such a range and would break on a flat one.
    b.High = std::max(open, close[i]) + 0.3 + 0.05 * i;
    b.Low = std::min(open, close[i]) - 0.2 - 0.02 * i;
    b.Volume = 1000 + 100 * i;
    b.Amount = b.Volume * close[i];
    bars.push_back(b);
    open = close[i];
  }
  return bars;
}

// Plain reference forms of the library's recurrences, written from their
// definitions.
std::vector<double> ema(const std::vector<double>& x, int n) {
  std::vector<double> y(x.size());
  // The first value seeds the recurrence, so there is a result from bar 0 however large n is. With
  // n = 12 and inputs 10 and 10.4, the second value is (10 * 11 + 2 * 10.4) / 13, about 10.0615.
  for (size_t i = 0; i < x.size(); ++i) y[i] = i == 0 ? x[0] : (y[i - 1] * (n - 1) + 2 * x[i]) / (n + 1);
  return y;
}
std::vector<double> sma(const std::vector<double>& x, int n, int m) {
  std::vector<double> y(x.size());
  // The new input has weight m out of n and the previous result has the rest. With n = 3, m = 1
  // and inputs 10 and 13, the second value is (2 * 10 + 13) / 3 = 11.
  for (size_t i = 0; i < x.size(); ++i) y[i] = i == 0 ? x[0] : ((n - m) * y[i - 1] + x[i] * m) / n;
  return y;
}

// Checks presence, length, the valid flag of each bar, and values only where a bar should be
// valid. An ASSERT failing here leaves this helper but not the calling test, which carries on with
// its next check.
void expectSeries(const Result& r, const std::string& name, const std::vector<double>& want,
                  const std::vector<bool>& valid) {
  auto it = r.Values.find(name);
  ASSERT_NE(it, r.Values.end()) << name;
  ASSERT_EQ(it->second.Len(), want.size()) << name;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(it->second.Valid[i] != 0, valid[i]) << name << " bar " << i;
    if (valid[i]) {
      // The tolerance is relative for large numbers and absolute for small ones: 1.04e-8 for an
      // expected 10.4, but 1e-9 for an expected 0.3. A purely relative one would shrink to nothing
      // near zero, where DIF and MACD start.
      EXPECT_NEAR(it->second.Values[i], want[i], 1e-9 * std::max(1.0, std::fabs(want[i]))) << name << " bar " << i;
    }
  }
}

TEST(ExecuteTest, ClassicIndicators) {
  const std::vector<Bar> bars = fixtureBars();
  const MarketData data = MarketDataFromBars(bars);
  std::vector<double> c, h, l;
  for (const Bar& b : bars) {
    c.push_back(b.Close);
    h.push_back(b.High);
    l.push_back(b.Low);
  }
  const size_t n = bars.size();
  // Recurrences seeded from bar 0 and windows that accept fewer bars are valid throughout, so
  // their series share this mask.
  const std::vector<bool> all(n, true);

  // MACD
  {
    // DIF and DEA are outputs that later statements read again as inputs. Eight bars are fewer
    // than either EMA length, which checks that the warm-up bars count as valid.
    auto p = mustCompile("DIF:EMA(CLOSE,12)-EMA(CLOSE,26); DEA:EMA(DIF,9); MACD:(DIF-DEA)*2,COLORSTICK;");
    ASSERT_NE(p, nullptr);
    auto r = p->Execute(data, {});
    ASSERT_TRUE(r.has_value()) << r.error().text();
    std::vector<double> dif(n), macd(n);
    const auto e12 = ema(c, 12), e26 = ema(c, 26);
    for (size_t i = 0; i < n; ++i) dif[i] = e12[i] - e26[i];
    const auto dea = ema(dif, 9);
    for (size_t i = 0; i < n; ++i) macd[i] = (dif[i] - dea[i]) * 2;
    expectSeries(*r, "DIF", dif, all);
    expectSeries(*r, "DEA", dea, all);
    expectSeries(*r, "MACD", macd, all);
    ASSERT_EQ(r->Plots.size(), 3u);
    // COLORSTICK changes the kind of the plot as well as its style, so both are checked.
    EXPECT_EQ(r->Plots[2].Kind, "histogram");
    EXPECT_EQ(r->Plots[2].Style.ColumnStyle, "colorstick");
  }
  // KDJ with N = 5
  {
    auto p = mustCompile(
        "RSV:=(CLOSE-LLV(LOW,N))/(HHV(HIGH,N)-LLV(LOW,N))*100; K:SMA(RSV,M1,1); D:SMA(K,M2,1); J:3*K-2*D;", "tdx",
        {{"N", 5}, {"M1", 3}, {"M2", 3}});
    ASSERT_NE(p, nullptr);
    auto r = p->Execute(data, {});
    ASSERT_TRUE(r.has_value()) << r.error().text();
    std::vector<double> rsv(n), j(n);
    for (size_t i = 0; i < n; ++i) {
      double hi = h[i], lo = l[i];
      // The window is bars i-4 to i, cut off at bar 0: bars 0 to 2 for i = 2, and bars 2 to 6 for
      // i = 6. The test on i comes before the subtraction because size_t would wrap around below
      // zero.
      for (size_t k = i >= 4 ? i - 4 : 0; k <= i; ++k) {
        hi = std::max(hi, h[k]);
        lo = std::min(lo, l[k]);
      }
      rsv[i] = (c[i] - lo) / (hi - lo) * 100;
    }
    const auto k = sma(rsv, 3, 1), d = sma(k, 3, 1);
    for (size_t i = 0; i < n; ++i) j[i] = 3 * k[i] - 2 * d[i];
    expectSeries(*r, "RSV", rsv, all);
    expectSeries(*r, "K", k, all);
    expectSeries(*r, "D", d, all);
    expectSeries(*r, "J", j, all);
    // K, D and J are drawn, while the assigned RSV still appears among the values checked above.
    EXPECT_EQ(r->Plots.size(), 3u);  // RSV is an assignment
  }
  // BOLL with N = 5: full windows only, sample standard deviation
  {
    auto p = mustCompile("MID:MA(CLOSE,5); UPPER:MID+2*STD(CLOSE,5); LOWER:MID-2*STD(CLOSE,5);");
    ASSERT_NE(p, nullptr);
    auto r = p->Execute(data, {});
    ASSERT_TRUE(r.has_value()) << r.error().text();
    std::vector<double> mid(n), up(n), lo(n);
    std::vector<bool> valid(n);
    // Bar 4 is the first with five closes behind it, so bars 0 to 3 keep the false flags they were
    // created with. The mean at bar 4 is 52.7 / 5 = 10.54.
    for (size_t i = 4; i < n; ++i) {
      double s = 0;
      for (size_t k = i - 4; k <= i; ++k) s += c[k];
      const double mean = s / 5;
      double ss = 0;
      for (size_t k = i - 4; k <= i; ++k) ss += (c[k] - mean) * (c[k] - mean);
      // Dividing by 4, one less than the window length, gives the sample form. At bar 4 the
      // squared differences add up to 1.212, so the deviation is the root of 0.303, about 0.55.
      const double sd = std::sqrt(ss / 4);
      mid[i] = mean;
      up[i] = mean + 2 * sd;
      lo[i] = mean - 2 * sd;
      valid[i] = true;
    }
    expectSeries(*r, "MID", mid, valid);
    expectSeries(*r, "UPPER", up, valid);
    expectSeries(*r, "LOWER", lo, valid);
  }
  // RSI with N = 6: the first bar has no previous close
  {
    auto p = mustCompile("LC:=REF(CLOSE,1); RSI:SMA(MAX(CLOSE-LC,0),6,1)/SMA(ABS(CLOSE-LC),6,1)*100;");
    ASSERT_NE(p, nullptr);
    auto r = p->Execute(data, {});
    ASSERT_TRUE(r.has_value()) << r.error().text();
    std::vector<double> up, abs;
    // The changes start at bar 1, so entry i-1 holds the change into bar i. This seeds both
    // averages with the first real change, as the library does when the first input is invalid.
    for (size_t i = 1; i < n; ++i) {
      up.push_back(std::max(c[i] - c[i - 1], 0.0));
      abs.push_back(std::fabs(c[i] - c[i - 1]));
    }
    const auto su = sma(up, 6, 1), sa = sma(abs, 6, 1);
    std::vector<double> rsi(n);
    std::vector<bool> valid(n, true);
    valid[0] = false;
    // The index shifts back by one to line up with the bars. Bar 1 rises by 0.4 and gives 100; bar
    // 2 falls by 0.3, giving (5 * 0.4 / 6) / ((5 * 0.4 + 0.3) / 6) * 100, about 86.96.
    for (size_t i = 1; i < n; ++i) rsi[i] = su[i - 1] / sa[i - 1] * 100;
    expectSeries(*r, "RSI", rsi, valid);
  }
}

// The expected strings are compared byte for byte, so key order, number format and left-out keys
// are all part of the contract. Changing the order in which fields are written breaks this test
// even if the JSON means the same.
TEST(ExecuteTest, ResultJSONWrittenByHand) {
  std::vector<Bar> bars = {
      {1704067200, 10, 11, 9, 10.5, 100, 1000},
      {1704153600, 10.5, 12, 10, 11.5, 200, 2000},
      {1704240000, 11.5, 11.5, 10.5, 11, 150, 1500},
  };
  const MarketData data = MarketDataFromBars(bars);
  struct Case {
    // Among the effects covered: an assignment alone gives null plots, '&' in a drawn text becomes
    // a line break, and COLOR0000FF comes out as #ff0000 because its byte pairs are read in
    // reverse order.
    const char* source;
    // The number in a $DRAW_ id is the offset of the drawing statement in the source: STICKLINE
    // starts at character 38 of its source and DRAWTEXT at character 30. Respacing a source
    // therefore changes its expected ids. An invalid bar is written as 0 with a false flag, as in
    // the first bar of REF(C,1).
    const char* want;
  } cases[] = {
      {"X:=C;", R"({"dialect":"tdx","plots":null,"values":{"X":{"values":[10.5,11.5,11],"valid":[true,true,true]}}})"},
      {"D:=C-O; S: D*2, COLORRED, LINETHICK2; STICKLINE(C>O, O, C, 0.8, 0);",
       R"({"dialect":"tdx","plots":[)"
       R"({"id":"S","name":"S","kind":"line","pane":"main","time":[1704067200,1704153600,1704240000],)"
       R"("series":{"values":[1,2,-1],"valid":[true,true,true]},"style":{"color":"#ef5350","lineWidth":2}},)"
       R"({"id":"$DRAW_38","name":"STICKLINE","kind":"stickline","pane":"main",)"
       R"("time":[1704067200,1704153600,1704240000],)"
       R"("series":{"values":[10.5,11.5,11],"valid":[true,true,true]},)"
       R"("condition":{"values":[1,1,0],"valid":[true,true,true]},)"
       R"("baseSeries":{"values":[10,10.5,11.5],"valid":[true,true,true]},)"
       R"("width":{"values":[0.8,0.8,0.8],"valid":[true,true,true]},)"
       R"("empty":{"values":[0,0,0],"valid":[true,true,true]},"style":{"lineWidth":1}}],)"
       R"("values":{"D":{"values":[0.5,1,-0.5],"valid":[true,true,true]},)"
       R"("S":{"values":[1,2,-1],"valid":[true,true,true]}}})"},
      {"DRAWICON(C>O, L, 3), SUBPANE; DRAWTEXT(C<O, H, 'Hi&Lo');",
       R"({"dialect":"tdx","plots":[)"
       R"({"id":"$DRAW_0","name":"DRAWICON","kind":"icon","pane":"pane-1",)"
       R"("time":[1704067200,1704153600,1704240000],)"
       R"("series":{"values":[9,10,10.5],"valid":[true,true,true]},)"
       R"("condition":{"values":[1,1,0],"valid":[true,true,true]},)"
       R"("iconType":{"values":[3,3,3],"valid":[true,true,true]},"style":{"lineWidth":1}},)"
       R"({"id":"$DRAW_30","name":"DRAWTEXT","kind":"text","pane":"main",)"
       R"("time":[1704067200,1704153600,1704240000],)"
       R"("series":{"values":[11,12,11.5],"valid":[true,true,true]},)"
       R"("condition":{"values":[0,0,1],"valid":[true,true,true]},"text":"Hi\nLo","style":{"lineWidth":1}}],)"
       R"("values":{}})"},
      {"A: REF(C,1), MAIN, COLOR0000FF;",
       R"({"dialect":"tdx","plots":[{"id":"A","name":"A","kind":"line","pane":"main",)"
       R"("time":[1704067200,1704153600,1704240000],)"
       R"("series":{"values":[0,10.5,11.5],"valid":[false,true,true]},"style":{"color":"#ff0000","lineWidth":1}}],)"
       R"("values":{"A":{"values":[0,10.5,11.5],"valid":[false,true,true]}}})"},
  };
  for (const Case& c : cases) {
    auto p = mustCompile(c.source);
    // The failed compile is already recorded, so the remaining cases still run.
    if (!p) continue;
    auto r = p->Execute(data, {});
    ASSERT_TRUE(r.has_value()) << c.source << ": " << r.error().text();
    EXPECT_EQ(toJSON(*r), c.want) << c.source;
  }
}

TEST(ExecuteTest, PolicyAndLimits) {
  const std::vector<Bar> bars = fixtureBars();
  // Repeats the eight fixture bars up to any count and gives each copy its own minute. Reusing the
  // original times would go backwards at index 8 and be refused as not strictly increasing.
  auto barsOf = [&](size_t count) {
    std::vector<Bar> out;
    for (size_t i = 0; i < count; ++i) {
      Bar b = bars[i % bars.size()];
      b.Time = 1704038400 + static_cast<int64_t>(i) * 60;
      out.push_back(b);
    }
    return MarketDataFromBars(out);
  };
  auto plain = mustCompile("X: C+1;");
  // REFX reads a later bar, which makes this the program that screening and backtest must refuse
  // and the chart and empty modes must accept.
  auto ahead = mustCompile("X: REFX(C,1);");
  auto limited = mustCompile("X: C+1;", "tdx", {}, Limits{0, 0, 0, 100, 0, 0});
  // Nine nodes: five operands joined by four additions.
  auto tenNodes = mustCompile("X: C+O+H+L+1;", "tdx", {}, Limits{0, 0, 0, 0, 0, 1000});
  // The table below holds raw pointers, and a null one would be mistaken for the missing-program
  // case, so a failed compile ends the test here.
  ASSERT_TRUE(plain && ahead && limited && tenNodes);
  // The two cell cases depend on this exact count: 111 bars x 9 nodes = 999 cells fit within 1000,
  // while 112 x 9 = 1008 do not. If the compiler starts counting nodes differently, this line
  // fails first and shows why.
  ASSERT_EQ(tenNodes->compiled().NodeCount, 9);
  struct Case {
    const char* name;
    // Not owned: the shared pointers above keep the programs alive while the table is used.
    const Program* program;
    std::string mode;
    size_t bars;
    std::string wantError;  // empty: success
  } cases[] = {
      {"plain in chart", plain.get(), "chart", 8, ""},
      {"plain in empty mode", plain.get(), "", 8, ""},
      {"plain in screening", plain.get(), "screening", 8, ""},
      {"plain in backtest", plain.get(), "backtest", 8, ""},
      {"look-ahead in chart", ahead.get(), "chart", 8, ""},
      {"look-ahead in empty mode", ahead.get(), "", 8, ""},
      {"look-ahead in screening", ahead.get(), "screening", 8,
       "future functions are disabled for screening and backtest execution"},
      {"look-ahead in backtest", ahead.get(), "backtest", 8,
       "future functions are disabled for screening and backtest execution"},
      {"mode in other case", plain.get(), "Chart", 8, "unsupported execution mode \"Chart\""},
      {"100 bars within MaxBars", limited.get(), "", 100, ""},
      {"101 bars over MaxBars", limited.get(), "", 101, "bar count 101 exceeds limit 100"},
      {"cells at the limit", tenNodes.get(), "", 111, ""},
      {"cells over the limit", tenNodes.get(), "", 112, "estimated series cells exceed limit 1000 (112 bars x 9 nodes)"},
      {"missing program", nullptr, "", 8, "program is nil"},
  };
  for (const Case& c : cases) {
    ExecuteOptions options;
    options.Mode = c.mode;
    // The free function is called rather than the member so that a null program can be passed as a
    // case.
    auto r = Execute(c.program, barsOf(c.bars), options);
    if (c.wantError.empty()) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << (r ? "" : r.error().text());
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().text(), c.wantError) << c.name;
    }
  }
  ExecuteOptions backtest;
  backtest.Mode = "backtest";
  auto r = ahead->Execute(barsOf(8), backtest);
  ASSERT_FALSE(r.has_value());
  // Callers may test for the error itself rather than its wording, so its identity is checked
  // separately from the text.
  EXPECT_TRUE(core::errors::Is(r.error(), ErrFutureFunctionDisallowed));
}

TEST(ExecuteTest, InvalidBarsAndStatementErrors) {
  std::vector<Bar> bars = fixtureBars();
  // After the swap the times run day 0, 1, 3, 2, so the first bar not later than the one before it
  // is at index 3, the index the message must name.
  std::swap(bars[2], bars[3]);
  auto p = mustCompile("X: C;");
  ASSERT_NE(p, nullptr);
  auto r = p->Execute(MarketDataFromBars(bars), {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "time must be strictly increasing at index 3");

  // The date encodes the year less 1900 followed by month and day, so 1240230 is 30 February 2024,
  // which does not exist. The source still compiles; the error comes only on execution.
  auto q = mustCompile("A: C; B: REFDATE(C, 1240230);");
  ASSERT_NE(q, nullptr);
  auto e = q->Execute(MarketDataFromBars(fixtureBars()), {});
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().text(), "B: invalid TDX date 1240230");
  // The statement name is added by wrapping, so the text starts with "B: " while the cause keeps
  // the bare message.
  ASSERT_NE(e.error().cause(), nullptr);
  EXPECT_EQ(e.error().cause()->text(), "invalid TDX date 1240230");
}

TEST(ExecuteTest, CalendarFieldsIgnoreTheMachineZone) {
  // 2024-12-31 16:30 UTC is 2025-01-01 00:30 at the exchange.
  std::vector<Bar> bars = {{1735662600, 1, 1, 1, 1, 1, 1}, {1735749000, 1, 1, 1, 1, 1, 1}};
  auto p = mustCompile(
      "D:DATE; Y:YEAR; W:WEEKDAY; K:WEEKOFYEAR; T:TIME; M:MACHINEDATE; MT:MACHINETIME; DT:DAYSTOTODAY; "
      "P:PERIOD; B:BARSTATUS;");
  ASSERT_NE(p, nullptr);
  ExecuteOptions options;
  // The spaces and the upper case are deliberate: the period must still be recognised and give the
  // code 4 expected for P below.
  options.Period = " 60M ";
  // 2025-01-02 23:59:30 UTC is 2025-01-03 07:59:30 at the exchange.
  options.Clock = [] { return core::time::Unix(1735862370, 0); };
  std::string first;
  for (const char* tz : {"UTC", "America/New_York", "Asia/Kolkata"}) {
    // The zone lasts for one pass of the loop and so covers both the execution and the JSON
    // writing.
    core::time::ScopedTZ zone(tz);
    auto r = p->Execute(MarketDataFromBars(bars), options);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    // With bars at 00:30 on 1 and 2 January 2025, exchange time, D is (2025 - 1900) * 10000 + 101
    // = 1250101. In UTC both bars would fall a day earlier, so a slip into another zone shows at
    // once.
    expectSeries(*r, "D", {1250101, 1250102}, {true, true});
    expectSeries(*r, "Y", {2025, 2025}, {true, true});
    expectSeries(*r, "W", {3, 4}, {true, true});
    expectSeries(*r, "K", {1, 1}, {true, true});
    expectSeries(*r, "T", {30, 30}, {true, true});
    expectSeries(*r, "M", {1250103, 1250103}, {true, true});
    expectSeries(*r, "MT", {75930, 75930}, {true, true});
    // Days are counted from each bar to the clock's exchange date, 3 January, which gives 2 and 1.
    expectSeries(*r, "DT", {2, 1}, {true, true});
    expectSeries(*r, "P", {4, 4}, {true, true});
    expectSeries(*r, "B", {1, 2}, {true, true});
    const std::string text = toJSON(*r);
    // The first zone's text becomes the reference, so each later zone has to produce exactly the
    // same bytes.
    if (first.empty()) first = text;
    EXPECT_EQ(text, first) << tz;
  }
}

TEST(FunctionCatalogTest, SortedCopiesOfTheCatalogs) {
  auto ths = FunctionCatalog("ths");
  ASSERT_TRUE(ths.has_value());
  EXPECT_EQ(ths->size(), 38u);
  // Strictly increasing names prove both the sorting and the absence of duplicates.
  for (size_t i = 1; i < ths->size(); ++i) EXPECT_LT((*ths)[i - 1].Name, (*ths)[i].Name);
  auto tdx = FunctionCatalog("tdx");
  ASSERT_TRUE(tdx.has_value());
  EXPECT_EQ(tdx->size(), 136u);
  // Points into the vector held by tdx, so it is usable only while that vector is alive and
  // unchanged.
  const FunctionInfo* dma = nullptr;
  for (const FunctionInfo& f : *tdx) {
    if (f.Name == "DMA") dma = &f;
  }
  ASSERT_NE(dma, nullptr);
  core::json::Writer w;
  dma->WriteJSON(w);
  EXPECT_EQ(w.Finish().value_or(""),
            R"({"name":"DMA","arity":2,"numericArguments":[{"index":1,"dynamic":true,"minimum":0,"maximum":1,)"
            R"("exclusiveMinimum":true,"exclusiveMaximum":true}],"future":false,"evidence":"official-documented"})");
  auto bad = FunctionCatalog("");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "unsupported dialect ");
}

// No provider is set, so each function that needs one must fail and name its capability. Some
// errors carry no "X: " because they are raised for the program as a whole rather than within a
// statement. ISJYDATE + ADVANCE reports ADVANCE/DECLINE, so the order of those checks is not the
// order in the source.
TEST(ExecuteTest, ProvidersAbsentFromTheCapabilitySet) {
  namespace dc = market_sdk::datacapability;
  const MarketData data = MarketDataFromBars(fixtureBars());
  const std::string none = "provider not configured";
  struct Case {
    const char* source;
    std::string want;
    std::string reason;  // empty: not a capability error
  } cases[] = {
      {"X: DECLINE;", "DC-MARKET-BREADTH capability unavailable for ADVANCE/DECLINE: provider not configured", none},
      {"X: ISJYDATE + ADVANCE;", "DC-MARKET-BREADTH capability unavailable for ADVANCE/DECLINE: provider not configured", none},
      {"X: ISJYDATE;", "DC-PROVIDER-READINESS capability unavailable for ISJYDATE: provider not configured", none},
      {"X: HKSHORTVOL;", "DC-DERIVATIVE-BAR capability unavailable for HKSHORTVOL: provider not configured", none},
      {"X: BLOCKSETNUM('880001');", "X: DC-BOARD-SNAPSHOT capability unavailable for BLOCKSETNUM: provider not configured", none},
      {"X: INSUM('880001','MA',1,0);", "X: DC-BOARD-SNAPSHOT capability unavailable for INSUM: provider not configured", none},
      {"X: BETA(20);", "X: DC-CROSS-SECURITY-INDICATOR capability unavailable for BETA: provider not configured", none},
      {"X: IVOLAT(20,0);", "X: DC-OPTION-VOLATILITY capability unavailable for IVOLAT: provider not configured", none},
      {"X: SPLIT(0,0);", "X: DC-CORPORATE-ACTION capability unavailable for SPLIT: provider not configured", none},
      {"X: DIVFACTOR(0);", "X: DC-CORPORATE-ACTION capability unavailable for DIVFACTOR: provider not configured", none},
      {"X: COST(50);", "X: DC-CHIP-DISTRIBUTION capability unavailable for COST: provider not configured", none},
      {"X: WINNER(C);", "X: DC-CHIP-DISTRIBUTION capability unavailable for WINNER: provider not configured", none},
      {"X: FINANCE(80);", "X: DC-SECURITY-EVENTS capability unavailable for FINANCE(80): provider is not configured",
       "provider is not configured"},
      {"X: FINANCE(1);", "X: financial data capability is not configured", ""},
  };
  for (const Case& c : cases) {
    auto p = mustCompile(c.source);
    if (!p) continue;
    ExecuteOptions options;
    // A security is supplied so that the absent provider is the only thing lacking; a blank
    // security has an error of its own, checked in a later test.
    options.Security = "sh600000";
    auto r = p->Execute(data, options);
    ASSERT_FALSE(r.has_value()) << c.source;
    EXPECT_EQ(r.error().text(), c.want) << c.source;
    // FINANCE(1) belongs to the financial data interface and has a different sentinel and no
    // capability detail, so the checks below do not apply to it.
    if (c.reason.empty()) {
      EXPECT_TRUE(core::errors::Is(r.error(), market_sdk::financial::ErrCapabilityMissing)) << c.source;
      continue;
    }
    EXPECT_TRUE(core::errors::Is(r.error(), dc::ErrUnavailable)) << c.source;
    // The reason is read from the typed error inside the chain, which has to survive the wrapping
    // that adds the statement name.
    const dc::Error* detail = core::errors::As<dc::Error>(r.error());
    ASSERT_NE(detail, nullptr) << c.source;
    EXPECT_EQ(detail->Reason, c.reason) << c.source;
  }
}

// When its condition holds, TESTSKIP ends the program: its own statement and later ones leave
// neither value nor plot, and earlier ones stay. C>0 is true for the fixture and C>100 is not. The
// IFC case would fail without a provider if both branches were evaluated.
TEST(ExecuteTest, TestskipAndIfc) {
  const MarketData data = MarketDataFromBars(fixtureBars());
  struct Case {
    const char* source;
    std::vector<std::string> values;
    size_t plots;
  } cases[] = {
      {"A: C; X: TESTSKIP(C>0); B: C*2;", {"A"}, 1},
      {"X: TESTSKIP(C>0); B: C*2;", {}, 0},
      {"X: TESTSKIP(C>100); B: C*2;", {"B", "X"}, 2},
      // The branch not taken never asks its provider.
      {"X: IFC(C>0, C, BLOCKSETNUM('880001'));", {"X"}, 1},
  };
  for (const Case& c : cases) {
    auto p = mustCompile(c.source);
    if (!p) continue;
    auto r = p->Execute(data, {});
    ASSERT_TRUE(r.has_value()) << c.source << ": " << r.error().text();
    std::vector<std::string> names;
    // The names come out in key order rather than statement order, which is why B is expected
    // before X.
    for (const auto& [name, series] : r->Values) names.push_back(name);
    EXPECT_EQ(names, c.values) << c.source;
    EXPECT_EQ(r->Plots.size(), c.plots) << c.source;
  }
}

// A corporate-action source with two actions and a board source whose
// members carry values.
struct FakeActions : market_sdk::datacapability::CorporateActions {
  std::vector<market_sdk::datacapability::CorporateAction> actions;
  core::errors::Result<std::vector<market_sdk::datacapability::CorporateAction>> CorporateActionList(
      const core::context::Context&, const market_sdk::datacapability::CorporateActionQuery&) override {
    // The query is ignored, so the tests control exactly which actions arrive, whatever security
    // or range is asked for.
    return actions;
  }
};
// The member list holds one security twice in different letter case, one blank code and one other
// security. Only two distinct members remain, which is the count expected from BLOCKSETNUM.
struct FakeBoards : market_sdk::datacapability::Boards {
  core::errors::Result<market_sdk::datacapability::BoardSnapshot> Board(
      const core::context::Context&, const market_sdk::datacapability::BoardQuery& q) override {
    market_sdk::datacapability::BoardSnapshot s;
    s.BoardID = q.BoardID;
    s.Members = {{"SH600000", 3.0, {}}, {"sh600000", 7.0, {}}, {" ", std::nullopt, {}}, {"sz000001", 7.0, {}}};
    return s;
  }
};

TEST(ExecuteTest, ProviderBackedFunctionsWithProviders) {
  namespace dc = market_sdk::datacapability;
  const std::vector<Bar> bars = fixtureBars();
  const MarketData data = MarketDataFromBars(bars);
  auto actions = std::make_shared<FakeActions>();
  dc::CorporateAction a1, a2;
  // The first action falls exactly on the time of bar 2 and takes effect on that bar. The second
  // is one second after bar 5, so bar 6 is the first it can affect.
  a1.ExDate = core::time::Unix(bars[2].Time, 0);
  a1.Type = "cash-dividend";
  a1.CashDividend = 0.3;
  a1.AdjustmentFactor = 0.5;
  a2.ExDate = core::time::Unix(bars[5].Time + 1, 0);
  a2.Type = "stock-dividend";
  a2.StockDividendRatio = 0.5;
  // A zero factor must be passed over: F stays at 0.5 on bars 6 and 7 instead of dropping to 0.
  a2.AdjustmentFactor = 0;
  actions->actions = {a1, a2};
  ExecuteOptions options;
  options.Security = "sh600000";
  options.DataCapabilities.CorporateActions = actions;
  options.DataCapabilities.Boards = std::make_shared<FakeBoards>();
  auto p = mustCompile(
      "F: DIVFACTOR(0); S: SPLIT(0,1); K: SPLITBARS(0,1); T: SPLIT(0,0); N: BLOCKSETNUM('880001'); "
      "M: INSUM('880001','X',1,4);");
  ASSERT_NE(p, nullptr);
  auto r = p->Execute(data, options);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  const std::vector<bool> all(8, true);
  // Bars before the first matching action have no value, so their flags are false and the zeros in
  // the expected lists are not compared.
  const std::vector<bool> fromEx = {false, false, true, true, true, true, true, true};
  expectSeries(*r, "F", {1, 1, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, all);
  expectSeries(*r, "S", {0, 0, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3}, fromEx);
  // Counts the bars since the action took effect, from 0 on bar 2 to 5 on bar 7.
  expectSeries(*r, "K", {0, 0, 0, 1, 2, 3, 4, 5}, fromEx);
  // The stock dividend ratio r is reported as r / (1 + r), so 0.5 becomes 0.5 / 1.5, about 0.333.
  // It appears only from bar 6.
  expectSeries(*r, "T", {0, 0, 0, 0, 0, 0, 0.5 / 1.5, 0.5 / 1.5},
               {false, false, false, false, false, false, true, true});
  expectSeries(*r, "N", {2, 2, 2, 2, 2, 2, 2, 2}, all);
  expectSeries(*r, "M", {2, 2, 2, 2, 2, 2, 2, 2}, all);

  // A security made only of spaces counts as missing, even with the providers still set. The error
  // names F because that is the first statement to need it.
  options.Security = "  ";
  auto blank = p->Execute(data, options);
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().text(), "F: DIVFACTOR requires a security in execution options");
}

// The size bound must cover the longest text each element can take, or the
// writer regrows the buffer it was meant to size once.
TEST(JSONSizeBoundTest, CoversTheLongestElements) {
  constexpr size_t kBars = 500;
  // A sign, leading zeros and a long run of digits make this number about as long as a written
  // double gets, and 500 copies let a bound that is short by one character per element show
  // clearly.
  const auto longest = market_sdk::value::Constant(kBars, -0.0000012345678901234567);
  market_sdk::value::FloatSeries invalid = market_sdk::value::NewSeries(kBars);  // flags written as false
  invalid.Values = longest.Values;
  Result r;
  r.Dialect = "tdx";
  // The quote and the control characters used below need escapes in JSON, and one control
  // character can take six characters. A bound based on raw string length would be too small.
  r.Values = {{"A<>&\"", longest}, {"B", invalid}};
  plot::Plot p;
  p.ID = "<id>";
  p.Name = "\x01\x02";
  p.Kind = "stickline";
  p.Pane = "main";
  // The smallest int64 has 19 digits and a sign, 20 characters, the longest that a time can be.
  p.Time = market_sdk::value::Buffer<int64_t>(kBars, std::numeric_limits<int64_t>::min());
  p.Series = invalid;
  p.Condition = longest;
  p.BaseSeries = invalid;
  p.Width = longest;
  p.Text = "&&&&";
  p.Style.Color = "#ff0000";
  p.Style.LineWidth = -0.0000012345678901234567;
  p.Style.DrawAbove = true;
  p.Style.ColumnStyle = "colorstick";
  // The plot is listed twice so that the bound has to count every plot and the separator between
  // them.
  r.Plots = {p, p};
  for (bool indent : {false, true}) {
    auto text = core::json::Marshal(r, core::json::WriterOptions{.indent = indent});
    ASSERT_TRUE(text.has_value());
    // The bound may be larger than the text but never smaller, and it is checked for both layouts
    // because indentation adds characters to each element.
    EXPECT_GE(JSONSizeBound(r, indent), text->size()) << "indent " << indent;
  }
}

}  // namespace
}  // namespace revudir_sdk::revudir
