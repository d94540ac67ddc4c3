/*
 * Maps the auction records to their JSON keys. Each table is a function-local static, built once
 * on first use even with several threads, and returned by reference; the listed order is the order
 * written.
 */
#include "market-sdk/datafeed/auction/auction.h"

#include "core/json/time_value.h"

namespace market_sdk::auction {

const core::json::Fields<Entry>& Entry::JSONFields() {
  static const core::json::Fields<Entry> fields{
      {"time", &Entry::Time},
      {"price", &Entry::Price},
      {"volume", &Entry::Volume},
      {"buyRemain", &Entry::BuyRemain},
      {"sellRemain", &Entry::SellRemain},
  };
  return fields;
}

const core::json::Fields<Snapshot>& Snapshot::JSONFields() {
  static const core::json::Fields<Snapshot> fields{
      {"status", &Snapshot::Status},
      {"source", &Snapshot::Source},
      {"security", &Snapshot::Security},
      {"entries", &Snapshot::Entries},
  };
  return fields;
}

}  // namespace market_sdk::auction
