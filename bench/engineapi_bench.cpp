// The engine's Execute of MACD over 10,000 bars given as JSON, per call:
// decoding the bars, evaluating and writing the result. One case times the
// whole call; another times the three stages of each call separately, so
// the split comes from the same run. The yardstick is the JSON reader alone
// parsing the same bar text into its tree (no records), the floor any
// decoding on top of it stands on. A table at the end gives best times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "bench/main_with_table.h"
#include "bench/synthetic_bars.h"
#include "core/context/context.h"
#include "core/json/json.h"
#include "revudir-sdk/engineapi/engineapi.h"
#include "revudir-sdk/engineapi/internal.h"

namespace engineapi = revudir_sdk::engineapi;
namespace revudir = revudir_sdk::revudir;

namespace {

constexpr size_t kBars = 10000;
constexpr const char* kMACD = "DIF:EMA(CLOSE,12)-EMA(CLOSE,26); DEA:EMA(DIF,9); MACD:(DIF-DEA)*2,COLORSTICK;";

const std::string& barsText() {
  static const std::string text = *core::json::Marshal(syntheticBars(kBars));
  return text;
}

// Best microseconds of every measured part, for the table.
std::map<std::string, double>& best() {
  static std::map<std::string, double> m;
  return m;
}

void keep(const std::string& name, double us) {
  auto [it, fresh] = best().emplace(name, us);
  if (!fresh) it->second = std::min(it->second, us);
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Execute(benchmark::State& state) {
  engineapi::Engine engine;
  const int64_t handle = engine.Compile("tdx", kMACD).Handle;
  const std::string& bars = barsText();
  size_t out = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto answer = engine.Execute(handle, bars, "");
    keep("execute", since(t0));
    if (answer.Code != engineapi::Code::OK) state.SkipWithError(answer.Message.c_str());
    out = answer.Value.size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["in_KiB"] = static_cast<double>(bars.size()) / 1024;
  state.counters["out_KiB"] = static_cast<double>(out) / 1024;
}
BENCHMARK(BM_Execute)->Unit(benchmark::kMillisecond);

// The stages of Execute, each timed within the same call.
void BM_ExecuteStages(benchmark::State& state) {
  auto program = revudir::Compile(kMACD, {"tdx", {}, {}}).Program;
  const std::string& text = barsText();
  double decode = 0, evaluate = 0, write = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto bars = engineapi::decodeBars(text);
    auto options = engineapi::parseExecuteOptions("");
    const double d = since(t0);
    t0 = std::chrono::steady_clock::now();
    auto result = program->ExecuteContext(core::context::Background(), revudir::MarketDataFromBars(*bars), *options);
    const double e = since(t0);
    t0 = std::chrono::steady_clock::now();
    auto json = engineapi::marshal(*result);
    const double w = since(t0);
    benchmark::DoNotOptimize(json);
    keep("decode", d);
    keep("evaluate", e);
    keep("write", w);
    decode += d;
    evaluate += e;
    write += w;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["decode_us"] = decode / n;
  state.counters["evaluate_us"] = evaluate / n;
  state.counters["write_us"] = write / n;
}
BENCHMARK(BM_ExecuteStages)->Unit(benchmark::kMillisecond);

// Yardstick: the reader's tree of the same text, nothing decoded from it.
void BM_ParseYardstick(benchmark::State& state) {
  const std::string& text = barsText();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto doc = core::json::Parse(text);
    keep("parse", since(t0));
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ParseYardstick)->Unit(benchmark::kMillisecond);

void printTable() {
  auto& b = best();
  if (!b.contains("execute") || !b.contains("decode") || !b.contains("parse")) return;
  const double stages = b["decode"] + b["evaluate"] + b["write"];
  std::printf("\nMACD over %zu bars as JSON (%.0f KiB), best of the iterations, microseconds\n", kBars,
              static_cast<double>(barsText().size()) / 1024);
  std::printf("Execute        %9.0f\n", b["execute"]);
  std::printf("  decode       %9.0f  %4.1f%%  (%.2f x the bare parse, %.0f us)\n", b["decode"],
              100 * b["decode"] / stages, b["decode"] / b["parse"], b["parse"]);
  std::printf("  evaluate     %9.0f  %4.1f%%\n", b["evaluate"], 100 * b["evaluate"] / stages);
  std::printf("  write        %9.0f  %4.1f%%\n", b["write"], 100 * b["write"] / stages);
}

}  // namespace

int main(int argc, char** argv) { return runBenchmarksThen(argc, argv, printTable); }
