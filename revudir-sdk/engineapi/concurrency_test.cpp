// Handle life cycle under concurrent use (run under ThreadSanitizer by
// scripts/test.sh): many threads compile, execute, free and fail at once on
// one engine, while one shared handle is freed in the middle.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "revudir-sdk/engineapi/engineapi.h"

namespace revudir_sdk::engineapi {
namespace {

// Builds n bars as a JSON array, 300 seconds apart, so the times rise strictly. The close is a
// sine wave with a slow upward drift; the open sits 0.05 below it and the high and low 0.2 to
// either side, which keeps the prices of each bar consistent. Bar 0 has close 10, open 9.95, high
// 10.2 and low 9.8. The text depends on n alone, so results over it can be compared as exact
// strings.
std::string barsJSON(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    const double c = 10 + std::sin(i * 0.1) + i * 0.01;
    if (i > 0) s += ',';
    s += "{\"time\":" + std::to_string(1704038400 + i * 300) + ",\"open\":" + std::to_string(c - 0.05) +
         ",\"high\":" + std::to_string(c + 0.2) + ",\"low\":" + std::to_string(c - 0.2) +
         ",\"close\":" + std::to_string(c) + ",\"volume\":100,\"amount\":1000}";
  }
  return s + "]";
}

constexpr const char* kShared = "DIF:EMA(C,12)-EMA(C,26); DEA:EMA(DIF,9); MACD:(DIF-DEA)*2,COLORSTICK;";
constexpr const char* kOwn = "K:SMA((C-LLV(L,9))/(HHV(H,9)-LLV(L,9))*100,3,1); M:MA(C,5);";

TEST(EngineConcurrencyTest, HandleLifeCycle) {
  Engine engine;
  const std::string bars = barsJSON(300);
  const int64_t shared = engine.Compile("tdx", kShared).Handle;
  // The first store on a fresh engine takes number 1. The id arithmetic at the end of the test
  // rests on this.
  ASSERT_EQ(shared, 1);
  const std::string wantShared = engine.Execute(shared, bars, "").Value;
  const int64_t probe = engine.Compile("tdx", kOwn).Handle;
  // Both reference results come from a single thread before the others start. This one is made in
  // chart mode but compared with backtest runs below, so it also requires that the mode leaves
  // this formula's result unchanged.
  const std::string wantOwn = engine.Execute(probe, bars, "").Value;
  ASSERT_FALSE(wantShared.empty());
  ASSERT_FALSE(wantOwn.empty());
  // Freeing the probe does not give number 2 back, so the threads' first handle is 3.
  engine.Free(probe);

  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  // Sized up front and never resized; a thread writes only to its own slot, so no lock is needed.
  // The main thread reads the slots after the joins.
  std::vector<std::vector<int64_t>> handles(kThreads);
  std::vector<std::vector<std::string>> faults(kThreads);
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto fault = [&](std::string what) { faults[t].push_back(std::move(what)); };
      // A start barrier: the count reaches 8 only once the last thread has arrived, so the rounds
      // of all threads overlap.
      started.fetch_add(1);
      while (started.load() < kThreads) std::this_thread::yield();
      bool sharedGone = false;
      for (int round = 0; round < kRounds; ++round) {
        // Failures interleaved with successes spend no handle.
        if (engine.Compile("tdx", "").Handle != 0) fault("empty source stored");
        if (engine.Compile("nope", kOwn).Handle != 0) fault("bad dialect stored");
        if (engine.Compile("tdx", "X:(;").Handle != 0) fault("bad source stored");

        CompileAnswer own = engine.Compile("tdx", kOwn);
        if (own.Code != Code::OK) {
          fault("compile: " + own.Message);
          continue;
        }
        handles[t].push_back(own.Handle);
        auto ran = engine.Execute(own.Handle, bars, R"({"mode":"backtest"})");
        if (ran.Code != Code::OK || ran.Value != wantOwn) fault("own result differs: " + ran.Message);

        // The shared handle: a full result until it is freed, then never again.
        auto s = engine.Execute(shared, bars, "");
        // A run that found the handle just before the Free may still finish, and must then give
        // the whole result.
        if (s.Code == Code::OK) {
          if (sharedGone) fault("freed shared handle ran");
          if (s.Value != wantShared) fault("shared result differs");
        } else if (s.Code == Code::BadInput && s.Message == "unknown handle") {
          sharedGone = true;
        } else {
          fault("shared: " + s.Message);
        }
        // Thread 0 frees the shared handle in round 12 (25 / 2), while the other threads may still
        // be running it.
        if (t == 0 && round == kRounds / 2) {
          engine.Free(shared);
          sharedGone = true;
          if (engine.Execute(shared, "[]", "").Message != "unknown handle") fault("shared ran after its Free");
        }

        // Freed twice, then never found again.
        engine.Free(own.Handle);
        engine.Free(own.Handle);
        auto after = engine.Execute(own.Handle, bars, "");
        if (after.Code != Code::BadInput || after.Message != "unknown handle") fault("freed handle ran");
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (const std::string& f : faults[t]) ADD_FAILURE() << "thread " << t << ": " << f;
    EXPECT_TRUE(std::is_sorted(handles[t].begin(), handles[t].end())) << "thread " << t;
  }
  // Every handle was handed out once, and no number was skipped: ids are
  // exactly 3 .. 2 + kThreads * kRounds (1 and 2 came before the threads).
  std::vector<int64_t> all;
  for (const auto& h : handles) all.insert(all.end(), h.begin(), h.end());
  std::sort(all.begin(), all.end());
  // 8 threads times 25 rounds make 200 ids. After sorting, the first must be 3 and the last 202; a
  // duplicate or a gap would shift the entries behind it.
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kRounds));
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], static_cast<int64_t>(i) + 3);
  EXPECT_EQ(engine.Execute(shared, "[]", "").Message, "unknown handle");
  // The next store gets 203, so the many frees and failed compiles did not move the counter.
  EXPECT_EQ(engine.Compile("tdx", "X:C;").Handle, 3 + kThreads * kRounds);
}

}  // namespace
}  // namespace revudir_sdk::engineapi
