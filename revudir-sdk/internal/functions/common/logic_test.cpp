/*
 * Checks the logic functions with worked examples, with the exact error texts, and by comparing
 * logicalRange with a direct scan of random ranges. The tables show when a bar has no answer as
 * opposed to the answer 0, which is the easiest thing to break when a window rule changes. The
 * random test draws only offsets that pass validation, so it is about results and leaves the
 * errors to the table.
 */
#include "revudir-sdk/internal/functions/common/logic.h"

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

TEST(Logic, SpecCases) {
  struct Case {
    const char* name;
    // Kept as a function so that the call is made in the loop, when the row is checked, and not
    // while the table is built.
    std::function<Series()> got;
    Series want;
  };
  // The gap rows carry most of the rules. In SUMBARS gap, bar 2 adds 5 toward 20, meets the gap
  // and gets nothing. With offsets 0 and 0 the range grows from bar 0, so in EXISTR a gap blanks
  // every later bar and in LAST a zero turns every later bar to 0. In CROSS gap, bars 2 and 3 are
  // blank, and bar 5 crosses from 1 to 3 over 2.
  const Case cases[] = {
      {"SUMBARS", [] { return *SUMBARS(S({3, 4, 5, 6}), Constant(4, 10)); }, S({1, 2, 3, 2})},
      {"SUMBARSX", [] { return *SUMBARSX(S({3, 4, 5, 6}), Constant(4, 10)); }, S({kNA, kNA, 3, 2})},
      {"SUMBARS gap", [] { return *SUMBARS(S({9, kNA, 5, 6}), S({1, 1, 20, kNA})); }, S({1, kNA, kNA, kNA})},
      {"MULAR 2", [] { return *MULAR(S({2, 3, 4}), 2); }, S({kNA, 6, 12})},
      {"MULAR 0", [] { return *MULAR(S({2, 3, 4}), 0); }, S({2, 6, 24})},
      {"MULAR overflow", [] { return *MULAR(S({1e200, 1e200, 1, 2}), 2); }, S({kNA, kNA, 1e200, 2})},
      {"MULAR 0 overflow", [] { return *MULAR(S({1e200, kNA, 1e200, 0}), 0); }, S({1e200, kNA, kNA, kNA})},
      {"EXIST", [] { return *EXIST(S({0, 1, 0, 0}), 2); }, S({kNA, 1, 1, 0})},
      {"EXISTR", [] { return *EXISTR(S({1, 0, 0, 0, 0}), 3, 1); }, S({kNA, kNA, kNA, 1, 0})},
      {"EXISTR 0 0", [] { return *EXISTR(S({0, 1, 0, kNA, 1}), 0, 0); }, S({0, 1, 1, kNA, kNA})},
      {"LAST", [] { return *LAST(S({1, 1, 1, 0, 1}), Constant(5, 3), Constant(5, 1), 10); },
       S({kNA, kNA, kNA, 1, 0})},
      {"LAST 0 0", [] { return *LAST(S({1, 1, 0, 1}), Constant(4, 0), Constant(4, 0), 10); }, S({1, 1, 0, 0})},
      {"EVERY", [] { return *EVERY(S({1, 1, 0, 1}), Constant(4, 2), 10); }, S({kNA, 1, 0, 0})},
      {"NDAY", [] { return *NDAY(S({3, 3, 1, 3, kNA}), S({2, 2, 2, 2, 2}), 2); }, S({kNA, 1, 0, 0, kNA})},
      {"UPNDAY", [] { return *UPNDAY(S({1, 2, 3, 3, 4}), 2); }, S({kNA, kNA, 1, 0, 0})},
      {"DOWNNDAY", [] { return *DOWNNDAY(S({4, 3, 2, kNA, 1}), 1); }, S({kNA, 1, 1, 0, 0})},
      {"LONGCROSS", [] { return *LONGCROSS(S({1, 1, 3, 1}), Constant(4, 2), 2); }, S({kNA, kNA, 1, 0})},
      {"LONGCROSS early", [] { return *LONGCROSS(S({3, 2, 1}), Constant(3, 2), 2); }, S({0, kNA, 0})},
      {"CROSS", [] { return *CROSS(S({1, 3, 3}), Constant(3, 2)); }, S({kNA, 1, 0})},
      {"CROSS gap", [] { return *CROSS(S({1, 3, kNA, 3, 1, 3}), Constant(6, 2)); }, S({kNA, 1, kNA, kNA, 0, 1})},
      {"ISVALID", [] { return ISVALID(S({1, kNA, kNaN, kInf})); }, S({1, 0, 0, 0})},
      {"ISNULL", [] { return ISNULL(S({1, kNA, kNaN})); }, S({0, 1, 1})},
  };
  for (const Case& c : cases) EXPECT_TRUE(SameSeries(c.got(), c.want)) << c.name;
}

