// Copies of one buffer used from many threads at once: each thread reads,
// writes through its own copy, appends and frees, while the shared original
// and the block cache stay consistent.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "market-sdk/value/buffer.h"

namespace market_sdk::value {
namespace {

TEST(BufferConcurrencyTest, CopiesAcrossThreads) {
  const size_t n = 1 << 16;  // large enough for the block cache
  const Buffer<double> shared(n, 1.5);
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&shared, &failures, t, n] {
      for (int round = 0; round < 50; ++round) {
        Buffer<double> mine = shared;
        if (mine[n - 1] != 1.5) failures[t]++;
        mine[0] = t;  // a block of its own
        mine.push_back(round);
        Buffer<double> fresh = Buffer<double>::Uninitialized(n);
        double* w = fresh.mutableData();
        for (size_t i = 0; i < n; i += 512) w[i] = t;
        if (mine[0] != t || mine.size() != n + 1 || shared[0] != 1.5) failures[t]++;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << t;
  EXPECT_EQ(shared, Buffer<double>(n, 1.5));
}

}  // namespace
}  // namespace market_sdk::value
