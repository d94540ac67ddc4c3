// Formula evaluation over 1,000,000 bars through the public interface
// (compile once, Execute per iteration, no JSON), beside yardstick loops
// written here over the same data: the memory floor y[i] = x[i]*a + b, a
// plain EMA recurrence, a plain per-window Welford STD and the plain loops
// of MACD's steps. After the runs a table gives every formula as a ratio to
// those yardsticks (best iteration of each case), so figures from a shared,
// noisy machine stay comparable. Every long case starts with cold caches.
//
// Peak memory of one MACD run is a case of its own; run it alone in a fresh
// process for a meaningful figure:  formula_bench --benchmark_filter=Memory
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/main_with_table.h"
#include "bench/synthetic_bars.h"
#include "revudir-sdk/revudir/revudir.h"

namespace revudir = revudir_sdk::revudir;

namespace {

constexpr size_t kBars = 1000000;

const market_sdk::market::MarketData& bars(size_t n) {
  static std::map<size_t, market_sdk::market::MarketData> cache;
  auto it = cache.find(n);
  if (it == cache.end()) it = cache.emplace(n, revudir::MarketDataFromBars(syntheticBars(n))).first;
  return it->second;
}

// Best ns/bar of every case, for the table printed at the end.
std::map<std::string, double>& best() {
  static std::map<std::string, double> m;
  return m;
}

// Writes a buffer far larger than any cache, so every long case starts from
// memory as a run over fresh data would (a machine with a large last-level
// cache would otherwise keep the floor loop's 16 MB resident).
void evictCaches() {
  static std::vector<unsigned char> junk(512u << 20);
  static unsigned char round = 0;
  std::fill(junk.begin(), junk.end(), ++round);
  benchmark::DoNotOptimize(junk.data());
}

template <class F>
void timed(benchmark::State& state, const std::string& name, size_t n, F&& body) {
  double fastest = 1e300;
  for (auto _ : state) {
    if (n >= kBars) {
      state.PauseTiming();
      evictCaches();
      state.ResumeTiming();
    }
    const auto t0 = std::chrono::steady_clock::now();
    body();
    const auto t1 = std::chrono::steady_clock::now();
    fastest = std::min(fastest, std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  const double perBar = fastest / static_cast<double>(n);
  state.counters["best_ns/bar"] = perBar;
  auto [it, fresh] = best().emplace(name, perBar);
  if (!fresh) it->second = std::min(it->second, perBar);
}

const double* closeValues(const market_sdk::market::MarketData& d) { return &d.Close.Values[0]; }

// --- yardsticks ---

void BM_Floor(benchmark::State& state) {
  const double* x = closeValues(bars(kBars));
  std::vector<double> y(kBars);
  volatile double a = 1.5, b = 0.25;
  timed(state, "floor", kBars, [&] {
    const double ca = a, cb = b;
    for (size_t i = 0; i < kBars; ++i) y[i] = x[i] * ca + cb;
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  });
}
BENCHMARK(BM_Floor)->Iterations(20);

// The EMA recurrence as the library defines it: fused(prev*(N-1) + 2x)/(N+1).
void emaLoop(const double* x, double* y, size_t n, int64_t period) {
  double prev = x[0];
  y[0] = prev;
  for (size_t i = 1; i < n; ++i) {
    prev = std::fma(prev, static_cast<double>(period - 1), x[i] + x[i]) / (static_cast<double>(period) + 1.0);
    y[i] = prev;
  }
}

void BM_EmaLoop(benchmark::State& state) {
  const double* x = closeValues(bars(kBars));
  std::vector<double> y(kBars);
  timed(state, "emaLoop", kBars, [&] {
    emaLoop(x, y.data(), kBars, 20);
    benchmark::DoNotOptimize(y.data());
  });
}
BENCHMARK(BM_EmaLoop)->Iterations(10);

// One Welford pass per 20-bar window, then the sample deviation.
void BM_WelfordLoop(benchmark::State& state) {
  const double* x = closeValues(bars(kBars));
  std::vector<double> y(kBars);
  timed(state, "welfordLoop", kBars, [&] {
    for (size_t i = 19; i < kBars; ++i) {
      double mean = 0, m2 = 0, k = 0;
      for (size_t j = i - 19; j <= i; ++j) {
        k += 1;
        const double d = x[j] - mean;
        mean = mean + d / k;
        m2 = std::fma(x[j] - mean, d, m2);
      }
      y[i] = std::sqrt(m2 / 19);
    }
    benchmark::DoNotOptimize(y.data());
  });
}
BENCHMARK(BM_WelfordLoop)->Iterations(5);

// MACD's steps as plain loops: three EMAs, two differences, one product.
void macdSteps(const double* c, size_t n, std::vector<double>& e12, std::vector<double>& e26, std::vector<double>& dif,
               std::vector<double>& dea, std::vector<double>& macd) {
  emaLoop(c, e12.data(), n, 12);
  emaLoop(c, e26.data(), n, 26);
  for (size_t i = 0; i < n; ++i) dif[i] = e12[i] - e26[i];
  emaLoop(dif.data(), dea.data(), n, 9);
  for (size_t i = 0; i < n; ++i) macd[i] = (dif[i] - dea[i]) * 2;
}

void BM_MacdSteps(benchmark::State& state) {
  const double* c = closeValues(bars(kBars));
  std::vector<double> e12(kBars), e26(kBars), dif(kBars), dea(kBars), macd(kBars);
  timed(state, "macdSteps", kBars, [&] {
    macdSteps(c, kBars, e12, e26, dif, dea, macd);
    benchmark::DoNotOptimize(macd.data());
  });
}
BENCHMARK(BM_MacdSteps)->Iterations(10);

// --- formulas through the public interface ---

struct Row {
  const char* name;
  const char* source;
};

const Row kRows[] = {
    {"X:C", "X:C;"},
    {"MA", "X:MA(CLOSE,20);"},
    {"EMA", "X:EMA(CLOSE,20);"},
    {"HHV", "X:HHV(HIGH,20);"},
    {"STD", "X:STD(CLOSE,20);"},
    {"CROSS", "X:CROSS(MA(CLOSE,5),MA(CLOSE,20));"},
    {"MACD", "DIF:EMA(CLOSE,12)-EMA(CLOSE,26); DEA:EMA(DIF,9); MACD:(DIF-DEA)*2,COLORSTICK;"},
    {"KDJ", "RSV:=(CLOSE-LLV(LOW,9))/(HHV(HIGH,9)-LLV(LOW,9))*100; K:SMA(RSV,3,1); D:SMA(K,3,1); J:3*K-2*D;"},
    {"BOLL", "MID:MA(CLOSE,20); UPPER:MID+2*STD(CLOSE,20); LOWER:MID-2*STD(CLOSE,20);"},
};

std::shared_ptr<const revudir::Program> compile(const char* source) {
  revudir::Limits limits;
  limits.MaxBars = 2000000;
  limits.MaxSeriesCells = 1000000000;
  return revudir::Compile(source, {"tdx", {}, limits}).Program;
}

void BM_Formula(benchmark::State& state) {
  const Row& row = kRows[state.range(0)];
  state.SetLabel(row.name);
  const auto& data = bars(kBars);
  auto program = compile(row.source);
  if (!program) {
    state.SkipWithError("compile failed");
    return;
  }
  timed(state, row.name, kBars, [&] {
    auto r = program->Execute(data, {});
    if (!r) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  });
}
BENCHMARK(BM_Formula)->DenseRange(0, 8)->Iterations(5)->Unit(benchmark::kMillisecond);

// MACD over a short history: µs per Execute.
void BM_ShortMacd(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto& data = bars(n);
  auto program = compile(kRows[6].source);
  timed(state, "MACD250", n, [&] {
    auto r = program->Execute(data, {});
    benchmark::DoNotOptimize(r);
  });
  state.counters["best_us"] = best()["MACD250"] * static_cast<double>(n) / 1000;
}
BENCHMARK(BM_ShortMacd)->Arg(250)->Iterations(20000);

// --- peak memory of one MACD run ---

int64_t statusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::string(key).size()));
  }
  return -1;
}

