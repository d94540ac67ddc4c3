// A host's push loop through the exported C functions, in process: MACD on
// a session of 10,000 bars, each push
//
//   RavuNativeCall, copy the text, RavuNativeFreeString, parse the copy
//
// as a Python host does it (ctypes, string_at, json.loads); here the reader
// is cJSON, a plain C JSON reader that reads the frame about as fast as
// Python's json.loads. Every 64 pushes the session is set back to 10,000
// bars (neither timed nor counted).
//
// Per push it reads getrusage(RUSAGE_SELF).ru_minflt around RavuNativeCall
// (the library's page faults: a push that touches no new memory has none)
// and around the parse (the host's own), and times both. Counters: the push
// median, faults per push (mean and most), the cJSON median and faults,
// and push / cJSON. A table of all runs together follows.
//
// Targets: at most 50 minor faults per push, push median at most 4 x the
// read of its frame. bench/native_push_host.py is the same loop in Python.
// Use --benchmark_repetitions=5 and pin it to one core with taskset.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ai-tools/capi/ravunative.h"
#include "bench/main_with_table.h"
#include "bench/native_call.h"
#include "bench/synthetic_bars.h"
#include "core/json/json.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kBars = 10000;
constexpr size_t kPushesPerRound = 64;
constexpr const char* kMACD = "DIF:EMA(CLOSE,12)-EMA(CLOSE,26); DEA:EMA(DIF,9); MACD:(DIF-DEA)*2;";

long minorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

double since(Clock::time_point t0) { return std::chrono::duration<double, std::micro>(Clock::now() - t0).count(); }

using bench::call;
using bench::request;

int64_t handleOf(const std::string& frame) {
  cJSON* c = cJSON_Parse(frame.c_str());
  const cJSON* h = cJSON_GetObjectItem(c, "handle");
  const int64_t handle = h == nullptr ? 0 : static_cast<int64_t>(h->valuedouble);
  cJSON_Delete(c);
  return handle;
}

int64_t openSession() {
  core::json::Writer compile;
  compile.BeginObject().Key("fn").String("revudir.compile").Key("dialect").String("tdx").Key("source").String(kMACD);
  const int64_t program = handleOf(call(*compile.EndObject().Finish()));
  core::json::Writer open;
  open.BeginObject().Key("fn").String("revudir.sessionOpen").Key("handle").Int(program).EndObject();
  return handleOf(call(*open.Finish()));
}

struct Sample {
  double push_us;
  long push_faults;
  double parse_us;
  long parse_faults;
};
// The measured pushes of every run by the run's number of iterations: the
// table takes the runs of the largest, leaving the benchmark's trial runs out.
std::map<size_t, std::vector<Sample>>& samples() {
  static std::map<size_t, std::vector<Sample>> s;
  return s;
}
size_t frameBytes = 0;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_NativePush(benchmark::State& state) {
  const int64_t session = openSession();
  const auto bars = syntheticBars(kBars + kPushesPerRound);
  const std::vector<market_sdk::market::Bar> first(bars.begin(), bars.begin() + kBars);
  const std::string replace = request("revudir.sessionReplace", session, *core::json::Marshal(first));
  std::vector<std::string> pushes;
  for (size_t i = kBars; i < bars.size(); ++i) {
    pushes.push_back(request("revudir.sessionPush", session, *core::json::Marshal(bars[i])));
  }
  // A round first, unmeasured: steady state is what is measured.
  benchmark::DoNotOptimize(call(replace));
  for (const std::string& p : pushes) benchmark::DoNotOptimize(call(p));
  size_t next = pushes.size();
  std::vector<Sample> run;
  // As a Python host's variables do, the copy and the parsed frame of a
  // push live until the next push's replace them.
  std::string text;
  cJSON* parsed = nullptr;
  for (auto _ : state) {
    if (next == pushes.size()) {
      benchmark::DoNotOptimize(call(replace));
      next = 0;
    }
    const long f0 = minorFaults();
    const auto t0 = Clock::now();
    char* out = RavuNativeCall(pushes[next++].c_str());
    const double push = since(t0);
    const long f1 = minorFaults();
    std::string copy(out);
    RavuNativeFreeString(out);
    text = std::move(copy);
    const long f2 = minorFaults();
    const auto t2 = Clock::now();
    cJSON* read = cJSON_Parse(text.c_str());
    const double parse = since(t2);
    const long f3 = minorFaults();
    if (read == nullptr || !cJSON_IsTrue(cJSON_GetObjectItem(read, "ok"))) state.SkipWithError("push failed");
    cJSON_Delete(parsed);
    parsed = read;
    frameBytes = text.size();
    run.push_back({push, f1 - f0, parse, f3 - f2});
    state.SetIterationTime(push / 1e6);
  }
  cJSON_Delete(parsed);
  if (run.empty()) return;
  std::vector<double> push, parse;
  double faults = 0, parseFaults = 0;
  long most = 0;
  for (const Sample& s : run) {
    push.push_back(s.push_us);
    parse.push_back(s.parse_us);
    faults += static_cast<double>(s.push_faults);
    parseFaults += static_cast<double>(s.parse_faults);
    most = std::max(most, s.push_faults);
  }
  const double n = static_cast<double>(run.size());
  state.counters["push_median_us"] = median(push);
  state.counters["faults_per_push"] = faults / n;
  state.counters["faults_most"] = static_cast<double>(most);
  state.counters["cjson_median_us"] = median(parse);
  state.counters["cjson_faults"] = parseFaults / n;
  state.counters["push_per_cjson"] = median(push) / median(parse);
  state.SetBytesProcessed(static_cast<int64_t>(frameBytes) * state.iterations());
  std::vector<Sample>& all = samples()[run.size()];
  all.insert(all.end(), run.begin(), run.end());
}
BENCHMARK(BM_NativePush)->UseManualTime()->Unit(benchmark::kMillisecond);

void printTable() {
  if (samples().empty()) return;
  const std::vector<Sample>& all = samples().rbegin()->second;
  std::vector<double> push, parse, faults;
  long most = 0;
  for (const Sample& s : all) {
    push.push_back(s.push_us);
    parse.push_back(s.parse_us);
    faults.push_back(static_cast<double>(s.push_faults));
    most = std::max(most, s.push_faults);
  }
  double sum = 0;
  for (double f : faults) sum += f;
  std::printf("\nMACD session of %zu bars, %zu pushes, frame %zu bytes\n", kBars, all.size(), frameBytes);
  double pushSum = 0;
  for (double us : push) pushSum += us;
  std::printf("push median        %8.0f us (mean %.0f us)\n", median(push), pushSum / static_cast<double>(push.size()));
  std::printf("cJSON read median  %8.0f us\n", median(parse));
  std::printf("push / cJSON read  %8.2f     (target <= 4)\n", median(push) / median(parse));
  std::printf("faults per push    %8.1f mean, %.0f median, %ld most (target <= 50)\n",
              sum / static_cast<double>(all.size()), median(faults), most);
}

}  // namespace

int main(int argc, char** argv) { return runBenchmarksThen(argc, argv, printTable); }
