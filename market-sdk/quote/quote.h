// Records of a quote query: the quote of one security (Snapshot), the query
// and the error kind every quote-query input error wraps.
//
// JSON form (a wire format read back by other programs), keys in this order:
// status, source, security, observedAt (RFC 3339 in the zone the time
// carries: the machine's local zone for quotes built by the client), open,
// high, low, last, prevClose (the field Close: the previous trading day's
// close; Last is the latest price), volume, amount, upLimit and downLimit
// (each left out when absent; a present 0 is written).
//
// Plain values; safe to copy and share between threads.
#ifndef MARKET_SDK_QUOTE_QUOTE_H_
#define MARKET_SDK_QUOTE_QUOTE_H_

#include <optional>
#include <string>

#include "core/errors/errors.h"
#include "core/json/fields.h"
#include "core/time/time.h"

namespace market_sdk::quote {

// "invalid quote query"; input errors read "invalid quote query: <detail>".
inline const core::errors::Kind ErrBadQuery{"invalid quote query"};

struct Snapshot {
  std::string Status;  // always "ok"
  std::string Source;  // answering station; empty for a push still in flight
  std::string Security;
  core::time::Time ObservedAt;
  double Open = 0;
  double High = 0;
  double Low = 0;
  double Last = 0;
  double Close = 0;  // previous close, JSON "prevClose"
  double Volume = 0;
  double Amount = 0;
  std::optional<double> UpLimit;
  std::optional<double> DownLimit;

  static const core::json::Fields<Snapshot>& JSONFields();
};

struct Query {
  std::string Security;
};

}  // namespace market_sdk::quote

#endif  // MARKET_SDK_QUOTE_QUOTE_H_