void BM_MacdMemory(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const auto& data = bars(kBars);
    auto program = compile(kRows[6].source);
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
    const int64_t before = statusKiB("VmRSS:");
    state.ResumeTiming();
    auto r = program->Execute(data, {});
    state.PauseTiming();
    const int64_t peak = statusKiB("VmHWM:");
    const double inputs = static_cast<double>(kBars) * (8 + 6 * 9) / 1024;
    const double results = static_cast<double>(kBars) * 3 * 9 / 1024;
    state.counters["inputs_MiB"] = inputs / 1024;
    state.counters["results_MiB"] = results / 1024;
    state.counters["peak_growth_MiB"] = static_cast<double>(peak - before) / 1024;
    // (inputs + growth) / (inputs + results): at most 1.2 is the target.
    state.counters["peak_ratio"] = (inputs + static_cast<double>(peak - before)) / (inputs + results);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MacdMemory)->Iterations(1);

void printTable() {
  auto& b = best();
  if (!b.contains("floor")) return;
  const double floor = b["floor"];
  std::printf("\nns/bar (best of the iterations) and ratios to the yardsticks of this run\n");
  std::printf("floor %.2f  emaLoop %.2f  welfordLoop %.2f  macdSteps %.2f\n", floor, b["emaLoop"], b["welfordLoop"],
              b["macdSteps"]);
  std::printf("%-6s %9s %9s  %s\n", "row", "ns/bar", "x floor", "target / other yardstick");
  const double xc = b.contains("X:C") ? b["X:C"] : 0;
  for (const Row& row : kRows) {
    if (!b.contains(row.name)) continue;
    const double v = b[row.name];
    std::printf("%-6s %9.2f %9.2f  ", row.name, v, v / floor);
    const std::string name = row.name;
    if (name == "X:C") std::printf("<= 6 x floor");
    if (name == "MA") std::printf("<= 8 x floor");
    if (name == "EMA") std::printf("%.2f x (X:C + emaLoop), target <= 1.3", v / (xc + b["emaLoop"]));
    if (name == "HHV") std::printf("<= 12 x floor");
    if (name == "STD") {
      std::printf("%.2f x welfordLoop; pandas-equivalent target <= 37.5 x floor", v / b["welfordLoop"]);
    }
    if (name == "CROSS") std::printf("<= 14 x floor");
    if (name == "MACD") {
      std::printf("%.2f x (X:C + macdSteps), target <= 1.3; pandas <= 36 x floor", v / (xc + b["macdSteps"]));
    }
    if (name == "KDJ") std::printf("pandas target <= 60 x floor");
    if (name == "BOLL") std::printf("pandas target <= 50 x floor");
    std::printf("\n");
  }
  if (b.contains("MACD250"))
    std::printf("MACD over 250 bars: %.2f us per Execute (target <= 8)\n", b["MACD250"] * 0.25);
}

}  // namespace

int main(int argc, char** argv) { return runBenchmarksThen(argc, argv, printTable); }
