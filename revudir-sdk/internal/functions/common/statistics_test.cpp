/*
 * Tests the per-bar window statistics in three ways: small windows that can be worked out by hand,
 * exact error texts, and reference values written as hexadecimal floats. The last test covers the
 * clamp that steps.h applies to slightly negative sums of squares. Expected series use kNA where a
 * bar must have no value, so the gaps are compared along with the numbers.
 */
#include "revudir-sdk/internal/functions/common/statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "revudir-sdk/internal/functions/common/series.h"
#include "revudir-sdk/internal/functions/common/steps.h"
#include "revudir-sdk/internal/functions/common/test_series.h"

namespace revudir_sdk::functions::common {
namespace {

using market_sdk::value::Constant;
using testing::kInf;
using testing::kNA;
using testing::NearSeries;
using testing::S;
using testing::SameSeries;

// Takes its length from `like`, so the length check passes and only the period matters.
Series P(const Series& like, double p) { return Constant(like.Values.size(), p); }

TEST(Statistics, SpecCases) {
  const Series x = S({1, 2, 3});
  struct Case {
    const char* name;
    std::function<Series()> got;
    Series want;
  };
  // Leading kNA entries are bars whose window would start before bar 0. The line through 1, 2, 4
  // has numerator 3 and denominator 2, so slope 1.5, and with mean 7/3 it ends at 7/3 + 1.5. In
  // "window gap" the missing bar 1 voids the windows ending at bars 1 and 2; an infinite input
  // does the same. "RELATE constant" has no value because the right side has no spread.
  const Case cases[] = {
      {"VAR", [&] { return *VAR(x, P(x, 2), 10); }, S({kNA, 0.5, 0.5})},
      {"VARP", [&] { return *VARP(x, P(x, 2), 10); }, S({kNA, 0.25, 0.25})},
      {"STD", [&] { return *STD(x, P(x, 2), 10); }, S({kNA, std::sqrt(0.5), std::sqrt(0.5)})},
      {"STDP", [&] { return *STDP(x, P(x, 2), 10); }, S({kNA, 0.5, 0.5})},
      {"VAR 1", [&] { return *VAR(x, P(x, 1), 10); }, S({kNA, kNA, kNA})},
      {"VARP 1", [&] { return *VARP(S({1, kNA, 3}), P(x, 1), 10); }, S({0, kNA, 0})},
      {"DEVSQ", [&] { return *DEVSQ(x, P(x, 3), 10); }, S({kNA, kNA, 2})},
      {"AVEDEV", [&] { return *AVEDEV(x, P(x, 3), 10); }, S({kNA, kNA, 2.0 / 3})},
      {"SLOPE", [] { return *SLOPE(S({1, 2, 4}), P(S({0, 0, 0}), 3), 10); }, S({kNA, kNA, 1.5})},
      {"FORCAST", [] { return *FORCAST(S({1, 2, 4}), P(S({0, 0, 0}), 3), 10); }, S({kNA, kNA, 7.0 / 3 + 1.5})},
      {"COVAR", [] { return *COVAR(S({1, 2}), S({2, 4}), S({2, 2}), 10); }, S({kNA, 0.5})},
      {"RELATE", [] { return *RELATE(S({1, 2}), S({2, 4}), S({2, 2}), 10); }, S({kNA, 1})},
      {"RELATE constant", [] { return *RELATE(S({1, 2, 3}), S({5, 5, 5}), S({2, 2, 2}), 10); },
       S({kNA, kNA, kNA})},
      {"window gap", [] { return *VARP(S({1, kNA, 3, 4, 5}), S({2, 2, 2, 2, 2}), 10); },
       S({kNA, kNA, kNA, 0.25, 0.25})},
      {"infinite input", [] { return *STD(S({1, kInf, 3, 4}), S({2, 2, 2, 2}), 10); },
       S({kNA, kNA, kNA, std::sqrt(0.5)})},
      {"period per bar", [] { return *VARP(S({1, 2, 3}), S({1, kNA, 3}), 10); }, S({0, kNA, 2.0 / 3})},
  };
  for (const Case& c : cases) EXPECT_TRUE(NearSeries(c.got(), c.want)) << c.name;
}

TEST(Statistics, Errors) {
  struct Case {
    const char* want;
    core::errors::Result<Series> got;
  };
  // The second case shows that a missing period is skipped, so bar 1 is the one named. An infinite
  // period fails the whole-number check before the limit is tested, and length errors carry no
  // routine name.
  const Case cases[] = {
      {"SLOPE: period at bar 0 must be at least 2", SLOPE(S({1, 2}), S({1, 1}), 10)},
      {"FORCAST: period at bar 1 must be at least 2", FORCAST(S({1, 2}), S({kNA, 1}), 10)},
      {"STD: period at bar 1 must be a finite integer", STD(S({1, 2}), S({2, 2.5}), 10)},
      {"VAR: period at bar 0 exceeds limit 10", VAR(S({1}), S({11}), 10)},
      {"AVEDEV: period at bar 0 must be at least 1", AVEDEV(S({1}), S({0}), 10)},
      {"series length mismatch", DEVSQ(S({1}), S({1, 1}), 10)},
      {"series length mismatch", COVAR(S({1}), S({1, 2}), S({1}), 10)},
      {"RELATE: period at bar 0 must be a finite integer", RELATE(S({1}), S({1}), S({kInf}), 10)},
  };
  for (const Case& c : cases) {
    // Ends the test on an unexpected success, before error() is read from a result that has none.
    ASSERT_FALSE(c.got) << c.want;
    EXPECT_EQ(c.got.error().text(), c.want);
  }
  // 2.5 on an invalid period bar only leaves that bar without a value.
  EXPECT_TRUE(STD(S({1, 2}), S({kNA, 2}), 10));
}

TEST(Statistics, Golden) {
  // Reference values from an exact rational model of the fused steps.
  const Series z = S({11.53, 11.27, 10.26, 9.78, 10.53, 10.21, 11.35, 9.91, 10.43, 10.75, 11.72, 10.51});
  // Hexadecimal literals spell out a double exactly, so no decimal rounding enters the expected
  // side. Changing the order of the kernel's operations, or splitting a fused step in two, can
  // alter the last digits here.
  EXPECT_TRUE(SameSeries(*DEVSQ(z, P(z, 4), 100),
                         S({kNA, kNA, kNA, 0x1.06d5cfaacd9e5p+1, 0x1.29d495182a99fp+0, 0x1.27d566cf41f23p-2,
                            0x1.52594af4f0d79p+0, 0x1.27d566cf41f19p+0, 0x1.2837b4a2339b9p+0,
                            0x1.16f0068db8ba3p+0, 0x1.bd6872b020c4dp+0, 0x1.0f126e978d503p+0})));
  // Each entry is the root of the DEVSQ entry above divided by 3: at bar 3, about 2.053 ÷ 3 =
  // 0.684, whose root is 0.827.
  EXPECT_TRUE(SameSeries(*STD(z, P(z, 4), 100),
                         S({kNA, kNA, kNA, 0x1.a79724ada5e38p-1, 0x1.3ed73d612ac02p-1, 0x1.3dc5289bec26fp-2,
                            0x1.53d6796d41052p-1, 0x1.3dc5289bec269p-1, 0x1.3df9f02e80015p-1,
                            0x1.348ff3b91df94p-1, 0x1.85e9e02a7415cp-1, 0x1.302e438c83f87p-1})));
  const Series x = S({10.1, 10.35, 9.87, 10.6, 11.2, 10.95, 11.43, 11.07, 12.01, 11.66});
  const Series y = S({5.2, 5.1, 5.33, 5.4, 5.38, 5.61, 5.5, 5.72, 5.9, 5.85});
  EXPECT_TRUE(SameSeries(*VARP(x, P(x, 5), 100),
                         S({kNA, kNA, kNA, kNA, 0x1.ae4b018611fddp-3, 0x1.b96f21f6cacd0p-3, 0x1.2fe1da7b0b393p-2,
                            0x1.3721d53cddd73p-4, 0x1.1f3e89a88ace7p-3, 0x1.32d6ece13f4a6p-3})));
  EXPECT_TRUE(SameSeries(*AVEDEV(x, P(x, 3), 100),
                         S({kNA, kNA, 0x1.4c3b2a1907f6bp-3, 0x1.13579be02468bp-2, 0x1.d4c3b2a1907f5p-2,
                            0x1.b05b05b05b055p-3, 0x1.4c3b2a1907f6bp-3, 0x1.7e4b17e4b17ebp-3,
                            0x1.59e26af37c04bp-2, 0x1.5c28f5c28f5c0p-2})));
  EXPECT_TRUE(SameSeries(*SLOPE(x, P(x, 5), 100),
                         S({kNA, kNA, kNA, kNA, 0x1.f5c28f5c28f5ap-3, 0x1.03126e978d4fdp-2, 0x1.6353f7ced916ap-2,
                            0x1.df3b645a1cacdp-4, 0x1.645a1cac0831ap-3, 0x1.99999999999a0p-3})));
  // At bar 4 the mean is 10.424 and the slope above is 0.245, so the fitted end value is 10.424 +
  // 0.245 × 2 = 10.914.
  EXPECT_TRUE(SameSeries(*FORCAST(x, P(x, 5), 100),
                         S({kNA, kNA, kNA, kNA, 0x1.5d3f7ced91687p+3, 0x1.6333333333333p+3, 0x1.7020c49ba5e35p+3,
                            0x1.6916872b020c5p+3, 0x1.75c28f5c28f5cp+3, 0x1.7a5e353f7ced9p+3})));
  EXPECT_TRUE(SameSeries(*COVAR(x, y, P(x, 4), 100),
                         S({kNA, kNA, kNA, 0x1.f212d77318f7cp-9, 0x1.3b98c7e2823ffp-6, 0x1.b22d0e560418bp-6,
                            0x1.fa43fe5c91c3fp-9, -0x1.8b0f27bb2fed1p-7, 0x1.2dfa43fe5c942p-5,
                            0x1.fc9eecbfb15ddp-6})));
  // The sign follows COVAR, negative only at bar 7, because both use the same co-moment and the
  // denominator here is positive.
  EXPECT_TRUE(SameSeries(*RELATE(x, y, P(x, 4), 100),
                         S({kNA, kNA, kNA, 0x1.ec712c92770a5p-4, 0x1.57d80ed7d148dp-2, 0x1.fa5ba5f5e1803p-2,
                            0x1.18ce645e6c4d7p-3, -0x1.127e35aed168cp-1, 0x1.36027224e7b4dp-1,
                            0x1.2c5e5705826cap-1})));
}

TEST(Statistics, ResidueClamp) {
  // The interval is open: -1e-13 becomes 0, but -1e-12 itself passes through. A sum left negative
  // would make the root in STD a NaN, and so a bar without a value.
  EXPECT_EQ(clampResidue(-1e-13), 0.0);
  EXPECT_EQ(clampResidue(-1e-12), -1e-12);
  EXPECT_EQ(clampResidue(2.0), 2.0);
}

}  // namespace
}  // namespace revudir_sdk::functions::common
