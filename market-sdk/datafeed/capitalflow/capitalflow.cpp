/*
 * Binds the JSON keys of the capital-flow records to their members, one table per type. Each table
 * is a function-local static, built once on the first call even when threads race, and handed out
 * by reference. Snapshot's table leads to those of its Realtime and Daily elements, and Realtime's
 * to OrderFlow's.
 */
#include "market-sdk/datafeed/capitalflow/capitalflow.h"

#include "core/json/time_value.h"

namespace market_sdk::capitalflow {

const core::json::Fields<OrderFlow>& OrderFlow::JSONFields() {
  static const core::json::Fields<OrderFlow> fields{
      {"buy", &OrderFlow::Buy},
      {"sell", &OrderFlow::Sell},
  };
  return fields;
}

const core::json::Fields<Realtime>& Realtime::JSONFields() {
  static const core::json::Fields<Realtime> fields{
      {"super", &Realtime::Super},   {"large", &Realtime::Large},
      {"medium", &Realtime::Medium}, {"small", &Realtime::Small},
      {"totalAmount", &Realtime::TotalAmount},
  };
  return fields;
}

const core::json::Fields<Daily>& Daily::JSONFields() {
  static const core::json::Fields<Daily> fields{
      {"date", &Daily::Date},
      {"buySellMoney", &Daily::BuySellMoney},
      {"initiativeMoney", &Daily::InitiativeMoney},
      {"totalAmount", &Daily::TotalAmount},
  };
  return fields;
}

// Entries stand in the order the keys are written; reordering or renaming one changes the wire
// text, which the tests compare byte for byte.
const core::json::Fields<Snapshot>& Snapshot::JSONFields() {
  static const core::json::Fields<Snapshot> fields{
      {"status", &Snapshot::Status},
      {"source", &Snapshot::Source},
      {"security", &Snapshot::Security},
      {"realtime", &Snapshot::Realtime},
      {"history", &Snapshot::History},
  };
  return fields;
}

}  // namespace market_sdk::capitalflow
