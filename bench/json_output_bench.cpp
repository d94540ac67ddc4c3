// Writing a formula result as JSON: MACD over 10,000 bars, written
//   - as the native library's response frame (the compact result text
//     escaped into the frame's value), the road of revudir.execute and
//     revudir.sessionPush;
//   - as `ravu-revudir eval` prints it (indented, with its newline);
//   - end to end: revudir.sessionPush through the exported C function on a
//     session holding that many bars, against cJSON reading the frame it
//     returns (timed within the same iteration).
// Yardsticks of the same run: memcpy of as many bytes as each output, and a
// plain loop of std::to_chars over the same doubles into one buffer.
// Targets: frame <= 3 x (memcpy + to_chars); push <= 5 x the cJSON read.
// A table of medians and ratios follows the runs (use
// --benchmark_repetitions=5 and pin to one core with taskset).
#include <benchmark/benchmark.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ai-tools/capi/ravunative.h"
#include "ai-tools/hostapi/hostapi.h"
#include "bench/main_with_table.h"
#include "bench/native_call.h"
#include "bench/synthetic_bars.h"
#include "core/json/json.h"
#include "revudir-sdk/engineapi/internal.h"
#include "revudir-sdk/revudir/revudir.h"

namespace engineapi = revudir_sdk::engineapi;
namespace hostapi = ai_tools::hostapi;
namespace revudir = revudir_sdk::revudir;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kBars = 10000;
// Pushes before the session is set back to kBars bars.
constexpr size_t kPushesPerRound = 64;
constexpr const char* kMACD = "DIF:EMA(CLOSE,12)-EMA(CLOSE,26); DEA:EMA(DIF,9); MACD:(DIF-DEA)*2,COLORSTICK;";

const std::vector<market_sdk::market::Bar>& bars() {
  static const auto b = syntheticBars(kBars + kPushesPerRound);
  return b;
}

const revudir::Result& result() {
  static const revudir::Result r = [] {
    auto program = revudir::Compile(kMACD, {"tdx", {}, {}}).Program;
    std::vector<market_sdk::market::Bar> first(bars().begin(), bars().begin() + kBars);
    return *program->Execute(revudir::MarketDataFromBars(first), revudir::ExecuteOptions{});
  }();
  return r;
}

// Every double the result text holds, in any order.
const std::vector<double>& doubles() {
  static const std::vector<double> d = [] {
    std::vector<double> out;
    auto add = [&](const market_sdk::value::FloatSeries& s) { out.insert(out.end(), s.Values.begin(), s.Values.end()); };
    for (const auto& [name, series] : result().Values) add(series);
    for (const auto& p : result().Plots) {
      add(p.Series);
      for (const auto* o : {&p.Condition, &p.BaseSeries, &p.Width, &p.Empty, &p.IconType}) {
        if (o->has_value()) add(**o);
      }
    }
    return out;
  }();
  return d;
}

// The response frame of revudir.execute with the result.
std::string frame(const revudir::Result& r) {
  auto text = engineapi::marshal(r);
  hostapi::Response response = hostapi::Answer(static_cast<int>(text.Code), std::move(text.Message));
  response.Value = std::move(text.Value);
  return *hostapi::EncodeResponse(response);
}

// What `ravu-revudir eval` prints.
std::string evalOutput(const revudir::Result& r) {
  auto text = core::json::Marshal(r, core::json::WriterOptions{.indent = true, .reserve = revudir::JSONSizeBound(r, true)});
  text->push_back('\n');
  return std::move(*text);
}

// Per case, the mean per iteration (microseconds) of every repetition.
struct Runs {
  std::map<std::string, std::vector<std::pair<int64_t, double>>> means;
  std::map<std::string, size_t> bytes;
};
Runs& runs() {
  static Runs r;
  return r;
}

void record(const benchmark::State& state, const std::string& name, double totalUs, size_t bytes) {
  if (state.iterations() == 0) return;
  runs().means[name].push_back({static_cast<int64_t>(state.iterations()), totalUs / static_cast<double>(state.iterations())});
  runs().bytes[name] = bytes;
}

double since(Clock::time_point t0) { return std::chrono::duration<double, std::micro>(Clock::now() - t0).count(); }

// Times one way of writing the result, the text's release left out.
template <class Write>
void timeOutput(benchmark::State& state, const std::string& name, Write write) {
  size_t bytes = 0;
  double total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::string text = write(result());
    total += since(t0);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  record(state, name, total, bytes);
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_Frame(benchmark::State& state) { timeOutput(state, "frame", frame); }
BENCHMARK(BM_Frame)->Unit(benchmark::kMillisecond);

void BM_EvalOutput(benchmark::State& state) { timeOutput(state, "eval", evalOutput); }
BENCHMARK(BM_EvalOutput)->Unit(benchmark::kMillisecond);

// Yardstick: memcpy of as many bytes as the frame (0) or the eval output (1).
void BM_Memcpy(benchmark::State& state) {
  const std::string src = state.range(0) == 0 ? frame(result()) : evalOutput(result());
  std::string dst(src.size(), '\0');
  double total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::ClobberMemory();
    total += since(t0);
  }
  record(state, state.range(0) == 0 ? "memcpy frame" : "memcpy eval", total, src.size());
  state.SetBytesProcessed(static_cast<int64_t>(src.size()) * state.iterations());
}
BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Yardstick: the shortest form of every double of the result, one after
// another into one buffer.
void BM_ToChars(benchmark::State& state) {
  const std::vector<double>& d = doubles();
  std::string buf(d.size() * 32, '\0');
  size_t bytes = 0;
  double total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    char* p = buf.data();
    char* const end = p + buf.size();
    for (double v : d) p = std::to_chars(p, end, v).ptr;
    benchmark::ClobberMemory();
    total += since(t0);
    bytes = static_cast<size_t>(p - buf.data());
  }
  record(state, "to_chars", total, bytes);
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["doubles"] = static_cast<double>(d.size());
}
BENCHMARK(BM_ToChars)->Unit(benchmark::kMillisecond);

