#include "market-sdk/datafeed/auction/auction.h"

#include "core/json/marshal.h"
#include "core/json/time_value.h"

namespace market_sdk::auction {

void Entry::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Field("time", Time);
  w.Field("price", Price);
  w.Field("volume", Volume);
  w.Field("buyRemain", BuyRemain);
  w.Field("sellRemain", SellRemain);
  w.EndObject();
}

core::errors::Status Entry::DecodeJSON(const core::json::Value& v, core::json::Mode mode) {
  core::json::ObjectDecoder d(v, mode);
  d.Field("time", &Time);
  d.Field("price", &Price);
  d.Field("volume", &Volume);
  d.Field("buyRemain", &BuyRemain);
  d.Field("sellRemain", &SellRemain);
  return d.Finish();
}

void Snapshot::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Field("status", Status);
  w.Field("source", Source);
  w.Field("security", Security);
  w.Field("entries", Entries);
  w.EndObject();
}

core::errors::Status Snapshot::DecodeJSON(const core::json::Value& v, core::json::Mode mode) {
  core::json::ObjectDecoder d(v, mode);
  d.Field("status", &Status);
  d.Field("source", &Source);
  d.Field("security", &Security);
  d.Field("entries", &Entries);
  return d.Finish();
}

}  // namespace market_sdk::auction
