// Windowed logic and crossings: SUMBARS, MULAR, EXIST/EXISTR/LAST/EVERY/NDAY,
// UPNDAY/DOWNNDAY, LONGCROSS, CROSS, ISVALID/ISNULL. Logical results are 1
// and 0; a bar of an input counts when valid and finite, and a counting bar
// is true when not 0. Stateless; safe from any thread.
#ifndef REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_LOGIC_H_
#define REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_LOGIC_H_

#include <cstdint>
#include <string_view>

#include "revudir-sdk/internal/functions/common/series.h"

namespace revudir_sdk::functions::common {

// Bars back from the current one until the running sum reaches the target
// (SUMBARS with requireReached false; SUMBARSX with true).
SeriesResult sumBars(const Series& input, const Series& target, bool requireReached);
SeriesResult SUMBARS(const Series& input, const Series& target);
SeriesResult SUMBARSX(const Series& input, const Series& target);
SeriesResult MULAR(const Series& input, int64_t period);
SeriesResult EXIST(const Series& input, int64_t period);
SeriesResult EXISTR(const Series& input, int64_t from, int64_t to);
// Whether every (some) bar from `from` bars ago to `to` bars ago is true,
// with both offsets given per bar; errors behind "<name> argument 2: " and
// "<name> argument 3: ".
SeriesResult logicalRange(const Series& input, const Series& fromSeries, const Series& toSeries, int64_t maxOffset,
                          bool requireEvery, std::string_view name);
SeriesResult LAST(const Series& input, const Series& from, const Series& to, int64_t maxOffset);
SeriesResult EVERY(const Series& input, const Series& periods, int64_t maxPeriod);
SeriesResult NDAY(const Series& left, const Series& right, int64_t period);
SeriesResult UPNDAY(const Series& input, int64_t period);
SeriesResult DOWNNDAY(const Series& input, int64_t period);
SeriesResult LONGCROSS(const Series& left, const Series& right, int64_t period);
// Left rises above right on this bar; only the validity flags are read.
SeriesResult CROSS(const Series& left, const Series& right);
Series ISVALID(const Series& input);
Series ISNULL(const Series& input);

}  // namespace revudir_sdk::functions::common

#endif  // REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_LOGIC_H_
