// What the fork gate costs the native library's calls, at 1, 2, 4 and 6
// calling threads (real time: calls per second of the whole process):
//   - RavuNativeFreeString(NULL), which does nothing but pass the gate,
//     against an empty function call;
//   - revudir.version and the free of its answer through the exports,
//     against the same work (decode, dispatch, encode, a C heap copy, its
//     free) done in process without the gate;
//   - the gate alone (one core::forking::Call scope).
// With a gate whose cost does not grow with the threads, each "export"
// row keeps the same ratio to its yardstick at every thread count. A table
// of calls per second and ratios follows the runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ai-tools/capi/ravunative.h"
#include "ai-tools/hostapi/engine.h"
#include "ai-tools/hostapi/hostapi.h"
#include "core/forking/forking.h"

namespace hostapi = ai_tools::hostapi;

namespace {

constexpr const char* kVersionFrame = R"({"fn":"revudir.version"})";

[[gnu::noinline]] void emptyCall(char* s) { asm volatile("" : : "r"(s) : "memory"); }

// The export's work without the gate: the frame decoded and dispatched, the
// answer encoded and copied onto the C heap, then freed.
char* versionWithoutGate() {
  auto frame = hostapi::DecodeRequest(kVersionFrame);
  auto text = hostapi::EncodeResponse(hostapi::ProcessEngine().Call(*frame));
  char* out = static_cast<char*>(std::malloc(text->size() + 1));
  std::memcpy(out, text->c_str(), text->size() + 1);
  return out;
}

void BM_FreeNullExport(benchmark::State& state) {
  for (auto _ : state) RavuNativeFreeString(nullptr);
  state.SetItemsProcessed(state.iterations());
}

void BM_FreeNullBare(benchmark::State& state) {
  for (auto _ : state) emptyCall(nullptr);
  state.SetItemsProcessed(state.iterations());
}

void BM_VersionExport(benchmark::State& state) {
  for (auto _ : state) RavuNativeFreeString(RavuNativeCall(kVersionFrame));
  state.SetItemsProcessed(state.iterations());
}

void BM_VersionBare(benchmark::State& state) {
  for (auto _ : state) std::free(versionWithoutGate());
  state.SetItemsProcessed(state.iterations());
}

void BM_GateAlone(benchmark::State& state) {
  for (auto _ : state) {
    const core::forking::Call call;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void threads(benchmark::internal::Benchmark* b) { b->Threads(1)->Threads(2)->Threads(4)->Threads(6)->UseRealTime(); }

BENCHMARK(BM_FreeNullExport)->Apply(threads);
BENCHMARK(BM_FreeNullBare)->Apply(threads);
BENCHMARK(BM_VersionExport)->Apply(threads);
BENCHMARK(BM_VersionBare)->Apply(threads);
BENCHMARK(BM_GateAlone)->Apply(threads);

// Calls per second by benchmark and thread count.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      auto it = r.counters.find("items_per_second");
      if (it == r.counters.end()) continue;
      std::string name = r.run_name.function_name;
      rates_[{name, static_cast<int>(r.threads)}] = it->second.value;
    }
  }

  void PrintTable() const {
    std::printf("\ncalls per second (millions), whole process\n");
    std::printf("%-12s %-22s %10s %10s %10s\n", "threads", "case", "export", "no gate", "ratio");
    const std::pair<const char*, const char*> cases[] = {{"BM_FreeNullExport", "BM_FreeNullBare"},
                                                         {"BM_VersionExport", "BM_VersionBare"}};
    for (int threads : {1, 2, 4, 6}) {
      for (auto [with, without] : cases) {
        auto a = rates_.find({with, threads});
        auto b = rates_.find({without, threads});
        if (a == rates_.end() || b == rates_.end()) continue;
        std::printf("%-12d %-22s %10.2f %10.2f %10.3f\n", threads, with + 3, a->second / 1e6, b->second / 1e6,
                    a->second / b->second);
      }
      if (auto g = rates_.find({"BM_GateAlone", threads}); g != rates_.end()) {
        std::printf("%-12d %-22s %10.2f\n", threads, "GateAlone", g->second / 1e6);
      }
    }
  }

 private:
  std::map<std::pair<std::string, int>, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.PrintTable();
  return 0;
}
