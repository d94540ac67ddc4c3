#include "market-sdk/market/bar.h"

#include "core/json/marshal.h"

namespace market_sdk::market {

void Bar::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Field("time", Time);
  w.Field("open", Open);
  w.Field("high", High);
  w.Field("low", Low);
  w.Field("close", Close);
  w.Field("volume", Volume);
  w.Field("amount", Amount);
  w.EndObject();
}

core::errors::Status Bar::DecodeJSON(const core::json::Value& v, core::json::Mode mode) {
  core::json::ObjectDecoder d(v, mode);
  d.Field("time", &Time);
  d.Field("open", &Open);
  d.Field("high", &High);
  d.Field("low", &Low);
  d.Field("close", &Close);
  d.Field("volume", &Volume);
  d.Field("amount", &Amount);
  return d.Finish();
}

}  // namespace market_sdk::market