using bench::call;
using bench::request;

int64_t openSession() {
  core::json::Writer compile;
  compile.BeginObject().Key("fn").String("revudir.compile").Key("dialect").String("tdx").Key("source").String(kMACD);
  cJSON* c = cJSON_Parse(call(*compile.EndObject().Finish()).c_str());
  const int64_t program = static_cast<int64_t>(cJSON_GetObjectItem(c, "handle")->valuedouble);
  cJSON_Delete(c);
  core::json::Writer open;
  open.BeginObject().Key("fn").String("revudir.sessionOpen").Key("handle").Int(program).EndObject();
  cJSON* o = cJSON_Parse(call(*open.Finish()).c_str());
  const int64_t session = static_cast<int64_t>(cJSON_GetObjectItem(o, "handle")->valuedouble);
  cJSON_Delete(o);
  return session;
}

// revudir.sessionPush on a session of kBars to kBars + kPushesPerRound bars,
// through the exported function; the time reported is the call's (the C
// string included), the cJSON read of its frame is a counter. Setting the
// session back is not timed.
void BM_SessionPush(benchmark::State& state) {
  const int64_t session = openSession();
  const std::vector<market_sdk::market::Bar> first(bars().begin(), bars().begin() + kBars);
  const std::string replace = request("revudir.sessionReplace", session, *core::json::Marshal(first));
  std::vector<std::string> pushes;
  for (size_t i = kBars; i < bars().size(); ++i) {
    pushes.push_back(request("revudir.sessionPush", session, *core::json::Marshal(bars()[i])));
  }
  size_t next = pushes.size();
  double pushTotal = 0, parseTotal = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    if (next == pushes.size()) {
      benchmark::DoNotOptimize(call(replace));
      next = 0;
    }
    auto t0 = Clock::now();
    char* out = RavuNativeCall(pushes[next++].c_str());
    const double push = since(t0);
    t0 = Clock::now();
    cJSON* parsed = cJSON_Parse(out);
    const double parse = since(t0);
    if (parsed == nullptr || !cJSON_IsTrue(cJSON_GetObjectItem(parsed, "ok"))) {
      state.SkipWithError("push failed");
    }
    bytes = std::strlen(out);
    cJSON_Delete(parsed);
    RavuNativeFreeString(out);
    pushTotal += push;
    parseTotal += parse;
    state.SetIterationTime(push / 1e6);
  }
  record(state, "sessionPush", pushTotal, bytes);
  record(state, "cJSON read", parseTotal, bytes);
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["push_us"] = benchmark::Counter(pushTotal, benchmark::Counter::kAvgIterations);
  state.counters["cjson_us"] = benchmark::Counter(parseTotal, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SessionPush)->UseManualTime()->Unit(benchmark::kMillisecond);

// The median over the repetitions (runs of the largest iteration count, so
// the benchmark's own trial runs are left out).
double median(const std::string& name) {
  auto it = runs().means.find(name);
  if (it == runs().means.end()) return 0;
  int64_t most = 0;
  for (const auto& [n, us] : it->second) most = std::max(most, n);
  std::vector<double> v;
  for (const auto& [n, us] : it->second) {
    if (n == most) v.push_back(us);
  }
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void printTable() {
  std::printf("\nMACD over %zu bars, medians, microseconds and MB/s of each output's bytes\n", kBars);
  for (const char* name : {"frame", "eval", "memcpy frame", "memcpy eval", "to_chars", "sessionPush", "cJSON read"}) {
    const double us = median(name);
    if (us == 0) continue;
    std::printf("%-14s %9.0f us  %8zu bytes  %7.0f MB/s\n", name, us, runs().bytes[name],
                static_cast<double>(runs().bytes[name]) / us);
  }
  const double frame = median("frame"), eval = median("eval"), chars = median("to_chars");
  if (frame > 0 && chars > 0) {
    std::printf("frame / (memcpy + to_chars)   %5.2f  (target <= 3)\n", frame / (median("memcpy frame") + chars));
  }
  if (eval > 0 && chars > 0) {
    std::printf("eval  / (memcpy + to_chars)   %5.2f\n", eval / (median("memcpy eval") + chars));
  }
  if (median("cJSON read") > 0) {
    std::printf("sessionPush / cJSON read      %5.2f  (target <= 5)\n", median("sessionPush") / median("cJSON read"));
  }
}

}  // namespace

int main(int argc, char** argv) { return runBenchmarksThen(argc, argv, printTable); }
