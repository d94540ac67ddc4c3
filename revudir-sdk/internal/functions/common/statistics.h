// Windowed statistics with a period per bar: AVEDEV, DEVSQ, VAR, VARP, STD,
// STDP (Welford), SLOPE and FORCAST (least squares), COVAR and RELATE.
// Every window is full and must hold only bars that count; each window is
// computed afresh with the kernels of steps.h (shared with the one-bar
// evaluator). Period errors come back as "<NAME>: <rule's message>".
// Stateless; safe from any thread.
#ifndef REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_STATISTICS_H_
#define REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_STATISTICS_H_

#include <cstdint>

#include "revudir-sdk/internal/functions/common/series.h"

namespace revudir_sdk::functions::common {

SeriesResult AVEDEV(const Series& input, const Series& periods, int64_t maxPeriod);
SeriesResult DEVSQ(const Series& input, const Series& periods, int64_t maxPeriod);
SeriesResult VAR(const Series& input, const Series& periods, int64_t maxPeriod);
SeriesResult VARP(const Series& input, const Series& periods, int64_t maxPeriod);
SeriesResult STD(const Series& input, const Series& periods, int64_t maxPeriod);
SeriesResult STDP(const Series& input, const Series& periods, int64_t maxPeriod);
// The deviations with one period for every bar: the result and the error of
// the per-bar form over a series holding `period` on every bar.
SeriesResult FixedAVEDEV(const Series& input, double period, int64_t maxPeriod);
SeriesResult FixedDEVSQ(const Series& input, double period, int64_t maxPeriod);
SeriesResult FixedVAR(const Series& input, double period, int64_t maxPeriod);
SeriesResult FixedVARP(const Series& input, double period, int64_t maxPeriod);
SeriesResult FixedSTD(const Series& input, double period, int64_t maxPeriod);
SeriesResult FixedSTDP(const Series& input, double period, int64_t maxPeriod);
SeriesResult SLOPE(const Series& input, const Series& periods, int64_t maxPeriod);
SeriesResult FORCAST(const Series& input, const Series& periods, int64_t maxPeriod);
SeriesResult COVAR(const Series& left, const Series& right, const Series& periods, int64_t maxPeriod);
SeriesResult RELATE(const Series& left, const Series& right, const Series& periods, int64_t maxPeriod);

}  // namespace revudir_sdk::functions::common

#endif  // REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_STATISTICS_H_
