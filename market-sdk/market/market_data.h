// MarketData: the bar series a formula runs over, one entry per bar in each
// of its lists, built from bars by FromBars and checked by Validate.
//
// Time carries no validity flags: every bar has a time. Once Validate has
// passed, every evaluator may rely on: all six series as long as Time, valid
// entries finite, times strictly increasing, and consistent prices on every
// bar whose four prices are valid.
//
// No JSON form. A plain value whose lists are shared Buffers (copying is
// cheap; no copy sees another change); distinct values may be used from
// different threads, and one value may be read (Validate included) from many
// threads.
#ifndef MARKET_SDK_MARKET_MARKET_DATA_H_
#define MARKET_SDK_MARKET_MARKET_DATA_H_

#include <cstdint>
#include <span>
#include <vector>

#include "core/errors/errors.h"
#include "market-sdk/market/bar.h"
#include "market-sdk/value/float_series.h"

namespace market_sdk::market {

struct MarketData {
  value::Buffer<int64_t> Time;  // Unix seconds
  value::FloatSeries Open;
  value::FloatSeries High;
  value::FloatSeries Low;
  value::FloatSeries Close;
  value::FloatSeries Volume;
  value::FloatSeries Amount;

  // The first fault as a plain error whose text is the whole message
  // ("close[0] must be finite when valid", ...); nothing when consistent.
  core::errors::Status Validate() const;
};

// Copies the bars in list order, every entry valid. Never fails: it neither
// sorts nor checks, so NaN prices and out-of-order times reach Validate.
MarketData FromBars(std::span<const Bar> bars);

}  // namespace market_sdk::market

#endif  // MARKET_SDK_MARKET_MARKET_DATA_H_
