/*
 * Checks limit prices, the parabolic SAR and the two filters against worked values and exact error
 * texts. Results are tested for success before they are read in the tables, and SameSeries then
 * compares bits and validity together. The SAR cases cover start-up, a turn, a restart after a gap
 * and each argument check; the filter cases cover the modes and clashing signals.
 */
#include "revudir-sdk/internal/functions/common/trading.h"

#include <gtest/gtest.h>

#include "revudir-sdk/internal/functions/common/test_series.h"

namespace revudir_sdk::functions::common {
namespace {

using market_sdk::value::Constant;
using testing::kInf;
using testing::kNA;
using testing::kNaN;
using testing::S;
using testing::SameSeries;

TEST(LimitPrice, Table) {
  struct Case {
    bool up;
    double base, ratio, tick, want;
  };
  // A tick of 0 stands for 0.01, so 7.77 at ratio 0.1 is 854.7 ticks, rounded to 855, or 8.55. A
  // ratio of 0 returns the base itself.
  const Case cases[] = {
      {true, 10, 0.1, 0, 11},     {false, 10, 0.1, 0, 9},      {false, 12.34, 0.1, 0, 11.11},
      {true, 7.77, 0.1, 0, 8.55}, {true, 10, 0.05, 0.05, 10.5}, {true, 5, 0, 0.01, 5},
  };
  for (const Case& c : cases) {
    auto got = c.up ? ZTPRICE(S({c.base}), S({c.ratio}), c.tick) : DTPRICE(S({c.base}), S({c.ratio}), c.tick);
    ASSERT_TRUE(got);
    ASSERT_TRUE(got->Valid[0]);
    // The result is a tick count times the tick, which need not have the same last bits as the
    // decimal literal, hence the tolerant comparison.
    EXPECT_DOUBLE_EQ(got->Values[0], c.want) << c.base << " " << c.ratio;
  }
  // DTPRICE(12.34, 0.1): 1110.6 ticks round up to 1111; exactly 1111 × 0.01.
  EXPECT_EQ(DTPRICE(S({12.34}), S({0.1}), 0)->Values[0], 1111 * 0.01);
}

TEST(LimitPrice, Errors) {
  struct Case {
    const char* want;
    core::errors::Result<Series> got;
  };
  // The calls run while the table is built, so each row already holds its outcome. In the base
  // price row bar 0 is good, yet bar 1 fails the whole call.
  const Case cases[] = {
      {"series length mismatch", ZTPRICE(S({1}), S({}), 0)},
      {"price tick must be positive and finite", ZTPRICE(S({1}), S({0.1}), -0.01)},
      {"price tick must be positive and finite", ZTPRICE(S({1}), S({0.1}), kNaN)},
      {"base price at bar 1 must be positive", ZTPRICE(S({1, 0}), S({0.1, 0.1}), 0)},
      {"limit ratio at bar 0 must be between 0 and 1", DTPRICE(S({1}), S({1.2}), 0)},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.got) << c.want;
    EXPECT_EQ(c.got.error().text(), c.want);
  }
  EXPECT_TRUE(SameSeries(*ZTPRICE(S({10, 10}), S({kNA, 0.1}), 0), S({kNA, 11})));
  // A bad ratio on a bar that does not count is no error.
  EXPECT_TRUE(SameSeries(*ZTPRICE(S({kNA, 10}), S({1.2, 0.1}), 0), S({kNA, 11})));
}

TEST(SAR, SpecExample) {
  // Start-up over bars 0 and 1 gives stop 9 and extreme 11. At bar 2 the candidate 9.04 is held
  // down to the low of bar 0, 9, and the high of 12 raises the acceleration to 0.04. Bar 4's low
  // of 8.5 breaks the limit of about 9.235, so the stop jumps to 12.
  const Series high = S({10, 11, 12, 11.5, 10}), low = S({9, 10, 11, 10, 8.5});
  auto got = ParabolicSAR(high, low, 2, 2, 20);
  ASSERT_TRUE(got);
  // The expected value must use the same fused step as the code, since the comparison is bit for
  // bit.
  EXPECT_TRUE(SameSeries(got->SAR, S({kNA, 9, 9, std::fma(0.04, 3.0, 9.0), 12})));
  EXPECT_TRUE(SameSeries(got->Turn, S({kNA, 0, 0, 0, -1})));
}

TEST(SAR, TenBarsWithReversalGolden) {
  // Reference values from an independent model of the indicator with an
  // exact fused step: rising from bar 2, turning down at bar 7.
  const Series high = S({10.2, 10.6, 11.1, 11.5, 11.9, 12.3, 11.8, 11.0, 10.7, 11.4});
  const Series low = S({9.8, 10.1, 10.5, 10.9, 11.3, 11.6, 10.9, 10.2, 10.1, 10.6});
  auto got = ParabolicSAR(high, low, 3, 2, 20);
  ASSERT_TRUE(got);
  // Hexadecimal literals fix every bit. The series starts at 9.8, the lowest low of bars 0 to 2,
  // then takes a step of 0.02 × (11.1 - 9.8) to 9.826. At bar 7 the low of 10.2 falls below a
  // limit of about 10.364, so the output is the old extreme, 12.3.
  EXPECT_TRUE(SameSeries(got->SAR, S({kNA, kNA, 0x1.399999999999ap+3, 0x1.3a6e978d4fdf4p+3, 0x1.3c9320d9945b7p+3,
                                      0x1.406da0ed4af1ap+3, 0x1.46482fb365b76p+3, 0x1.899999999999ap+3,
                                      0x1.884189374bc6bp+3, 0x1.857e670e2c12bp+3})));
  EXPECT_TRUE(SameSeries(got->Turn, S({kNA, kNA, 0, 0, 0, 0, 0, -1, 0, 0})));
}

TEST(SAR, GapRestartsAndErrors) {
  // An invalid high restarts the start-up: the next period - 1 counting
  // bars stay invalid.
  const Series high = S({10, 11, kNA, 12, 13, 14}), low = S({9, 10, 10, 11, 12, 13});
  auto got = ParabolicSAR(high, low, 2, 2, 20);
  ASSERT_TRUE(got);
  // Bar 3 opens a new run and, with a period of 2, only bar 4 completes its start-up.
  EXPECT_TRUE(SameSeries(got->Turn, S({kNA, 0, kNA, kNA, 0, 0})));
  EXPECT_EQ(got->SAR.Values[4], 11);  // lowest low of bars 3 and 4

  struct Case {
    const char* want;
    core::errors::Result<SARSeries> got;
  };
  // All rows but the last fail on the arguments, before a bar is read; the last passes bar 0 and
  // fails inside the loop.
  const Case cases[] = {
      {"SAR high/low length mismatch", ParabolicSAR(S({1}), S({}), 1, 2, 20)},
      {"SAR period must be positive", ParabolicSAR(S({1}), S({1}), 0, 2, 20)},
      {"SAR step must be in (0,100]", ParabolicSAR(S({1}), S({1}), 1, 0, 20)},
      {"SAR step must be in (0,100]", ParabolicSAR(S({1}), S({1}), 1, kNaN, 20)},
      {"SAR maximum must be in (0,100]", ParabolicSAR(S({1}), S({1}), 1, 2, 101)},
      {"SAR step must not exceed maximum", ParabolicSAR(S({1}), S({1}), 1, 25, 20)},
      {"SAR high is below low at bar 1", ParabolicSAR(S({2, 1}), S({1, 2}), 1, 2, 20)},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.got) << c.want;
    EXPECT_EQ(c.got.error().text(), c.want);
  }
  EXPECT_EQ(NEWSAR(S({1}), S({1}), 1, 25).error().text(), "SAR step must not exceed maximum");
  // The invalid high is stored as 0, below the low of 5, yet the bar is skipped before the two are
  // compared.
  EXPECT_TRUE(ParabolicSAR(S({2, kNA}), S({1, 5}), 1, 2, 20));  // high below low only on counting bars
}

