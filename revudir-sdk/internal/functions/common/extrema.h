// Extrema: bar-by-bar MAX/MIN across series, and the highest or lowest value
// over a look-back window (HHV, LLV with a monotonic queue; HHVLLV).
// MAX, MIN, MAX6, MIN6 and windowed HHV/LLV test validity only, as IEEE
// maximum and minimum do (+0 above -0, infinities win, NaN spreads); a
// result that is not finite is still stored as an invalid bar.
// Stateless; safe from any thread.
#ifndef REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_EXTREMA_H_
#define REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_EXTREMA_H_

#include <cmath>
#include <cstdint>
#include <string_view>

#include "revudir-sdk/internal/functions/common/series.h"

namespace revudir_sdk::functions::common {

// IEEE-style maximum: +Inf wins, then NaN, and +0 is above -0.
inline double maxValue(double x, double y) {
  if (std::isinf(x) && x > 0) return x;
  if (std::isinf(y) && y > 0) return y;
  if (std::isnan(x) || std::isnan(y)) return NAN;
  if (x == 0 && x == y) return std::signbit(x) ? y : x;
  return x > y ? x : y;
}
// IEEE-style minimum: -Inf wins, then NaN, and -0 is below +0.
inline double minValue(double x, double y) {
  if (std::isinf(x) && x < 0) return x;
  if (std::isinf(y) && y < 0) return y;
  if (std::isnan(x) || std::isnan(y)) return NAN;
  if (x == 0 && x == y) return std::signbit(x) ? x : y;
  return x < y ? x : y;
}

SeriesResult MAX(const Series& left, const Series& right);
SeriesResult MIN(const Series& left, const Series& right);
SeriesResult MAX6(const Series& a, const Series& b, const Series& c, const Series& d, const Series& e,
                  const Series& f);
SeriesResult MIN6(const Series& a, const Series& b, const Series& c, const Series& d, const Series& e,
                  const Series& f);

// Highest (lowest) value of the last `period` bars, partial at the start;
// one invalid bar inside the window makes the bar invalid. Period 0 means
// every bar from the first. A negative period: "HHV period must be
// non-negative" ("LLV ...").
SeriesResult HHV(const Series& input, int64_t period);
SeriesResult LLV(const Series& input, int64_t period);

// Highest (mode 0) or lowest (mode 1) value from `from` bars ago to `to`
// bars ago, both included (0 means the first bar, resp. the current bar).
SeriesResult HHVLLV(const Series& input, int64_t mode, int64_t from, int64_t to);

}  // namespace revudir_sdk::functions::common

#endif  // REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_EXTREMA_H_
