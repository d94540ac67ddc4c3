#include "trade-sdk/records.h"

#include "core/json/marshal.h"

namespace trade_sdk::trade {

namespace json = core::json;
using core::errors::Status;

bool KnownMode(std::string_view mode) {
  return mode == kModeSimulation || mode == kModeLive || mode == kModeMixed;
}

void Account::WriteJSON(json::Writer& w) const {
  w.BeginObject();
  w.Field("mode", Mode);
  w.Field("cash", Cash);
  w.Field("available", Available);
  w.Field("reserved", Reserved);
  w.EndObject();
}

Status Account::DecodeJSON(const json::Value& v, json::Mode mode) {
  json::ObjectDecoder d(v, mode);
  d.Field("mode", &Mode);
  d.Field("cash", &Cash);
  d.Field("available", &Available);
  d.Field("reserved", &Reserved);
  return d.Finish();
}

void Position::WriteJSON(json::Writer& w) const {
  w.BeginObject();
  w.Field("security", Security);
  w.Field("total", Total);
  w.Field("locked", Locked);
  w.Field("frozenToday", FrozenToday);
  w.Field("cost", Cost);
  w.EndObject();
}

Status Position::DecodeJSON(const json::Value& v, json::Mode mode) {
  json::ObjectDecoder d(v, mode);
  d.Field("security", &Security);
  d.Field("total", &Total);
  d.Field("locked", &Locked);
  d.Field("frozenToday", &FrozenToday);
  d.Field("cost", &Cost);
  return d.Finish();
}

void Order::WriteJSON(json::Writer& w) const {
  w.BeginObject();
  w.Field("id", ID);
  w.Field("security", Security);
  w.Field("side", Side);
  w.Field("price", Price);
  w.Field("quantity", Quantity);
  w.Field("filled", Filled);
  w.Field("state", State);
  w.Field("fee", Fee);
  w.Field("reserved", Reserved);
  if (!Reason.empty()) w.Field("reason", Reason);
  w.EndObject();
}

Status Order::DecodeJSON(const json::Value& v, json::Mode mode) {
  json::ObjectDecoder d(v, mode);
  d.Field("id", &ID);
  d.Field("security", &Security);
  d.Field("side", &Side);
  d.Field("price", &Price);
  d.Field("quantity", &Quantity);
  d.Field("filled", &Filled);
  d.Field("state", &State);
  d.Field("fee", &Fee);
  d.Field("reserved", &Reserved);
  d.Field("reason", &Reason);
  return d.Finish();
}

void Trade::WriteJSON(json::Writer& w) const {
  w.BeginObject();
  w.Field("orderId", OrderID);
  w.Field("security", Security);
  w.Field("side", Side);
  w.Field("price", Price);
  w.Field("quantity", Quantity);
  w.Field("fee", Fee);
  w.EndObject();
}

Status Trade::DecodeJSON(const json::Value& v, json::Mode mode) {
  json::ObjectDecoder d(v, mode);
  d.Field("orderId", &OrderID);
  d.Field("security", &Security);
  d.Field("side", &Side);
  d.Field("price", &Price);
  d.Field("quantity", &Quantity);
  d.Field("fee", &Fee);
  return d.Finish();
}

void PlaceRequest::WriteJSON(json::Writer& w) const {
  w.BeginObject();
  w.Field("id", ID);
  w.Field("security", Security);
  w.Field("side", Side);
  w.Field("price", Price);
  w.Field("quantity", Quantity);
  w.EndObject();
}

void PlaceResult::WriteJSON(json::Writer& w) const {
  w.BeginObject();
  w.Field("mode", Mode);
  w.Field("order", Order);
  if (Trade) w.Field("trade", *Trade);
  w.EndObject();
}

Status PlaceResult::DecodeJSON(const json::Value& v, json::Mode mode) {
  json::ObjectDecoder d(v, mode);
  d.Field("mode", &Mode);
  d.Field("order", &Order);
  d.Field("trade", &Trade);
  return d.Finish();
}

Status healthReply::DecodeJSON(const json::Value& v, json::Mode mode) {
  json::ObjectDecoder d(v, mode);
  d.Field("mode", &Mode);
  d.Field("status", &Status);
  d.Field("version", &Version);
  return d.Finish();
}

Status errorEnvelope::DecodeJSON(const json::Value& v, json::Mode mode) {
  json::ObjectDecoder d(v, mode);
  d.Field("code", &Code);
  d.Field("message", &Message);
  d.Field("retryable", &Retryable);
  d.Field("requestId", &RequestID);
  return d.Finish();
}

}  // namespace trade_sdk::trade
