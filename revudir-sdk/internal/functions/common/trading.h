// Trading routines: daily limit prices (ZTPRICE, DTPRICE), the parabolic
// stop-and-reverse with its turn signal (SAR, SARTURN, NEWSAR) and the two
// filters that thin out repeated signals (TFILTER, TTFILTER).
// Stateless; safe from any thread.
#ifndef REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_TRADING_H_
#define REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_TRADING_H_

#include <cmath>
#include <cstdint>

#include "revudir-sdk/internal/functions/common/series.h"

namespace revudir_sdk::functions::common {

// round(fused(ratio × direction + 1) × base ÷ tick) × tick, halves away
// from zero.
inline double limitPriceValue(double base, double ratio, double tick, double direction) {
  return std::round(std::fma(ratio, direction, 1.0) * base / tick) * tick;
}

// A tick of 0 means 0.01. Errors for a bad tick, and at the first counting
// bar with a base at or below 0 or a ratio outside [0, 1].
SeriesResult limitPrice(const Series& basePrice, const Series& ratio, double priceTick, double direction);
SeriesResult ZTPRICE(const Series& basePrice, const Series& ratio, double priceTick);
SeriesResult DTPRICE(const Series& basePrice, const Series& ratio, double priceTick);

struct SARSeries {
  Series SAR;
  // +1 where a falling trend turns up, -1 where a rising one turns down.
  Series Turn;
};
// Step and maximum in percent. Restarts after every bar where high or low
// does not count, from `period` start-up bars.
core::errors::Result<SARSeries> ParabolicSAR(const Series& high, const Series& low, int64_t period,
                                             double stepPercent, double maximumPercent);
// The SAR series with a maximum of 20 percent.
SeriesResult NEWSAR(const Series& high, const Series& low, int64_t period, double stepPercent);

// Commands: 1 accepted buy, 2 accepted sell, 0 nothing; modes 1 and 2 give
// 1 where the command equals the mode.
SeriesResult TFILTER(const Series& buy, const Series& sell, int64_t mode);
// Commands: 1 open long, 2 close long, 3 open short, 4 close short.
SeriesResult TTFILTER(const Series& buyOpen, const Series& sellClose, const Series& sellOpen, const Series& buyClose,
                      int64_t mode);

}  // namespace revudir_sdk::functions::common

#endif  // REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_TRADING_H_
