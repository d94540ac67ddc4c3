// References, counts and bar distances: the value some bars ago (REF),
// windowed and cumulative SUM and COUNT, run lengths and distances to
// signals (BARS...), and the routines that rewrite a whole series (BACKSET,
// FILTERX, CONST, ALIGNRIGHT, which read later bars). A signal is a bar that
// counts (valid and finite) and is not 0. Stateless; safe from any thread.
#ifndef REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_REFERENCES_H_
#define REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_REFERENCES_H_

#include <cstdint>

#include "revudir-sdk/internal/functions/common/series.h"

namespace revudir_sdk::functions::common {

// Per-bar offsets from 0 to maxPeriod; errors behind "REF: ".
SeriesResult DynamicREF(const Series& input, const Series& periods, int64_t maxPeriod);
// Running sum over full windows of N bars; N = 0 sums from bar 0.
SeriesResult SUM(const Series& input, int64_t period);
// Signals over full windows of N bars; N ≤ 0 counts from bar 0.
SeriesResult COUNT(const Series& input, int64_t period);

// Running sum (count of signals) from bar 0 over the bars that count.
Series cumulativeSum(const Series& input);
Series cumulativeCount(const Series& input);

Series BARSLASTCOUNT(const Series& input);
Series BARSCOUNT(const Series& input);
Series BARSLAST(const Series& input);
// Per-bar occurrence k from 1 to maxOccurrence; errors behind "BARSLASTS: ".
SeriesResult BARSLASTS(const Series& input, const Series& occurrences, int64_t maxOccurrence);
Series BARSSINCE(const Series& input);
SeriesResult BARSSINCEN(const Series& input, int64_t period);
Series BARSNEXT(const Series& input);
SeriesResult BACKSET(const Series& input, int64_t period);
SeriesResult FILTERX(const Series& input, int64_t period);
Series CONST(const Series& input);
Series ALIGNRIGHT(const Series& input);

}  // namespace revudir_sdk::functions::common

#endif  // REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_REFERENCES_H_
