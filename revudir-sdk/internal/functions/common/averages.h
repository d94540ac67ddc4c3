// Moving averages and recurrences: MA and XMA over prefix sums, the
// exponential recurrences (EMA, EXPMEMA, SMA), WMA, and the recurrences with
// caller-given coefficients (DMA, AMA, TMA). The arithmetic of each bar is
// the step of steps.h, shared with the one-bar evaluator.
// A recurrence seeds with the first bar it can compute (Y = X); a bar it
// cannot compute is invalid and leaves its state as it was.
// Stateless between calls; safe from any thread.
#ifndef REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_AVERAGES_H_
#define REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_AVERAGES_H_

#include <cstdint>
#include <utility>

#include "revudir-sdk/internal/functions/common/series.h"

namespace revudir_sdk::functions::common {

// Per-bar periods (minimum 1, at most maxPeriod); conversion errors come
// back behind "MA: ", "XMA: " and "EMA: ".
SeriesResult DynamicMA(const Series& input, const Series& periods, int64_t maxPeriod);
// Centred: the window of N bars ends N div 2 bars after the current one.
SeriesResult DynamicXMA(const Series& input, const Series& periods, int64_t maxPeriod);
SeriesResult DynamicEMA(const Series& input, const Series& periods, int64_t maxPeriod);
// MA and EMA with one period for every bar: the result and the error of the
// Dynamic form over a series holding `period` on every bar.
SeriesResult FixedMA(const Series& input, double period, int64_t maxPeriod);
SeriesResult FixedEMA(const Series& input, double period, int64_t maxPeriod);
// FixedEMA of two inputs of one length at once: the same two results, or the
// first error in argument order.
core::errors::Result<std::pair<Series, Series>> FixedEMAPair(const Series& a, double periodA, const Series& b,
                                                             double periodB, int64_t maxPeriod);

// Output starts at the period-th bar that counts.
SeriesResult EXPMEMA(const Series& input, int64_t period);
SeriesResult WMA(const Series& input, int64_t period);
// Validity only is tested on the input. MEMA is SMA with weight 1.
SeriesResult SMA(const Series& input, int64_t period, int64_t weight);

// Y = Y' + A × (X - Y'); a coefficient out of bounds or a non-finite
// result fails the whole call.
SeriesResult DMA(const Series& input, const Series& coefficient);
SeriesResult AMA(const Series& input, const Series& coefficient);
// Y = A × Y' + B × X.
SeriesResult TMA(const Series& input, const Series& previousWeight, const Series& inputWeight);

}  // namespace revudir_sdk::functions::common

#endif  // REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_AVERAGES_H_
