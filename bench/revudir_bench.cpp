// Formula evaluation: MACD, KDJ and BOLL executed through the public
// interface over 100,000 and 1,000,000 bars (ns per bar), beside the same
// indicators computed by calling the function library directly, so the
// interpreter's own cost is the difference.
#include <benchmark/benchmark.h>

#include <map>

#include "bench/synthetic_bars.h"
#include "revudir-sdk/internal/functions/common/common.h"
#include "revudir-sdk/revudir/revudir.h"

namespace common = revudir_sdk::functions::common;
namespace revudir = revudir_sdk::revudir;
using common::Series;
using market_sdk::value::Constant;

namespace {

// The input is built once per size and kept, so generating it stays outside the timing loops and
// both benchmarks read the same data. References to std::map elements survive later insertions, so
// a returned reference stays valid when another size is added.
const market_sdk::market::MarketData& bars(size_t n) {
  static std::map<size_t, market_sdk::market::MarketData> cache;
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  return cache.emplace(n, revudir::MarketDataFromBars(syntheticBars(n))).first->second;
}

// The first benchmark argument indexes this array. The order must match the switch in BM_Library,
// or the two sets of timings would compare different indicators.
const char* kFormulas[] = {
    "DIF:EMA(CLOSE,12)-EMA(CLOSE,26); DEA:EMA(DIF,9); MACD:(DIF-DEA)*2,COLORSTICK;",
    "RSV:=(CLOSE-LLV(LOW,9))/(HHV(HIGH,9)-LLV(LOW,9))*100; K:SMA(RSV,3,1); D:SMA(K,3,1); J:3*K-2*D;",
    "MID:MA(CLOSE,20); UPPER:MID+2*STD(CLOSE,20); LOWER:MID-2*STD(CLOSE,20);",
};

// kIsRate divides the total bars by the elapsed seconds and kInvert flips that into seconds per
// bar. For example, 100,000 bars over 10 iterations in 0.02 s give 50,000,000 bars per second,
// inverted 20e-9 s, or 20 ns per bar.
void perBar(benchmark::State& state, size_t n) {
  state.counters["ns/bar"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Formula(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(1));
  const auto& data = bars(n);
  revudir::Limits limits;
  // Both limits are set above what the largest case of 1,000,000 bars holds.
  limits.MaxBars = 2000000;
  limits.MaxSeriesCells = 1000000000;
  // Compiling before the loop keeps parsing out of the measurement; the timed part is Execute
  // alone.
  auto compiled = revudir::Compile(kFormulas[state.range(0)], {"tdx", {}, limits});
  if (!compiled.Program) {
    state.SkipWithError("compile failed");
    // SkipWithError does not leave the function, so this return keeps the loop from using a null
    // Program.
    return;
  }
  for (auto _ : state) {
    auto r = compiled.Program->Execute(data, {});
    if (!r) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
  perBar(state, n);
}
BENCHMARK(BM_Formula)
    ->ArgNames({"formula", "bars"})
    ->ArgsProduct({{0, 1, 2}, {100000, 1000000}})
    ->Unit(benchmark::kMillisecond);

// The same three indicators from library calls alone (no plots, no names).
void BM_Library(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(1));
  const auto& d = bars(n);
  const int64_t maxPeriod = 100000;
  // Binary works on two series, so a scalar operand is spread over n bars. The calls sit inside
  // the loop, so building these constants is part of the measured time.
  auto c = [n](double v) { return Constant(n, v); };
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0: {
        auto dif = common::Binary("-", *common::DynamicEMA(d.Close, c(12), maxPeriod),
                                  *common::DynamicEMA(d.Close, c(26), maxPeriod));
        auto dea = common::DynamicEMA(*dif, c(9), maxPeriod);
        auto macd = common::Binary("*", *common::Binary("-", *dif, *dea), c(2));
        benchmark::DoNotOptimize(macd);
        break;
      }
      case 1: {
        auto llv = common::LLV(d.Low, 9);
        auto hhv = common::HHV(d.High, 9);
        auto rsv = common::Binary("*", *common::Binary("/", *common::Binary("-", d.Close, *llv),
                                                        *common::Binary("-", *hhv, *llv)),
                                  c(100));
        auto k = common::SMA(*rsv, 3, 1);
        auto dd = common::SMA(*k, 3, 1);
        // J is 3*K-2*D: with K at 50 and D at 40 it is 150-80 = 70.
        auto j = common::Binary("-", *common::Binary("*", c(3), *k), *common::Binary("*", c(2), *dd));
        benchmark::DoNotOptimize(j);
        break;
      }
      default: {
        auto mid = common::DynamicMA(d.Close, c(20), maxPeriod);
        auto sd = common::STD(d.Close, c(20), maxPeriod);
        auto twice = common::Binary("*", c(2), *sd);
        auto upper = common::Binary("+", *mid, *twice);
        // The formula text writes STD(CLOSE,20) twice, so the deviation is computed again here
        // instead of reusing twice.
        auto lower = common::Binary("-", *mid, *common::Binary("*", c(2), *common::STD(d.Close, c(20), maxPeriod)));
        benchmark::DoNotOptimize(upper);
        benchmark::DoNotOptimize(lower);
      }
    }
  }
  perBar(state, n);
}
// The arguments equal those of BM_Formula, so each row has a counterpart to subtract.
BENCHMARK(BM_Library)
    ->ArgNames({"formula", "bars"})
    ->ArgsProduct({{0, 1, 2}, {100000, 1000000}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
