// Records of a bar query: the answer (Snapshot), the continuation marker
// that tells whether earlier bars may exist, the light client's bar query
// and the error kind every bar-query input error wraps.
//
// JSON form of a Snapshot (a wire format read back by other programs), keys
// in this order: status, source, security, period, adjust, bars (always an
// array), hasMoreBefore, firstTime and endTime (both left out when 0).
// Before is never written nor read.
//
// Plain values; safe to copy and share between threads.
#ifndef MARKET_SDK_BARS_BARS_H_
#define MARKET_SDK_BARS_BARS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/fields.h"
#include "market-sdk/market/bar.h"

namespace market_sdk::bars {

// Whether rows earlier than the returned ones may exist.
enum Continuation : uint8_t {
  ContinuationUnknown = 0,    // more may exist
  ContinuationExhausted = 1,  // fewer rows came back than were asked for
};

// "invalid bar query"; input errors read "invalid bar query: <detail>".
inline const core::errors::Kind ErrBadQuery{"invalid bar query"};

struct Snapshot {
  std::string Status;  // "connected" or "empty"
  std::string Source;  // answering station
  std::string Security;
  std::string Period;  // "1m" ... "120m", "day", "week", "month"
  std::string Adjust;  // "none", "forward", "backward"
  std::vector<market::Bar> Bars;
  Continuation Before = ContinuationUnknown;
  bool HasMoreBefore = false;
  int64_t FirstTime = 0;
  int64_t EndTime = 0;

  static const core::json::Fields<Snapshot>& JSONFields();

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// The bar query of the light market data client. Count and Before mean what
// they mean for the DataHost client's bar query (Before 0: no bound).
struct Query {
  std::string Security{};
  std::string Period{};
  std::string Adjust{};
  uint32_t Count = 0;
  uint64_t Before = 0;
};

}  // namespace market_sdk::bars

#endif  // MARKET_SDK_BARS_BARS_H_
