/*
 * Table-driven checks of the element-wise operators, comparisons, conditionals and maps, on series
 * a few bars long. Cases pair literal inputs with the series they must give, and kNA in an
 * expected series stands for a bar that must come out invalid. Calls that can fail are tested for
 * success before their value is read, or are expected to fail on an unknown operator, unequal
 * lengths or an unusable condition. No state passes between the tests, so they may run in any
 * order.
 */
#include "revudir-sdk/internal/functions/common/elementwise.h"

#include <gtest/gtest.h>

#include <functional>

#include "revudir-sdk/internal/functions/common/test_series.h"

namespace revudir_sdk::functions::common {
namespace {

using testing::kInf;
using testing::kNA;
using testing::kNaN;
using testing::S;
using testing::SameSeries;

TEST(Binary, Operators) {
  struct Case {
    const char* op;
    Series left, right, want;
  };
  // Equality is exact, with no tolerance: 0.1 + 0.2 is 0.30000000000000004 in doubles, so
  // comparing it with 0.3 gives 0. The remainder takes the sign of the dividend (-7 % 3 is -1, 7 %
  // -3 is 1), and -0.0 counts as a zero divisor.
  const Case cases[] = {
      {"+", S({1, kNA, 2, kInf}), S({2, 3, kNA, 1}), S({3, kNA, kNA, kNA})},
      {"-", S({1, 5}), S({2, 5}), S({-1, 0})},
      {"*", S({1e200, 3}), S({1e200, -2}), S({kNA, -6})},  // overflow: invalid, not Inf
      {"/", S({1, 6, 0}), S({0, -3, -0.0}), S({kNA, -2, kNA})},
      {"%", S({-7, 7, 5, 5.5}), S({3, -3, 0, 2})  , S({-1, 1, kNA, 1.5})},
      {"=", S({0.1 + 0.2, 1}), S({0.3, 1}), S({0, 1})},
      {"==", S({0.1 + 0.2, 1}), S({0.3, 1}), S({0, 1})},
      {"!=", S({1, 2}), S({1, 3}), S({0, 1})},
      {"<>", S({1, 2}), S({1, 3}), S({0, 1})},
      {">", S({1, 2, 3}), S({2, 2, 2}), S({0, 0, 1})},
      {"<", S({1, 2, 3}), S({2, 2, 2}), S({1, 0, 0})},
      {">=", S({1, 2, 3}), S({2, 2, 2}), S({0, 1, 1})},
      {"<=", S({1, 2, 3}), S({2, 2, 2}), S({1, 1, 0})},
      // Both sides needed even where one alone decides.
      {"AND", S({0, 2, 0, 1}), S({kNA, 3, 1, 0}), S({kNA, 1, 0, 0})},
      {"OR", S({1, 0, 0}), S({kNA, 0, -1}), S({kNA, 0, 1})},
      {"+", S({}), S({}), S({})},
  };
  for (const Case& c : cases) {
    auto got = Binary(c.op, c.left, c.right);
    // The assertion ends the test at the first operator that fails, because reading *got from a
    // failed result would be invalid.
    ASSERT_TRUE(got) << c.op;
    EXPECT_TRUE(SameSeries(*got, c.want)) << c.op;
  }
}

TEST(Binary, Errors) {
  auto bad = Binary("^", S({1}), S({1}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "unsupported binary operator ^");
  auto mismatch = Binary("+", S({1, 2}), S({1}));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().text(), "series length mismatch");
  // The mismatch must also match its sentinel, so callers can recognise it without comparing text.
  EXPECT_TRUE(core::errors::Is(mismatch.error(), ErrSeriesLengthMismatch));
  auto unary = Unary("~", S({1}));
  ASSERT_FALSE(unary);
  EXPECT_EQ(unary.error().text(), "unsupported unary operator ~");
}

TEST(Unary, Operators) {
  // Any nonzero number is true, so NOT of -3 is 0; a NaN input gives an invalid bar, not a truth
  // value.
  EXPECT_TRUE(SameSeries(*Unary("NOT", S({0, -3, kNA, kNaN})), S({1, 0, kNA, kNA})));
  EXPECT_TRUE(SameSeries(*Unary("-", S({2, 0, kInf})), S({-2, -0.0, kNA})));
  EXPECT_TRUE(SameSeries(*Unary("+", S({2, kNA})), S({2, kNA})));
}

TEST(Comparisons, BetweenRangeUpdown) {
  EXPECT_TRUE(SameSeries(*BETWEEN(S({5, 5, 11}), S({10, 5, 10}), S({1, 10, 1})), S({1, 1, 0})));
  // Bar 0 has the reversed bounds 10 and 1 that BETWEEN accepts above, yet here it gives 0. Bar 1
  // gives 0 because 5 equals its lower bound.
  EXPECT_TRUE(SameSeries(*RANGE(S({5, 5, 7}), S({10, 5, 5}), S({1, 10, 10})), S({0, 0, 1})));
  EXPECT_FALSE(BETWEEN(S({1}), S({1, 2}), S({1})));
  // The last bar is valid itself but has no usable predecessor, so it has no direction.
  EXPECT_TRUE(SameSeries(UPDOWN(S({3, 3, 4, 2, kNA, 5})), S({kNA, 0, 1, -1, kNA, kNA})));
  EXPECT_TRUE(SameSeries(UPDOWN(S({})), S({})));
}

TEST(Conditionals, IfIfnAndIfc) {
  const Series cond = S({1, 0, kNA, 2, 0});
  const Series t = S({10, 11, 12, kNA, 14});
  const Series f = S({20, kNA, 22, 23, 24});
  EXPECT_TRUE(SameSeries(*IF(cond, t, f), S({10, kNA, kNA, kNA, 24})));
  // At bar 1 the condition is 0, so IFN takes 11 from t although f is invalid there; IF picks f
  // and loses the bar. An invalid condition (bar 2) spoils both.
  EXPECT_TRUE(SameSeries(*IFN(cond, t, f), S({20, 11, kNA, 23, 14})));
  EXPECT_FALSE(IF(cond, S({1}), f));

  struct Case {
    Series cond;
    bool ok, want;
    const char* error;
  };
  // Only the last bar decides: 1, 1, 0 is false despite its earlier bars, and -2 is true.
  const Case cases[] = {
      {S({1, 1, 0}), true, false, ""},
      {S({0, 0, -2}), true, true, ""},
      {S({}), false, false, "IFC condition must not be empty"},
      {S({1, kNA}), false, false, "IFC condition final value must be valid"},
      {S({1, kNaN}), false, false, "IFC condition final value must be valid"},
  };
  for (const Case& c : cases) {
    auto got = IFCCondition(c.cond);
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) EXPECT_EQ(*got, c.want);
    else EXPECT_EQ(got.error().text(), c.error);
  }
}

TEST(Maps, OneArgument) {
  struct Case {
    const char* name;
    std::function<Series(const Series&)> fn;
    Series in, want;
  };
  // ROUND of 0.49999999999999994 must be 0; adding 0.5 and taking the floor would give 1, since
  // that sum rounds up to 1.0. FLOOR and INTPART part ways below zero: -1.5 goes down to -2, while
  // -1.75 is cut to -1.
  const Case cases[] = {
      {"SIGN", SIGN, S({3, -0.5, 0, kNA}), S({1, -1, 0, kNA})},
      {"FLOOR", FLOOR, S({1.5, -1.5}), S({1, -2})},
      {"CEILING", CEILING, S({1.5, -1.5}), S({2, -1})},
      {"INTPART", INTPART, S({-1.75, 1.75}), S({-1, 1})},
      {"FRACPART", FRACPART, S({-1.25, 2.5}), S({-0.25, 0.5})},
      {"ROUND", ROUND, S({2.5, -2.5, 0.49999999999999994, 1.4}), S({3, -3, 0, 1})},
      {"LN", LN, S({0, -1, 1}), S({kNA, kNA, 0})},
      {"LOG", LOG, S({100, 0}), S({2, kNA})},
      {"EXP", EXP, S({1000, 0}), S({kNA, 1})},
      {"SQRT", SQRT, S({-4, 9, kInf}), S({kNA, 3, kNA})},
      {"ASIN", ASIN, S({2, 0}), S({kNA, 0})},
      {"ACOS", ACOS, S({1, -1.5}), S({0, kNA})},
      {"ATAN", ATAN, S({0}), S({0})},
      {"SIN", SIN, S({0, kNA}), S({0, kNA})},
      {"COS", COS, S({0}), S({1})},
      {"TAN", TAN, S({0}), S({0})},
      {"REVERSE", REVERSE, S({1, kInf, 0}), S({-1, kNA, -0.0})},
      // Validity only is tested, but an infinite value is never stored.
      {"ABS", ABS, S({-2, kInf, kNA, -0.0}), S({2, kNA, kNA, 0})},
      {"empty", SQRT, S({}), S({})},
  };
  for (const Case& c : cases) EXPECT_TRUE(SameSeries(c.fn(c.in), c.want)) << c.name;
}

TEST(Maps, PowModRound2) {
  // 1.0 / 3 is not an integer exponent, so a negative base has no real result, and 10 to the 400th
  // overflows; both bars are invalid.
  EXPECT_TRUE(SameSeries(*POW(S({2, -8, 10}), S({10, 1.0 / 3, 400})), S({1024, kNA, kNA})));
  EXPECT_TRUE(SameSeries(*MOD(S({-7, 7, 5}), S({3, -3, 0})), S({-1, 1, kNA})));
  EXPECT_FALSE(MOD(S({1}), S({})));

  struct Case {
    double x, digits, want;
  };
  // With -2 digits the scale is 0.01: 1234.5 becomes 12.345, rounds to 12, and dividing by 0.01
  // gives 1200.
  const Case cases[] = {
      {1.005, 2, 1},  // 100.49999999999999 in floating point
      {1234.5, -2, 1200},
      {2.5, 0, 3},
      {-2.675, 2, -2.68},  // the product rounds to -267.5: half away from zero
      {1.23456, 3, 1.235},
      {1.5, 2.5, kNA},  // fractional digits
      {1.5, 400, kNA},  // infinite scale
      {1.5, -400, kNA},  // zero scale
      {1e300, 10, kNA},  // product overflows
  };
  for (const Case& c : cases) {
    auto got = ROUND2(S({c.x}), S({c.digits}));
    ASSERT_TRUE(got);
    EXPECT_TRUE(SameSeries(*got, S({c.want}))) << c.x << " " << c.digits;
  }
}

TEST(Maps, Pow10UsesTwoTables) {
  // 10^d is a product (quotient) of two exact table entries.
  EXPECT_EQ(pow10(0), 1.0);
  EXPECT_EQ(pow10(5), 1e5);
  // The exponent splits into a multiple of 32 and a remainder: 40 is 32 + 8, 308 is 288 + 20.
  // Equality is exact because a last-bit change in the scale could move a ROUND2 result.
  EXPECT_EQ(pow10(40), 1e32 * 1e8);
  EXPECT_EQ(pow10(308), 1e288 * 1e20);
  EXPECT_EQ(pow10(-40), 1e-32 / 1e8);
  EXPECT_EQ(pow10(-323), 1e-320 / 1e3);
  // 308 and -323 are the last exponents with a finite, nonzero double; beyond them the scale
  // becomes infinity or zero, which ROUND2 turns into an invalid bar.
  EXPECT_EQ(pow10(309), kInf);
  EXPECT_EQ(pow10(-324), 0.0);
}

}  // namespace
}  // namespace revudir_sdk::functions::common
