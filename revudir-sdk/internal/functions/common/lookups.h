// Range look-backs, value look-ups and extreme positions: TOPRANGE/LOWRANGE,
// REFX, VALUEWHEN, FILTER, HHVBARS/LLVBARS, HOD/LOD and the FIND family.
// A bar of an input counts when it is valid and finite. Stateless; safe from
// any thread.
#ifndef REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_LOOKUPS_H_
#define REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_LOOKUPS_H_

#include <cstdint>

#include "revudir-sdk/internal/functions/common/series.h"

namespace revudir_sdk::functions::common {

// Bars since the latest earlier bar of the run that was strictly higher
// (lower); a bar that does not count ends the run.
Series TOPRANGE(const Series& input);
Series LOWRANGE(const Series& input);
// The value `offset` bars ahead (offsets per bar, 0 to maxOffset); errors
// behind "REFX: ".
SeriesResult DynamicREFX(const Series& input, const Series& offsets, int64_t maxOffset);
// The input captured when the condition last held.
SeriesResult VALUEWHEN(const Series& condition, const Series& input);
// Passes a signal and clears the `period` bars after it to 0.
SeriesResult FILTER(const Series& input, int64_t period);
// Bars back to the highest (lowest) value of the window, most recent of
// equals; period 0 means every bar from the first.
SeriesResult HHVBARS(const Series& input, int64_t period);
SeriesResult LLVBARS(const Series& input, int64_t period);
// Rank of the current value in its window, 1 = highest (HOD) or lowest (LOD).
SeriesResult HOD(const Series& input, int64_t period);
SeriesResult LOD(const Series& input, int64_t period);
// The rank-th highest (lowest) value of the `window` bars that end `offset`
// bars back, or its distance from the current bar (the ...BARS forms).
SeriesResult FINDHIGH(const Series& input, int64_t offset, int64_t window, int64_t rank, int64_t maxLookback);
SeriesResult FINDHIGHBARS(const Series& input, int64_t offset, int64_t window, int64_t rank, int64_t maxLookback);
SeriesResult FINDLOW(const Series& input, int64_t offset, int64_t window, int64_t rank, int64_t maxLookback);
SeriesResult FINDLOWBARS(const Series& input, int64_t offset, int64_t window, int64_t rank, int64_t maxLookback);

}  // namespace revudir_sdk::functions::common

#endif  // REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_LOOKUPS_H_
