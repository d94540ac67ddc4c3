/*
 * Writes both kinds of argument rule as JSON objects in a fixed key order, leaving out optional
 * parts that are unset.
 */
#include "revudir-sdk/records/arguments.h"

namespace revudir_sdk::records {

void IntegerArgument::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Key("index").Int(Index);
  w.Key("dynamic").Bool(Dynamic);
  // Minimum is a plain integer here, so it is written even when 0.
  w.Key("minimum").Int(Minimum);
  if (Maximum) w.Key("maximum").Int(*Maximum);
  if (IgnoreMaxPeriod) w.Key("ignoreMaxPeriod").Bool(true);
  if (!Allowed.empty()) {
    w.Key("allowed").BeginArray();
    for (int64_t v : Allowed) w.Int(v);
    w.EndArray();
  }
  if (NonPositiveMeansAll) w.Key("nonPositiveMeansAll").Bool(true);
  w.EndObject();
}

void NumericArgument::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Key("index").Int(Index);
  w.Key("dynamic").Bool(Dynamic);
  // Tests presence, not value: a bound of 0 is written, while an unset one leaves no key.
  if (Minimum) w.Key("minimum").Float(*Minimum);
  if (Maximum) w.Key("maximum").Float(*Maximum);
  if (ExclusiveMinimum) w.Key("exclusiveMinimum").Bool(true);
  if (ExclusiveMaximum) w.Key("exclusiveMaximum").Bool(true);
  w.EndObject();
}

}  // namespace revudir_sdk::records
