/*
 * Exercises Channel first on one thread, through tables of sends and closes, then with blocked
 * threads woken by an item, a close, a timeout or a context, and finally under contention. The
 * short sleeps make it likely that a thread is already blocked, but the expected results hold in
 * either order.
 */
#include "core/channel/channel.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace core::channel {
namespace {

using namespace std::chrono_literals;
using context::Background;
using context::Clock;

// Upper bound for a wait that should succeed; it is long so that a slow machine does not fail the
// test, and a passing run does not use it up.
constexpr auto kEventually = 5s;

// TryRecv never blocks, so this stops at the first empty moment, whether the channel is open or
// closed.
std::vector<int> Drain(Channel<int>& ch) {
  std::vector<int> out;
  while (auto v = ch.TryRecv()) out.push_back(*v);
  return out;
}

TEST(Channel, OverflowRules) {
  enum Op { kTry, kDropOldest, kClose };
  struct Step {
    Op op;
    // Ignored by kClose, which is why those steps pass 0.
    int value;
    bool want;
  };
  struct Case {
    const char* name;
    size_t cap;
    std::vector<Step> steps;
    std::vector<int> want_queued;
  };
  // In "full drops the oldest", 3 pushes out 1 and 4 pushes out 2, leaving {3, 4}. In "mixed
  // rules", 3 pushes out 1 and the later TrySend of 4 is refused, leaving {2, 3}.
  const Case cases[] = {
      {"fifo order", 3, {{kTry, 1, true}, {kTry, 2, true}, {kTry, 3, true}}, {1, 2, 3}},
      {"full drops the new item", 2,
       {{kTry, 1, true}, {kTry, 2, true}, {kTry, 3, false}, {kTry, 4, false}}, {1, 2}},
      {"full drops the oldest", 2,
       {{kDropOldest, 1, true}, {kDropOldest, 2, true}, {kDropOldest, 3, true}, {kDropOldest, 4, true}},
       {3, 4}},
      {"mixed rules", 2,
       {{kTry, 1, true}, {kDropOldest, 2, true}, {kDropOldest, 3, true}, {kTry, 4, false}}, {2, 3}},
      {"closed refuses both, keeps queue", 2,
       {{kTry, 1, true}, {kClose, 0, true}, {kClose, 0, false}, {kTry, 2, false},
        {kDropOldest, 3, false}},
       {1}},
      {"capacity 0 acts as 1", 0, {{kTry, 1, true}, {kTry, 2, false}}, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Channel<int> ch(c.cap);
    for (size_t i = 0; i < c.steps.size(); i++) {
      const Step& s = c.steps[i];
      bool got = s.op == kTry ? ch.TrySend(s.value)
                 : s.op == kDropOldest ? ch.SendDropOldest(s.value)
                                       : ch.Close();
      EXPECT_EQ(got, s.want) << "step " << i;
    }
    // The size has to be read first, because Drain empties the queue.
    EXPECT_EQ(ch.Size(), c.want_queued.size());
    EXPECT_EQ(Drain(ch), c.want_queued);
  }
}

TEST(Channel, CloseThenDrain) {
  Channel<std::string> ch(4);
  EXPECT_FALSE(ch.Closed());
  ch.TrySend("a");
  ch.TrySend("b");
  EXPECT_TRUE(ch.Close());
  EXPECT_TRUE(ch.Closed());
  EXPECT_EQ(ch.Recv(), "a");
  auto r = ch.RecvFor(1ms);
  EXPECT_EQ(r.status, RecvStatus::kItem);
  EXPECT_EQ(r.item, "b");
  EXPECT_EQ(ch.Recv(), std::nullopt);
  EXPECT_EQ(ch.TryRecv(), std::nullopt);
  // The hour is not waited out: a closed and drained channel answers at once.
  EXPECT_EQ(ch.RecvFor(1h).status, RecvStatus::kClosed);
  EXPECT_EQ(ch.RecvUntil(Background()).status, RecvStatus::kClosed);
  auto st = ch.Send("c");
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(errors::Is(st.error(), ErrClosed));
  EXPECT_EQ(st.error().text(), "send on closed channel");
}

TEST(Channel, MoveOnlyItems) {
  Channel<std::unique_ptr<int>> ch(1);
  EXPECT_TRUE(ch.Send(std::make_unique<int>(7)).has_value());
  // The single slot still holds 7, so this send discards it and 8 is what remains.
  EXPECT_TRUE(ch.SendDropOldest(std::make_unique<int>(8)));
  auto v = ch.Recv();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(**v, 8);
}

TEST(Channel, BlockingReceiverWokenByClose) {
  Channel<int> ch(1);
  // Starts with a value, so the final nullopt proves that Recv returned empty. In the same way,
  // until starts as kTimedOut and must change to kClosed.
  std::optional<int> got = 42;
  Received<int> until;
  std::thread a([&] { got = ch.Recv(); });
  std::thread b([&] { until = ch.RecvUntil(Background()); });
  std::this_thread::sleep_for(10ms);
  ch.Close();
  a.join();
  b.join();
  EXPECT_EQ(got, std::nullopt);
  EXPECT_EQ(until.status, RecvStatus::kClosed);
}

TEST(Channel, BlockingReceiverGetsItem) {
  Channel<int> ch(1);
  Received<int> r;
  std::thread t([&] { r = ch.RecvFor(kEventually); });
  std::this_thread::sleep_for(5ms);
  ch.TrySend(5);
  t.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r.item, 5);
}

TEST(Channel, RecvTimesOut) {
  Channel<int> ch(1);
  auto start = Clock::now();
  auto r = ch.RecvFor(20ms);
  EXPECT_EQ(r.status, RecvStatus::kTimedOut);
  EXPECT_FALSE(r);
  EXPECT_FALSE(r.item.has_value());
  // Only a lower bound is checked, since the scheduler may wake the thread late by any amount.
  EXPECT_GE(Clock::now() - start, 20ms);
}

TEST(Channel, RecvUntilContext) {
  Channel<int> ch(2);
  {
    auto [ctx, cancel] = context::WithTimeout(Background(), 15ms);
    EXPECT_EQ(ch.RecvUntil(ctx).status, RecvStatus::kTimedOut);
    EXPECT_TRUE(ctx.Done());
  }
  {
    auto [ctx, cancel] = context::WithCancel(Background());
    std::thread t([&] {
      std::this_thread::sleep_for(10ms);
      cancel();
    });
    // The cancel comes from another thread, so the receiver must be woken by its OnDone
    // registration; no item or close arrives to do it.
    EXPECT_EQ(ch.RecvUntil(ctx).status, RecvStatus::kTimedOut);
    t.join();
    // An ended context still hands over what is queued.
    ch.TrySend(1);
    auto r = ch.RecvUntil(ctx);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r.item, 1);
  }
}

