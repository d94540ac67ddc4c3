// Reading SysBlocks.xml in every costly shape (market-sdk/datafeed/blocks/
// xml_shapes.h: long tokens, runs of tiny tokens, names, names that share
// a bucket of a fixed-seed hash, nesting, GB18030, declarations) at 1, 4
// and 16 MiB, in ns per byte of the file.
// Yardstick of the same run: expat parsing the plain items document of the
// same size with no handler set (it runs first). Target: every shape
// linear in the file's size (ns per byte flat across the sizes) and within
// a few times the yardstick, but for undecodable GB18030 bytes, which cost
// the converter a restart each (some 45 ns a byte) and turn into three
// bytes of text; a shape the reader refuses is refused at once, whatever
// follows. After the timed runs each accepted shape is read once more with
// a deadline at half its time, and the table shows how late the read ended
// past that deadline (target: a few milliseconds).
#include <benchmark/benchmark.h>
#include <expat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "bench/main_with_table.h"
#include "core/context/context.h"
#include "market-sdk/datafeed/blocks/internal.h"
#include "market-sdk/datafeed/blocks/xml_shapes.h"

namespace {

namespace blocks = market_sdk::blocks;
using Clock = std::chrono::steady_clock;

constexpr size_t kSizesMiB[] = {1, 4, 16};

constexpr const char* kYardstick = "(yardstick) expat, no handlers";

struct figure {
  double nsPerByte = 1e300;
  double lateMs = -1;  // past the deadline; negative when not measured
  std::string outcome;
};
// By shape, then size in MiB.
std::map<std::string, std::map<size_t, figure>>& figures() {
  static std::map<std::string, std::map<size_t, figure>> f;
  return f;
}

// The document of the current benchmark (one held at a time: all of them
// would take gigabytes).
const std::string& document(const blocks::xmlShape& shape, size_t mib) {
  static std::pair<std::string, size_t> key;
  static std::string doc;
  if (key != std::pair<std::string, size_t>(shape.name, mib)) {
    key = {shape.name, mib};
    doc = shape.make(mib << 20);
  }
  return doc;
}

figure& record(benchmark::State& state, const std::string& name, size_t mib, size_t bytes,
               double seconds, std::string outcome) {
  figure& f = figures()[name][mib];
  f.nsPerByte = std::min(f.nsPerByte, seconds * 1e9 / static_cast<double>(bytes));
  f.outcome = std::move(outcome);
  state.counters["ns_per_byte"] = f.nsPerByte;
  state.counters["x_yardstick"] = f.nsPerByte / figures()[kYardstick][mib].nsPerByte;
  state.SetLabel(f.outcome);
  return f;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void yardstick(benchmark::State& state, size_t mib) {
  const std::string& doc = document(blocks::kXMLShapes[0], mib);
  double best = 1e300;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    XML_Parser p = XML_ParserCreate("UTF-8");
    const XML_Status st = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), XML_TRUE);
    XML_ParserFree(p);
    const double s = seconds(Clock::now() - t0);
    if (st != XML_STATUS_OK) {
      state.SkipWithError("the plain document does not parse");
      return;
    }
    state.SetIterationTime(s);
    best = std::min(best, s);
  }
  record(state, kYardstick, mib, doc.size(), best, "ok");
}

// One read of a copy of the document under ctx: when it ended, and how.
std::pair<Clock::time_point, std::string> read(const core::context::Context& ctx,
                                               std::string copy) {
  blocks::Dictionary dict;
  blocks::loader l(&dict, "bench");
  blocks::constituentPool pool;
  blocks::textDecoder text;
  auto st = blocks::loadSysBlocks(ctx, std::move(copy), l, pool, text);
  return {Clock::now(), st ? "ok" : st.error().text()};
}

void reader(benchmark::State& state, const blocks::xmlShape& shape, size_t mib) {
  const std::string& doc = document(shape, mib);
  double best = 1e300;
  std::string outcome;
  for (auto _ : state) {
    std::string copy = doc;
    const auto t0 = Clock::now();
    auto [end, out] = read(core::context::Background(), std::move(copy));
    state.SetIterationTime(seconds(end - t0));
    best = std::min(best, seconds(end - t0));
    outcome = std::move(out);
  }
  figure& f = record(state, shape.name, mib, doc.size(), best, outcome);
  if (outcome != "ok") return;
  std::string copy = doc;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(best / 2));
  auto [ctx, cancel] = core::context::WithDeadline(core::context::Background(), deadline);
  auto [end, out] = read(ctx, std::move(copy));
  cancel();
  if (out != "ok" && out != "parse: context deadline exceeded") {
    state.SkipWithError(("a read under a deadline ended with: " + out).c_str());
    return;
  }
  // A read that succeeds before its deadline was faster than the best one:
  // nothing to measure. One that succeeds after it ignored the deadline.
  if (end < deadline) return;
  f.lateMs = std::max(f.lateMs, seconds(end - deadline) * 1e3);
  state.counters["late_ms"] = f.lateMs;
}

void printTable() {
  std::printf(
      "\nSysBlocks.xml by shape: ns per byte (x the yardstick of the same size), and ms\n"
      "past a deadline set at half the read's time\n");
  std::printf("%-31s", "shape");
  for (size_t mib : kSizesMiB) std::printf("  %9zu MiB (late ms)", mib);
  std::printf("  outcome\n");
  for (const auto& [name, bySize] : figures()) {
    std::printf("%-31s", name.c_str());
    std::string outcome;
    for (size_t mib : kSizesMiB) {
      auto it = bySize.find(mib);
      if (it == bySize.end()) {
        std::printf("  %23s", "-");
        continue;
      }
      const figure& f = it->second;
      std::printf("  %7.2f (%5.1fx)", f.nsPerByte,
                  f.nsPerByte / figures()[kYardstick][mib].nsPerByte);
      if (f.lateMs >= 0) {
        std::printf(" %5.1f", f.lateMs);
      } else {
        std::printf(" %5s", "-");
      }
      outcome = f.outcome;
    }
    std::printf("  %s\n", outcome.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (size_t mib : kSizesMiB) {
    benchmark::RegisterBenchmark(("yardstick/" + std::to_string(mib) + "MiB").c_str(), yardstick,
                                 mib)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  for (const auto& shape : blocks::kXMLShapes) {
    for (size_t mib : kSizesMiB) {
      benchmark::RegisterBenchmark(
          (std::string(shape.name) + "/" + std::to_string(mib) + "MiB").c_str(), reader, shape, mib)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  return runBenchmarksThen(argc, argv, printTable);
}
