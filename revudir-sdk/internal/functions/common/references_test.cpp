/*
 * Checks sums, counts and signal distances with small fixed tables, exact error texts and random
 * series. For the random part, each optimized function is paired with a nested loop that applies
 * the definition bar by bar, and DynamicREF is checked inline against the source bar it should
 * read. Fixed seeds keep the rounds repeatable. A separate long series reaches the list compaction
 * in BARSSINCEN, which the short random ones cannot.
 */
#include "revudir-sdk/internal/functions/common/references.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "revudir-sdk/internal/functions/common/test_series.h"

namespace revudir_sdk::functions::common {
namespace {

using market_sdk::value::Constant;
using market_sdk::value::NewSeries;
using testing::kInf;
using testing::kNA;
using testing::kNaN;
using testing::S;
using testing::SameSeries;

// Several rows differ only in how a gap is treated. BARSLAST and BARSNEXT lose their signal at a
// gap, BARSCOUNT keeps numbering through it, and BACKSET may overwrite it with 1. In "BACKSET
// uncovered" the gap at bar 0 stays, since the signal at bar 2 reaches back only to bar 1.
TEST(References, SpecCases) {
  struct Case {
    const char* name;
    std::function<Series()> got;
    Series want;
  };
  // In "BARSLASTS gap" the signals at bars 0 and 1 are forgotten at bar 2, so the second-latest is
  // unknown at bars 3 and 4 although bar 3 holds a signal. In "SUM overflow" the 1 at bar 2 gets
  // no value either, because the sum is already infinite. "REF huge" passes the limit check but
  // points far before bar 0, so that bar is empty.
  const Case cases[] = {
      {"REF 1", [] { return *DynamicREF(S({5, 6, 7}), S({1, 1, 1}), 10); }, S({kNA, 5, 6})},
      {"REF 0", [] { return *DynamicREF(S({5, 6, 7}), S({0, 0, 0}), 10); }, S({5, 6, 7})},
      {"REF per bar", [] { return *DynamicREF(S({5, 6, 7}), S({0, 1, 2}), 10); }, S({5, 5, 5})},
      {"REF huge", [] { return *DynamicREF(S({5, 6}), S({9e18, 1}), INT64_MAX); }, S({kNA, 5})},
      {"SUM 2", [] { return *SUM(S({1, 2, 3, 4}), 2); }, S({kNA, 3, 5, 7})},
      {"SUM 0", [] { return *SUM(S({1, 2, 3, 4}), 0); }, S({1, 3, 6, 10})},
      {"SUM invalid", [] { return *SUM(S({1, 2, kNA, 4, 5, 6}), 3); }, S({kNA, kNA, kNA, kNA, kNA, 15})},
      {"SUM 0 invalid", [] { return *SUM(S({1, 2, kNA, 4}), 0); }, S({1, 3, kNA, 7})},
      {"SUM overflow", [] { return *SUM(S({1e308, 1e308, 1}), 0); }, S({1e308, kNA, kNA})},
      {"COUNT 2", [] { return *COUNT(S({1, 0, 1, 1}), 2); }, S({kNA, 1, 1, 2})},
      {"COUNT 0", [] { return *COUNT(S({1, 0, 1, 1}), 0); }, S({1, 1, 2, 3})},
      {"COUNT -1", [] { return *COUNT(S({1, 0, kNaN, 1}), -1); }, S({1, 1, kNA, 2})},
      {"BARSLASTCOUNT", [] { return BARSLASTCOUNT(S({1, 1, 0, 1, kNA, 1})); }, S({1, 2, 0, 1, kNA, 1})},
      {"BARSCOUNT", [] { return BARSCOUNT(S({kNA, kNA, 5, kNA, 7})); }, S({kNA, kNA, 1, 2, 3})},
      {"BARSLAST", [] { return BARSLAST(S({0, 1, 0, 0, kNA, 0, 1})); }, S({kNA, 0, 1, 2, kNA, kNA, 0})},
      {"BARSLASTS 2", [] { return *BARSLASTS(S({1, 0, 1, 0}), Constant(4, 2), 10); }, S({kNA, kNA, 2, 3})},
      {"BARSLASTS 1", [] { return *BARSLASTS(S({1, 0, 1, 0}), Constant(4, 1), 10); }, S({0, 1, 0, 1})},
      {"BARSLASTS gap", [] { return *BARSLASTS(S({1, 1, kNA, 1, 0}), Constant(5, 2), 10); },
       S({kNA, 1, kNA, kNA, kNA})},
      {"BARSLASTS per bar", [] { return *BARSLASTS(S({1, 1, 1, 0}), S({1, 2, kNA, 3}), 3); }, S({0, 1, kNA, 3})},
      {"BARSSINCE", [] { return BARSSINCE(S({0, 1, 0, 1, kNA, 0, 1})); }, S({kNA, 0, 1, 2, kNA, kNA, 0})},
      {"BARSSINCEN", [] { return *BARSSINCEN(S({1, 0, 0, 1}), 2); }, S({0, 1, kNA, 0})},
      {"BARSNEXT", [] { return BARSNEXT(S({0, 1, 0, 0, 1})); }, S({1, 0, 2, 1, 0})},
      {"BARSNEXT none", [] { return BARSNEXT(S({0, 0})); }, S({kNA, kNA})},
      {"BARSNEXT gap", [] { return BARSNEXT(S({0, kNA, 0, 1})); }, S({kNA, kNA, 1, 0})},
      {"BACKSET", [] { return *BACKSET(S({0, 0, 0, 1}), 2); }, S({0, 0, 1, 1})},
      {"BACKSET invalid", [] { return *BACKSET(S({0, 0, kNA, 1}), 2); }, S({0, 0, 1, 1})},
      {"BACKSET uncovered", [] { return *BACKSET(S({kNA, 0, 1, kNA}), 2); }, S({kNA, 1, 1, kNA})},
      {"FILTERX", [] { return *FILTERX(S({1, 1, 0, 1}), 2); }, S({0, 0, 0, 1})},
      {"FILTERX keeps", [] { return *FILTERX(S({2.5, 0, 0, kNA, 3}), 2); }, S({2.5, 0, 0, 0, 3})},
      {"FILTERX 0", [] { return *FILTERX(S({1, kNA, 1}), 0); }, S({1, kNA, 1})},
      {"FILTERX NaN", [] { return *FILTERX(S({kNaN, 0}), 0); }, S({kNA, 0})},
      {"CONST", [] { return CONST(S({1, 2, 3})); }, S({3, 3, 3})},
      {"CONST invalid", [] { return CONST(S({1, 2, kNA})); }, S({kNA, kNA, kNA})},
      {"CONST empty", [] { return CONST(S({})); }, S({})},
      {"ALIGNRIGHT", [] { return ALIGNRIGHT(S({1, kNA, 2, kInf})); }, S({kNA, kNA, 1, 2})},
      {"cumulativeSum", [] { return cumulativeSum(S({1, kNA, 2})); }, S({1, kNA, 3})},
      {"cumulativeCount", [] { return cumulativeCount(S({1, 0, kNA, 5})); }, S({1, 1, kNA, 2})},
  };
  // The row name is printed on failure, and the loop goes on to the remaining rows.
  for (const Case& c : cases) EXPECT_TRUE(SameSeries(c.got(), c.want)) << c.name;
}

// A length mismatch comes without the "REF: " prefix, which only period errors carry. In the first
// BARSLASTS row the gap at bar 0 is accepted as "no period", so the error names bar 1.
TEST(References, Errors) {
  EXPECT_EQ(SUM(S({1}), -1).error().text(), "SUM period must be non-negative");
  EXPECT_EQ(BARSSINCEN(S({1}), 0).error().text(), "BARSSINCEN period must be positive");
  EXPECT_EQ(BACKSET(S({1}), 0).error().text(), "BACKSET period must be positive");
  EXPECT_EQ(FILTERX(S({1}), -1).error().text(), "FILTERX period must be non-negative");
  EXPECT_EQ(DynamicREF(S({1}), S({-1}), 5).error().text(), "REF: period at bar 0 must be at least 0");
  EXPECT_EQ(DynamicREF(S({1}), S({1, 2}), 5).error().text(), "series length mismatch");
  EXPECT_EQ(BARSLASTS(S({1, 1}), S({kNA, 0}), 5).error().text(), "BARSLASTS: period at bar 1 must be at least 1");
  EXPECT_EQ(BARSLASTS(S({1}), S({6}), 5).error().text(), "BARSLASTS: period at bar 0 exceeds limit 5");
}

// Random inputs against plain loops that follow the definitions directly.
Series randomSignals(std::mt19937_64& rng, size_t n) {
  std::vector<double> xs;
  for (size_t i = 0; i < n; ++i) {
    // One draw decides the bar: 0 is a gap, 1 to 4 give a zero, and 5 to 9 give 0.5 to 4.5.
    // Multiples of a half are exact in binary, so a sliding total and a freshly added one cannot
    // differ by rounding.
    const uint64_t r = rng() % 10;
    xs.push_back(r == 0 ? kNA : (r < 5 ? 0.0 : static_cast<double>(r) - 4.5));
  }
  return S(xs);
}

// Adds up each window anew, as a sum or as a count of nonzero bars. Starting at bar N - 1 leaves
// the incomplete windows empty, so N must be at least 1.
Series naiveWindow(const Series& in, int64_t N, bool sum) {
  const int64_t n = static_cast<int64_t>(in.Values.size());
  Series out = NewSeries(n);
  for (int64_t i = N - 1; i < n; ++i) {
    double total = 0;
    bool ok = true;
    for (int64_t j = i - N + 1; j <= i; ++j) {
      // A single gap voids the window; the values after it are still added but not used.
      if (!in.Valid[j]) ok = false;
      else total += sum ? in.Values[j] : (in.Values[j] != 0 ? 1 : 0);
    }
    if (ok) out.Values[i] = total, out.Valid[i] = 1;
  }
  return out;
}

Series naiveBarsLast(const Series& in) {
  const int64_t n = static_cast<int64_t>(in.Values.size());
  Series out = NewSeries(n);
  for (int64_t i = 0; i < n; ++i) {
    if (!in.Valid[i]) continue;
    // Walks back from bar i and stops at the first nonzero bar or at a gap. Reaching a gap or the
    // start without a signal leaves the bar empty.
    for (int64_t j = i; j >= 0 && in.Valid[j]; --j) {
      if (in.Values[j] != 0) {
        out.Values[i] = static_cast<double>(i - j), out.Valid[i] = 1;
        break;
      }
    }
  }
  return out;
}

Series naiveBarsSinceN(const Series& in, int64_t N) {
  const int64_t n = static_cast<int64_t>(in.Values.size());
  Series out = NewSeries(n);
  for (int64_t i = 0; i < n; ++i) {
    bool ok = true;
    int64_t first = -1;
    // The clamped start allows shorter windows at the beginning, in contrast to naiveWindow.
    for (int64_t j = std::max<int64_t>(0, i - N + 1); j <= i; ++j) {
      // Only the first nonzero bar is kept, so the distance is to the oldest signal in the window:
      // 1, 0, 0, 1 with N = 2 gives 0, 1, nothing, 0.
      if (!in.Valid[j]) ok = false;
      else if (first < 0 && in.Values[j] != 0) first = j;
    }
    if (ok && first >= 0) out.Values[i] = static_cast<double>(i - first), out.Valid[i] = 1;
  }
  return out;
}

// Writes N ones for each signal, which is the direct form of the rule. A write can also turn an
// earlier gap into a valid 1; gaps that no signal reaches stay empty.
Series naiveBackset(const Series& in, int64_t N) {
  const int64_t n = static_cast<int64_t>(in.Values.size());
  Series out = NewSeries(n);
  for (int64_t i = 0; i < n; ++i) {
    if (!in.Valid[i]) continue;
    // Only marks the bar as valid. Its value stays at the initial one unless a signal at this bar
    // or a later one sets it to 1.
    out.Valid[i] = 1;
    if (in.Values[i] != 0) {
      for (int64_t j = std::max<int64_t>(0, i - N + 1); j <= i; ++j) out.Values[j] = 1, out.Valid[j] = 1;
    }
  }
  return out;
}

Series naiveFilterx(const Series& in, int64_t N) {
  Series out = in;
  const int64_t n = static_cast<int64_t>(in.Values.size());
  for (int64_t i = 0; i < n; ++i) {
    // Signals are read from the input and not from out, so a bar already cleared can still clear
    // the N bars before it. The inner loop stops short of i, which leaves the signal's own value
    // alone.
    if (in.Valid[i] && in.Values[i] != 0) {
      for (int64_t j = std::max<int64_t>(0, i - N); j < i; ++j) out.Values[j] = 0, out.Valid[j] = 1;
    }
  }
  return out;
}

TEST(References, RandomAgainstNaiveLoops) {
  std::mt19937_64 rng(3);
  for (int round = 0; round < 300; ++round) {
    // The length may be 0 and N may exceed it, so empty series and never-filled windows are
    // covered too.
    const size_t n = rng() % 200;
    const int64_t N = 1 + static_cast<int64_t>(rng() % 15);
    const Series in = randomSignals(rng, n);
    EXPECT_TRUE(SameSeries(*SUM(in, N), naiveWindow(in, N, true))) << round;
    EXPECT_TRUE(SameSeries(*COUNT(in, N), naiveWindow(in, N, false))) << round;
    EXPECT_TRUE(SameSeries(BARSLAST(in), naiveBarsLast(in))) << round;
    EXPECT_TRUE(SameSeries(*BARSSINCEN(in, N), naiveBarsSinceN(in, N))) << round;
    EXPECT_TRUE(SameSeries(*BACKSET(in, N), naiveBackset(in, N))) << round;
    EXPECT_TRUE(SameSeries(*FILTERX(in, N), naiveFilterx(in, N))) << round;
    // REF with per-bar offsets.
    std::vector<double> offsets;
    // Offsets run from 0 to 5, which matches the limit passed below, and about one in seven is a
    // gap. No offset can therefore cause an error.
    for (size_t i = 0; i < n; ++i) offsets.push_back(rng() % 7 == 0 ? kNA : static_cast<double>(rng() % 6));
    auto ref = DynamicREF(in, S(offsets), 5);
    ASSERT_TRUE(ref);
    for (size_t i = 0; i < n; ++i) {
      // The gap test comes first, so a missing offset is neither compared nor converted to an
      // index. Offsets past bar 0 count as having no source.
      const bool has = !testing::isNA(offsets[i]) && offsets[i] <= static_cast<double>(i);
      const size_t src = has ? i - static_cast<size_t>(offsets[i]) : 0;
      const bool want = has && in.Valid[src];
      // Validity is settled before the values are compared, because the value of an empty bar is
      // not part of the result.
      ASSERT_EQ(ref->Valid[i] != 0, want) << round << " bar " << i;
      if (want) {
        EXPECT_EQ(ref->Values[i], in.Values[src]);
      }
    }
  }
}

TEST(References, BarsSinceNCompaction) {
  // Many signals over a long series: the signal list is compacted.
  std::vector<double> xs;
  // A signal on every third bar puts 500 in a full window. The 1025th signal, at bar 3072, expires
  // at bar 4572, when the list holds 1525 entries and is compacted for the first time. A series
  // shorter than that would never reach this branch.
  for (int i = 0; i < 6000; ++i) xs.push_back(i % 3 == 0 ? 1 : 0);
  EXPECT_TRUE(SameSeries(*BARSSINCEN(S(xs), 1500), naiveBarsSinceN(S(xs), 1500)));
}

}  // namespace
}  // namespace revudir_sdk::functions::common
