// Formula function library: ns per bar over 1,000,000 bars for the common
// routines, beside a plain loop that only reads an input series and writes a
// fresh result (the memory-bandwidth floor of any one-input routine).
#include <benchmark/benchmark.h>

#include <random>

#include "revudir-sdk/internal/functions/common/common.h"

namespace common = revudir_sdk::functions::common;
using common::Series;
using market_sdk::value::Constant;
using market_sdk::value::NewSeries;

namespace {

constexpr size_t kBars = 1000000;

struct Data {
  Series close, high, low, open;
};

// The series are built once and shared by all the benchmarks here; the fixed seed keeps the prices
// the same from run to run.
const Data& data() {
  static const Data d = [] {
    std::mt19937_64 rng(42);
    std::normal_distribution<double> step(0, 0.01);
    std::uniform_real_distribution<double> range(0, 0.01);
    Data d{NewSeries(kBars), NewSeries(kBars), NewSeries(kBars), NewSeries(kBars)};
    double price = 10;
    for (size_t i = 0; i < kBars; ++i) {
      // Each bar opens at the previous close, the first at 10.
      const double open = price;
      price *= 1 + step(rng);
      d.open.Values[i] = open;
      d.close.Values[i] = price;
      // Stretching outward from the larger and smaller of open and close keeps low <= open, close
      // <= high. With open 10, close 10.1 and a draw of 0.005 for each side, high is 10.1505 and
      // low is 9.95.
      d.high.Values[i] = std::max(open, price) * (1 + range(rng));
      d.low.Values[i] = std::min(open, price) * (1 - range(rng));
      d.open.Valid[i] = d.close.Valid[i] = d.high.Valid[i] = d.low.Valid[i] = 1;
    }
    return d;
  }();
  return d;
}

void finish(benchmark::State& state) {
  // The rate is bars per second, and kInvert turns it into seconds per bar: 10 iterations in 20 ms
  // are 10 million bars, giving 2e-9, which is 2 ns. Call this after the loop, when the iteration
  // count is complete.
  state.counters["ns/bar"] = benchmark::Counter(static_cast<double>(kBars) * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Reads every value and flag and writes a fresh series of the same size.
void BM_CopyFloor(benchmark::State& state) {
  const Series& c = data().close;
  for (auto _ : state) {
    // Allocated inside the loop on purpose of the comparison: the floor includes the cost of a
    // fresh result in every iteration.
    Series out = NewSeries(kBars);
    for (size_t i = 0; i < kBars; ++i) {
      if (c.Valid[i]) {
        out.Values[i] = c.Values[i];
        out.Valid[i] = 1;
      }
    }
    benchmark::DoNotOptimize(out.Values.data());
  }
  finish(state);
}
BENCHMARK(BM_CopyFloor)->Unit(benchmark::kMillisecond);

void BM_MA(benchmark::State& state) {
  // The period is passed as a series with one value per bar, here the same throughout. It is built
  // before the loop, so only the routine itself is timed.
  const Series periods = Constant(kBars, static_cast<double>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(common::DynamicMA(data().close, periods, 100000));
  finish(state);
}
BENCHMARK(BM_MA)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_EMA(benchmark::State& state) {
  const Series periods = Constant(kBars, static_cast<double>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(common::DynamicEMA(data().close, periods, 100000));
  finish(state);
}
BENCHMARK(BM_EMA)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_SMA(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(common::SMA(data().close, state.range(0), 1));
  finish(state);
}
BENCHMARK(BM_SMA)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_HHV(benchmark::State& state) {
  // The window is a plain number here. Running it with 20 and 250 shows how far the cost depends
  // on the window length.
  for (auto _ : state) benchmark::DoNotOptimize(common::HHV(data().high, state.range(0)));
  finish(state);
}
BENCHMARK(BM_HHV)->Arg(20)->Arg(250)->Unit(benchmark::kMillisecond);

void BM_STD(benchmark::State& state) {
  const Series periods = Constant(kBars, static_cast<double>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(common::STD(data().close, periods, 100000));
  finish(state);
}
BENCHMARK(BM_STD)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_SAR(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(common::ParabolicSAR(data().high, data().low, 10, 2, 20));
  finish(state);
}
BENCHMARK(BM_SAR)->Unit(benchmark::kMillisecond);

void BM_CROSS(benchmark::State& state) {
  // As each open is the previous close, close lies above open on about half the bars in random
  // order, so the comparison follows no regular pattern.
  for (auto _ : state) benchmark::DoNotOptimize(common::CROSS(data().close, data().open));
  finish(state);
}
BENCHMARK(BM_CROSS)->Unit(benchmark::kMillisecond);

}  // namespace
