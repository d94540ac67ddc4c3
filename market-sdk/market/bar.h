// Bar: one price bar of a security as the DataHost client returns it.
//
// Time is Unix seconds as the station stamps it (a bar dated by calendar day
// sits at midnight UTC of that day); prices and amount are in currency
// units, volume as the station counts it. Bars of one answer are kept in
// strictly increasing Time.
//
// JSON form (a wire format read back by other programs):
//   {"time":1704153600,"open":..,"high":..,"low":..,"close":..,"volume":..,"amount":..}
//
// A plain value; safe to copy and share between threads.
#ifndef MARKET_SDK_MARKET_BAR_H_
#define MARKET_SDK_MARKET_BAR_H_

#include <cstdint>

#include "core/errors/errors.h"
#include "core/json/fields.h"

namespace market_sdk::market {

struct Bar {
  int64_t Time = 0;
  double Open = 0;
  double High = 0;
  double Low = 0;
  double Close = 0;
  double Volume = 0;
  double Amount = 0;

  static const core::json::Fields<Bar>& JSONFields();

  friend bool operator==(const Bar&, const Bar&) = default;
};

}  // namespace market_sdk::market

#endif  // MARKET_SDK_MARKET_BAR_H_
