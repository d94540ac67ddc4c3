// One pushed quote, decoded and applied to the quote cache: the frame body
// of one entry decoded, converted (scaled, time read) and stored under the
// write lock with its change notice offered. Target: at most 2 us a push.
// Yardsticks of the same run: decoding the same body alone, and a bare copy
// of a ready quote into a locked map (the floor of any store).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/main_with_table.h"
#include "core/channel/channel.h"
#include "market-sdk/datafeed/datahost/push.h"
#include "market-sdk/internal/dhproto/field_writer.h"
#include "market-sdk/internal/dhproto/push.h"

namespace {

namespace datahost = market_sdk::datahost;
namespace dhproto = market_sdk::dhproto;

constexpr int kSecurities = 512;
constexpr int kBatch = 4096;

std::map<std::string, double>& best() {
  static std::map<std::string, double> b;
  return b;
}

// Runs `op(i)` kBatch times per iteration; keeps the best ns per op.
template <class Op>
void timed(benchmark::State& state, const char* name, Op op) {
  double fastest = 1e300;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; i++) op(i);
    const auto t1 = std::chrono::steady_clock::now();
    fastest = std::min(fastest, std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  const double per = fastest / kBatch;
  state.counters["best_ns/push"] = per;
  auto [it, fresh] = best().emplace(name, per);
  if (!fresh) it->second = std::min(it->second, per);
}

std::string Code(int i) { return "sh" + std::to_string(600000 + i % kSecurities); }

// The push frame bodies of kSecurities securities, one entry each, with a
// full snapshot as a station sends it.
const std::vector<std::vector<uint8_t>>& Bodies() {
  static const std::vector<std::vector<uint8_t>> bodies = [] {
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < kSecurities; i++) {
      std::vector<uint8_t> snap, entry, body;
      const uint64_t price = 1052345 + static_cast<uint64_t>(i);
      dhproto::AppendUint(snap, 1, 1704153600123);
      dhproto::AppendUint(snap, 2, price - 100);
      dhproto::AppendUint(snap, 3, price);
      dhproto::AppendUint(snap, 4, price + 300);
      dhproto::AppendUint(snap, 5, price - 250);
      dhproto::AppendUint(snap, 6, 123456789);
      dhproto::AppendUint(snap, 7, price * 123456);
      dhproto::AppendUint(snap, 12, 1);
      dhproto::AppendUint(snap, 14, 4);
      dhproto::AppendUint(snap, 32, price + 100000);
      dhproto::AppendUint(snap, 33, price - 100000);
      dhproto::AppendUint(snap, 34, price - 5000);
      dhproto::AppendUint(snap, 66, 1000);
      dhproto::AppendUint(snap, 67, 900);
      dhproto::AppendString(entry, 1, Code(i));
      dhproto::AppendBytes(entry, 2, snap);
      dhproto::AppendBytes(body, 1, entry);
      out.push_back(std::move(body));
    }
    return out;
  }();
  return bodies;
}

// A cache with an idle feed: the benchmark applies pushes itself.
std::shared_ptr<datahost::QuoteCache> IdleCache() {
  auto feed = std::make_shared<core::channel::Channel<datahost::Push>>(datahost::pushQueueSize);
  return datahost::newQuoteCache({}, "tcp://127.0.0.1:9000", feed, [feed] {
    feed->Close();
    return core::errors::Status{};
  });
}

void BM_PushDecodeAndApply(benchmark::State& state) {
  const auto& bodies = Bodies();
  auto cache = IdleCache();
  timed(state, "push", [&](int i) {
    auto entries = dhproto::DecodePushData(bodies[static_cast<size_t>(i % kSecurities)]);
    if (!entries) std::abort();
    for (const auto& e : *entries) {
      auto p = datahost::pushFrom(e);
      if (!p) std::abort();
      cache->apply(std::move(*p));
    }
    // Keep the notices flowing, as a reader that keeps up would.
    if (i % 128 == 0) {
      while (cache->Changes().TryRecv()) {
      }
    }
  });
  (void)cache->Close();
}
BENCHMARK(BM_PushDecodeAndApply)->Iterations(200);

void BM_DecodeOnly(benchmark::State& state) {
  const auto& bodies = Bodies();
  timed(state, "decode", [&](int i) {
    auto entries = dhproto::DecodePushData(bodies[static_cast<size_t>(i % kSecurities)]);
    benchmark::DoNotOptimize(entries);
  });
}
BENCHMARK(BM_DecodeOnly)->Iterations(200);

void BM_LockedMapStore(benchmark::State& state) {
  std::vector<std::pair<std::string, market_sdk::quote::Snapshot>> ready;
  for (int i = 0; i < kSecurities; i++) {
    market_sdk::quote::Snapshot q;
    q.Status = "ok";
    q.Source = "tcp://127.0.0.1:9000";
    q.Security = Code(i);
    q.Last = 105.2345;
    ready.emplace_back(Code(i), q);
  }
  std::shared_mutex mu;
  std::unordered_map<std::string, market_sdk::quote::Snapshot> map;
  timed(state, "store", [&](int i) {
    const auto& [code, q] = ready[static_cast<size_t>(i % kSecurities)];
    std::unique_lock lock(mu);
    map.insert_or_assign(code, q);
  });
  benchmark::DoNotOptimize(map.size());
}
BENCHMARK(BM_LockedMapStore)->Iterations(200);

void printTable() {
  auto& b = best();
  if (!b.contains("push") || !b.contains("decode") || !b.contains("store")) return;
  std::printf("\nns per push (best batch of %d) and ratios to the yardsticks of this run\n", kBatch);
  std::printf("decode alone %.1f  locked map store %.1f\n", b["decode"], b["store"]);
  std::printf("push decoded and applied %.1f ns = %.2f x (decode + store); target <= 2000 ns\n",
              b["push"], b["push"] / (b["decode"] + b["store"]));
}

}  // namespace

int main(int argc, char** argv) { return runBenchmarksThen(argc, argv, printTable); }
