/*
 * Checks the pairwise and rolling maximum and minimum functions in two ways: tables with results
 * worked out by hand, and random series compared with slow rescans that visit each window bar by
 * bar. The rescans share no state with the functions under test, so both sides must agree on
 * values and on which bars have none. Generators start from fixed seeds, so a failing round number
 * can be run again with the same input.
 */
#include "revudir-sdk/internal/functions/common/extrema.h"

#include <gtest/gtest.h>

#include <random>

#include "revudir-sdk/internal/functions/common/test_series.h"

namespace revudir_sdk::functions::common {
namespace {

using testing::kInf;
using testing::kNA;
using testing::kNaN;
using testing::S;
using testing::SameSeries;

TEST(MaxMin, SignedZerosInfinitiesAndNaN) {
  struct Case {
    double a, b, max, min;
  };
  // Each row holds for both orders of thought: the zero rows list both operand orders, as MAX must
  // pick 0.0 and MIN -0.0 wherever they stand. An infinite winner leaves the bar without a value,
  // while an infinite loser does no harm.
  const Case cases[] = {
      {1, 2, 2, 1},
      {-0.0, 0.0, 0.0, -0.0},
      {0.0, -0.0, 0.0, -0.0},
      {-0.0, -0.0, -0.0, -0.0},
      {kInf, 3, kNA, 3},        // +Inf wins MAX but is never stored
      {-kInf, 3, 3, kNA},
      {kNaN, 3, kNA, kNA},
      {kNA, 3, kNA, kNA},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(SameSeries(*MAX(S({c.a}), S({c.b})), S({c.max}))) << c.a << " " << c.b;
    EXPECT_TRUE(SameSeries(*MIN(S({c.a}), S({c.b})), S({c.min}))) << c.a << " " << c.b;
  }
  // The sign has to be read with signbit, because -0.0 == 0.0 is true and a plain comparison would
  // accept either zero.
  EXPECT_TRUE(std::signbit(maxValue(-0.0, -0.0)));
  EXPECT_FALSE(std::signbit(maxValue(-0.0, 0.0)));
  EXPECT_TRUE(std::signbit(minValue(0.0, -0.0)));
  // The scalar helper hands back an infinite result as it is. It is the series form that leaves
  // such a bar empty, as in the {kInf, 3} row.
  EXPECT_EQ(maxValue(kNaN, kInf), kInf);
  EXPECT_FALSE(MAX(S({1}), S({1, 2})));
}

TEST(MaxMin, SixSeries) {
  // Bar 1 has no value in b alone, which is enough to blank both results. On bar 2 the infinities
  // lose in MAX6, giving 3, but win in MIN6, which therefore has no value there.
  const Series a = S({1, 5, -kInf}), b = S({2, kNA, -kInf}), c = S({3, 1, 3}), d = S({0, 1, 1}),
               e = S({-1, 1, 2}), f = S({9, 1, 0});
  EXPECT_TRUE(SameSeries(*MAX6(a, b, c, d, e, f), S({9, kNA, 3})));
  EXPECT_TRUE(SameSeries(*MIN6(a, b, c, d, e, f), S({-1, kNA, kNA})));
  EXPECT_FALSE(MAX6(a, b, c, d, e, S({1})));
}

TEST(HHV, Table) {
  struct Case {
    const char* name;
    bool high;
    Series in;
    int64_t period;
    Series want;
  };
  // Early bars use the shorter window they have. With period 3 a gap at bar 2 blanks bars 2 to 4,
  // and bar 5 is the first whose window, bars 3 to 5, is whole again. Period 0 means all bars so
  // far: there a gap blanks only its own bar and the extreme is carried past it.
  const Case cases[] = {
      {"partial windows", true, S({1, 3, 2, 5, 4}), 3, S({1, 3, 3, 5, 5})},
      {"invalid in window", true, S({1, 3, kNA, 5, 4, 2}), 3, S({1, 3, kNA, kNA, kNA, 5})},
      {"cumulative", true, S({1, kNA, 3, 2}), 0, S({1, kNA, 3, 3})},
      {"cumulative skips NaN", true, S({1, kNaN, 3}), 0, S({1, kNA, 3})},
      {"equal run", true, S({5, 5, 5}), 2, S({5, 5, 5})},
      {"LLV", false, S({4, 2, 3, 5, 6}), 2, S({4, 2, 2, 3, 5})},
      {"LLV cumulative", false, S({4, 2, kNA, 5}), 0, S({4, 2, kNA, 2})},
      {"infinite head", true, S({kInf, 1, 2, 3}), 2, S({kNA, kNA, 2, 3})},
      {"empty", true, S({}), 3, S({})},
  };
  for (const Case& c : cases) {
    auto got = c.high ? HHV(c.in, c.period) : LLV(c.in, c.period);
    ASSERT_TRUE(got) << c.name;
    EXPECT_TRUE(SameSeries(*got, c.want)) << c.name;
  }
  EXPECT_EQ(HHV(S({1}), -1).error().text(), "HHV period must be non-negative");
  EXPECT_EQ(LLV(S({1}), -1).error().text(), "LLV period must be non-negative");
}

// Naive rescan of each partial window.
Series naiveRolling(const Series& in, int64_t period, bool high) {
  const int64_t n = static_cast<int64_t>(in.Values.size());
  Series out = market_sdk::value::NewSeries(n);
  for (int64_t i = 0; i < n; ++i) {
    bool ok = true;
    double best = 0;
    bool seeded = false;
    // Clamping the start to bar 0 gives the first bars a partial window instead of no result.
    for (int64_t j = std::max<int64_t>(0, i - period + 1); j <= i; ++j) {
      if (!in.Valid[j]) ok = false;
      else if (!seeded || (high ? in.Values[j] > best : in.Values[j] < best)) best = in.Values[j], seeded = true;
    }
    if (ok && seeded) out.Values[i] = best, out.Valid[i] = 1;
  }
  return out;
}

// Draws distinct + 1 possible numbers, 0 to distinct in quarters, since the integer range includes
// both ends. Quarters are exact in binary, so a small distinct gives many true ties.
Series randomSeries(std::mt19937_64& rng, size_t n, double invalidShare, int distinct) {
  std::uniform_real_distribution<double> u(0, 1);
  std::uniform_int_distribution<int> v(0, distinct);
  std::vector<double> xs;
  for (size_t i = 0; i < n; ++i) xs.push_back(u(rng) < invalidShare ? kNA : static_cast<double>(v(rng)) / 4);
  return S(xs);
}

TEST(HHV, RandomAgainstRescan) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 200; ++round) {
    const size_t n = 1 + rng() % 300;
    const int64_t period = 1 + static_cast<int64_t>(rng() % 40);
    // Every third round has no gaps, so long unbroken windows get tested too. The number of
    // distinct values changes with the round, from 2 up to 21.
    const Series in = randomSeries(rng, n, round % 3 == 0 ? 0.0 : 0.05, 1 + round % 20);
    EXPECT_TRUE(SameSeries(*HHV(in, period), naiveRolling(in, period, true))) << round;
    EXPECT_TRUE(SameSeries(*LLV(in, period), naiveRolling(in, period, false))) << round;
  }
}

