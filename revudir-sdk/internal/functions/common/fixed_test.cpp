// The constant-period forms and the operator kernel against the per-bar
// forms they stand in for: every bit of every value and flag must agree.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "revudir-sdk/internal/functions/common/common.h"
#include "revudir-sdk/internal/functions/common/test_series.h"
#include "testing/series/series_bits.h"

namespace revudir_sdk::functions::common {
namespace {

using market_sdk::value::Constant;

// Random walk with invalid bars, runs of invalid bars, and (valid) NaN,
// infinities and signed zeros sprinkled in.
Series randomSeries(size_t n, uint64_t seed, bool specials) {
  // The same seed gives the same walk, so the two sides of a comparison can be built again from
  // the test's parameters.
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  Series s = market_sdk::value::NewSeries(n);
  double x = 100;
  for (size_t i = 0; i < n; ++i) {
    x += u(rng) - 0.5;
    // One draw decides the kind of bar. Below 0.03 it is invalid; with specials, 0.03 to 0.035 is
    // NaN, then +Inf up to 0.0375 and -Inf up to 0.04; what remains below 0.045 is 0.0 and below
    // 0.05 is -0.0. Without specials the zero band starts at 0.03.
    const double r = u(rng);
    // The walk has already moved on, so a gap hides a step but does not stop the price path.
    if (r < 0.03) continue;  // invalid
    double v = x;
    if (specials && r < 0.035)
      v = NAN;
    else if (specials && r < 0.04)
      v = r < 0.0375 ? INFINITY : -INFINITY;
    else if (r < 0.05)
      v = r < 0.045 ? 0.0 : -0.0;
    s.Values[i] = v;
    s.Valid[i] = 1;
  }
  return s;
}

using testing_support::ExpectSameBits;

using PerBar = SeriesResult (*)(const Series&, const Series&, int64_t);
using Fixed = SeriesResult (*)(const Series&, double, int64_t);

TEST(FixedPeriodTest, SameResultsAndErrorsAsPerBarPeriods) {
  // Pairs each per-bar routine with its constant-period form. A new pair needs just a row here, as
  // the loops below treat all rows alike.
  const struct {
    const char* name;
    PerBar perBar;
    Fixed fixed;
  } routines[] = {
      {"MA", DynamicMA, FixedMA},   {"EMA", DynamicEMA, FixedEMA},   {"STD", STD, FixedSTD},
      {"STDP", STDP, FixedSTDP},    {"VAR", VAR, FixedVAR},          {"VARP", VARP, FixedVARP},
      {"DEVSQ", DEVSQ, FixedDEVSQ}, {"AVEDEV", AVEDEV, FixedAVEDEV},
  };
  const int64_t maxPeriod = 500;
  // Periods that work, and ones that fail (fraction, too small, too large,
  // NaN, infinite) on any bar count, including none.
  const double periods[] = {1, 2, 3, 5, 16, 20, 37, 300, 0, -4, 2.5, 501, NAN, INFINITY, 0x1p63};
  for (const auto& r : routines) {
    for (size_t n : {0u, 1u, 19u, 40u, 700u}) {
      for (bool specials : {false, true}) {
        // The seed depends on length and specials but not on the routine or period, so these all
        // see the same input for a given shape.
        const Series input = randomSeries(n, n * 7 + specials, specials);
        for (double p : periods) {
          const std::string what = std::string(r.name) + " n=" + std::to_string(n) + " p=" + std::to_string(p);
          // The per-bar form gets the period spread over all n bars and its outcome is taken as
          // the truth, so the test need not list which periods are bad. With n = 0 that period
          // series is empty, and the constant form must still come to the same outcome.
          auto want = r.perBar(input, Constant(n, p), maxPeriod);
          auto got = r.fixed(input, p, maxPeriod);
          // Stops the test on a mismatch, since the code below reads either a value or an error
          // from both results.
          ASSERT_EQ(got.has_value(), want.has_value()) << what;
          if (!want) {
            EXPECT_EQ(got.error().text(), want.error().text()) << what;
            continue;
          }
          // Bits are compared because NaN is unequal to itself and the two zeros are equal under
          // ==, so a numeric comparison would be wrong both ways.
          ExpectSameBits(*got, *want, what);
        }
      }
    }
  }
}

TEST(FixedPeriodTest, TwoAveragesInOneLoop) {
  for (size_t n : {0u, 1u, 50u, 333u}) {
    // Only the first input holds NaN and infinities, and the walks differ, so results mixed up
    // between the two inputs would show.
    const Series a = randomSeries(n, n + 1, true), b = randomSeries(n, n + 2, false);
    // Covers two good periods, equal periods, a bad second period (0) and a bad first one (2.5).
    for (auto [pa, pb] : {std::pair{12.0, 26.0}, std::pair{1.0, 1.0}, std::pair{9.0, 0.0}, std::pair{2.5, 3.0}}) {
      const std::string what = "n=" + std::to_string(n) + " " + std::to_string(pa) + "," + std::to_string(pb);
      auto both = FixedEMAPair(a, pa, b, pb, 100);
      auto first = FixedEMA(a, pa, 100);
      auto second = FixedEMA(b, pb, 100);
      ASSERT_EQ(both.has_value(), first.has_value() && second.has_value()) << what;
      if (!both) {
        // When the first average succeeded the error has to be the second's; otherwise the first's
        // is reported.
        EXPECT_EQ(both.error().text(), (first ? second : first).error().text()) << what;
        continue;
      }
      ExpectSameBits(both->first, *first, what + " first");
      ExpectSameBits(both->second, *second, what + " second");
    }
  }
}

TEST(BinaryKernelTest, MatchesTheOperatorDefinitions) {
  // Plain definitions, one number at a time, that the kernel must reproduce. Division and
  // remainder turn a zero divisor into NaN, and since -0.0 == 0 holds, a negative zero counts as
  // zero too. AND and OR take any number other than 0 as true.
  const struct {
    const char* op;
    double (*f)(double, double);
  } ops[] = {
      {"+", [](double a, double b) { return a + b; }},
      {"-", [](double a, double b) { return a - b; }},
      {"*", [](double a, double b) { return a * b; }},
      {"/", [](double a, double b) { return b == 0 ? NAN : a / b; }},
      {"%", [](double a, double b) { return b == 0 ? NAN : std::fmod(a, b); }},
      {"=", [](double a, double b) { return booleanNumber(a == b); }},
      {"<>", [](double a, double b) { return booleanNumber(a != b); }},
      {">", [](double a, double b) { return booleanNumber(a > b); }},
      {"<=", [](double a, double b) { return booleanNumber(a <= b); }},
      {"AND", [](double a, double b) { return booleanNumber(a != 0 && b != 0); }},
      {"OR", [](double a, double b) { return booleanNumber(a != 0 || b != 0); }},
  };
  const size_t n = 300;
  const Series a = randomSeries(n, 1, true), b = randomSeries(n, 2, true);
  // Both zeros reach the zero divisor rule, and 1e308 makes a product overflow: times a walk value
  // near 100 it becomes infinite.
  const double scalars[] = {0, -0.0, 2, 1e308, INFINITY, NAN};
  for (const auto& o : ops) {
    BinaryOp code;
    ASSERT_TRUE(ParseBinaryOp(o.op, code)) << o.op;
    // Takes every input twice, as series for the reference and as operands for the kernel. Both
    // must describe the same numbers.
    auto check = [&](const Series& l, const Series& r, const Operand& lo, const Operand& ro, const std::string& what) {
      const Series want = *mapBinaryFinite(l, r, o.f);
      // The output starts with undefined contents, so the kernel has to write a value and a flag
      // at every bar, also where there is no result.
      Series out = market_sdk::value::Uninitialized(n);
      BinaryInto(code, lo, ro, n, out.Values.mutableData(), out.Valid.mutableData());
      ExpectSameBits(out, want, std::string(o.op) + " " + what);
    };
    // These operands only point into a and b, which stay alive and unchanged through all checks.
    const Operand sa{a.Values.data(), a.Valid.data()}, sb{b.Values.data(), b.Valid.data()};
    check(a, b, sa, sb, "series");
    for (double k : scalars) {
      // A scalar operand has null data pointers and carries the number itself, while the reference
      // gets the same number as a full series.
      const Operand ko{nullptr, nullptr, k, true};
      check(a, Constant(n, k), sa, ko, "series, scalar " + std::to_string(k));
      check(Constant(n, k), b, ko, sb, "scalar " + std::to_string(k) + ", series");
    }
    // Written into the left operand's own storage.
    Series inPlace = a;
    // Asks for writable storage before any read pointer is taken. Function arguments are evaluated
    // in no fixed order, so if a mutableData call in the call below had to move the storage, the
    // operand could be left pointing at the old place.
    inPlace.Values.mutableData();
    inPlace.Valid.mutableData();
    BinaryInto(code, Operand{inPlace.Values.data(), inPlace.Valid.data()}, sb, n, inPlace.Values.mutableData(),
               inPlace.Valid.mutableData());
    // The expected result comes from a and b, so it would also show if writing in place had
    // changed a.
    ExpectSameBits(inPlace, *mapBinaryFinite(a, b, o.f), std::string(o.op) + " in place");
  }
  BinaryOp code;
  EXPECT_FALSE(ParseBinaryOp("**", code));
  EXPECT_EQ(Binary("**", a, b).error().text(), "unsupported binary operator **");
}

// HHV and LLV over windows of equal extremes in both signed zeros: the bar
// kept is the latest holding the extreme, bit for bit, whatever the window
// and block boundaries.
TEST(ExtremaWindowsTest, LatestOfEqualExtremes) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 300; ++round) {
    const size_t n = 1 + rng() % 120;
    // Every fourth round allows periods up to 150, longer than the longest series of 120 bars; the
    // others stay at 12 or less so that windows slide often.
    const int64_t period = 1 + static_cast<int64_t>(rng() % (round % 4 == 0 ? 150 : 12));
    Series in = market_sdk::value::NewSeries(n);
    for (size_t i = 0; i < n; ++i) {
      // About three quarters of the bars are zeros, 0.0 for 4 to 39 and -0.0 for 40 to 79, so most
      // windows hold ties that differ only in sign. The rest are -1, 0 or 1 and both infinities.
      const uint64_t r = rng() % 100;
      if (r < 4) continue;  // no value
      in.Values[i] = r < 40 ? 0.0 : r < 80 ? -0.0 : r < 90 ? static_cast<double>(r % 3) - 1 : r < 95 ? INFINITY : -INFINITY;
      in.Valid[i] = 1;
    }
    for (bool high : {true, false}) {
      Series want = market_sdk::value::NewSeries(n);
      for (int64_t i = 0; i < static_cast<int64_t>(n); ++i) {
        const int64_t start = std::max<int64_t>(0, i - period + 1);
        bool ok = true;
        // The seed may come from an invalid bar, but then the first turn of the loop clears ok and
        // best is dropped.
        double best = in.Values[start];
        for (int64_t j = start; j <= i; ++j) {
          ok = ok && in.Valid[j];
          // Comparison with equality lets a later equal value replace the earlier one. For 0.0
          // followed by -0.0 the result is -0.0.
          if (j > start && (high ? in.Values[j] >= best : in.Values[j] <= best)) best = in.Values[j];
        }
        if (ok) put(want, i, best);
      }
      ExpectSameBits(high ? *HHV(in, period) : *LLV(in, period), want,
                     std::string(high ? "HHV" : "LLV") + " round " + std::to_string(round));
    }
  }
}

}  // namespace
}  // namespace revudir_sdk::functions::common
