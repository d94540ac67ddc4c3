/*
 * Ties the JSON keys of a bar snapshot to its members.
 */
#include "market-sdk/bars/bars.h"

namespace market_sdk::bars {

const core::json::Fields<Snapshot>& Snapshot::JSONFields() {
  using core::json::OmitEmpty;
  // Built on the first call, which the language makes thread-safe, then shared by later ones.
  // Entry order is the wire order, so moving an entry changes the output.
  static const core::json::Fields<Snapshot> fields{
      {"status", &Snapshot::Status},
      {"source", &Snapshot::Source},
      {"security", &Snapshot::Security},
      {"period", &Snapshot::Period},
      {"adjust", &Snapshot::Adjust},
      {"bars", &Snapshot::Bars},
      {"hasMoreBefore", &Snapshot::HasMoreBefore},
      {"firstTime", &Snapshot::FirstTime, OmitEmpty},
      {"endTime", &Snapshot::EndTime, OmitEmpty},
  };
  return fields;
}

}  // namespace market_sdk::bars
