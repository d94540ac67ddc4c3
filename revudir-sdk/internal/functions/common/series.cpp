/*
 * Checks and converts the period arguments of the window routines, and answers two CPU feature
 * questions. A period arrives as a double: checkPeriod rejects it or leaves it fit for
 * saturatingInt64, checkPeriods applies that to each valid bar, and integerPeriods builds the
 * integer list once those checks have passed.
 */
#include "revudir-sdk/internal/functions/common/series.h"

#include "revudir-sdk/internal/functions/common/cpu.h"

#include <limits>

#include "core/fmt/fmt.h"

namespace revudir_sdk::functions::common {

const core::errors::Kind ErrSeriesLengthMismatch{"series length mismatch"};

bool cpuHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

bool cpuHasFma() {
  static const bool has = __builtin_cpu_supports("fma");
  return has;
}

core::errors::Error lengthMismatch() { return ErrSeriesLengthMismatch; }

// The range tests come first because casting a double outside the int64 range is undefined
// behaviour. A NaN fails both comparisons and ends as 0.
int64_t saturatingInt64(double x) {
  // 2^63 is exactly representable; everything at or above it saturates.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (x >= kTwo63) return std::numeric_limits<int64_t>::max();
  if (x < -kTwo63) return std::numeric_limits<int64_t>::min();
  if (std::isnan(x)) return 0;
  return static_cast<int64_t>(x);
}

core::errors::Status checkPeriod(double v, size_t i, int64_t minimum, int64_t maximum, bool nonPositiveMeansAll) {
  if (!isInteger(v)) {
    return core::errors::Fail(core::fmt::Errorf("period at bar %d must be a finite integer", i));
  }
  const int64_t p = saturatingInt64(v);
  // With nonPositiveMeansAll, 0 or -3 passes this test whatever the minimum; without it, 0 fails
  // against a minimum of 1.
  if (!(nonPositiveMeansAll && p <= 0) && p < minimum) {
    return core::errors::Fail(core::fmt::Errorf("period at bar %d must be at least %d", i, minimum));
  }
  if (p > maximum) {
    return core::errors::Fail(core::fmt::Errorf("period at bar %d exceeds limit %d", i, maximum));
  }
  return {};
}

core::errors::Status checkPeriods(const Series& periods, int64_t minimum, int64_t maximum, bool nonPositiveMeansAll) {
  const size_t n = periods.Values.size();
  for (size_t i = 0; i < n; ++i) {
    if (!periods.Valid[i]) continue;
    if (auto ok = checkPeriod(periods.Values[i], i, minimum, maximum, nonPositiveMeansAll); !ok) return ok;
  }
  return {};
}

core::errors::Result<Periods> integerPeriods(const Series& periods, int64_t minimum, int64_t maximum,
                                             bool nonPositiveMeansAll) {
  if (auto ok = checkPeriods(periods, minimum, maximum, nonPositiveMeansAll); !ok) {
    return core::errors::Fail(ok.error());
  }
  const size_t n = periods.Values.size();
  Periods out{std::vector<int64_t>(n, 0), std::vector<uint8_t>(n, 0)};
  // periodAt writes nothing for an invalid bar, so its Period keeps the initial 0 beside a Has of
  // 0.
  for (size_t i = 0; i < n; ++i) out.Has[i] = periodAt(periods, i, out.Period[i]) ? 1 : 0;
  return out;
}

}  // namespace revudir_sdk::functions::common
