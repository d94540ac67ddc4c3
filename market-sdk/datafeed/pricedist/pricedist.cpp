#include "market-sdk/datafeed/pricedist/pricedist.h"

#include "core/json/marshal.h"

namespace market_sdk::pricedist {

void Level::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Field("price", Price);
  w.Field("buyVolume", BuyVolume);
  w.Field("sellVolume", SellVolume);
  w.Field("unknownVolume", UnknownVolume);
  w.Field("money", Money);
  w.EndObject();
}

core::errors::Status Level::DecodeJSON(const core::json::Value& v, core::json::Mode mode) {
  core::json::ObjectDecoder d(v, mode);
  d.Field("price", &Price);
  d.Field("buyVolume", &BuyVolume);
  d.Field("sellVolume", &SellVolume);
  d.Field("unknownVolume", &UnknownVolume);
  d.Field("money", &Money);
  return d.Finish();
}

void Snapshot::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Field("status", Status);
  w.Field("source", Source);
  w.Field("security", Security);
  w.Field("levels", Levels);
  w.EndObject();
}

core::errors::Status Snapshot::DecodeJSON(const core::json::Value& v, core::json::Mode mode) {
  core::json::ObjectDecoder d(v, mode);
  d.Field("status", &Status);
  d.Field("source", &Source);
  d.Field("security", &Security);
  d.Field("levels", &Levels);
  return d.Finish();
}

}  // namespace market_sdk::pricedist
