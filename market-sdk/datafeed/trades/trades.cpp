#include "market-sdk/datafeed/trades/trades.h"

#include "core/json/marshal.h"
#include "core/json/time_value.h"

namespace market_sdk::trades {

void Trade::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Field("time", Time);
  w.Field("price", Price);
  w.Field("volume", Volume);
  w.Field("numTrades", NumTrades);
  w.Field("money", Money);
  w.Field("direction", Direction);
  if (InterestDiff != 0) w.Field("interestDiff", InterestDiff);
  // -0 counts as zero too.
  if (IOPV != 0) w.Field("iopv", IOPV);
  w.EndObject();
}

core::errors::Status Trade::DecodeJSON(const core::json::Value& v, core::json::Mode mode) {
  core::json::ObjectDecoder d(v, mode);
  d.Field("time", &Time);
  d.Field("price", &Price);
  d.Field("volume", &Volume);
  d.Field("numTrades", &NumTrades);
  d.Field("money", &Money);
  d.Field("direction", &Direction);
  d.Field("interestDiff", &InterestDiff);
  d.Field("iopv", &IOPV);
  return d.Finish();
}

void Snapshot::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Field("status", Status);
  w.Field("source", Source);
  w.Field("security", Security);
  w.Field("trades", Trades);
  if (PrevClose) w.Field("prevClose", *PrevClose);
  w.EndObject();
}

core::errors::Status Snapshot::DecodeJSON(const core::json::Value& v, core::json::Mode mode) {
  core::json::ObjectDecoder d(v, mode);
  d.Field("status", &Status);
  d.Field("source", &Source);
  d.Field("security", &Security);
  d.Field("trades", &Trades);
  d.Field("prevClose", &PrevClose);
  return d.Finish();
}

}  // namespace market_sdk::trades