TEST(HHV, CompactionOnLongDecreasingRun) {
  std::vector<double> xs;
  // In a strictly falling series no later bar beats an earlier one, so every bar stays a candidate
  // until it leaves the window. At bar 2000 the window starts at bar 501, and the answer is its
  // value, 4499.
  for (int i = 0; i < 5000; ++i) xs.push_back(5000 - i);
  const Series in = S(xs);
  EXPECT_TRUE(SameSeries(*HHV(in, 1500), naiveRolling(in, 1500, true)));
  for (double& x : xs) x = -x;
  EXPECT_TRUE(SameSeries(*LLV(S(xs), 1500), naiveRolling(S(xs), 1500, false)));
}

// Naive rescan of HHVLLV's window.
Series naiveHHVLLV(const Series& in, int64_t mode, int64_t from, int64_t to) {
  const int64_t n = static_cast<int64_t>(in.Values.size());
  Series out = market_sdk::value::NewSeries(n);
  for (int64_t i = 0; i < n; ++i) {
    // An offset of 0 is not a distance: from 0 means bar 0 and to 0 means the current bar. With
    // from 5 and to 1, bar 5 looks at bars 0 to 4.
    const int64_t start = from >= 1 ? i - from : 0, end = to >= 1 ? i - to : i;
    if (start < 0 || end < 0 || end < start) continue;
    bool ok = true;
    double best = in.Values[start];
    for (int64_t j = start; j <= end; ++j) {
      if (!in.Valid[j] || !std::isfinite(in.Values[j])) ok = false;
      // Strict comparison keeps the first of equal values, which matters when the equal values are
      // zeros of different sign.
      if (j > start && (mode == 0 ? in.Values[j] > best : in.Values[j] < best)) best = in.Values[j];
    }
    if (ok) out.Values[i] = best, out.Valid[i] = 1;
  }
  return out;
}

