// AppendState: what the stateful functions of one compiled program remember
// of the bars evaluated so far, so the one-bar evaluator (the formula
// interface's ExecuteAppendPoint) can evaluate the next bar without the
// earlier ones.
//
// One table per family of stateful functions; each table holds one record
// per call node of the program, at the index the program's append plan gave
// the node (a node without a record reads as the zero record). The histories
// the records keep are bounded by the node's period or by the maximum
// period, never by the number of bars.
//
// A state is a value: copying it is cheap (the histories share storage that
// no copy can change for another) and ExecuteAppendPoint never changes the
// state it is given, so every state handed out is an immutable snapshot
// that sessions may keep as checkpoints and resume from. A state only has
// meaning with the program object that produced it.
//
// Thread-safety: distinct states, also copies of one another, may be used
// from different threads; one state object is not synchronised. Any number
// of threads may read (and copy) one state at once.
#ifndef REVUDIR_SDK_RECORDS_APPEND_STATE_H_
#define REVUDIR_SDK_RECORDS_APPEND_STATE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "revudir-sdk/records/history.h"

namespace revudir_sdk::records {

// One input point of one bar: its number and whether it counts (each family
// says which test sets `valid`).
struct extremaAppendPoint {
  double value = 0;
  bool valid = false;
};

// Input points, oldest first, as two lists so window kernels read the
// numbers as one run.
struct PointHistory {
  History<double> values;
  History<uint8_t> valid;

  size_t size() const { return values.size(); }
  void push(extremaAppendPoint p, size_t limit) {
    values.push(p.value, limit);
    valid.push(p.valid ? 1 : 0, limit);
  }
};

// A recurrence's last output and whether one exists (EMA, SMA; VALUEWHEN's
// held value).
struct emaAppendState {
  bool seeded = false;
  double previous = 0;
};

// As emaAppendState, plus the number of input bars that advanced the
// recurrence (EXPMEMA; DMA, AMA and TMA leave it 0).
struct recurrenceAppendState {
  bool seeded = false;
  double previous = 0;
  int64_t validBars = 0;
};

// The period recorded at the call's first evaluation (0 before it) and the
// latest points, at most `period` of them.
struct extremaAppendState {
  int64_t period = 0;
  PointHistory window;
};

// Running totals from the first bar: the sum of the counting inputs and the
// number of non-counting ones before each bar, the latest of them kept.
struct maAppendState {
  History<double> prefixSum;
  History<int64_t> prefixInvalid;
};

// SUM: the latest points, their running sum and the number of non-counting
// points among them.
struct sumAppendState {
  int64_t period = 0;
  PointHistory window;
  double sum = 0;
  int64_t invalid = 0;
};

// Counts of true, false and non-counting condition bars from the first bar.
struct logicalPrefix {
  int64_t trueCount = 0;
  int64_t falseCount = 0;
  int64_t invalidCount = 0;
};

// Bars evaluated so far and the cumulative counts, one per bar after a
// leading zero entry, the latest of them kept.
struct logicalWindowAppendState {
  int64_t bars = 0;
  History<logicalPrefix> prefixes;
};

struct barPositionAppendState {
  bool seeded = false;
  int64_t distance = 0;
};

// BARSLASTS: the distances to the remembered true bars, kept as the
// positions of those bars among the counting bars of the current run, so a
// bar costs a constant time rather than one step per remembered bar.
struct barsLastSAppendState {
  int64_t position = 0;  // of the latest bar in the run
  History<int64_t> trueBars;
};

struct crossAppendState {
  bool seeded = false;
  extremaAppendPoint left;
  extremaAppendPoint right;
};

struct directionalAppendState {
  int64_t period = 0;
  int64_t bars = 0;
  int64_t streak = 0;
  extremaAppendPoint previous;
};

// COVAR, RELATE: the latest pairs of input points.
struct relationshipHistory {
  PointHistory left;
  PointHistory right;
};

struct AppendState {
  std::vector<int64_t> filterSuppressed;
  std::vector<emaAppendState> ema;
  std::vector<emaAppendState> sma;
  std::vector<extremaAppendState> extrema;
  std::vector<PointHistory> refHistory;
  std::vector<maAppendState> ma;
  std::vector<PointHistory> statistics;
  std::vector<logicalWindowAppendState> logicalWindows;
  std::vector<sumAppendState> sums;
  std::vector<int64_t> barsLastCounts;
  std::vector<emaAppendState> valueWhens;
  std::vector<barPositionAppendState> barsCounts;
  std::vector<barPositionAppendState> barsLast;
  std::vector<barsLastSAppendState> barsLastS;
  std::vector<barPositionAppendState> barsSince;
  std::vector<extremaAppendState> positionWindows;
  std::vector<crossAppendState> crosses;
  std::vector<directionalAppendState> directional;
  std::vector<recurrenceAppendState> recurrences;
  std::vector<extremaAppendState> weightedWindows;
  std::vector<relationshipHistory> relationships;
  // The close of the bar of the latest append, for TR.
  extremaAppendPoint previousClose;

  // The number of entries every history of the state holds, for tests and
  // diagnostics: it depends on the program and its periods, never on the
  // number of bars.
  size_t HeldEntries() const;
};

}  // namespace revudir_sdk::records

#endif  // REVUDIR_SDK_RECORDS_APPEND_STATE_H_
