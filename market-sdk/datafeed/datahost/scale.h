// Price scaling of station replies: prices and amounts arrive as integers
// times ten to the power of the reply's precision (0..8). Internal to the
// package; the ranking session shares scaleFrom with the series queries.
//
// Pure functions; safe from any thread.
#ifndef MARKET_SDK_DATAFEED_DATAHOST_SCALE_H_
#define MARKET_SDK_DATAFEED_DATAHOST_SCALE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/errors/errors.h"

namespace market_sdk::datahost {

// The largest price precision a station may send.
inline constexpr uint32_t maxPricePrecision = 8;

// Ten to the power of a precision of at most maxPricePrecision, exactly.
inline double powerOfTen(uint32_t precision) {
  static constexpr std::array<double, maxPricePrecision + 1> kPowers = {1e0, 1e1, 1e2, 1e3, 1e4,
                                                                        1e5, 1e6, 1e7, 1e8};
  return kPowers[precision];
}

// The scale of a reply with `rows` rows: 1 without rows (no precision
// needed); otherwise a missing precision or one of 9 or more is refused.
core::errors::Result<double> scaleFrom(std::optional<uint32_t> precision, size_t rows);

}  // namespace market_sdk::datahost

#endif  // MARKET_SDK_DATAFEED_DATAHOST_SCALE_H_
