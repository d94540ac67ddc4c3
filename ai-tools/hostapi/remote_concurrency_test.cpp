// Many threads opening one key at once all get the first client stored.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ai-tools/hostapi/remote.h"

namespace ai_tools::hostapi {
namespace {

struct Client {
  int serial;
};

TEST(RemoteCacheConcurrency, OneClientWinsPerKey) {
  RemoteCache cache;
  std::atomic<int> opened = 0;
  constexpr int kThreads = 16;
  // Thread t writes only slots t*2 (key "a") and t*2+1 (key "b"), so the vector needs no lock:
  // thread 3 fills slots 6 and 7. The main thread reads it after the joins.
  std::vector<std::shared_ptr<Client>> got(kThreads * 2);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 2; ++k) {
        auto [c, f] = cache.Open<Client>("datafeed", k == 0 ? "a" : "b", "", [&]() {
          return std::pair{std::make_shared<Client>(Client{++opened}), Failure{}};
        });
        ASSERT_TRUE(f.OK());
        got[t * 2 + k] = c;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(got[t * 2], got[0]);
    EXPECT_EQ(got[t * 2 + 1], got[1]);
  }
  EXPECT_NE(got[0], got[1]);
  EXPECT_EQ(cache.size(), 2u);
  // A lower bound only: threads racing on one key may each run the opener, and a client that loses
  // the race is dropped.
  EXPECT_GE(opened, 2);
}

}  // namespace
}  // namespace ai_tools::hostapi
