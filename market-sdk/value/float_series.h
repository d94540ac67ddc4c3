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
// The lists are Buffers: copying a series shares its storage, and no copy
// ever sees another change (writing gives the writer storage of its own).
// Distinct series, also copies of one another, may be used from different
// threads; one series object is not synchronised.
#ifndef MARKET_SDK_VALUE_FLOAT_SERIES_H_
#define MARKET_SDK_VALUE_FLOAT_SERIES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "market-sdk/value/buffer.h"

#include "core/json/writer.h"

namespace market_sdk::value {

struct FloatSeries {
  Buffer<double> Values;
  // One flag per entry, 1 when the entry holds a number. Bytes rather than
  // bits, so loops over a series stay plain array loops.
  Buffer<uint8_t> Valid;

  // The number of entries of Values.
  size_t Len() const { return Values.size(); }
  // A copy; it shares the storage, which neither copy can change.
  FloatSeries Clone() const { return FloatSeries{Values, Valid}; }

  void WriteJSON(core::json::Writer& w) const;

  friend bool operator==(const FloatSeries&, const FloatSeries&) = default;
};

// `length` entries holding 0, all invalid.
FloatSeries NewSeries(size_t length);
// `length` entries holding `number`, all valid.
FloatSeries Constant(size_t length, double number);
// `length` entries whose numbers and flags are unspecified: for routines
// that write every entry (0 and flag 0 where there is no value).
FloatSeries Uninitialized(size_t length);

}  // namespace market_sdk::value

#endif  // MARKET_SDK_VALUE_FLOAT_SERIES_H_