TEST(Channel, SendBlocksUntilRoomCloseOrContext) {
  Channel<int> ch(1);
  // Fills the only slot, so the next Send has to wait.
  ASSERT_TRUE(ch.Send(1).has_value());

  // Room made by a receiver.
  std::thread rx([&] {
    std::this_thread::sleep_for(10ms);
    ch.Recv();
  });
  EXPECT_TRUE(ch.Send(2).has_value());
  rx.join();
  EXPECT_EQ(Drain(ch), std::vector<int>{2});
  // Fills the slot again. This 3 stays queued to the end, so each later Send finds the channel
  // full.
  ch.TrySend(3);

  // Context ends first.
  auto [ctx, cancel] = context::WithTimeout(Background(), 10ms);
  auto st = ch.Send(4, &ctx);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "context deadline exceeded");
  auto [done, cancel_done] = context::WithCancel(Background());
  // With the context ended beforehand, Send fails on its first attempt instead of waiting.
  cancel_done();
  EXPECT_FALSE(ch.Send(5, &done).has_value());

  // Closed while waiting.
  std::thread closer([&] {
    std::this_thread::sleep_for(10ms);
    ch.Close();
  });
  auto st2 = ch.Send(6);
  closer.join();
  ASSERT_FALSE(st2.has_value());
  EXPECT_TRUE(errors::Is(st2.error(), ErrClosed));
  // The items 4, 5 and 6 of the failed sends were never queued, and closing kept the 3.
  EXPECT_EQ(Drain(ch), std::vector<int>{3});
}

