// Conventions shared by every routine of the formula function library.
//
// A routine takes whole FloatSeries, returns a fresh series as long as its
// first input (invalid entries hold 0) or an error, never changes its inputs
// and keeps no state, so any routine may run on any number of threads at
// once. A bar is computed only from inputs that "count" (valid and finite)
// unless the routine says otherwise, and a computed number that is NaN or
// infinite is stored as an invalid bar, never as a valid special float.
#ifndef REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_SERIES_H_
#define REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_SERIES_H_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/errors/errors.h"
#include "market-sdk/value/float_series.h"

namespace revudir_sdk::functions::common {

using Series = market_sdk::value::FloatSeries;
using SeriesResult = core::errors::Result<Series>;

// "series length mismatch": two series of one call differ in length.
extern const core::errors::Kind ErrSeriesLengthMismatch;

// Neither NaN nor infinite.
inline bool finite(double x) { return std::isfinite(x); }
// Truth of a number: anything but 0.
inline bool truthy(double x) { return x != 0; }
inline double booleanNumber(bool b) { return b ? 1.0 : 0.0; }

// Entry i is valid and finite.
inline bool counts(const Series& s, size_t i) { return s.Valid[i] != 0 && finite(s.Values[i]); }
// Entry i counts and is not 0.
inline bool signal(const Series& s, size_t i) { return counts(s, i) && truthy(s.Values[i]); }

// Stores v at bar i as valid, unless v is NaN or infinite (then the bar
// stays as it is: invalid with 0 in a fresh result from NewSeries).
inline void put(Series& out, size_t i, double v) {
  if (finite(v)) {
    out.Values[i] = v;
    out.Valid[i] = 1;
  }
}

// Writers of a result made by market_sdk::value::Uninitialized, where every
// bar must be written: store keeps v when finite and writes "no value"
// otherwise; none writes "no value".
struct Output {
  double* values;
  uint8_t* valid;
  explicit Output(Series& s) : values(s.Values.mutableData()), valid(s.Valid.mutableData()) {}
  void store(size_t i, double v) const {
    const bool ok = finite(v);
    values[i] = ok ? v : 0.0;
    valid[i] = ok ? 1 : 0;
  }
  void none(size_t i) const {
    values[i] = 0;
    valid[i] = 0;
  }
};

// A period source of the window routines: bar i's period, or false when
// the bar has none.
struct PerBarPeriods {
  const Series& periods;
  bool at(size_t i, int64_t& period) const;
};
// One checked period for every bar (a constant argument).
struct OnePeriod {
  int64_t period;
  bool at(size_t, int64_t& p) const {
    p = period;
    return true;
  }
};

// The error when `a` and `b` differ in length, else nothing.
inline bool sameLength(const Series& a, const Series& b) { return a.Values.size() == b.Values.size(); }
core::errors::Error lengthMismatch();

// A float converted to a signed 64-bit integer: truncated toward zero,
// values beyond the range (and NaN, which callers exclude) saturate.
int64_t saturatingInt64(double x);

// A whole number (finite, no fractional part).
inline bool isInteger(double x) { return finite(x) && x == std::trunc(x); }

// Per-bar periods: Has[i] is 1 when bar i has a period Period[i].
struct Periods {
  std::vector<int64_t> Period;
  std::vector<uint8_t> Has;
};

// Converts a period series bar by bar. An invalid bar has no period; a valid
// bar that is not a finite whole number, is below `minimum` (unless
// nonPositiveMeansAll and it is 0 or less) or above `maximum` fails the
// whole call, naming the first failing bar.
core::errors::Result<Periods> integerPeriods(const Series& periods, int64_t minimum, int64_t maximum,
                                             bool nonPositiveMeansAll);

// The checks of one bar's period, naming bar `bar` in the error.
core::errors::Status checkPeriod(double period, size_t bar, int64_t minimum, int64_t maximum,
                                 bool nonPositiveMeansAll);

// The same checks without building the lists: routines call this once and
// then read bar i's period with periodAt, which saves two series-sized
// allocations per call.
core::errors::Status checkPeriods(const Series& periods, int64_t minimum, int64_t maximum, bool nonPositiveMeansAll);
// Bar i's period after checkPeriods succeeded; false when the bar has none.
inline bool periodAt(const Series& periods, size_t i, int64_t& period) {
  if (!periods.Valid[i]) return false;
  period = saturatingInt64(periods.Values[i]);
  return true;
}
inline bool PerBarPeriods::at(size_t i, int64_t& period) const { return periodAt(periods, i, period); }

}  // namespace revudir_sdk::functions::common

#endif  // REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_SERIES_H_
