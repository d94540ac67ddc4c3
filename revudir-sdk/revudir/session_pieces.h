// The pieces streaming sessions build results and checkpoint lists from:
// a result reduced to its last bar or to a prefix, a one-bar result merged
// onto a longer one, the changed range of a replaced bar list and the
// checkpoint look-ups. Internal to the session; declared here for its tests.
//
// Merging never changes its inputs: the merged result's lists are copies of
// the earlier ones that grow by one entry in shared append-only storage
// (the earlier result keeps seeing exactly its own entries). Lists that are
// one list in the earlier result (a statement's value and its plot's
// series, the times of every plot) stay one list in the merged result.
//
// Stateless functions of their arguments; safe from any thread.
#ifndef REVUDIR_SDK_REVUDIR_SESSION_PIECES_H_
#define REVUDIR_SDK_REVUDIR_SESSION_PIECES_H_

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/errors/errors.h"
#include "market-sdk/market/bar.h"
#include "market-sdk/value/float_series.h"
#include "revudir-sdk/revudir/revudir.h"
#include "revudir-sdk/revudir/session.h"

namespace revudir_sdk::revudir {

using market_sdk::value::FloatSeries;

// The last entry as a one-bar series; "series has no final point".
core::errors::Result<FloatSeries> lastSeriesPoint(const FloatSeries& series);
// `prefix` followed by the one entry of `tail`; "expected one tail value".
core::errors::Result<FloatSeries> appendSingleSeries(const FloatSeries& prefix, const FloatSeries& tail);
// Every value and plot reduced to the last bar.
core::errors::Result<Result> lastResultPoint(const Result* result);
// `previous` extended by the one bar of `tail`; plots matched by position.
core::errors::Result<Result> appendPointwiseResult(const Result* previous, const Result* tail);

// The first n entries; "series length %d cannot provide prefix %d".
core::errors::Result<FloatSeries> seriesPrefix(const FloatSeries& series, int64_t n);
// Every value and plot reduced to the first n bars.
core::errors::Result<Result> resultPrefix(const Result* result, int64_t n);

// The first position at which the lists differ (bars compared field by
// field, numbers by numeric equality) and the number of positions from
// there to the end of the longer list; count 0 means equal lists.
std::pair<int64_t, int64_t> changedBarRange(std::span<const market_sdk::market::Bar> held,
                                            std::span<const market_sdk::market::Bar> replacement);
// Times strictly increasing from index max(start, 1) on.
core::errors::Status validateAppendedTimes(std::span<const market_sdk::market::Bar> bars, int64_t start);

// The newest checkpoint at or before `index`.
std::optional<appendCheckpoint> latestAppendCheckpoint(const std::vector<appendCheckpoint>& checkpoints,
                                                       int64_t index);
// The checkpoints at or before `position`, in order.
std::vector<appendCheckpoint> checkpointsThrough(const std::vector<appendCheckpoint>& checkpoints,
                                                 int64_t position);
// Records the state at a multiple of the interval, keeping the newest ones.
void addAppendCheckpoint(std::vector<appendCheckpoint>& checkpoints, int64_t position,
                         std::shared_ptr<const AppendState> state);

}  // namespace revudir_sdk::revudir

#endif  // REVUDIR_SDK_REVUDIR_SESSION_PIECES_H_
