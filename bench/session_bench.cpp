// Streaming sessions through the library's Session (no JSON).
//
// Push: one bar pushed into a MACD session holding 10^3, 10^5 and 10^6
// bars; each push is timed alone and the session grows by the pushes
// measured (2,000 per size). Target: <= 5 us, flat in the bars held.
// Yardstick: the one-bar evaluation of the same program from the same state
// (Program::ExecuteAppendPoint with the MarketData built from the Bar), the
// floor a push cannot go below.
//
// Replace: the last of 100,000 bars corrected, alternating between the
// corrected and the original list so every call changes one bar. Target:
// <= 2 x the yardstick, which compares the replacement with the held list
// field by field and copies it (what any replace must do). The replay is
// bounded by the checkpoint interval; the table shows the bars replayed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/main_with_table.h"
#include "bench/synthetic_bars.h"
#include "revudir-sdk/internal/runtime/runtime.h"
#include "revudir-sdk/revudir/session.h"

namespace revudir = revudir_sdk::revudir;
using market_sdk::market::Bar;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kMacd = "DIF:EMA(CLOSE,12)-EMA(CLOSE,26); DEA:EMA(DIF,9); MACD:(DIF-DEA)*2,COLORSTICK;";
constexpr size_t kMostBars = 1000000;
constexpr size_t kPushes = 2000;

const std::vector<Bar>& bars() {
  static const std::vector<Bar> b = syntheticBars(kMostBars + kPushes + 1);
  return b;
}

std::shared_ptr<const revudir::Program> macd() {
  static const std::shared_ptr<const revudir::Program> p = [] {
    revudir::Limits limits;
    limits.MaxBars = 4 * kMostBars;
    limits.MaxSeriesCells = INT64_MAX / 2;
    auto r = revudir::Compile(kMacd, {"tdx", {}, limits});
    if (!r.Program) std::abort();
    return r.Program;
  }();
  return p;
}

std::map<std::string, double>& figures() {
  static std::map<std::string, double> m;
  return m;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 2];
}

void BM_Push(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::span<const Bar> held(bars().data(), n);
  std::vector<double> pushTimes, floorTimes;
  for (auto _ : state) {
    auto s = revudir::NewSession(macd(), {});
    if (!s || !(*s)->Replace(core::context::Background(), held)) std::abort();
    // The state after the held bars, for the yardstick.
    revudir::AppendState st = revudir_sdk::runtime::NewAppendState();
    for (size_t i = 0; i < n; ++i) {
      auto r = macd()->ExecuteAppendPoint(core::context::Background(),
                                          revudir::MarketDataFromBars(std::span(&bars()[i], 1)), {}, &st,
                                          static_cast<int64_t>(i + 1));
      st = std::move(r->State);
    }
    for (size_t k = 0; k < kPushes; ++k) {
      const Bar& b = bars()[n + k];
      const auto t0 = Clock::now();
      auto floor = macd()->ExecuteAppendPoint(core::context::Background(),
                                              revudir::MarketDataFromBars(std::span(&b, 1)), {}, &st,
                                              static_cast<int64_t>(n + k + 1));
      const auto t1 = Clock::now();
      auto r = (*s)->Push(core::context::Background(), b);
      const auto t2 = Clock::now();
      if (!r || !floor) std::abort();
      benchmark::DoNotOptimize(r);
      st = std::move(floor->State);
      floorTimes.push_back(micros(t1 - t0));
      pushTimes.push_back(micros(t2 - t1));
    }
    if ((*s)->Stats().LastStrategy != "append-stateful") std::abort();
  }
  double mean = 0;
  for (double x : pushTimes) mean += x;
  mean /= static_cast<double>(pushTimes.size());
  const std::string at = std::to_string(n);
  figures()["push median@" + at] = median(pushTimes);
  figures()["push mean@" + at] = mean;
  figures()["one-bar median@" + at] = median(floorTimes);
  state.counters["push_median_us"] = median(pushTimes);
  state.counters["push_mean_us"] = mean;
}
BENCHMARK(BM_Push)->Arg(1000)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

bool sameBar(const Bar& a, const Bar& b) {
  return a.Time == b.Time && a.Open == b.Open && a.High == b.High && a.Low == b.Low && a.Close == b.Close &&
         a.Volume == b.Volume && a.Amount == b.Amount;
}

void BM_ReplaceLast(benchmark::State& state) {
  constexpr size_t n = 100000;
  const std::vector<Bar> original(bars().begin(), bars().begin() + n);
  std::vector<Bar> corrected = original;
  corrected.back().Close *= 1.001;
  corrected.back().High = std::max(corrected.back().High, corrected.back().Close);
  auto s = revudir::NewSession(macd(), {});
  if (!s || !(*s)->Replace(core::context::Background(), original)) std::abort();
  std::vector<double> replaceTimes, yardTimes;
  int64_t replayed = 0;
  for (auto _ : state) {
    for (int k = 0; k < 20; ++k) {
      const std::vector<Bar>& next = k % 2 == 0 ? corrected : original;
      const std::vector<Bar>& heldNow = k % 2 == 0 ? original : corrected;
      const auto t0 = Clock::now();
      // Yardstick: compare with the held list and copy the replacement.
      size_t from = 0;
      while (from < n && sameBar(heldNow[from], next[from])) ++from;
      std::vector<Bar> copy(next.begin(), next.end());
      benchmark::DoNotOptimize(from);
      benchmark::DoNotOptimize(copy.data());
      const auto t1 = Clock::now();
      auto r = (*s)->Replace(core::context::Background(), next);
      const auto t2 = Clock::now();
      if (!r) std::abort();
      replayed = std::max(replayed, (*s)->Stats().LastEvaluatedBarCount);
      if ((*s)->Stats().LastStrategy != "replace-checkpoint-stateful") std::abort();
      yardTimes.push_back(micros(t1 - t0));
      replaceTimes.push_back(micros(t2 - t1));
    }
  }
  figures()["replace median"] = median(replaceTimes);
  figures()["compare+copy median"] = median(yardTimes);
  figures()["replace bars replayed"] = static_cast<double>(replayed);
  state.counters["replace_median_us"] = median(replaceTimes);
}
BENCHMARK(BM_ReplaceLast)->Iterations(5)->Unit(benchmark::kMillisecond);

void printTable() {
  auto& f = figures();
  std::printf("\nMACD session, microseconds (median of %zu pushes per size; mean includes list growth):\n", kPushes);
  std::printf("%-10s %12s %12s %16s %10s\n", "bars held", "push median", "push mean", "one-bar median", "ratio");
  for (size_t n : {size_t{1000}, size_t{100000}, size_t{1000000}}) {
    const std::string at = std::to_string(n);
    const double p = f["push median@" + at], floor = f["one-bar median@" + at];
    std::printf("%-10zu %12.3f %12.3f %16.3f %10.2f\n", n, p, f["push mean@" + at], floor, floor > 0 ? p / floor : 0);
  }
  std::printf("target: push <= 5 us, flat in the bars held; growth 10^3 -> 10^6: %.2f x\n",
              f["push median@1000"] > 0 ? f["push median@1000000"] / f["push median@1000"] : 0);
  const double r = f["replace median"], y = f["compare+copy median"];
  std::printf("\nReplace correcting the last of 100,000 bars: %.1f us; compare+copy of the list %.1f us; "
              "ratio %.2f (target <= 2); bars replayed %.0f (checkpoint interval 64)\n",
              r, y, y > 0 ? r / y : 0, f["replace bars replayed"]);
}

}  // namespace

int main(int argc, char** argv) { return runBenchmarksThen(argc, argv, printTable); }