// Every item sent is received exactly once, through every send and receive
// path, with producers and consumers racing each other and Close().
TEST(Channel, ManyProducersAndConsumers) {
  constexpr int kProducers = 4, kConsumers = 4, kPerProducer = 10000;
  Channel<int> ch(16);
  // One counter per item value, so a lost item shows as 0 and a duplicate as 2 or more.
  std::vector<std::atomic<int>> seen(kProducers * kPerProducer);
  std::atomic<int> received{0};

  std::vector<std::thread> consumers;
  for (int c = 0; c < kConsumers; c++) {
    consumers.emplace_back([&, c] {
      for (;;) {
        std::optional<int> v;
        // Consumers 0 and 2 use Recv, 1 polls with RecvFor and 3 uses RecvUntil. A timeout just
        // retries; the closed status ends the loop.
        if (c % 2 == 0) {
          v = ch.Recv();
          if (!v) return;
        } else {
          auto r = c == 1 ? ch.RecvFor(1ms) : ch.RecvUntil(Background());
          if (r.status == RecvStatus::kClosed) return;
          if (!r) continue;
          v = std::move(r.item);
        }
        seen[*v]++;
        received++;
      }
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; p++) {
    producers.emplace_back([&, p] {
      context::Context bg;
      for (int i = 0; i < kPerProducer; i++) {
        // Gives each producer its own range of values: producer 2 with i = 5 sends 20005.
        int v = p * kPerProducer + i;
        if (p % 2 == 0) {
          ASSERT_TRUE(ch.Send(v, &bg).has_value());
        } else {
          while (!ch.TrySend(v)) std::this_thread::yield();
        }
      }
    });
  }
  // Producers must finish before Close. Otherwise a blocked Send would fail, and a TrySend loop
  // would spin forever on the closed channel.
  for (auto& t : producers) t.join();
  ch.Close();
  for (auto& t : consumers) t.join();

  EXPECT_EQ(received.load(), kProducers * kPerProducer);
  for (size_t i = 0; i < seen.size(); i++) ASSERT_EQ(seen[i].load(), 1) << "item " << i;
}

// Producers only ever succeed, so count what survives: queued + received.
TEST(Channel, DropOldestUnderContention) {
  constexpr int kProducers = 4, kPerProducer = 10000;
  Channel<int> ch(8);
  std::atomic<int> received{0};
  std::thread consumer([&] {
    // Starts at -1 so that a producer's item 0 passes the strict comparison.
    int last[kProducers] = {-1, -1, -1, -1};
    while (auto v = ch.Recv()) {
      // Undoes the producer's numbering: 20005 gives producer 2, item 5.
      int p = *v / kPerProducer, i = *v % kPerProducer;
      EXPECT_GT(i, last[p]);  // each producer's items stay in order
      last[p] = i;
      received++;
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; p++) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; i++) EXPECT_TRUE(ch.SendDropOldest(p * kPerProducer + i));
    });
  }
  for (auto& t : producers) t.join();
  EXPECT_LE(ch.Size(), ch.Capacity());
  ch.Close();
  consumer.join();
  // How many items are discarded depends on timing, so only bounds can be checked. At least one
  // arrives, because nothing displaces the last item sent.
  EXPECT_GE(received.load(), 1);
  EXPECT_LE(received.load(), kProducers * kPerProducer);
}

}  // namespace
}  // namespace core::channel
