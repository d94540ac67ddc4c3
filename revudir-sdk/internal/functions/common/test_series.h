// Helpers for the library's tests: series written as lists where kNA marks
// an invalid bar, and comparison of results bar by bar.
#ifndef REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_TEST_SERIES_H_
#define REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_TEST_SERIES_H_

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "revudir-sdk/internal/functions/common/series.h"

namespace revudir_sdk::functions::common::testing {

// Marks an invalid bar in a series literal (a quiet NaN with a payload that
// no computation produces).
inline const double kNA = [] {
  uint64_t bits = 0x7ff8dead0000beefULL;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}();

inline bool isNA(double x) {
  uint64_t a, b;
  std::memcpy(&a, &x, sizeof a);
  std::memcpy(&b, &kNA, sizeof b);
  return a == b;
}

// A series from a literal: kNA entries are invalid with 0, everything else
// valid (NaN and infinities included).
inline Series S(std::initializer_list<double> xs) {
  Series s;
  for (double x : xs) {
    s.Values.push_back(isNA(x) ? 0.0 : x);
    s.Valid.push_back(isNA(x) ? 0 : 1);
  }
  return s;
}

inline Series S(const std::vector<double>& xs) {
  Series s;
  for (double x : xs) {
    s.Values.push_back(isNA(x) ? 0.0 : x);
    s.Valid.push_back(isNA(x) ? 0 : 1);
  }
  return s;
}

inline std::string show(const Series& s) {
  std::ostringstream o;
  o.precision(17);
  o << "[";
  for (size_t i = 0; i < s.Values.size(); ++i) {
    if (i) o << ", ";
    if (s.Valid[i]) o << s.Values[i];
    else o << "NA(" << s.Values[i] << ")";
  }
  return o.str() + "]";
}

// Exact, bit for bit (signed zeros included); invalid bars must hold 0.
inline ::testing::AssertionResult SameSeries(const Series& got, const Series& want) {
  bool same = got.Values.size() == want.Values.size() && got.Valid.size() == got.Values.size();
  for (size_t i = 0; same && i < got.Values.size(); ++i) {
    if ((got.Valid[i] != 0) != (want.Valid[i] != 0)) same = false;
    else if (std::memcmp(&got.Values[i], &want.Values[i], sizeof(double)) != 0) same = false;
    else if (!got.Valid[i] && got.Values[i] != 0) same = false;
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << show(got) << "\nwant " << show(want);
}

// Same validity; valid numbers within a relative 1e-12 (for results that
// the test checks by value, not by bits).
inline ::testing::AssertionResult NearSeries(const Series& got, const Series& want) {
  bool same = got.Values.size() == want.Values.size();
  for (size_t i = 0; same && i < got.Values.size(); ++i) {
    if ((got.Valid[i] != 0) != (want.Valid[i] != 0)) same = false;
    else if (got.Valid[i] &&
             std::fabs(got.Values[i] - want.Values[i]) > 1e-12 * std::max(1.0, std::fabs(want.Values[i])))
      same = false;
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << show(got) << "\nwant " << show(want);
}

inline const double kInf = std::numeric_limits<double>::infinity();
inline const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace revudir_sdk::functions::common::testing

#endif  // REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_TEST_SERIES_H_
