// Bars for the benchmarks: a seeded random walk of consistent minute bars,
// the same for every run and every benchmark that uses them.
#ifndef BENCH_SYNTHETIC_BARS_H_
#define BENCH_SYNTHETIC_BARS_H_

#include <algorithm>
#include <random>
#include <vector>

#include "market-sdk/market/bar.h"

inline std::vector<market_sdk::market::Bar> syntheticBars(size_t n) {
  std::mt19937_64 rng(42);
  std::normal_distribution<double> step(0, 0.01);
  std::uniform_real_distribution<double> range(0, 0.01);
  std::vector<market_sdk::market::Bar> out;
  out.reserve(n);
  double price = 10;
  for (size_t i = 0; i < n; ++i) {
    const double open = price;
    price *= 1 + step(rng);
    out.push_back({static_cast<int64_t>(1704038400 + i * 60), open, std::max(open, price) * (1 + range(rng)),
                   std::min(open, price) * (1 - range(rng)), price, 1000, 1000 * price});
  }
  return out;
}

#endif  // BENCH_SYNTHETIC_BARS_H_
