/*
 * Exercises argument conversion, function dispatch, random numbers, built-in variables and plot
 * modifiers by calling the runtime functions directly on short hand-written series. Table-driven
 * tests pair an input with either a wanted value or an exact error text, where an empty text means
 * success, so rewording a message breaks its case. Small helpers build a series from values plus a
 * per-bar validity mask, and a shared fixture supplies the bar times, the bound market series and
 * the run settings that dispatch needs. Expected dates and clock fields are exchange-zone (UTC+8)
 * readings of Unix seconds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "revudir-sdk/internal/functions/common/trading.h"
#include "revudir-sdk/internal/runtime/internal.h"

namespace revudir_sdk::runtime {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Marks each bar as usable. The mask takes its length from the values, so the two vectors match.
Series valid(std::vector<double> v) { return Series{v, std::vector<uint8_t>(v.size(), 1)}; }
// Takes the mask as given, 1 for a usable bar and 0 for a missing one; the two lists must have
// equal length.
Series with(std::vector<double> v, std::vector<uint8_t> ok) { return Series{std::move(v), std::move(ok)}; }

std::string errorText(const core::errors::Error& e) { return e.text(); }

// The first bar decides which message a bad period gets. A missing bar 0 or an empty series is
// "must be a constant integer", while a good bar 0 followed by a different or missing bar is
// reported as a dynamic period. The value 2^63 is in the table because INT64_MAX rounds up to it
// when converted to double, so a plain comparison in doubles would let it through.
TEST(ArgumentChecksTest, IntegerArg) {
  struct Case {
    const char* name;
    Series s;
    int64_t min, max;
    // When true, a value below the minimum is accepted and handed back unchanged: 0 stays 0 and -3
    // stays -3, rather than being raised to the minimum.
    bool npma;
    int64_t want;
    std::string err;
  } cases[] = {
      {"constant", valid({5, 5, 5}), 1, 10, false, 5, ""},
      {"changes later", valid({5, 5, 5, 6}), 1, 10, false, 0, "dynamic periods are not supported yet"},
      {"invalid later", with({5, 5}, {1, 0}), 1, 10, false, 0, "dynamic periods are not supported yet"},
      {"fraction", valid({5.5}), 1, 10, false, 0, "period must be an integer"},
      {"below minimum", valid({0}), 1, 10, false, 0, "period must be at least 1"},
      {"zero means all", valid({0}), 1, 10, true, 0, ""},
      {"negative means all", valid({-3}), 1, 10, true, -3, ""},
      {"above maximum", valid({100001}), 1, 100000, false, 0, "period exceeds limit 100000"},
      {"invalid bar 0", with({5, 5}, {0, 1}), 1, 10, false, 0, "period must be a constant integer"},
      {"empty", Series{}, 1, 10, false, 0, "period must be a constant integer"},
      {"2^63 is beyond the largest integer", valid({0x1p63}), 1, INT64_MAX, false, 0,
       "period exceeds limit 9223372036854775807"},
      {"huge negative", valid({-1e300}), 1, 10, false, 0, "period must be at least 1"},
  };
  for (const Case& c : cases) {
    auto r = integerArg(c.s, c.min, c.max, c.npma);
    // Success and failure rows share one table. The ASSERT in either branch leaves the test before
    // a result is read as the kind it does not hold.
    if (c.err.empty()) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
      EXPECT_EQ(*r, c.want) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().text(), c.err) << c.name;
    }
  }
}

// integerAt reads one bar, so a series that changes is fine here, while constantInteger and
// constantNumber demand one value across all bars and put the caller's label into the message.
TEST(ArgumentChecksTest, IntegerAtAndConstants) {
  // Bar 1 holds a fraction and bar 3 is masked out. Bar 4 lies past the end and must give the same
  // "missing" error as a masked bar, not an out-of-range read.
  const Series s = with({3, 2.5, 0, 7}, {1, 1, 1, 0});
  EXPECT_EQ(integerAt(s, 0, 0, 5, false).value_or(-1), 3);
  EXPECT_EQ(errorText(integerAt(s, 1, 0, 5, false).error()), "integer argument at bar 1 must be between 0 and 5");
  EXPECT_EQ(errorText(integerAt(s, 2, 1, 5, false).error()), "integer argument at bar 2 must be between 1 and 5");
  // Bar 2 holds 0, below the minimum of 1. The final flag lets it through as 0, whereas the same
  // read without the flag fails just above.
  EXPECT_EQ(integerAt(s, 2, 1, 5, true).value_or(-1), 0);
  EXPECT_EQ(errorText(integerAt(s, 3, 0, 5, false).error()), "integer argument is missing at bar 3");
  EXPECT_EQ(errorText(integerAt(s, 4, 0, 5, false).error()), "integer argument is missing at bar 4");
  // The upper bound is the largest int64, yet 2^63 is one more than that and must still be refused
  // before any conversion to an integer.
  EXPECT_FALSE(integerAt(valid({0x1p63}), 0, 0, INT64_MAX, false).has_value());

  EXPECT_EQ(constantInteger(valid({7, 7}), "X").value_or(0), 7);
  EXPECT_EQ(errorText(constantInteger(valid({7, 8}), "REFDATE date").error()), "REFDATE date must be a constant integer");
  EXPECT_EQ(errorText(constantInteger(valid({7.5}), "X").error()), "X must be a constant integer");
  EXPECT_EQ(constantNumber(valid({-0.25, -0.25}), "SAR step").value_or(0), -0.25);
  EXPECT_EQ(errorText(constantNumber(with({1, 1}, {1, 0}), "SAR step").error()), "SAR step must be a finite constant");
  // NaN sits on a bar marked valid, so the validity mask alone is not enough; the value itself has
  // to be tested for being finite.
  EXPECT_EQ(errorText(constantNumber(valid({kNaN}), "SAR step").error()), "SAR step must be a finite constant");
}

// Six daily bars with valid highs and lows. Functions that read HIGH or LOW find them through the
// environment, so a test needs to pass just the explicit arguments.
struct Fixture {
  std::vector<int64_t> times;
  Environment env;
  ExecutionContext execution;
  Series high = valid({10, 11, 12, 11, 13, 12});
  Series low = valid({9, 10, 10.5, 10, 11, 11});
  Fixture() {
    // The start value is 2024-01-01 00:00 in UTC+8, and a step of 86400 seconds moves one day per
    // bar.
    for (int i = 0; i < 6; ++i) times.push_back(1704038400 + i * 86400);
    env.Bind("HIGH", &high);
    env.Bind("LOW", &low);
  }
  Run run() { return Run{env, times.size(), 100000, times, execution}; }
};

// Comparing the list's size with that of a set built from it exposes duplicates. The fixed count
// means that adding or removing a dispatched name needs a matching edit here.
TEST(DispatchTest, KnowsEveryNameOnce) {
  const auto& names = dispatchNames();
  EXPECT_EQ(names.size(), 121u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

// Runs call() by name and checks how arguments are counted and converted. Messages carry the main
// name even when an alias was called, so IFF reports IF and SGN reports SIGN.
TEST(DispatchTest, ArityAndConversionMessages) {
  Fixture f;
  const Series x = valid({1, 2, 3, 4, 5, 6});
  // The constant series act as periods and parameters. The step series differs from a constant at
  // its last bar alone, which proves that the whole series is checked and not merely its start.
  const Series k0 = valid({0, 0, 0, 0, 0, 0}), k1 = valid({1, 1, 1, 1, 1, 1}), k2 = valid({2, 2, 2, 2, 2, 2}),
               k3 = valid({3, 3, 3, 3, 3, 3}), k5 = valid({5, 5, 5, 5, 5, 5}), kneg = valid({-1, -1, -1, -1, -1, -1}),
               rising = valid({1, 2, 3, 4, 5, 6}), big = valid({1e9, 1e9, 1e9, 1e9, 1e9, 1e9}),
               step = valid({2, 2, 2, 2, 2, 3}), twenty = valid({20, 20, 20, 20, 20, 20});
  struct Case {
    // Period rules differ by function: COUNT takes 0 and -1, while BARSSINCEN and BACKSET refuse
    // 0. MA accepts a period that changes per bar, but SUM does not. HHVLLV, TFILTER and TTFILTER
    // have small upper limits of 1, 2 and 4 for the tested argument.
    const char* name;
    std::vector<const Series*> args;
    std::string err;  // empty: success
  } cases[] = {
      {"DMA", {&x}, "DMA expects 2 arguments"},
      {"IFF", {&x, &x}, "IF expects 3 arguments"},
      {"SGN", {&x, &x}, "SIGN expects 1 argument"},
      {"MAX6", {&x}, "MAX6 expects 6 arguments"},
      {"FINDLOW", {&x}, "FINDLOW expects 4 arguments"},
      {"DATETODAY", {}, "DATETODAY expects 1 argument"},
      {"HHV", {&x, &k0}, ""},
      {"BARSSINCEN", {&x, &k0}, "period must be at least 1"},
      {"COUNT", {&x, &k0}, ""},
      {"COUNT", {&x, &kneg}, ""},
      {"BACKSET", {&x, &k0}, "period must be at least 1"},
      {"FILTERX", {&x, &k0}, ""},
      {"HHVLLV", {&x, &k2, &k1, &k1}, "period exceeds limit 1"},
      {"TFILTER", {&x, &x, &k3}, "period exceeds limit 2"},
      {"TTFILTER", {&x, &x, &x, &x, &k5}, "period exceeds limit 4"},
      {"FINANCE", {&k0}, "period must be at least 1"},
      {"FINANCE", {&big}, "FINANCE selector 1000000000 is not implemented"},
      {"SAR", {&k3, &step, &twenty}, "SAR step must be a finite constant"},
      {"SARTURN", {&k3, &k2, &step}, "SARTURN maximum must be a finite constant"},
      {"SAR", {&k0, &k2, &twenty}, "SAR period: period must be at least 1"},
      {"NEWSAR", {&k0, &k2}, "NEWSAR period: period must be at least 1"},
      {"NEWSAR", {&k3, &step}, "NEWSAR step must be a finite constant"},
      {"MA", {&x, &rising}, ""},
      {"SUM", {&x, &rising}, "dynamic periods are not supported yet"},
      {"STICKLINE", {&x, &x, &x, &x, &x}, "unknown function STICKLINE"},
      {"LN", {&kneg}, ""},
  };
  // The name is passed as written in the row, and the expected text is compared in full, including
  // any prefix such as "SAR period:".
  for (const Case& c : cases) {
    auto r = call(c.name, c.args, f.run());
    if (c.err.empty()) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().text(), c.err) << c.name;
    }
  }
  // The SAR period error keeps its cause.
  auto sar = call("SAR", std::vector<const Series*>{&k0, &k2, &twenty}, f.run());
  // The outer text adds the "SAR period:" prefix and the cause holds the bare message. The ASSERT
  // protects the dereference that follows.
  ASSERT_NE(sar.error().cause(), nullptr);
  EXPECT_EQ(sar.error().cause()->text(), "period must be at least 1");
  // LN of a non-positive value is an invalid bar.
  auto ln = call("LN", std::vector<const Series*>{&kneg}, f.run());
  // The table above shows just that this call succeeds; the bad input shows up in the validity
  // mask, not as an error.
  EXPECT_EQ(ln->Valid[0], 0);
}

// The direct ParabolicSAR result is the reference. It gets the same raw numbers 2, 2 and 20 as the
// dispatched calls, so any scaling of step or maximum belongs inside that function and must not be
// repeated by the dispatcher.
TEST(DispatchTest, SarAndSarturnShareOneComputation) {
  Fixture f;
  const Series k2 = valid({2, 2, 2, 2, 2, 2}), k20 = valid({20, 20, 20, 20, 20, 20});
  auto want = functions::common::ParabolicSAR(f.high, f.low, 2, 2, 20);
  ASSERT_TRUE(want.has_value());
  auto sar = call("SAR", std::vector<const Series*>{&k2, &k2, &k20}, f.run());
  auto turn = call("SARTURN", std::vector<const Series*>{&k2, &k2, &k20}, f.run());
  auto newsar = call("NEWSAR", std::vector<const Series*>{&k2, &k2}, f.run());
  // All three must hold values before the dereferences below.
  ASSERT_TRUE(sar && turn && newsar);
  EXPECT_EQ(*sar, want->SAR);
  EXPECT_EQ(*turn, want->Turn);
  // NEWSAR takes no maximum argument, yet on these bars it must equal SAR called with a maximum of
  // 20.
  EXPECT_EQ(*newsar, want->SAR);
  // With nothing bound, the arguments are still correct in number and value, so the failure can
  // come from the lookup of HIGH and LOW alone.
  Environment empty;
  const std::vector<int64_t> times = f.times;
  ExecutionContext x;
  auto missing = call("SAR", std::vector<const Series*>{&k2, &k2, &k20}, runtime::Run{empty, 6, 100000, times, x});
  EXPECT_EQ(missing.error().text(), "SAR requires HIGH and LOW");
}

// A source must answer within [0, bound) and the stored result is that answer plus one: for a
// bound of 6, answer 0 becomes 1, while 6 and -1 are errors. The row {3, 2.5} passes bar 0 and
// fails at bar 1, so bounds are examined per bar.
TEST(RandTest, SourcesAndBounds) {
  struct Case {
    const char* name;
    Series bounds;
    int64_t answer;
    std::string err;
  } cases[] = {
      {"source 0 gives 1", valid({6, 6}), 0, ""},
      {"answer equal to the bound", valid({6}), 6, "RAND source returned 6 outside [0,6) at bar 0"},
      {"negative answer", valid({6}), -1, "RAND source returned -1 outside [0,6) at bar 0"},
      {"zero bound", valid({0}), 0, "RAND bound at bar 0 must be a positive integer"},
      {"fractional bound", valid({3, 2.5}), 0, "RAND bound at bar 1 must be a positive integer"},
      {"bound beyond int64", valid({0x1p63}), 0, "RAND bound at bar 0 must be a positive integer"},
  };
  for (const Case& c : cases) {
    ExecutionContext x;
    // The fake source ignores the bound it receives and returns the row's answer, which leaves the
    // range check to randomIntegers.
    x.RandomIntn = [&](int64_t) -> core::errors::Result<int64_t> { return c.answer; };
    auto r = randomIntegers(c.bounds, x);
    if (c.err.empty()) {
      ASSERT_TRUE(r.has_value()) << c.name;
      EXPECT_EQ(*r, valid(std::vector<double>(c.bounds.Len(), 1.0))) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().text(), c.err) << c.name;
    }
  }
  ExecutionContext failing;
  failing.RandomIntn = [](int64_t) -> core::errors::Result<int64_t> { return core::errors::Fail(core::errors::Error::New("dry")); };
  // Bar 0 has no valid bound. The error names bar 1, which shows that the source was not asked for
  // the missing bar.
  EXPECT_EQ(randomIntegers(with({4, 4}, {0, 1}), failing).error().text(), "RAND source at bar 1: dry");
  // The default source stays within its bound.
  auto secure = randomIntegers(valid(std::vector<double>(200, 3)), ExecutionContext{});
  ASSERT_TRUE(secure.has_value());
  // A bound of 3 allows the results 1, 2 and 3. The values are random, so the test checks
  // membership and not a sequence.
  for (double v : secure->Values) EXPECT_TRUE(v == 1 || v == 2 || v == 3) << v;
}

// Session limits are minutes of the day: 570 is 09:30, 690 is 11:30, 780 is 13:00 and 900 is
// 15:00. At minute 810 the first session gives 120 and the second 30, hence 150; during the midday
// break the count rests at 120.
TEST(VariablesTest, TradingMinutes) {
  const std::vector<TradingSession> day = {{570, 690}, {780, 900}};
  const std::pair<int64_t, int64_t> elapsed[] = {{540, 0}, {570, 0}, {600, 30}, {720, 120}, {810, 150}, {900, 240}, {1000, 240}};
  for (const auto& [minute, want] : elapsed) {
    auto r = tradingMinutes(day, minute);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->total, 240);
    EXPECT_EQ(r->elapsed, want) << minute;
  }
  // Sessions that touch at 690 are accepted and an overlap is not. The last minute may be 1440, so
  // one session can cover the whole day.
  struct Case {
    std::vector<TradingSession> sessions;
    std::string err;
  } cases[] = {
      {{{570, 690}, {690, 900}}, ""},
      {{{570, 700}, {690, 900}}, "trading sessions must be sorted and non-overlapping at index 1"},
      {{{900, 900}}, "trading session 0 must be a non-empty interval within one local-market day"},
      {{{0, 1440}}, ""},
      {{{-1, 10}}, "trading session 0 must be a non-empty interval within one local-market day"},
  };
  for (const Case& c : cases) {
    auto r = tradingMinutes(c.sessions, 600);
    EXPECT_EQ(r.has_value() ? "" : r.error().text(), c.err);
  }
}

// Period names are matched without regard to case or outer blanks, and the error quotes the text
// as it was given.
TEST(VariablesTest, PeriodNamesAndDates) {
  struct PeriodCase {
    std::string raw;
    int code;
    bool intraday;
    std::string err;
  } periods[] = {
      {" 60M ", 4, true, ""},
      {"120m", 8, true, ""},
      {"week", 6, false, ""},
      {"", 0, false, "TDX time fields require an execution period"},
      {"2h", 0, false, "unsupported TDX execution period \"2h\""},
  };
  for (const auto& c : periods) {
    auto r = tdxPeriodCode(c.raw);
    if (!c.err.empty()) {
      EXPECT_EQ(r.error().text(), c.err);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.raw;
    EXPECT_EQ(r->code, c.code);
    EXPECT_EQ(r->intraday, c.intraday);
  }
  // 101 is 1900-01-01, 991231 is 1999-12-31 and 1240229 is a real leap day.
  for (int64_t ok : {101LL, 991231LL, 1240229LL, 2991231LL}) EXPECT_TRUE(decodeTDXDate(ok).has_value()) << ok;
  // The bad codes cover a negative date, months 0 and 13, day 0, 30 February, and 29 February in
  // 2023, which is not a leap year.
  for (int64_t bad : {0LL, -10101LL, 1240001LL, 1241301LL, 1240100LL, 1240230LL, 1230229LL}) {
    auto r = decodeTDXDate(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().text(), "invalid TDX date " + std::to_string(bad));
  }
  // Exchange-zone fields of 2024-12-30 00:00 at the exchange: ISO week 1 of 2025.
  const ExchangeCivil c = exchangeCivil(1735488000);
  // In UTC this instant is still 29 December, a Sunday in week 52, so these checks fail if the
  // zone shift is left out. YEAR stays 2024 although the ISO week belongs to 2025.
  EXPECT_EQ(tdxDateCode(c), 1241230);
  auto cal = calendarEnvironment({1735488000});
  EXPECT_EQ(cal["WEEKOFYEAR"].Values[0], 1);
  EXPECT_EQ(cal["YEAR"].Values[0], 2024);
  EXPECT_EQ(cal["WEEKDAY"].Values[0], 1);
}

TEST(VariablesTest, ZstjjRefdateAndTfilt) {
  // Five-minute bars over two exchange days; the volume of the second bar is missing.
  market_sdk::market::MarketData d;
  const int64_t day1 = 1709256600, day2 = day1 + 86400;  // 2024-03-01 09:30 at the exchange
  d.Time = {day1, day1 + 300, day1 + 600, day2, day2 + 300};
  d.Volume = with({10, 0, 10, 0, 5}, {1, 0, 1, 1, 1});
  d.Amount = valid({100, 50, 120, 0, 60});
  for (Series* s : {&d.Open, &d.High, &d.Low, &d.Close}) *s = valid({1, 1, 1, 1, 1});
  auto z = zstjj(d, "5m", 2);
  ASSERT_TRUE(z.has_value());
  // With a unit of 2, bar 0 gives 100 / (10 * 2) = 5. The missing volume at bar 1 spoils the rest
  // of that day, bar 2 included. On day two bar 3 has no volume yet, which leaves it invalid
  // without ending the day, and bar 4 gives 60 / (5 * 2) = 6.
  EXPECT_EQ(*z, with({5, 0, 0, 0, 6}, {1, 0, 0, 0, 1}));
  EXPECT_EQ(zstjj(d, "day", 2).error().text(), "ZSTJJ requires an intraday execution period");
  EXPECT_EQ(zstjj(d, "", 2).error().text(), "ZSTJJ: TDX time fields require an execution period");
  EXPECT_EQ(zstjj(d, "5m", 0).error().text(),
            "ZSTJJ requires a positive finite instrument volume unit in execution options");

  const Series close = valid({1, 2, 3, 4, 5});
  auto ref = refDate(close, valid({1240301, 1240301, 1240301, 1240301, 1240301}), d.Time);
  ASSERT_TRUE(ref.has_value());
  // Three bars fall on the date; the last one's value, 3, fills the whole series.
  EXPECT_EQ(*ref, valid({3, 3, 3, 3, 3}));
  auto none = refDate(close, valid({1240305, 1240305, 1240305, 1240305, 1240305}), d.Time);
  // A real date without any bar is not an error, just a series with no valid bars.
  EXPECT_EQ(*none, with({0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}));

  auto c5 = [](double v) { return valid({v, v, v, v, v}); };
  auto kept = timeFilter(close, c5(1240301), c5(935), c5(1240302), c5(930), d.Time, "5m");
  ASSERT_TRUE(kept.has_value());
  // The window runs from 1 March 09:35 to 2 March 09:30 with both ends included, so the second to
  // fourth bars stay.
  EXPECT_EQ(*kept, with({0, 2, 3, 4, 0}, {0, 1, 1, 1, 0}));
  auto daily = timeFilter(close, c5(1240302), c5(0), c5(1240302), c5(0), d.Time, "day");
  // For daily periods the times of day are ignored: both bars of 2 March pass even though the end
  // time is 0.
  EXPECT_EQ(*daily, with({0, 0, 0, 4, 5}, {0, 0, 0, 1, 1}));
  // Minute 60 is refused even for a daily period, where the time would not be used.
  EXPECT_EQ(timeFilter(close, c5(1240301), c5(1260), c5(1240302), c5(0), d.Time, "day").error().text(),
            "TFILT time must be a valid HHMM value");
  EXPECT_EQ(timeFilter(close, c5(1240302), c5(0), c5(1240301), c5(0), d.Time, "day").error().text(),
            "TFILT start must not be after end");
  EXPECT_EQ(timeFilter(close, c5(1240301), c5(0), c5(1240302), c5(0), d.Time, "2h").error().text(),
            "TFILT: unsupported TDX execution period \"2h\"");
}

// Modifiers apply in order and the later one wins, so COLORRED then COLORGREEN is green and
// COLORBLACK clears an earlier colour. COLOR followed by hex digits is read as blue, green, red:
// 0000FF becomes #ff0000. A blank pane means main, while a non-blank one keeps its spaces.
TEST(PlotOptionsTest, Modifiers) {
  struct Case {
    std::vector<std::string> modifiers;
    std::string pane;
    const char* kind;
    std::string wantPane;
    plot::Style style;
  } cases[] = {
      {{}, "", "line", "main", {"", 1, false, ""}},
      {{}, " ", "line", "main", {"", 1, false, ""}},
      {{}, " x ", "line", " x ", {"", 1, false, ""}},
      {{"colorstick", "COLORRED", "LINETHICK3"}, "", "histogram", "main", {"#ef5350", 3, false, "colorstick"}},
      {{"COLORRED", "COLORGREEN"}, "", "line", "main", {"#26a69a", 1, false, ""}},
      {{"COLOR00FF00"}, "", "line", "main", {"#00ff00", 1, false, ""}},
      {{"COLOR0000FF", "VOLSTICK", "DRAWABOVE"}, "", "histogram", "main", {"#ff0000", 1, true, "volstick"}},
      {{"COLORORANGE", "COLORBLACK"}, "", "line", "main", {"", 1, false, ""}},
      {{"PANE2"}, "", "line", "pane-2", {"", 1, false, ""}},
      {{"pane3a"}, "", "line", "pane-3A", {"", 1, false, ""}},
      {{"SUBPANE"}, "", "line", "pane-1", {"", 1, false, ""}},
      {{"PANE1", "PANE0"}, "x", "line", "main", {"", 1, false, ""}},
      {{"PANE"}, "", "line", "main", {"", 1, false, ""}},
      {{"LINETHICK", "LINETHICKX", "LINETHICKNAN", "LINETHICKINF"}, "", "line", "main", {"", 1, false, ""}},
      {{"LINETHICK1.5"}, "", "line", "main", {"", 1.5, false, ""}},
      {{"LINETHICK0"}, "", "line", "main", {"", 0, false, ""}},
  };
  for (const Case& c : cases) {
    std::vector<ir::Modifier> mods;
    // These modifiers carry no arguments; whatever they mean is in the name itself, such as the 3
    // in LINETHICK3.
    for (const std::string& m : c.modifiers) mods.push_back(ir::Modifier{m, {}});
    const PlotOptions o = plotOptions(mods, c.pane);
    const std::string label = c.modifiers.empty() ? "(none)" : c.modifiers[0];
    EXPECT_EQ(o.kind, c.kind) << label;
    EXPECT_EQ(o.pane, c.wantPane) << label;
    // Width 1 is the starting value and survives unreadable numbers such as LINETHICKX or
    // LINETHICKNAN. LINETHICK0 is stored as 0, which the JSON writer later leaves out.
    EXPECT_EQ(o.style, c.style) << label;
  }
}

}  // namespace
}  // namespace revudir_sdk::runtime
