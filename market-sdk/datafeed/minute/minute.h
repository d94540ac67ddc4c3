// Records of a minute query: the minute data of one security (Snapshot) as
// trading-day sessions of minute points, the query and the error kind every
// minute-query input error wraps.
//
// JSON form (a wire format read back by other programs):
//   Snapshot: status, source, security, sessions (always an array)
//   Session:  tradingDay, prevClose, points (null when the day has no point)
//   Point:    time (RFC 3339 in the zone the time carries: local for points
//             built by the client), last, volume, amount, averagePrice,
//             trades, buyVolume, sellVolume, openInterest, iopv
//
// Plain values; safe to copy and share between threads.
#ifndef MARKET_SDK_DATAFEED_MINUTE_MINUTE_H_
#define MARKET_SDK_DATAFEED_MINUTE_MINUTE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/fields.h"
#include "core/time/time.h"

namespace market_sdk::minute {

// "invalid minute query"; input errors read "invalid minute query: <detail>".
inline const core::errors::Kind ErrBadQuery{"invalid minute query"};

// One minute. A field the station left out is 0.
struct Point {
  core::time::Time Time;
  double Last = 0;          // scaled
  double Volume = 0;        // as sent
  double Amount = 0;        // scaled
  double AveragePrice = 0;  // as sent, not scaled
  uint32_t Trades = 0;
  double BuyVolume = 0;
  double SellVolume = 0;
  double OpenInterest = 0;
  double IOPV = 0;  // scaled

  static const core::json::Fields<Point>& JSONFields();
};

// One trading day of minute points, in increasing time order.
struct Session {
  uint64_t TradingDay = 0;  // as the station numbers it
  double PrevClose = 0;     // 0 when the station sent none
  std::vector<Point> Points;

  static const core::json::Fields<Session>& JSONFields();
};

struct Snapshot {
  std::string Status;  // always "ok"
  std::string Source;
  std::string Security;
  std::vector<Session> Sessions;  // increasing TradingDay

  static const core::json::Fields<Snapshot>& JSONFields();
};

struct Query {
  std::string Security;
  uint32_t Days = 0;  // historical trading days; 0 asks for the current day only
};

}  // namespace market_sdk::minute

#endif  // MARKET_SDK_DATAFEED_MINUTE_MINUTE_H_
