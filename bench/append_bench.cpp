// One appended bar of a MACD program after 10^3, 10^5 and 10^6 bars, through
// Program::ExecuteAppendPoint from the state after those bars (no JSON):
// the cost must not grow with the bars already seen. Each case appends the
// same next bar to the same state again and again, which is what a live
// feed pays per bar (the successor is dropped, the state stays as it was).
//
// Yardsticks in the same process: a whole-series Execute of the same
// program over one bar (the evaluator's fixed cost for a bar), and the
// one-bar MarketData the caller builds from a Bar; and what the bar costs
// without a state, the whole series through it evaluated again. A
// history-heavy program (BOLL: MA and two STD windows of 20 bars) shows
// the windows' cost.
//
// A table at the end gives microseconds per append and ratios.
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
#include "revudir-sdk/revudir/revudir.h"

namespace revudir = revudir_sdk::revudir;

namespace {

constexpr const char* kMacd = "DIF:EMA(CLOSE,12)-EMA(CLOSE,26); DEA:EMA(DIF,9); MACD:(DIF-DEA)*2,COLORSTICK;";
constexpr const char* kBoll = "MID:MA(CLOSE,20); UPPER:MID+2*STD(CLOSE,20); LOWER:MID-2*STD(CLOSE,20);";
constexpr size_t kMostBars = 1000000;

const std::vector<market_sdk::market::Bar>& bars() {
  static const std::vector<market_sdk::market::Bar> b = syntheticBars(kMostBars + 1);
  return b;
}

std::shared_ptr<const revudir::Program> compile(const char* source) {
  revudir::Limits limits;
  limits.MaxBars = 2 * kMostBars;
  limits.MaxSeriesCells = INT64_MAX / 2;
  auto r = revudir::Compile(source, {"tdx", {}, limits});
  if (!r.Program) std::abort();
  return r.Program;
}

market_sdk::market::MarketData oneBar(size_t i) {
  return revudir::MarketDataFromBars(std::span(&bars()[i], 1));
}

// The state of `source` after its first n bars, built once per program and n.
const revudir::AppendState& stateAfter(const std::string& source, const revudir::Program& p, size_t n) {
  static std::map<std::pair<std::string, size_t>, revudir::AppendState> cache;
  auto key = std::make_pair(source, n);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  revudir::AppendState state = revudir_sdk::runtime::NewAppendState();
  for (size_t i = 0; i < n; ++i) {
    auto r = p.ExecuteAppendPoint(core::context::Context(), oneBar(i), {}, &state, static_cast<int64_t>(i + 1));
    if (!r) std::abort();
    state = std::move(r->State);
  }
  return cache.emplace(key, std::move(state)).first->second;
}

std::map<std::string, double>& best() {
  static std::map<std::string, double> m;
  return m;
}

// The best time of `repeats` calls of body per iteration, in microseconds.
template <class F>
void timed(benchmark::State& state, const std::string& name, F&& body, int repeats = 1000) {
  double fastest = 1e300;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < repeats; ++k) body();
    const auto t1 = std::chrono::steady_clock::now();
    fastest = std::min(fastest, std::chrono::duration<double, std::micro>(t1 - t0).count() / repeats);
  }
  state.counters["best_us"] = fastest;
  auto [it, fresh] = best().emplace(name, fastest);
  if (!fresh) it->second = std::min(it->second, fastest);
}

void appendCase(benchmark::State& state, const char* label, const char* source, bool buildBar) {
  const size_t n = static_cast<size_t>(state.range(0));
  auto p = compile(source);
  const revudir::AppendState& s = stateAfter(source, *p, n);
  const market_sdk::market::MarketData next = oneBar(n);
  timed(state, std::string(label) + (buildBar ? "+bar" : "") + "@" + std::to_string(n), [&] {
    auto r = buildBar ? p->ExecuteAppendPoint(core::context::Context(), oneBar(n), {}, &s, static_cast<int64_t>(n + 1))
                      : p->ExecuteAppendPoint(core::context::Context(), next, {}, &s, static_cast<int64_t>(n + 1));
    benchmark::DoNotOptimize(r);
  });
}

void BM_AppendMacd(benchmark::State& state) { appendCase(state, "MACD", kMacd, false); }
BENCHMARK(BM_AppendMacd)->Arg(1000)->Arg(100000)->Arg(1000000)->Iterations(50);

void BM_AppendMacdWithBar(benchmark::State& state) { appendCase(state, "MACD", kMacd, true); }
BENCHMARK(BM_AppendMacdWithBar)->Arg(1000)->Arg(100000)->Arg(1000000)->Iterations(50);

void BM_AppendBoll(benchmark::State& state) { appendCase(state, "BOLL", kBoll, false); }
BENCHMARK(BM_AppendBoll)->Arg(1000)->Arg(100000)->Iterations(50);

// --- yardsticks ---

// What a new bar costs without the state: the whole series through it
// evaluated again.
void BM_ReevaluateMacd(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  auto p = compile(kMacd);
  const market_sdk::market::MarketData all = revudir::MarketDataFromBars(std::span(bars().data(), n + 1));
  timed(
      state, "MACD whole@" + std::to_string(n),
      [&] {
        auto r = p->Execute(all, {});
        benchmark::DoNotOptimize(r);
      },
      n >= 100000 ? 1 : 20);
}
BENCHMARK(BM_ReevaluateMacd)->Arg(1000)->Arg(100000)->Arg(1000000)->Iterations(5);

void BM_ExecuteOneBar(benchmark::State& state) {
  auto p = compile(kMacd);
  const market_sdk::market::MarketData bar = oneBar(0);
  timed(state, "execute1", [&] {
    auto r = p->Execute(bar, {});
    benchmark::DoNotOptimize(r);
  });
}
BENCHMARK(BM_ExecuteOneBar)->Iterations(50);

void BM_OneBarData(benchmark::State& state) {
  timed(state, "bar", [&] {
    auto d = oneBar(7);
    benchmark::DoNotOptimize(d);
  });
}
BENCHMARK(BM_OneBarData)->Iterations(50);

void printTable() {
  auto& b = best();
  const double execute1 = b["execute1"];
  std::printf("\nmicroseconds per append (best of the iterations); yardsticks of this run:\n");
  std::printf("whole-series Execute of MACD over one bar %.3f us, one-bar MarketData from a Bar %.3f us\n", execute1,
              b["bar"]);
  std::printf("%-20s %12s %14s  %s\n", "case", "us", "x execute1", "target");
  for (const auto& [name, us] : b) {
    if (name == "execute1" || name == "bar") continue;
    std::printf("%-20s %12.3f %14.2f  %s\n", name.c_str(), us, us / execute1,
                name.starts_with("MACD@") ? "<= 2 us, flat in the bars seen" : "");
  }
  const double a = b["MACD@1000"], c = b["MACD@1000000"];
  if (a > 0 && c > 0) std::printf("MACD growth from 10^3 to 10^6 bars: %.2f x\n", c / a);
  for (const char* n : {"1000", "100000", "1000000"}) {
    const double whole = b[std::string("MACD whole@") + n], one = b[std::string("MACD@") + n];
    if (whole > 0 && one > 0) std::printf("MACD at %s bars: re-evaluation / one-bar append %.0f x\n", n, whole / one);
  }
}

}  // namespace

int main(int argc, char** argv) { return runBenchmarksThen(argc, argv, printTable); }
