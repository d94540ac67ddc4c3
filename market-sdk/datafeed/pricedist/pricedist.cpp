/*
 * Binds a price distribution snapshot and its levels to their JSON names, through one table for
 * each type that is built on first use and then shared; the names are the wire format.
 */
#include "market-sdk/datafeed/pricedist/pricedist.h"

namespace market_sdk::pricedist {

const core::json::Fields<Level>& Level::JSONFields() {
  static const core::json::Fields<Level> fields{
      {"price", &Level::Price},
      {"buyVolume", &Level::BuyVolume},
      {"sellVolume", &Level::SellVolume},
      {"unknownVolume", &Level::UnknownVolume},
      {"money", &Level::Money},
  };
  return fields;
}

const core::json::Fields<Snapshot>& Snapshot::JSONFields() {
  static const core::json::Fields<Snapshot> fields{
      {"status", &Snapshot::Status},
      {"source", &Snapshot::Source},
      {"security", &Snapshot::Security},
      {"levels", &Snapshot::Levels},
  };
  return fields;
}

}  // namespace market_sdk::pricedist
