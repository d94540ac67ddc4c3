// Engine sessions under concurrent use (run under ThreadSanitizer by
// scripts/test.sh): threads push to their own sessions and to one shared
// session while the program handle is freed and the shared session is
// closed in the middle; pushes that already hold the session finish on it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "revudir-sdk/engineapi/engineapi.h"

namespace revudir_sdk::engineapi {
namespace {

std::string bar(int64_t i) {
  const double c = 10 + static_cast<double>(i % 13) / 10;
  return "{\"time\":" + std::to_string(1704067200 + i * 60) + ",\"open\":" + std::to_string(c) +
         ",\"high\":" + std::to_string(c + 1) + ",\"low\":" + std::to_string(c - 1) + ",\"close\":" +
         std::to_string(c) + ",\"volume\":10,\"amount\":100}";
}

TEST(EngineSessionConcurrencyTest, CloseAndFreeWhilePushing) {
  Engine engine;
  const int64_t program = engine.Compile("tdx", "DIF:EMA(C,12)-EMA(C,26); DEA:EMA(DIF,9);").Handle;
  ASSERT_GT(program, 0);
  const int64_t shared = engine.SessionOpen(program, "").Value;
  ASSERT_GT(shared, 0);
  constexpr int kThreads = 6;
  constexpr int kBars = 150;
  std::atomic<int64_t> sharedNext{0};
  std::atomic<int> sharedOK{0};
  std::vector<std::string> faults(kThreads);
  std::vector<int64_t> owns;
  for (int t = 0; t < kThreads; ++t) owns.push_back(engine.SessionOpen(program, "").Value);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const int64_t own = owns[static_cast<size_t>(t)];
      for (int i = 0; i < kBars; ++i) {
        const Answer<std::string> a = engine.SessionPush(own, bar(i));
        if (a.Code != Code::OK && faults[t].empty()) faults[t] = "own push: " + a.Message;
        const Answer<std::string> b = engine.SessionPush(shared, bar(sharedNext++));
        if (b.Code == Code::OK) {
          ++sharedOK;
        } else if (b.Message != "unknown session handle" && !b.Message.starts_with("pushed bar time")) {
          if (faults[t].empty()) faults[t] = "shared push: " + b.Message;
        }
        if (t == 0 && i == kBars / 3) engine.Free(program);
        if (t == 1 && i == kBars / 2) engine.SessionClose(shared);
        (void)engine.SessionLen(shared);
      }
      if (engine.SessionLen(own).Value != kBars && faults[t].empty()) faults[t] = "own session lost bars";
      engine.SessionClose(own);
    });
  }
  for (auto& th : threads) th.join();
  for (const std::string& f : faults) EXPECT_TRUE(f.empty()) << f;
  EXPECT_GT(sharedOK.load(), 0);
  EXPECT_EQ(engine.SessionLen(shared).Code, Code::BadInput);
}

}  // namespace
}  // namespace revudir_sdk::engineapi
