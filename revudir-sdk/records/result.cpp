/*
 * Writes one run's result as JSON, handing each plot and series to its own WriteJSON.
 */
#include "revudir-sdk/records/result.h"

namespace revudir_sdk::records {

void Result::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Key("dialect").String(Dialect);
  w.Key("plots");
  if (Plots.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const plot::Plot& p : Plots) p.WriteJSON(w);
    w.EndArray();
  }
  w.Key("values").BeginObject();
  // The map iterates in name order, so insertion order does not show; an empty map gives {}.
  for (const auto& [name, series] : Values) {
    w.Key(name);
    series.WriteJSON(w);
  }
  w.EndObject();
  w.EndObject();
}

}  // namespace revudir_sdk::records
