/*
 * Binds Trade and Snapshot members to their JSON keys through static tables, each built on first
 * call and then shared; keys are written in table order.
 */
#include "market-sdk/datafeed/trades/trades.h"

#include "core/json/time_value.h"

namespace market_sdk::trades {

const core::json::Fields<Trade>& Trade::JSONFields() {
  using core::json::OmitEmpty;
  static const core::json::Fields<Trade> fields{
      {"time", &Trade::Time},
      {"price", &Trade::Price},
      {"volume", &Trade::Volume},
      {"numTrades", &Trade::NumTrades},
      {"money", &Trade::Money},
      {"direction", &Trade::Direction},
      {"interestDiff", &Trade::InterestDiff, OmitEmpty},
      {"iopv", &Trade::IOPV, OmitEmpty},  // -0 counts as zero too
  };
  return fields;
}

// Earlier has no entry, so strict reading rejects an "earlier" key. OmitEmpty on PrevClose tests
// presence: a stored 0.0 is still written.
const core::json::Fields<Snapshot>& Snapshot::JSONFields() {
  static const core::json::Fields<Snapshot> fields{
      {"status", &Snapshot::Status},
      {"source", &Snapshot::Source},
      {"security", &Snapshot::Security},
      {"trades", &Snapshot::Trades},
      {"prevClose", &Snapshot::PrevClose, core::json::OmitEmpty},
  };
  return fields;
}

}  // namespace market_sdk::trades