TEST(Filters, TFILTER) {
  const Series buy = S({1, 1, 0, 0, 1}), sell = S({0, 0, 1, 1, 0});
  // The second buy and the second sell are repeats and give 0; the last buy is accepted because a
  // sell came between.
  EXPECT_TRUE(SameSeries(*TFILTER(buy, sell, 0), S({1, 0, 2, 0, 1})));
  EXPECT_TRUE(SameSeries(*TFILTER(buy, sell, 1), S({1, 0, 0, 0, 1})));
  EXPECT_TRUE(SameSeries(*TFILTER(buy, sell, 2), S({0, 0, 1, 0, 0})));
  // A valid NaN is a signal; an invalid bar is none.
  EXPECT_TRUE(SameSeries(*TFILTER(S({kNaN, kNA}), S({0, 1}), 0), S({1, 2})));
  EXPECT_EQ(TFILTER(S({1}), S({}), 0).error().text(), "TFILTER input lengths differ");
  EXPECT_EQ(TFILTER(S({1}), S({0}), 3).error().text(), "TFILTER mode must be 0, 1, or 2");
  EXPECT_EQ(TFILTER(S({0, 1}), S({0, 1}), 0).error().text(), "TFILTER signals must be mutually exclusive at bar 1");
}

TEST(Filters, TTFILTER) {
  // The second buyOpen comes while already long and gives 0. The other signals walk through long,
  // flat, short and flat again, so each of the four commands appears once.
  const Series bo = S({1, 1, 0, 0, 0, 0}), sc = S({0, 0, 1, 0, 0, 0}), so = S({0, 0, 0, 1, 0, 0}),
               bc = S({0, 0, 0, 0, 1, 0});
  EXPECT_TRUE(SameSeries(*TTFILTER(bo, sc, so, bc, 0), S({1, 0, 2, 3, 4, 0})));
  EXPECT_TRUE(SameSeries(*TTFILTER(bo, sc, so, bc, 3), S({0, 0, 0, 1, 0, 0})));
  EXPECT_TRUE(SameSeries(*TTFILTER(S({0}), S({0}), S({0}), S({1}), 0), S({0})));  // close short while flat
  EXPECT_EQ(TTFILTER(S({1}), S({0}), S({0}), S({}), 0).error().text(), "TTFILTER input lengths differ");
  EXPECT_EQ(TTFILTER(S({1}), S({0}), S({0}), S({0}), 5).error().text(), "TTFILTER mode must be between 0 and 4");
  // Both closes would be ignored while flat, but the clash is tested before the position is looked
  // at.
  EXPECT_EQ(TTFILTER(S({0, 0}), S({0, 1}), S({0, 0}), S({0, 1}), 0).error().text(),
            "TTFILTER signals must be mutually exclusive at bar 1");
}

}  // namespace
}  // namespace revudir_sdk::functions::common
