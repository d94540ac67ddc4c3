#include "market-sdk/quote/quote.h"

#include "core/json/marshal.h"
#include "core/json/time_value.h"

namespace market_sdk::quote {

void Snapshot::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Field("status", Status);
  w.Field("source", Source);
  w.Field("security", Security);
  w.Field("observedAt", ObservedAt);
  w.Field("open", Open);
  w.Field("high", High);
  w.Field("low", Low);
  w.Field("last", Last);
  w.Field("prevClose", Close);
  w.Field("volume", Volume);
  w.Field("amount", Amount);
  if (UpLimit) w.Field("upLimit", *UpLimit);
  if (DownLimit) w.Field("downLimit", *DownLimit);
  w.EndObject();
}

core::errors::Status Snapshot::DecodeJSON(const core::json::Value& v, core::json::Mode mode) {
  core::json::ObjectDecoder d(v, mode);
  d.Field("status", &Status);
  d.Field("source", &Source);
  d.Field("security", &Security);
  d.Field("observedAt", &ObservedAt);
  d.Field("open", &Open);
  d.Field("high", &High);
  d.Field("low", &Low);
  d.Field("last", &Last);
  d.Field("prevClose", &Close);
  d.Field("volume", &Volume);
  d.Field("amount", &Amount);
  d.Field("upLimit", &UpLimit);
  d.Field("downLimit", &DownLimit);
  return d.Finish();
}

}  // namespace market_sdk::quote
