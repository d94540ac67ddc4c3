// FloatSeries: the one data type of formula evaluation, a series with one
// entry per bar where each entry either holds a number or holds nothing.
//
// Values and Valid always have the same length. An entry whose flag is 0
// holds no value: its number is never read and the constructors leave 0
// there. "No value" is never signalled by NaN; a valid entry holds a finite
// number.
//
// JSON form: {"values":[...],"valid":[...]} (flags written as booleans).
//
// A plain value: copying it copies both lists (Clone says so explicitly).
// Distinct series may be used from different threads; one series is not
// synchronised.
#ifndef MARKET_SDK_VALUE_FLOAT_SERIES_H_
#define MARKET_SDK_VALUE_FLOAT_SERIES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/json/writer.h"

namespace market_sdk::value {

struct FloatSeries {
  std::vector<double> Values;
  // One flag per entry, 1 when the entry holds a number. Bytes rather than
  // std::vector<bool>, so loops over a series stay plain array loops.
  std::vector<uint8_t> Valid;

  // The number of entries of Values.
  size_t Len() const { return Values.size(); }
  // An independent copy of both lists.
  FloatSeries Clone() const { return FloatSeries{Values, Valid}; }

  void WriteJSON(core::json::Writer& w) const;

  friend bool operator==(const FloatSeries&, const FloatSeries&) = default;
};

// `length` entries holding 0, all invalid.
FloatSeries NewSeries(size_t length);
// `length` entries holding `number`, all valid.
FloatSeries Constant(size_t length, double number);

}  // namespace market_sdk::value

#endif  // MARKET_SDK_VALUE_FLOAT_SERIES_H_
