/*
 * Checks the moving averages and recurrences in three ways: small series whose answers can be
 * worked by hand, golden values written as hexadecimal doubles, and a second computation done
 * inside the test. Successful results are dereferenced and compared as whole series, so the bars
 * without a value are part of each expectation. Error cases sit in tables that pair a call with
 * the full text of its error. Random inputs come from a generator with a fixed seed, and the tests
 * share only constant series, so their order does not matter.
 */
#include "revudir-sdk/internal/functions/common/averages.h"

#include <gtest/gtest.h>

#include <random>

#include "revudir-sdk/internal/functions/common/steps.h"
#include "revudir-sdk/internal/functions/common/test_series.h"

namespace revudir_sdk::functions::common {
namespace {

using market_sdk::value::Constant;
using testing::kInf;
using testing::kNA;
using testing::kNaN;
using testing::NearSeries;
using testing::S;
using testing::SameSeries;

const Series kX = S({10.1, 10.35, 9.87, 10.6, 11.2, 10.95, 11.43, 11.07, 12.01, 11.66});
// A series on which a fused and an unfused step give different bits.
const Series kZ = S({11.53, 11.27, 10.26, 9.78, 10.53, 10.21, 11.35, 9.91, 10.43, 10.75, 11.72, 10.51});

// Only the length of `like` is read, so callers may pass zeros of the right count.
Series periods(const Series& like, double p) { return Constant(like.Values.size(), p); }

TEST(MovingAverages, SpecCases) {
  // Bar 0 has no complete window of two, and bar 1 gives (1 + 2) / 2 = 1.5.
  EXPECT_TRUE(SameSeries(*DynamicMA(S({1, 2, 3, 4}), periods(S({1, 2, 3, 4}), 2), 10), S({kNA, 1.5, 2.5, 3.5})));
  EXPECT_TRUE(SameSeries(*DynamicMA(S({1, 2, 3, 4}), periods(S({1, 2, 3, 4}), 4), 10), S({kNA, kNA, kNA, 2.5})));
  // The gap at bar 1 lies in the three-bar windows of bars 1 to 3; bar 4 is the first whose
  // window, bars 2 to 4, avoids it.
  EXPECT_TRUE(SameSeries(*DynamicMA(S({1, kNA, 3, 4, 5}), periods(S({1, 2, 3, 4, 5}), 3), 10),
                         S({kNA, kNA, kNA, kNA, 4})));
  // Periods 1, 2 and 3 make every window start at bar 0: 3 / 1, 9 / 2, 18 / 3.
  EXPECT_TRUE(SameSeries(*DynamicMA(S({3, 6, 9}), S({1, 2, 3}), 10), S({3, 4.5, 6})));
  // A missing period blanks its own bar only; bar 1 still counts as input to the window of bar 2.
  EXPECT_TRUE(SameSeries(*DynamicMA(S({1, 2, 3}), S({1, kNA, 3}), 10), S({1, kNA, 2})));
  // Centred: period 3 over five bars, then period 4 (one bar more ahead).
  EXPECT_TRUE(SameSeries(*DynamicXMA(S({1, 2, 3, 4, 5}), periods(S({1, 2, 3, 4, 5}), 3), 10),
                         S({kNA, 2, 3, 4, kNA})));
  // The lead is 4 / 2 = 2, so bar i covers bars i - 1 to i + 2: bar 1 averages 1 to 4, and bar 3
  // would need a bar 5.
  EXPECT_TRUE(SameSeries(*DynamicXMA(S({1, 2, 3, 4, 5}), periods(S({1, 2, 3, 4, 5}), 4), 10),
                         S({kNA, 2.5, 3.5, kNA, kNA})));
}

TEST(MovingAverages, PeriodErrorsCarryTheName) {
  struct Case {
    const char* want;
    core::errors::Result<Series> got;
  };
  // The calls run while the table is built. A zero period reaches the "at least 1" check, while
  // 2.5 and infinity both fail as not being finite integers. A length mismatch is reported without
  // a function name, because it is found before the periods are looked at.
  const Case cases[] = {
      {"MA: period at bar 1 must be a finite integer", DynamicMA(S({1, 2}), S({1, 2.5}), 10)},
      {"MA: period at bar 0 must be at least 1", DynamicMA(S({1, 2}), S({0, 1}), 10)},
      {"XMA: period at bar 0 exceeds limit 10", DynamicXMA(S({1}), S({11}), 10)},
      {"EMA: period at bar 0 must be a finite integer", DynamicEMA(S({1}), S({kInf}), 10)},
      {"series length mismatch", DynamicEMA(S({1}), S({1, 1}), 10)},
      {"EXPMEMA period must be positive", EXPMEMA(S({1}), 0)},
      {"WMA period must be positive", WMA(S({1}), 0)},
      {"SMA period must be positive", SMA(S({1}), 0, 1)},
      {"SMA weight must be between 1 and period", SMA(S({1}), 3, 4)},
      {"SMA weight must be between 1 and period", SMA(S({1}), 3, 0)},
  };
  for (const Case& c : cases) {
    // ASSERT ends the test here, so error() is not read from a result that succeeded.
    ASSERT_FALSE(c.got) << c.want;
    EXPECT_EQ(c.got.error().text(), c.want);
  }
}

TEST(MovingAverages, PrefixSumGolden) {
  // The window sum is a difference of running sums from bar 0, which differs
  // in the last bits from a fresh sum of the window.
  const Series want = S({kNA, kNA, 0x1.4369d0369d037p+3, 0x1.48bf258bf258cp+3, 0x1.51d0369d0369ep+3,
                         0x1.5d55555555557p+3, 0x1.662fc962fc963p+3, 0x1.64ccccccccccbp+3, 0x1.701b4e81b4e80p+3,
                         0x1.728f5c28f5c28p+3});
  // The limit of 100 does not size the ring here: ten bars need 11 running sums, rounded up to 16
  // entries, so no sum is overwritten. The wrapping case is left to the random test below.
  EXPECT_TRUE(SameSeries(*DynamicMA(kX, periods(kX, 3), 100), want));
}

TEST(MovingAverages, RandomPeriodsAgainstFullPrefixTables) {
  // Running sums from bar 0 kept whole, windows with per-bar periods; the
  // routine keeps only the latest maxPeriod + 1 sums.
  std::mt19937_64 rng(13);
  for (int round = 0; round < 100; ++round) {
    const size_t n = rng() % 300;
    // Limits 1 to 9 give rings of 2 to 16 entries, so on most series the ring wraps many times.
    // Lengths start at 0, which covers the empty series too.
    const int64_t maxPeriod = 1 + static_cast<int64_t>(rng() % 9);
    std::vector<double> xs, ps;
    for (size_t i = 0; i < n; ++i) {
      xs.push_back(rng() % 15 == 0 ? kNA : static_cast<double>(rng() % 1000) / 7);
      ps.push_back(rng() % 10 == 0 ? kNA : static_cast<double>(1 + rng() % maxPeriod));
    }
    const Series in = S(xs);
    std::vector<double> sum(n + 1, 0);
    std::vector<int> bad(n + 1, 0);
    for (size_t k = 0; k < n; ++k) {
      // A missing bar carries the sum forward unchanged; the separate count in `bad` is what rules
      // out windows containing it.
      sum[k + 1] = in.Valid[k] ? sum[k] + in.Values[k] : sum[k];
      bad[k + 1] = bad[k] + (in.Valid[k] ? 0 : 1);
    }
    Series want = market_sdk::value::NewSeries(n);
    for (size_t i = 0; i < n; ++i) {
      if (testing::isNA(ps[i])) continue;
      const int64_t start = static_cast<int64_t>(i) - static_cast<int64_t>(ps[i]) + 1;
      // Equal counts at both ends mean that no missing bar lies inside the window.
      if (start < 0 || bad[i + 1] != bad[start]) continue;
      want.Values[i] = (sum[i + 1] - sum[start]) / ps[i];
      want.Valid[i] = 1;
    }
    auto got = DynamicMA(in, S(ps), maxPeriod);
    ASSERT_TRUE(got);
    EXPECT_TRUE(SameSeries(*got, want)) << round;
  }
}

TEST(Recurrences, SpecCases) {
  // Period 3 weighs the new bar by 2 / (3 + 1) = 0.5, so 10 moves halfway to 20.
  EXPECT_TRUE(SameSeries(*DynamicEMA(S({10, 20}), periods(S({0, 0}), 3), 10), S({10, 15})));
  // The gap leaves the state at 10, so the last bar gives 15 as if the two inputs were adjacent.
  EXPECT_TRUE(SameSeries(*DynamicEMA(S({10, kNA, 20}), periods(S({0, 0, 0}), 3), 10), S({10, kNA, 15})));
  // The new bar has weight 1 of 3: (1 × 20 + 2 × 10) / 3.
  EXPECT_TRUE(SameSeries(*SMA(S({10, 20}), 3, 1), S({10, 40.0 / 3})));
  EXPECT_TRUE(SameSeries(*TMA(S({10, 20}), S({0.5, 0.5}), S({0.5, 0.5})), S({10, 15})));
  // EXPMEMA: bars 0 and 1 feed the recurrence without output.
  const double alpha = 2.0 / 4;
  const double y1 = 10 * (1 - alpha) + 20 * alpha, y2 = y1 * (1 - alpha) + 30 * alpha;
  EXPECT_TRUE(SameSeries(*EXPMEMA(S({10, 20, 30, 40}), 3), S({kNA, kNA, y2, y2 * 0.5 + 20})));
  // The NaN bar does not count towards the period, so the third counting bar is bar 3: 10, then
  // 15, then 22.5.
  EXPECT_TRUE(SameSeries(*EXPMEMA(S({10, kNaN, 20, 30}), 3), S({kNA, kNA, kNA, 22.5})));
  // The newest bar weighs most: (1 × 1 + 2 × 2 + 3 × 3) / (1 + 2 + 3).
  EXPECT_TRUE(SameSeries(*WMA(S({1, 2, 3}), 3), S({kNA, kNA, 14.0 / 6})));
  EXPECT_TRUE(SameSeries(*WMA(S({1, kNA, 3}), 1), S({1, kNA, 3})));
  EXPECT_TRUE(SameSeries(*WMA(S({1, 2}), 5), S({kNA, kNA})));
}

TEST(Recurrences, Golden) {
  // Reference values from an exact rational model of each step (fused steps
  // rounded once); the data makes fused and unfused results differ.
  EXPECT_TRUE(SameSeries(
      *DynamicEMA(kZ, periods(kZ, 6), 100),
      S({0x1.70f5c28f5c28fp+3, 0x1.6e9536202ecfbp+3, 0x1.63a68e862a36bp+3, 0x1.57740b1b13e9ap+3,
         0x1.55991af3288e0p+3, 0x1.5158e18343008p+3, 0x1.58bbd447d0c5ep+3, 0x1.50d8156f46211p+3,
         0x1.4ff68169d014bp+3, 0x1.52425c7026ea3p+3, 0x1.5cc49cb96f2dep+3, 0x1.593620f3a1557p+3})));
  EXPECT_TRUE(SameSeries(
      *SMA(kX, 7, 2),
      S({0x1.4333333333333p+3, 0x1.457c57c57c57dp+3, 0x1.42bad3e7c2246p+3, 0x1.476f816b07040p+3,
         0x1.504855208ffb9p+3, 0x1.5450ec5916633p+3, 0x1.5b95f659f71f6p+3, 0x1.5d7cab93a4d03p+3,
         0x1.677074b410c96p+3, 0x1.6b591a4ee1915p+3})));
  EXPECT_TRUE(SameSeries(*EXPMEMA(kX, 4),
                         S({kNA, kNA, kNA, 0x1.48fc504816f00p+3, 0x1.54c059210385cp+3, 0x1.589c5e6ff7dfap+3,
                            0x1.61120b9b3eb54p+3, 0x1.6189cd9eaed74p+3, 0x1.6dd9d99475314p+3,
                            0x1.70c232ad0aec7p+3})));
  // Bar 3 is (1 × 10.1 + 2 × 10.35 + 3 × 9.87 + 4 × 10.6) / 10 = 10.281.
  EXPECT_TRUE(SameSeries(*WMA(kX, 4), S({kNA, kNA, kNA, 0x1.48fdf3b645a1dp+3, 0x1.556872b020c4ap+3,
                                         0x1.5b1a9fbe76c8bp+3, 0x1.650624dd2f1aap+3, 0x1.655810624dd2ep+3,
                                         0x1.703126e978d50p+3, 0x1.73f7ced916872p+3})));
  const Series dmaIn = S({9.68, 11.89, 9.38, 11.11, 9.26, 9.74, 12.0, 9.63, 10.93, 10.38, 10.36, 10.48});
  // The first coefficient is checked against the bounds but does not affect the result, since bar
  // 0 seeds with its input.
  const Series dmaA = S({0.22, 0.8, 0.13, 0.26, 0.07, 0.29, 0.42, 0.86, 0.39, 0.15, 0.28, 0.94});
  EXPECT_TRUE(SameSeries(
      *DMA(dmaIn, dmaA),
      S({0x1.35c28f5c28f5cp+3, 0x1.6e5604189374cp+3, 0x1.65bbadc0980b3p+3, 0x1.65285f9a9a4aap+3,
         0x1.60e62965e61f2p+3, 0x1.54f20eda103cdp+3, 0x1.6707460dd637cp+3, 0x1.3b48157b2dc2ap+3,
         0x1.48ba68da99f7ep+3, 0x1.493e313098608p+3, 0x1.49e169755172fp+3, 0x1.4f07febff936ap+3})));
  const Series a = S({0.1, 0.3, 0.25, 0.7, 0.05, 0.9, 0.33, 0.5, 0.12, 0.61});
  std::vector<double> b;
  // Both weights stay below 1, as TMA requires. They sum to about 0.9, so the average sits below
  // the input, and at bar 5 the input weight is 0, leaving 0.9 times the previous result.
  for (double x : a.Values) b.push_back(0.9 - x);
  EXPECT_TRUE(SameSeries(
      *TMA(kX, a, S(b)),
      S({0x1.4333333333333p+3, 0x1.27ae147ae147bp+3, 0x1.17374bc6a7efap+3, 0x1.074a8c154c986p+3,
         0x1.3dcdf7a4e7ab7p+3, 0x1.1e062bae03b3ep+3, 0x1.2edf03f8322b5p+3, 0x1.2521af0a6f19cp+3,
         0x1.4ef20507ce40fp+3, 0x1.388580338eea6p+3})));
}

TEST(Recurrences, PerBarStepsMatchWholeSeries) {
  // The one-bar evaluator feeds the same steps bar by bar.
  auto whole = DynamicEMA(kZ, periods(kZ, 6), 100);
  // The recurrence seeds with the first input unchanged, so stepping begins at bar 1.
  double y = kZ.Values[0];
  for (size_t i = 1; i < kZ.Values.size(); ++i) {
    y = emaStep(y, kZ.Values[i], 6);
    // EXPECT_EQ compares doubles exactly, so a step that rounds differently on either path fails
    // here.
    EXPECT_EQ(y, whole->Values[i]);
  }
}

TEST(Recurrences, CoefficientChecks) {
  struct Case {
    const char* want;
    core::errors::Result<Series> got;
  };
  // DMA excludes both 0 and 1, while AMA excludes only 1 and above. In the last overflow case 0.9
  // × 1e308 + 0.9 × 1e308 is 1.8e308, just past the largest double.
  const Case cases[] = {
      {"DMA coefficient at bar 1 is outside its documented bounds", DMA(S({1, 2}), S({0.5, 1}))},
      {"DMA coefficient at bar 0 is outside its documented bounds", DMA(S({1, 2}), S({0, 0.5}))},
      {"AMA coefficient at bar 0 is outside its documented bounds", AMA(S({1}), S({1}))},
      {"AMA produced a non-finite result at bar 1", AMA(S({1e308, -1e308}), S({0.5, -1e10}))},
      {"TMA coefficients at bar 0 must be less than 1", TMA(S({1}), S({1}), S({0.5}))},
      {"TMA coefficients at bar 1 must be less than 1", TMA(S({1, 2}), S({0.5, 0.5}), S({0.5, 1}))},
      {"TMA produced a non-finite result at bar 1", TMA(S({1e308, 1e308}), S({0.9, 0.9}), S({0.9, 0.9}))},
      {"series length mismatch", TMA(S({1}), S({1}), S({}))},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.got) << c.want;
    EXPECT_EQ(c.got.error().text(), c.want);
  }
  // AMA with 0 keeps its first value; -0.5 is allowed; an invalid
  // coefficient skips the bar.
  EXPECT_TRUE(SameSeries(*AMA(S({3, 5, 7}), S({0, 0, 0})), S({3, 3, 3})));
  // A negative coefficient moves away from the input: 4 - 0.5 × (8 - 4) = 2.
  EXPECT_TRUE(SameSeries(*AMA(S({4, 8}), S({-0.5, -0.5})), S({4, 2})));
  // The 100 never enters the state: 4 + 0.5 × (8 - 4) = 6.
  EXPECT_TRUE(SameSeries(*DMA(S({4, 100, 8}), S({0.5, kNA, 0.5})), S({4, kNA, 6})));
}

TEST(Recurrences, NonFiniteNeverStoredAsValue) {
  // SMA tests validity only: a valid infinity feeds the state but gives no
  // value, and MA over an overflowing sum gives none either.
  EXPECT_TRUE(SameSeries(*SMA(S({1, kInf, 2}), 2, 1), S({1, kNA, kNA})));
  EXPECT_TRUE(SameSeries(*DynamicMA(S({1e308, 1e308}), periods(S({0, 0}), 2), 10), S({kNA, kNA})));
  // Seeding does no arithmetic, so bar 0 keeps 1e308; bar 1 goes through emaStep and is expected
  // to give no value, even with period 1.
  EXPECT_TRUE(SameSeries(*DynamicEMA(S({1e308, 1e308}), periods(S({0, 0}), 1), 10), S({1e308, kNA})));
}

}  // namespace
}  // namespace revudir_sdk::functions::common
