#include "core/thread/scope_count.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace core::thread {
namespace {

// Threads enter and leave all the time while closers shut the count, wait
// for it to empty and reopen it: between the wait and the reopening no
// thread is ever inside, and every thread keeps getting in between.
TEST(ScopeCount, NobodyIsInsideOnceAShutCountIsEmpty) {
  ScopeCount count;
  std::atomic<int> inside{0};
  std::atomic<int> seenInsideWhileShut{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  std::vector<std::atomic<long>> entries(6);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      while (!stop.load()) {
        ScopeStripe* s = count.TryEnter();
        if (s == nullptr) {
          count.WaitOpen();
          continue;
        }
        inside.fetch_add(1);
        entries[t].fetch_add(1);
        inside.fetch_sub(1);
        count.Leave(s);
      }
    });
  }
  // Two closers at once, as two forks from two threads: the count stays
  // shut until both have reopened it.
  std::atomic<int> closersDone{0};
  std::vector<std::thread> closers;
  for (int c = 0; c < 2; ++c) {
    closers.emplace_back([&] {
      for (int round = 0; round < 2000; ++round) {
        count.Shut();
        count.WaitEmpty();
        if (inside.load() != 0) seenInsideWhileShut.fetch_add(1);
        count.Reopen();
      }
      closersDone.fetch_add(1);
    });
  }
  // A closer that never sees the count empty hangs: fail instead, well
  // past the few milliseconds the rounds take.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (closersDone.load() < 2) {
    if (std::chrono::steady_clock::now() > bound) {
      ADD_FAILURE() << "a closer waits for good";
      std::_Exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (std::thread& c : closers) c.join();
  // Every thread gets in again once nobody closes.
  for (auto& e : entries) {
    const long before = e.load();
    while (e.load() == before) std::this_thread::yield();
  }
  stop.store(true);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(seenInsideWhileShut.load(), 0);
  EXPECT_FALSE(count.IsShut());
}

TEST(ScopeCount, StaysShutUntilEveryCloserReopens) {
  ScopeCount count;
  count.Shut();
  count.Shut();
  EXPECT_EQ(count.TryEnter(), nullptr);
  count.Reopen();
  EXPECT_TRUE(count.IsShut());
  EXPECT_EQ(count.TryEnter(), nullptr);

  std::atomic<bool> opened{false};
  std::thread waiter([&] {
    count.WaitOpen();
    opened.store(true);
  });
  count.Reopen();
  waiter.join();
  EXPECT_TRUE(opened.load());
  ScopeStripe* s = count.TryEnter();
  ASSERT_NE(s, nullptr);
  count.Leave(s);
  count.Shut();
  count.WaitEmpty();  // nobody inside: returns at once
}

}  // namespace
}  // namespace core::thread
