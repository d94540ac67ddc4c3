#include "market-sdk/datafeed/capitalflow/capitalflow.h"

#include "core/json/marshal.h"
#include "core/json/time_value.h"

namespace market_sdk::capitalflow {

void OrderFlow::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Field("buy", Buy);
  w.Field("sell", Sell);
  w.EndObject();
}

core::errors::Status OrderFlow::DecodeJSON(const core::json::Value& v, core::json::Mode mode) {
  core::json::ObjectDecoder d(v, mode);
  d.Field("buy", &Buy);
  d.Field("sell", &Sell);
  return d.Finish();
}

void Realtime::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Field("super", Super);
  w.Field("large", Large);
  w.Field("medium", Medium);
  w.Field("small", Small);
  w.Field("totalAmount", TotalAmount);
  w.EndObject();
}

core::errors::Status Realtime::DecodeJSON(const core::json::Value& v, core::json::Mode mode) {
  core::json::ObjectDecoder d(v, mode);
  d.Field("super", &Super);
  d.Field("large", &Large);
  d.Field("medium", &Medium);
  d.Field("small", &Small);
  d.Field("totalAmount", &TotalAmount);
  return d.Finish();
}

void Daily::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Field("date", Date);
  w.Field("buySellMoney", BuySellMoney);
  w.Field("initiativeMoney", InitiativeMoney);
  w.Field("totalAmount", TotalAmount);
  w.EndObject();
}

core::errors::Status Daily::DecodeJSON(const core::json::Value& v, core::json::Mode mode) {
  core::json::ObjectDecoder d(v, mode);
  d.Field("date", &Date);
  d.Field("buySellMoney", &BuySellMoney);
  d.Field("initiativeMoney", &InitiativeMoney);
  d.Field("totalAmount", &TotalAmount);
  return d.Finish();
}

void Snapshot::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Field("status", Status);
  w.Field("source", Source);
  w.Field("security", Security);
  w.Field("realtime", Realtime);
  w.Field("history", History);
  w.EndObject();
}

core::errors::Status Snapshot::DecodeJSON(const core::json::Value& v, core::json::Mode mode) {
  core::json::ObjectDecoder d(v, mode);
  d.Field("status", &Status);
  d.Field("source", &Source);
  d.Field("security", &Security);
  d.Field("realtime", &Realtime);
  d.Field("history", &History);
  return d.Finish();
}

}  // namespace market_sdk::capitalflow