TEST(Logic, Errors) {
  struct Case {
    const char* want;
    // Holds the whole result, so the calls run while the table is built and a failure can be
    // examined later.
    core::errors::Result<Series> got;
  };
  // The limit 5 allows offsets up to 5, so 6 is the first refused. In the per-bar order row, bar 0
  // has no offsets and is passed over, so bar 1 is named. NDAY reports a bad period through EVERY,
  // but unequal lengths already fail in its comparison step.
  const Case cases[] = {
      {"series length mismatch", SUMBARS(S({1}), S({}))},
      {"MULAR period must be non-negative", MULAR(S({1}), -1)},
      {"EXIST period must be positive", EXIST(S({1}), 0)},
      {"EXISTR offsets must be non-negative", EXISTR(S({1}), -1, 0)},
      {"EXISTR argument 2 must not be less than argument 3", EXISTR(S({1}), 1, 3)},
      {"LAST argument 2: period at bar 0 must be at least 0", LAST(S({1}), S({-1}), S({0}), 5)},
      {"LAST argument 3: period at bar 0 exceeds limit 5", LAST(S({1}), S({0}), S({6}), 5)},
      {"LAST argument 2 must not be less than argument 3 at bar 1",
       LAST(S({1, 1}), S({kNA, 1}), S({kNA, 2}), 5)},
      {"EVERY: period at bar 0 must be at least 1", EVERY(S({1}), S({0}), 5)},
      {"EVERY: period at bar 0 must be at least 1", NDAY(S({1}), S({1}), 0)},
      {"series length mismatch", NDAY(S({1}), S({1, 2}), 1)},
      {"UPNDAY period must be positive", UPNDAY(S({1}), 0)},
      {"DOWNNDAY period must be positive", DOWNNDAY(S({1}), -2)},
      {"LONGCROSS period must be positive", LONGCROSS(S({1}), S({1}), 0)},
      {"series length mismatch", CROSS(S({1}), S({}))},
  };
  for (const Case& c : cases) {
    // Must stop the test here, because the next check reads the error of a call that has to have
    // failed.
    ASSERT_FALSE(c.got) << c.want;
    EXPECT_EQ(c.got.error().text(), c.want);
  }
}

// LAST / EXISTR with per-bar offsets against a direct scan of the range.
TEST(Logic, RangesAgainstScan) {
  std::mt19937_64 rng(9);
  for (int round = 0; round < 200; ++round) {
    const size_t n = rng() % 80;
    std::vector<double> xs, fs, ts;
    for (size_t i = 0; i < n; ++i) {
      // About one bar in nine is missing. Both 1 and 2 must count as true, so counting by adding
      // up the values would be caught.
      xs.push_back(rng() % 9 == 0 ? kNA : static_cast<double>(rng() % 3));
      const double t = static_cast<double>(rng() % 4);
      ts.push_back(t);
      // Makes from 0 or at least to, and 7 at most. That respects the argument order and the limit
      // of 10, so every call has to succeed.
      fs.push_back(rng() % 5 == 0 ? 0 : t + static_cast<double>(rng() % 5));
    }
    const Series in = S(xs);
    // Both questions are asked of the same data, so they must agree on which bars have an answer.
    for (bool every : {true, false}) {
      auto got = logicalRange(in, S(fs), S(ts), 10, every, every ? "LAST" : "EXISTR");
      ASSERT_TRUE(got);
      for (size_t i = 0; i < n; ++i) {
        const int64_t f = static_cast<int64_t>(fs[i]), t = static_cast<int64_t>(ts[i]);
        const int64_t start = f > 0 ? static_cast<int64_t>(i) - f : 0;
        const int64_t end = t > 0 ? static_cast<int64_t>(i) - t : static_cast<int64_t>(i);
        bool valid = start >= 0 && end >= 0 && end >= start;
        int64_t truths = 0;
        // The clamp keeps the index in the series when the range starts before bar 0; valid is
        // already false then and the loop does not run.
        for (int64_t j = std::max<int64_t>(start, 0); valid && j <= end; ++j) {
          if (!in.Valid[j]) valid = false;
          else truths += in.Values[j] != 0;
        }
        // Flags are compared on every bar, but values only where there is one, as the number
        // stored on a blank bar carries no meaning.
        ASSERT_EQ(got->Valid[i] != 0, valid) << round << " bar " << i;
        if (valid) {
          EXPECT_EQ(got->Values[i], every ? (truths == end - start + 1) : (truths > 0));
        }
      }
    }
  }
}

}  // namespace
}  // namespace revudir_sdk::functions::common
