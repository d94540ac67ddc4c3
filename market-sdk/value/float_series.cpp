#include "market-sdk/value/float_series.h"

namespace market_sdk::value {

FloatSeries NewSeries(size_t length) {
  return FloatSeries{std::vector<double>(length, 0.0), std::vector<uint8_t>(length, 0)};
}

FloatSeries Constant(size_t length, double number) {
  return FloatSeries{std::vector<double>(length, number), std::vector<uint8_t>(length, 1)};
}

void FloatSeries::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Key("values");
  w.BeginArray();
  for (double v : Values) w.Float(v);
  w.EndArray();
  w.Key("valid");
  w.BeginArray();
  for (uint8_t f : Valid) w.Bool(f != 0);
  w.EndArray();
  w.EndObject();
}

}  // namespace market_sdk::value
