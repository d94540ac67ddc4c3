// The records of the trading service: account, positions, orders, fills,
// the order placement and its result, and the replies that carry them.
//
// Money and share counts are whole numbers on the wire (money in the
// smallest currency unit: 1690.00 is 169000); a fractional number in such a
// field fails the decoding. JSON keys are the service's; the command line
// writes the records back with the same keys. A list the service left out or
// sent as null stays absent (written back as null), an empty list stays
// empty ([]). Undeclared keys are ignored when reading.
//
// Plain values; safe to copy and share between threads.
#ifndef TRADE_SDK_RECORDS_H_
#define TRADE_SDK_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/fields.h"

namespace trade_sdk::trade {

// An amount in the smallest currency unit.
using Money = int64_t;
// A number of shares.
using Shares = int64_t;
// "buy" or "sell"; not checked by this package.
using Side = std::string;

// A list that may be absent (null on the wire).
template <class T>
using List = std::optional<std::vector<T>>;

// The execution modes a service may declare.
inline constexpr std::string_view kModeSimulation = "simulation";
inline constexpr std::string_view kModeLive = "live";
inline constexpr std::string_view kModeMixed = "mixed";
// True for the three modes above, compared exactly.
bool KnownMode(std::string_view mode);

// {"mode","cash","available","reserved"}; reserved: frozen funds.
struct Account {
  std::string Mode{};
  Money Cash = 0;
  Money Available = 0;
  Money Reserved = 0;

  static const core::json::Fields<Account>& JSONFields();
};

// {"security","total","locked","frozenToday","cost"}
struct Position {
  std::string Security{};
  Shares Total = 0;
  Shares Locked = 0;
  Shares FrozenToday = 0;
  Money Cost = 0;

  static const core::json::Fields<Position>& JSONFields();
};

// {"id","security","side","price","quantity","filled","state","fee",
// "reserved","reason"?}; reason left out when empty. State is the service's
// own text.
struct Order {
  std::string ID{};
  std::string Security{};
  trade::Side Side{};
  Money Price = 0;
  Shares Quantity = 0;
  Shares Filled = 0;
  std::string State{};
  Money Fee = 0;
  Money Reserved = 0;
  std::string Reason{};

  static const core::json::Fields<Order>& JSONFields();
};

// One fill: {"orderId","security","side","price","quantity","fee"}.
struct Trade {
  std::string OrderID{};
  std::string Security{};
  trade::Side Side{};
  Money Price = 0;
  Shares Quantity = 0;
  Money Fee = 0;

  static const core::json::Fields<Trade>& JSONFields();
};

// The body of an order placement: {"id","security","side","price",
// "quantity"}. The caller chooses the id, so a retry with the same id is
// idempotent at the service.
struct PlaceRequest {
  std::string ID{};
  std::string Security{};
  trade::Side Side{};
  Money Price = 0;
  Shares Quantity = 0;

  static const core::json::Fields<PlaceRequest>& JSONFields();
};

// The reply of place and cancel: {"mode","order","trade"?}; trade is there
// when the order filled at once.
struct PlaceResult {
  std::string Mode{};
  trade::Order Order{};
  std::optional<trade::Trade> Trade{};

  static const core::json::Fields<PlaceResult>& JSONFields();
};

// Replies that exist inside one operation only.
struct healthReply {
  std::string Mode{};
  std::string Status{};
  std::string Version{};  // read and not returned
  static const core::json::Fields<healthReply>& JSONFields();
};

// The replies of the list operations: {"mode", <Key>: list}.
inline constexpr std::string_view kCapabilitiesKey = "capabilities";
inline constexpr std::string_view kPositionsKey = "positions";
inline constexpr std::string_view kOrdersKey = "orders";
inline constexpr std::string_view kTradesKey = "trades";
template <class T, const std::string_view& Key>
struct listReply {
  std::string Mode{};
  List<T> Items{};
  static const core::json::Fields<listReply>& JSONFields() {
    static const core::json::Fields<listReply> fields{
        {"mode", &listReply::Mode},
        {Key, &listReply::Items},
    };
    return fields;
  }
};

// The body of a failed reply: {"code","message","retryable","requestId"}.
struct errorEnvelope {
  std::string Code{};
  std::string Message{};
  bool Retryable = false;
  std::string RequestID{};
  static const core::json::Fields<errorEnvelope>& JSONFields();
};

}  // namespace trade_sdk::trade

#endif  // TRADE_SDK_RECORDS_H_
