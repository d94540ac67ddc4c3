// Validate finds every fault wherever it sits: the bulk check runs several
// bars at a time, so each fault is planted at every position of series of
// lengths around those blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/fmt/fmt.h"
#include "market-sdk/market/market_data.h"

namespace market_sdk::market {
namespace {

// Every run starts from valid bars and plants one fault, so the index in the message must be the
// planted one.
TEST(Validate, FaultsAtEveryPosition) {
  using S = value::FloatSeries MarketData::*;
  struct Fault {
    // The loop below also matches this text to skip positions, so the times entry has to be
    // renamed in both places.
    const char* name;
    void (*plant)(MarketData&, size_t);
    const char* want;  // %d is the position
    // A pointer to member, not to a list, because each run builds a new MarketData to apply it to.
    S changed;         // the series changed (none for times)
  } faults[] = {
      {"NaN open", [](MarketData& m, size_t i) { m.Open.Values[i] = NAN; }, "open[%d] must be finite when valid",
       &MarketData::Open},
      {"Inf high", [](MarketData& m, size_t i) { m.High.Values[i] = INFINITY; }, "high[%d] must be finite when valid",
       &MarketData::High},
      {"-Inf low", [](MarketData& m, size_t i) { m.Low.Values[i] = -INFINITY; }, "low[%d] must be finite when valid",
       &MarketData::Low},
      {"NaN close", [](MarketData& m, size_t i) { m.Close.Values[i] = NAN; }, "close[%d] must be finite when valid",
       &MarketData::Close},
      {"NaN volume", [](MarketData& m, size_t i) { m.Volume.Values[i] = NAN; }, "volume[%d] must be finite when valid",
       &MarketData::Volume},
      {"Inf amount", [](MarketData& m, size_t i) { m.Amount.Values[i] = INFINITY; },
       "amount[%d] must be finite when valid", &MarketData::Amount},
      {"high below low", [](MarketData& m, size_t i) { m.High.Values[i] = 0.5; },
       "OHLC values are inconsistent at index %d", &MarketData::High},
      {"close above high", [](MarketData& m, size_t i) { m.Close.Values[i] = 9; },
       "OHLC values are inconsistent at index %d", &MarketData::Close},
      {"open below low", [](MarketData& m, size_t i) { m.Open.Values[i] = 0.1; },
       "OHLC values are inconsistent at index %d", &MarketData::Open},
      {"negative volume", [](MarketData& m, size_t i) { m.Volume.Values[i] = -1; }, "volume[%d] must be non-negative",
       &MarketData::Volume},
      {"negative amount", [](MarketData& m, size_t i) { m.Amount.Values[i] = -0.5; }, "amount[%d] must be non-negative",
       &MarketData::Amount},
      {"time not increasing", [](MarketData& m, size_t i) { m.Time[i] = i == 0 ? m.Time[1] : m.Time[i - 1]; },
       "time must be strictly increasing at index %d", nullptr},
  };
  // Blocks of four start at bar 1. Lengths 1 to 4 have no block, 5, 9 and 13 end exactly on one,
  // and 8 and 12 leave three bars for the scalar check.
  for (size_t n : {1u, 2u, 3u, 4u, 5u, 8u, 9u, 12u, 13u}) {
    std::vector<Bar> bars;
    // Low 1, open and close 2, high 3: the planted high of 0.5, close of 9 and open of 0.1 each
    // land outside that range.
    for (size_t i = 0; i < n; ++i) bars.push_back({static_cast<int64_t>(100 + i), 2, 3, 1, 2, 10, 20});
    ASSERT_TRUE(FromBars(bars).Validate().has_value()) << n;
    for (const Fault& f : faults) {
      for (size_t at = 0; at < n; ++at) {
        // Bar 0 has no earlier time: a fault planted there makes times 0 and 1 equal and is
        // reported at index 1, not 0. With one bar there is no second time to copy.
        if (std::string(f.name) == "time not increasing" && (n == 1 || at == 0)) continue;
        // Built anew for each position, so that an earlier fault cannot be the one reported.
        MarketData m = FromBars(bars);
        f.plant(m, at);
        auto got = m.Validate();
        ASSERT_FALSE(got.has_value()) << f.name << " n=" << n << " at " << at;
        EXPECT_EQ(got.error().text(), core::fmt::Sprintf(f.want, at)) << f.name << " n=" << n;
        // Without a value the bar breaks nothing (times have no flags).
        if (f.changed == nullptr) continue;
        (m.*f.changed).Valid[at] = 0;
        // The bad value stays and just its flag is cleared. A cleared price takes the bar out of
        // the price check; a cleared volume or amount drops its own sign test.
        EXPECT_TRUE(m.Validate().has_value()) << f.name << " n=" << n << " at " << at << " without a value";
      }
    }
  }
}

}  // namespace
}  // namespace market_sdk::market
