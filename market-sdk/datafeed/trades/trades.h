// Records of a trade-detail query: the trades of one security (Snapshot),
// the query with its count bound and the error kind every trades-query
// input error wraps.
//
// JSON form (a wire format read back by other programs):
//   Snapshot: status, source, security, trades (always an array),
//             prevClose (left out when absent); Earlier is never written
//   Trade:    time (RFC 3339, millisecond precision, in the zone the time
//             carries: local for trades built by the client), price, volume,
//             numTrades, money, direction, interestDiff and iopv (each left
//             out when 0)
//
// Plain values; safe to copy and share between threads.
#ifndef MARKET_SDK_DATAFEED_TRADES_TRADES_H_
#define MARKET_SDK_DATAFEED_TRADES_TRADES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/fields.h"
#include "core/time/time.h"
#include "market-sdk/bars/bars.h"

namespace market_sdk::trades {

// "invalid trades query"; input errors read "invalid trades query: <detail>".
inline const core::errors::Kind ErrBadQuery{"invalid trades query"};

// The most trades one query may ask for.
inline constexpr uint32_t MaxCount = 2048;

struct Trade {
  core::time::Time Time;
  double Price = 0;  // scaled
  int64_t Volume = 0;
  uint64_t NumTrades = 0;
  double Money = 0;  // scaled
  uint32_t Direction = 0;
  int64_t InterestDiff = 0;
  double IOPV = 0;  // scaled

  static const core::json::Fields<Trade>& JSONFields();
};

struct Snapshot {
  std::string Status;  // "connected" or "empty"
  std::string Source;
  std::string Security;
  std::vector<Trade> Trades;  // in the station's order
  std::optional<double> PrevClose;
  bars::Continuation Earlier = bars::ContinuationUnknown;

  static const core::json::Fields<Snapshot>& JSONFields();
};

struct Query {
  std::string Security;
  core::time::Time End;  // the zero time: no end time
  uint32_t Count = 0;    // 1..MaxCount
};

}  // namespace market_sdk::trades

#endif  // MARKET_SDK_DATAFEED_TRADES_TRADES_H_
