// Records of a price-distribution query: the volume traded at each price
// level of one security (Snapshot), the query and the error kind every
// price-distribution input error wraps.
//
// JSON form (a wire format read back by other programs):
//   Snapshot: status, source, security, levels (always an array)
//   Level:    price, buyVolume, sellVolume, unknownVolume, money
//
// Plain values; safe to copy and share between threads.
#ifndef MARKET_SDK_DATAFEED_PRICEDIST_PRICEDIST_H_
#define MARKET_SDK_DATAFEED_PRICEDIST_PRICEDIST_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/fields.h"

namespace market_sdk::pricedist {

// "invalid price distribution query"; input errors read
// "invalid price distribution query: <detail>".
inline const core::errors::Kind ErrBadQuery{"invalid price distribution query"};

struct Level {
  double Price = 0;  // scaled
  uint64_t BuyVolume = 0;
  uint64_t SellVolume = 0;
  uint64_t UnknownVolume = 0;
  double Money = 0;  // scaled

  static const core::json::Fields<Level>& JSONFields();

  friend bool operator==(const Level&, const Level&) = default;
};

struct Snapshot {
  std::string Status;  // "connected" or "empty"
  std::string Source;
  std::string Security;
  std::vector<Level> Levels;  // in the station's order

  static const core::json::Fields<Snapshot>& JSONFields();

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

struct Query {
  std::string Security;
};

}  // namespace market_sdk::pricedist

#endif  // MARKET_SDK_DATAFEED_PRICEDIST_PRICEDIST_H_
