/*
 * Checks the lookup functions against hand-written tables, then against slow loops that recompute
 * every bar from scratch. Both kinds of check build their inputs with S, mark a bar without a
 * value as kNA and compare whole series with SameSeries, so a missing gap fails just as a wrong
 * number does. The error table compares exact message texts. The random generator has a fixed
 * seed, which makes a failing round repeatable.
 */
#include "revudir-sdk/internal/functions/common/lookups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "revudir-sdk/internal/functions/common/test_series.h"

namespace revudir_sdk::functions::common {
namespace {

using market_sdk::value::Constant;
using market_sdk::value::NewSeries;
using testing::kInf;
using testing::kNA;
using testing::S;
using testing::SameSeries;

// The rows fix the gap rules as well as the plain results. In "VALUEWHEN gaps" a gap in the
// condition (bar 1) or in the input (bar 2) keeps the earlier capture, 10. In "FILTER gap" the gap
// at bar 1 still uses up one of the two cleared bars, so bar 3 passes again.
TEST(Lookups, SpecCases) {
  struct Case {
    const char* name;
    // A callable, so the function under test runs inside the loop and not while the table is
    // built.
    std::function<Series()> got;
    Series want;
  };
  // FINDLOW with offset 2 and window 3 first has a full window at bar 4: bars 0 to 2 hold 4, 2, 6,
  // so the value is 2 and its distance is 4 - 1 = 3. HOD ranks by the number of strictly higher
  // values plus one, so the two 5s share rank 1 and the 4 after them gets 3.
  const Case cases[] = {
      {"TOPRANGE", [] { return TOPRANGE(S({5, 3, 4, 4, 6})); }, S({1, 1, 2, 3, 5})},
      {"LOWRANGE", [] { return LOWRANGE(S({5, 3, 4, 4, 6})); }, S({1, 2, 1, 2, 1})},
      {"TOPRANGE gap", [] { return TOPRANGE(S({5, kNA, 3})); }, S({1, kNA, 1})},
      {"REFX 1", [] { return *DynamicREFX(S({1, 2, 3}), Constant(3, 1), 5); }, S({2, 3, kNA})},
      {"REFX huge", [] { return *DynamicREFX(S({1, 2}), S({9.2e18, 0}), INT64_MAX); }, S({kNA, 2})},
      {"VALUEWHEN", [] { return *VALUEWHEN(S({0, 1, 0, 1}), S({10, 20, 30, 40})); }, S({kNA, 20, 20, 40})},
      {"VALUEWHEN gaps", [] { return *VALUEWHEN(S({1, kNA, 1, 1}), S({10, 20, kNA, 40})); }, S({10, 10, 10, 40})},
      {"FILTER", [] { return *FILTER(S({1, 1, 1, 1}), 2); }, S({1, 0, 0, 1})},
      {"FILTER gap", [] { return *FILTER(S({1, kNA, 1, 1}), 2); }, S({1, kNA, 0, 1})},
      {"FILTER keeps value", [] { return *FILTER(S({2.5, 0, 0, 0}), 1); }, S({2.5, 0, 0, 0})},
      {"HHVBARS", [] { return *HHVBARS(S({1, 3, 3, 2}), 3); }, S({0, 0, 0, 1})},
      {"HHVBARS gap", [] { return *HHVBARS(S({1, kNA, 3, 2, 4}), 2); }, S({0, kNA, kNA, 1, 0})},
      {"HHVBARS 0", [] { return *HHVBARS(S({1, kNA, 3}), 0); }, S({0, kNA, 0})},
      {"LLVBARS", [] { return *LLVBARS(S({2, 1, 1, 3}), 3); }, S({0, 0, 0, 1})},
      {"HOD", [] { return *HOD(S({5, 5, 4}), 3); }, S({1, 1, 3})},
      {"LOD", [] { return *LOD(S({5, 5, 4}), 3); }, S({1, 1, 1})},
      {"HOD gap", [] { return *HOD(S({5, kNA, 4, 6}), 2); }, S({1, kNA, kNA, 1})},
      {"HOD 0", [] { return *HOD(S({5, kNA, 4, 6}), 0); }, S({1, kNA, 2, 1})},
      {"FINDHIGH", [] { return *FINDHIGH(S({1, 5, 5}), 0, 3, 2, 10); }, S({kNA, kNA, 5})},
      {"FINDHIGHBARS", [] { return *FINDHIGHBARS(S({1, 5, 5}), 0, 3, 2, 10); }, S({kNA, kNA, 1})},
      {"FINDLOW", [] { return *FINDLOW(S({4, 2, 6, 1, 9, 3}), 2, 3, 1, 10); }, S({kNA, kNA, kNA, kNA, 2, 1})},
      {"FINDLOWBARS", [] { return *FINDLOWBARS(S({4, 2, 6, 1, 9, 3}), 2, 3, 1, 10); },
       S({kNA, kNA, kNA, kNA, 3, 2})},
  };
  for (const Case& c : cases) EXPECT_TRUE(SameSeries(c.got(), c.want)) << c.name;
}

// Two rows guard the order and form of the checks: the limit error is expected even for an empty
// series, and an offset of INT64_MAX must give that same error although offset + window does not
// fit in int64_t.
TEST(Lookups, Errors) {
  struct Case {
    const char* want;
    core::errors::Result<Series> got;
  };
  const Case cases[] = {
      {"REFX: period at bar 1 must be a finite integer", DynamicREFX(S({1, 2}), S({kNA, 2.5}), 5)},
      {"series length mismatch", DynamicREFX(S({1, 2}), S({1}), 5)},
      {"series length mismatch", VALUEWHEN(S({1, 2}), S({1}))},
      {"FILTER period must be non-negative", FILTER(S({1}), -1)},
      {"HHVBARS period must be non-negative", HHVBARS(S({1}), -1)},
      {"LLVBARS period must be non-negative", LLVBARS(S({1}), -1)},
      {"HOD period must be non-negative", HOD(S({1}), -1)},
      {"LOD period must be non-negative", LOD(S({1}), -1)},
      {"FINDHIGH offset must be non-negative", FINDHIGH(S({1}), -1, 1, 1, 10)},
      {"FINDLOW window must be positive", FINDLOW(S({1}), 0, 0, 1, 10)},
      {"FINDHIGHBARS rank must be between 1 and window", FINDHIGHBARS(S({1}), 0, 2, 3, 10)},
      {"FINDLOWBARS offset plus window exceeds limit 10", FINDLOWBARS(S({}), 5, 6, 1, 10)},
      {"FINDHIGH offset plus window exceeds limit 100", FINDHIGH(S({1}), INT64_MAX, 2, 1, 100)},
  };
  for (const Case& c : cases) {
    // Stops the test on an unexpected success, because the next line reads error(), which needs a
    // failed result.
    ASSERT_FALSE(c.got) << c.want;
    EXPECT_EQ(c.got.error().text(), c.want);
  }
}

// About one bar in twelve is a gap and the others are whole numbers from 0 to 6. So few distinct
// values make ties frequent, which tests the rule that the most recent of equals wins.
Series randomValues(std::mt19937_64& rng, size_t n) {
  std::vector<double> xs;
  for (size_t i = 0; i < n; ++i) xs.push_back(rng() % 12 == 0 ? kNA : static_cast<double>(rng() % 7));
  return S(xs);
}

// Rescans the window for each bar. The start is clamped to bar 0, so early bars use a shorter
// window, and the non-strict comparison moves best to the later of two equals: for 1, 3, 3, 2 with
// N = 3 and high set, bar 3 picks bar 2 and gives 1.
Series naiveExtremaBars(const Series& in, int64_t N, bool high) {
  const int64_t n = static_cast<int64_t>(in.Values.size());
  Series out = NewSeries(n);
  for (int64_t i = 0; i < n; ++i) {
    bool ok = true;
    int64_t best = -1;
    for (int64_t j = std::max<int64_t>(0, i - N + 1); j <= i; ++j) {
      // One gap voids the whole window, even when other bars in it have values.
      if (!in.Valid[j]) ok = false;
      else if (best < 0 || (high ? in.Values[j] >= in.Values[best] : in.Values[j] <= in.Values[best])) best = j;
    }
    if (ok && best >= 0) out.Values[i] = static_cast<double>(i - best), out.Valid[i] = 1;
  }
  return out;
}

Series naiveTopRange(const Series& in) {
  const int64_t n = static_cast<int64_t>(in.Values.size());
  Series out = NewSeries(n);
  for (int64_t i = 0; i < n; ++i) {
    if (!in.Valid[i]) continue;
    // Stops at a higher bar, at a gap or at -1. The distance is taken to that stop, so a first bar
    // gives 0 - (-1) = 1.
    int64_t j = i - 1;
    while (j >= 0 && in.Valid[j] && in.Values[j] <= in.Values[i]) --j;
    out.Values[i] = static_cast<double>(i - j), out.Valid[i] = 1;
  }
  return out;
}

// Sorts each window and picks by rank. Unlike naiveExtremaBars it gives nothing until the window
// is full; rank must lie between 1 and window.
Series naiveFind(const Series& in, int64_t offset, int64_t window, int64_t rank, bool high, bool bars) {
  const int64_t n = static_cast<int64_t>(in.Values.size());
  Series out = NewSeries(n);
  for (int64_t i = 0; i < n; ++i) {
    const int64_t start = i - offset - window + 1;
    if (start < 0) continue;
    std::vector<std::pair<double, int64_t>> c;
    bool ok = true;
    for (int64_t j = start; j <= i - offset; ++j) {
      ok = ok && in.Valid[j];
      c.push_back({in.Values[j], j});
    }
    if (!ok) continue;
    // Equal values are ordered by later bar first, so rank 1 among ties is the most recent.
    // Windows with gaps were skipped above, so only valid values are compared.
    std::stable_sort(c.begin(), c.end(), [&](auto& a, auto& b) {
      if (a.first != b.first) return high ? a.first > b.first : a.first < b.first;
      return a.second > b.second;
    });
    const auto& pick = c[rank - 1];
    out.Values[i] = bars ? static_cast<double>(i - pick.second) : pick.first;
    out.Valid[i] = 1;
  }
  return out;
}

TEST(Lookups, RandomAgainstNaiveLoops) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 300; ++round) {
    const size_t n = rng() % 150;
    const int64_t N = 1 + static_cast<int64_t>(rng() % 12);
    const Series in = randomValues(rng, n);
    EXPECT_TRUE(SameSeries(*HHVBARS(in, N), naiveExtremaBars(in, N, true))) << round;
    EXPECT_TRUE(SameSeries(*LLVBARS(in, N), naiveExtremaBars(in, N, false))) << round;
    EXPECT_TRUE(SameSeries(TOPRANGE(in), naiveTopRange(in))) << round;
    // The offset is at most 3 and N at most 12, so their sum stays under the limit of 20, and rank
    // never exceeds N. The results can therefore be dereferenced directly.
    const int64_t offset = static_cast<int64_t>(rng() % 4), rank = 1 + static_cast<int64_t>(rng() % N);
    EXPECT_TRUE(SameSeries(*FINDHIGH(in, offset, N, rank, 20), naiveFind(in, offset, N, rank, true, false)));
    EXPECT_TRUE(SameSeries(*FINDLOWBARS(in, offset, N, rank, 20), naiveFind(in, offset, N, rank, false, true)));
  }
  // A long decreasing run exercises the queue's compaction.
  std::vector<double> xs;
  // Values only fall, so the highest is always the oldest bar in the window and no later bar can
  // displace an earlier one.
  for (int i = 0; i < 5000; ++i) xs.push_back(5000 - i);
  EXPECT_TRUE(SameSeries(*HHVBARS(S(xs), 1500), naiveExtremaBars(S(xs), 1500, true)));
}

}  // namespace
}  // namespace revudir_sdk::functions::common
