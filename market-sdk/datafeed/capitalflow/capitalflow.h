// Records of a capital-flow query: the intraday flow by order size and the
// daily history of one security (Snapshot), the query with its day bound
// and the error kind every capital-flow input error wraps. Money values are
// reals as the station sends them; nothing is scaled.
//
// JSON form (a wire format read back by other programs):
//   Snapshot:  status, source, security, realtime, history (both always arrays)
//   Realtime:  super, large, medium, small (each {"buy":..,"sell":..}), totalAmount
//   Daily:     date (RFC 3339 in the zone the time carries: midnight at the
//              fixed +08:00 for days built by the client, on any machine),
//              buySellMoney, initiativeMoney, totalAmount
//
// Plain values; safe to copy and share between threads.
#ifndef MARKET_SDK_DATAFEED_CAPITALFLOW_CAPITALFLOW_H_
#define MARKET_SDK_DATAFEED_CAPITALFLOW_CAPITALFLOW_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/fields.h"
#include "core/time/time.h"

namespace market_sdk::capitalflow {

// "invalid capital flow query"; input errors read
// "invalid capital flow query: <detail>".
inline const core::errors::Kind ErrBadQuery{"invalid capital flow query"};

// The most days of history one query may ask for.
inline constexpr uint32_t MaxDays = 127;

struct OrderFlow {
  double Buy = 0;
  double Sell = 0;

  static const core::json::Fields<OrderFlow>& JSONFields();

  friend bool operator==(const OrderFlow&, const OrderFlow&) = default;
};

// The intraday flow by order size.
struct Realtime {
  OrderFlow Super;
  OrderFlow Large;
  OrderFlow Medium;
  OrderFlow Small;
  double TotalAmount = 0;

  static const core::json::Fields<Realtime>& JSONFields();

  friend bool operator==(const Realtime&, const Realtime&) = default;
};

// One day of capital-flow history.
struct Daily {
  core::time::Time Date;
  double BuySellMoney = 0;
  double InitiativeMoney = 0;
  double TotalAmount = 0;

  static const core::json::Fields<Daily>& JSONFields();
};

struct Snapshot {
  std::string Status;  // "connected" when realtime and history hold a row, else "empty"
  std::string Source;
  std::string Security;
  std::vector<capitalflow::Realtime> Realtime;  // in the station's order
  std::vector<Daily> History;      // in the station's order

  static const core::json::Fields<Snapshot>& JSONFields();
};

struct Query {
  std::string Security;
  uint32_t Days = 0;  // days of history, 0..MaxDays
};

}  // namespace market_sdk::capitalflow

#endif  // MARKET_SDK_DATAFEED_CAPITALFLOW_CAPITALFLOW_H_
