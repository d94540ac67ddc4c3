#include "market-sdk/datafeed/minute/minute.h"

#include "core/json/marshal.h"
#include "core/json/time_value.h"

namespace market_sdk::minute {

void Point::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Field("time", Time);
  w.Field("last", Last);
  w.Field("volume", Volume);
  w.Field("amount", Amount);
  w.Field("averagePrice", AveragePrice);
  w.Field("trades", Trades);
  w.Field("buyVolume", BuyVolume);
  w.Field("sellVolume", SellVolume);
  w.Field("openInterest", OpenInterest);
  w.Field("iopv", IOPV);
  w.EndObject();
}

core::errors::Status Point::DecodeJSON(const core::json::Value& v, core::json::Mode mode) {
  core::json::ObjectDecoder d(v, mode);
  d.Field("time", &Time);
  d.Field("last", &Last);
  d.Field("volume", &Volume);
  d.Field("amount", &Amount);
  d.Field("averagePrice", &AveragePrice);
  d.Field("trades", &Trades);
  d.Field("buyVolume", &BuyVolume);
  d.Field("sellVolume", &SellVolume);
  d.Field("openInterest", &OpenInterest);
  d.Field("iopv", &IOPV);
  return d.Finish();
}

void Session::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Field("tradingDay", TradingDay);
  w.Field("prevClose", PrevClose);
  // A day without points is the one list written as null.
  w.Key("points");
  if (Points.empty()) {
    w.Null();
  } else {
    core::json::WriteJSON(w, Points);
  }
  w.EndObject();
}

core::errors::Status Session::DecodeJSON(const core::json::Value& v, core::json::Mode mode) {
  core::json::ObjectDecoder d(v, mode);
  d.Field("tradingDay", &TradingDay);
  d.Field("prevClose", &PrevClose);
  d.Field("points", &Points);
  return d.Finish();
}

void Snapshot::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Field("status", Status);
  w.Field("source", Source);
  w.Field("security", Security);
  w.Field("sessions", Sessions);
  w.EndObject();
}

core::errors::Status Snapshot::DecodeJSON(const core::json::Value& v, core::json::Mode mode) {
  core::json::ObjectDecoder d(v, mode);
  d.Field("status", &Status);
  d.Field("source", &Source);
  d.Field("security", &Security);
  d.Field("sessions", &Sessions);
  return d.Finish();
}

}  // namespace market_sdk::minute
