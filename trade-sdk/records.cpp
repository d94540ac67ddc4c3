/*
 * Binds the JSON keys of each record to its C++ members, so that one table per type names the keys
 * for both reading and writing. Each JSONFields() builds its table in a function-local static: the
 * first call constructs it, concurrent first calls wait for that, and later calls return the same
 * object. KnownMode stands apart from the tables and checks a mode string, which the tables
 * themselves accept as plain text.
 */
#include "trade-sdk/records.h"

namespace trade_sdk::trade {

namespace json = core::json;

// "Live" or an empty string gives false. A new mode needs both its constant in the header and a
// comparison here.
bool KnownMode(std::string_view mode) {
  return mode == kModeSimulation || mode == kModeLive || mode == kModeMixed;
}

const json::Fields<Account>& Account::JSONFields() {
  static const json::Fields<Account> fields{
      {"mode", &Account::Mode},
      {"cash", &Account::Cash},
      {"available", &Account::Available},
      {"reserved", &Account::Reserved},
  };
  return fields;
}

const json::Fields<Position>& Position::JSONFields() {
  // Money and Shares are both aliases of int64_t, so the compiler won't notice a swapped pair:
  // "total" bound to &Position::Locked would still build.
  static const json::Fields<Position> fields{
      {"security", &Position::Security},
      {"total", &Position::Total},
      {"locked", &Position::Locked},
      {"frozenToday", &Position::FrozenToday},
      {"cost", &Position::Cost},
  };
  return fields;
}

const json::Fields<Order>& Order::JSONFields() {
  static const json::Fields<Order> fields{
      {"id", &Order::ID},
      {"security", &Order::Security},
      {"side", &Order::Side},
      {"price", &Order::Price},
      {"quantity", &Order::Quantity},
      {"filled", &Order::Filled},
      {"state", &Order::State},
      {"fee", &Order::Fee},
      {"reserved", &Order::Reserved},
      {"reason", &Order::Reason, json::OmitEmpty},
  };
  return fields;
}

const json::Fields<Trade>& Trade::JSONFields() {
  // A fill has no id of its own; "orderId" ties it to the Order whose key is "id".
  static const json::Fields<Trade> fields{
      {"orderId", &Trade::OrderID},
      {"security", &Trade::Security},
      {"side", &Trade::Side},
      {"price", &Trade::Price},
      {"quantity", &Trade::Quantity},
      {"fee", &Trade::Fee},
  };
  return fields;
}

const json::Fields<PlaceRequest>& PlaceRequest::JSONFields() {
  static const json::Fields<PlaceRequest> fields{
      {"id", &PlaceRequest::ID},
      {"security", &PlaceRequest::Security},
      {"side", &PlaceRequest::Side},
      {"price", &PlaceRequest::Price},
      {"quantity", &PlaceRequest::Quantity},
  };
  return fields;
}

const json::Fields<PlaceResult>& PlaceResult::JSONFields() {
  // OmitEmpty drops "trade" when the optional holds nothing, whereas an absent list is written as
  // null.
  static const json::Fields<PlaceResult> fields{
      {"mode", &PlaceResult::Mode},
      {"order", &PlaceResult::Order},
      {"trade", &PlaceResult::Trade, json::OmitEmpty},
  };
  return fields;
}

const json::Fields<healthReply>& healthReply::JSONFields() {
  static const json::Fields<healthReply> fields{
      {"mode", &healthReply::Mode},
      {"status", &healthReply::Status},
      {"version", &healthReply::Version},
  };
  return fields;
}

const json::Fields<errorEnvelope>& errorEnvelope::JSONFields() {
  static const json::Fields<errorEnvelope> fields{
      {"code", &errorEnvelope::Code},
      {"message", &errorEnvelope::Message},
      {"retryable", &errorEnvelope::Retryable},
      {"requestId", &errorEnvelope::RequestID},
  };
  return fields;
}

}  // namespace trade_sdk::trade
