// The records a formula run hands back: the result of a whole-series run
// and the result of a one-bar append. The evaluator fills them and the
// formula interface returns them as they are.
//
// Plain values whose series are shared storage that no holder can change:
// distinct results, also copies of one another, may be used from different
// threads; any number of threads may read one result at once.
#ifndef REVUDIR_SDK_RECORDS_RESULT_H_
#define REVUDIR_SDK_RECORDS_RESULT_H_

#include <map>
#include <string>
#include <vector>

#include "core/json/writer.h"
#include "market-sdk/value/float_series.h"
#include "revudir-sdk/plot/plot.h"
#include "revudir-sdk/records/append_state.h"

namespace revudir_sdk::records {

// The result of one run. Values holds one entry per evaluated statement that
// is not a drawing; Plots is empty when the run drew nothing (written as
// null in JSON). A statement's value, its plot's series and the bars' times
// are shared storage that no holder can change.
struct Result {
  std::string Dialect;
  std::vector<plot::Plot> Plots;
  std::map<std::string, market_sdk::value::FloatSeries, std::less<>> Values;

  // {"dialect":..,"plots":[..]|null,"values":{NAME:series,...}}
  void WriteJSON(core::json::Writer& w) const;
};

// One appended bar: its result (every series one entry long) and the state
// after it.
struct AppendResult {
  records::Result Value;
  AppendState State;
};

}  // namespace revudir_sdk::records

#endif  // REVUDIR_SDK_RECORDS_RESULT_H_
