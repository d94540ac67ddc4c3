/*
 * Builds series whose number and flag lists have equal length, and writes a series as two parallel
 * JSON arrays.
 */
#include "market-sdk/value/float_series.h"

namespace market_sdk::value {

FloatSeries NewSeries(size_t length) {
  return FloatSeries{Buffer<double>(length, 0.0), Buffer<uint8_t>(length, 0)};
}

FloatSeries Constant(size_t length, double number) {
  return FloatSeries{Buffer<double>(length, number), Buffer<uint8_t>(length, 1)};
}

FloatSeries Uninitialized(size_t length) {
  return FloatSeries{Buffer<double>::Uninitialized(length), Buffer<uint8_t>::Uninitialized(length)};
}

void FloatSeries::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Key("values");
  w.BeginArray();
  // Numbers of invalid entries are written too, so index i means the same entry in both arrays.
  for (double v : Values) w.Float(v);
  w.EndArray();
  w.Key("valid");
  w.BeginArray();
  for (uint8_t f : Valid) w.Bool(f != 0);
  w.EndArray();
  w.EndObject();
}

}  // namespace market_sdk::value
