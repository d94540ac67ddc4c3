#include "market-sdk/bars/bars.h"

#include "core/json/marshal.h"

namespace market_sdk::bars {

void Snapshot::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Field("status", Status);
  w.Field("source", Source);
  w.Field("security", Security);
  w.Field("period", Period);
  w.Field("adjust", Adjust);
  w.Field("bars", Bars);
  w.Field("hasMoreBefore", HasMoreBefore);
  if (FirstTime != 0) w.Field("firstTime", FirstTime);
  if (EndTime != 0) w.Field("endTime", EndTime);
  w.EndObject();
}

core::errors::Status Snapshot::DecodeJSON(const core::json::Value& v, core::json::Mode mode) {
  core::json::ObjectDecoder d(v, mode);
  d.Field("status", &Status);
  d.Field("source", &Source);
  d.Field("security", &Security);
  d.Field("period", &Period);
  d.Field("adjust", &Adjust);
  d.Field("bars", &Bars);
  d.Field("hasMoreBefore", &HasMoreBefore);
  d.Field("firstTime", &FirstTime);
  d.Field("endTime", &EndTime);
  return d.Finish();
}

}  // namespace market_sdk::bars