TEST(HHVLLV, Table) {
  const Series in = S({1, 4, 2, 8, 5, 7, 3});
  // from 5, to 1: bar 4 would reach bar -1; bar 5 is the highest of bars 0..4.
  auto got = HHVLLV(in, 0, 5, 1);
  ASSERT_TRUE(got);
  EXPECT_TRUE(SameSeries(*got, S({kNA, kNA, kNA, kNA, kNA, 8, 8})));
  // With from 0 the window grows from bar 0 and ends two bars back, so the 8 at bar 3 first shows
  // at bar 5.
  EXPECT_TRUE(SameSeries(*HHVLLV(in, 0, 0, 2), S({kNA, kNA, 1, 4, 4, 8, 8})));
  EXPECT_TRUE(SameSeries(*HHVLLV(in, 1, 3, 0), S({kNA, kNA, kNA, 1, 2, 2, 3})));
  // The first of equal values wins, signed zeros included.
  EXPECT_TRUE(SameSeries(*HHVLLV(S({-0.0, 0.0}), 0, 1, 0), S({kNA, -0.0})));
  EXPECT_TRUE(SameSeries(*HHVLLV(S({0.0, -0.0}), 1, 1, 0), S({kNA, 0.0})));

  EXPECT_EQ(HHVLLV(in, 2, 1, 1).error().text(), "HHVLLV mode must be 0 or 1");
  EXPECT_EQ(HHVLLV(in, 0, -1, 1).error().text(), "HHVLLV offsets must be non-negative");
  EXPECT_EQ(HHVLLV(in, 0, 2, 3).error().text(), "HHVLLV argument 3 must not be less than argument 4");
  // A from of 0 is accepted with any later end, as it names the first bar and is not compared with
  // to.
  EXPECT_TRUE(HHVLLV(in, 0, 0, 3));
}

TEST(HHVLLV, RandomAgainstRescan) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 300; ++round) {
    const size_t n = rng() % 120;
    const int64_t to = static_cast<int64_t>(rng() % 6);
    // Keeps from at 0 or at least to, so the argument order error cannot come up and every round
    // must succeed.
    const int64_t from = rng() % 4 == 0 ? 0 : to + static_cast<int64_t>(rng() % 12);
    const int64_t mode = round % 2;
    const Series in = randomSeries(rng, n, 0.03, 6);
    auto got = HHVLLV(in, mode, from, to);
    ASSERT_TRUE(got);
    EXPECT_TRUE(SameSeries(*got, naiveHHVLLV(in, mode, from, to))) << round << " " << from << " " << to;
  }
}

}  // namespace
}  // namespace revudir_sdk::functions::common
