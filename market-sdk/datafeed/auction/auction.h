// Records of a call-auction query: the auction records of one security
// (Snapshot), the query and the error kind every auction-query input error
// wraps.
//
// JSON form (a wire format read back by other programs):
//   Snapshot: status, source, security, entries (always an array)
//   Entry:    time (RFC 3339, millisecond precision, in the zone the time
//             carries: local for entries built by the client), price,
//             volume, buyRemain, sellRemain
//
// Plain values; safe to copy and share between threads.
#ifndef MARKET_SDK_DATAFEED_AUCTION_AUCTION_H_
#define MARKET_SDK_DATAFEED_AUCTION_AUCTION_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/fields.h"
#include "core/time/time.h"

namespace market_sdk::auction {

// "invalid auction query"; input errors read "invalid auction query: <detail>".
inline const core::errors::Kind ErrBadQuery{"invalid auction query"};

struct Entry {
  core::time::Time Time;
  double Price = 0;  // scaled
  uint64_t Volume = 0;
  uint64_t BuyRemain = 0;
  uint64_t SellRemain = 0;

  static const core::json::Fields<Entry>& JSONFields();
};

struct Snapshot {
  std::string Status;  // "connected" or "empty"
  std::string Source;
  std::string Security;
  std::vector<Entry> Entries;  // in the station's order

  static const core::json::Fields<Snapshot>& JSONFields();
};

struct Query {
  std::string Security;
};

}  // namespace market_sdk::auction

#endif  // MARKET_SDK_DATAFEED_AUCTION_AUCTION_H_
