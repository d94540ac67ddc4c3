/*
 * Checks how contexts end, what error they keep and what they release. The tests build small
 * parent and child chains, end one level by cancel or by a short deadline, and look at the state
 * of the others. Further tests race Stop, cancel and the timer against each other, and count
 * watchers and pending timers to show that ended or dropped children leave nothing behind. Waits
 * that should end early are bounded by kEventually or compared with it, while deadlines that must
 * not fire are set an hour away.
 */
#include "core/context/context.h"

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/context/timer.h"

namespace core::context {
namespace {

using namespace std::chrono_literals;

// Generous bound for "eventually": timing only limits how long a broken
// implementation makes the suite hang.
constexpr auto kEventually = 5s;

std::string ErrText(const Context& ctx) {
  auto e = ctx.Err();
  return e ? e->text() : "<none>";
}

TEST(Context, BackgroundNeverEnds) {
  Context bg = Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Err().has_value());
  EXPECT_FALSE(bg.Deadline().has_value());
  EXPECT_FALSE(bg.Remaining().has_value());
  EXPECT_FALSE(bg.WaitFor(5ms));
  bool ran = false;
  { auto reg = bg.OnDone([&] { ran = true; }); }
  // The registration was empty, so neither making it nor destroying it may run the callback.
  EXPECT_FALSE(ran);
  EXPECT_TRUE(Sleep(bg, 1ms).has_value());
}

TEST(Context, CancelIsIdempotentAndKeepsFirstError) {
  auto [ctx, cancel] = WithCancel(Background());
  EXPECT_FALSE(ctx.Done());
  cancel();
  cancel();
  ASSERT_TRUE(ctx.Done());
  EXPECT_EQ(ErrText(ctx), "context canceled");
  EXPECT_TRUE(errors::IsCanceled(*ctx.Err()));
  EXPECT_FALSE(errors::IsDeadline(*ctx.Err()));

  // A time-out of 0 s has passed by the time the call returns, so the cancel comes second and must
  // not replace the deadline error.
  auto [expired, cancel2] = WithTimeout(Background(), 0s);
  cancel2();
  EXPECT_EQ(ErrText(expired), "context deadline exceeded");
  EXPECT_TRUE(errors::IsDeadline(*expired.Err()));
}

TEST(Context, CancelOnExitCancelsOnEveryWayOut) {
  auto [ctx, cancel] = WithCancel(Background());
  auto leave = [&](bool early) {
    // The guard is built before either return, so both exits run its destructor.
    CancelOnExit guard(cancel);
    if (early) return 1;
    return 2;
  };
  EXPECT_EQ(leave(true), 1);
  EXPECT_TRUE(ctx.Done());
  auto [ctx2, cancel2] = WithCancel(Background());
  { CancelOnExit guard(cancel2); }
  EXPECT_TRUE(ctx2.Done());
}

TEST(Context, Propagation) {
  struct Case {
    const char* name;
    int end;          // 0: root, 1: child, 2: grandchild
    bool by_timeout;  // end that level by a short deadline instead of cancel
    bool want_done[3];
    const char* want_err;
  };
  const Case cases[] = {
      {"root cancel reaches all", 0, false, {true, true, true}, "context canceled"},
      {"child cancel stays below", 1, false, {false, true, true}, "context canceled"},
      {"leaf cancel is local", 2, false, {false, false, true}, "context canceled"},
      {"root deadline reaches all", 0, true, {true, true, true}, "context deadline exceeded"},
      {"child deadline stays below", 1, true, {false, true, true}, "context deadline exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto make = [&](const Context& parent, int level) {
      // Only the level under test gets the 10 ms deadline. Levels below inherit it through
      // WithCancel, and levels above have none, so they must stay open.
      return c.end == level && c.by_timeout ? WithTimeout(parent, 10ms) : WithCancel(parent);
    };
    auto root = make(Background(), 0);
    auto child = make(root.ctx, 1);
    auto leaf = make(child.ctx, 2);
    const WithCancelResult* levels[] = {&root, &child, &leaf};
    if (!c.by_timeout) levels[c.end]->cancel();
    // The leaf ends in each of the cases, whichever level is ended, so it is the one to wait on.
    ASSERT_TRUE(leaf.ctx.WaitFor(kEventually));
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(levels[i]->ctx.Done(), c.want_done[i]) << "level " << i;
      if (c.want_done[i]) {
        EXPECT_EQ(ErrText(levels[i]->ctx), c.want_err) << "level " << i;
      }
    }
    root.cancel();  // parent ending later does not rewrite a child's error
    EXPECT_EQ(ErrText(leaf.ctx), c.want_err);
  }
}

TEST(Context, ChildOfEndedParentIsBornDone) {
  auto [parent, cancel] = WithCancel(Background());
  cancel();
  // The child's own deadline is already past as well, so this shows which of two possible errors
  // is kept.
  auto [child, cancel_child] = WithTimeout(parent, -1s);  // parent's error wins
  EXPECT_EQ(ErrText(child), "context canceled");
  // A child that starts out done must not stay linked to its parent.
  EXPECT_EQ(parent.WatcherCount(), 0u);
}

TEST(Context, EarlierDeadlineWins) {
  auto [soon, c1] = WithTimeout(Background(), 10ms);
  auto [late_child, c2] = WithTimeout(soon, 1h);
  // The child asked for an hour but reports the parent's 10 ms deadline, exactly the same time
  // point.
  EXPECT_EQ(late_child.Deadline(), soon.Deadline());
  auto [cancel_child, c3] = WithCancel(soon);
  EXPECT_EQ(cancel_child.Deadline(), soon.Deadline());

  auto [far, c4] = WithTimeout(Background(), 1h);
  auto [near_child, c5] = WithTimeout(far, 10ms);
  EXPECT_LT(*near_child.Deadline(), *far.Deadline());
  ASSERT_TRUE(near_child.WaitFor(kEventually));
  EXPECT_EQ(ErrText(near_child), "context deadline exceeded");
  EXPECT_FALSE(far.Done());

  // Nobody cancels this child: it ends through the deadline it took from its parent, long before
  // its own hour.
  ASSERT_TRUE(late_child.WaitFor(kEventually));
  EXPECT_EQ(ErrText(late_child), "context deadline exceeded");
  EXPECT_EQ(ErrText(cancel_child), "context deadline exceeded");
}

TEST(Context, DeadlineAndRemaining) {
  auto before = Clock::now();
  auto [ctx, cancel] = WithTimeout(Background(), 1h);
  auto rem = ctx.Remaining();
  ASSERT_TRUE(rem.has_value());
  // Some time passes between creating the context and asking, so the rest is just under an hour;
  // 59 minutes leaves room for a slow machine.
  EXPECT_GT(*rem, 59min);
  EXPECT_LE(*rem, 1h);
  EXPECT_GE(*ctx.Deadline(), before + 1h);

  // Huge time-outs saturate instead of wrapping into the past.
  auto [forever, cancel2] = WithTimeout(Background(), Duration::max());
  EXPECT_FALSE(forever.Done());
  EXPECT_EQ(forever.Deadline(), TimePoint::max());
}

TEST(Context, DeadlineFiresCallbackWithoutPolling) {
  auto [ctx, cancel] = WithTimeout(Background(), 20ms);
  std::promise<std::thread::id> fired;
  auto reg = ctx.OnDone([&] { fired.set_value(std::this_thread::get_id()); });
  // The callback may already have fired by now; the promise keeps its value, so taking the future
  // late loses nothing.
  auto f = fired.get_future();
  ASSERT_EQ(f.wait_for(kEventually), std::future_status::ready);
  // This thread only waits on the future, so a different id shows that the callback ran elsewhere.
  EXPECT_NE(f.get(), std::this_thread::get_id());
}

TEST(Context, OnDoneWhenAlreadyDoneRunsNow) {
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  std::thread::id ran_on;
  auto reg = ctx.OnDone([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(Context, CallbackRunsOnceUnderConcurrentCancels) {
  for (int round = 0; round < 50; round++) {
    auto [parent, cancel_parent] = WithCancel(Background());
    // The 1 ms deadline lets the timer join the race with the three cancelling threads below.
    auto [ctx, cancel] = WithTimeout(parent, 1ms);
    std::atomic<int> runs{0};
    auto reg = ctx.OnDone([&] { runs++; });
    std::vector<std::thread> ts;
    // Thread 0 ends the context through its parent and the other two cancel it directly, so
    // several ends compete for a single callback run.
    for (int i = 0; i < 3; i++) ts.emplace_back([&, i] { i == 0 ? cancel_parent() : cancel(); });
    for (auto& t : ts) t.join();
    ctx.Wait();
    reg.Stop();  // waits for a callback still running on the timer thread
    EXPECT_EQ(runs.load(), 1);
  }
}

TEST(Context, StoppedRegistrationNeverRuns) {
  auto [ctx, cancel] = WithCancel(Background());
  bool ran = false;
  auto reg = ctx.OnDone([&] { ran = true; });
  reg.Stop();
  // A second Stop finds the handle empty and does nothing.
  reg.Stop();
  cancel();
  EXPECT_FALSE(ran);

  // Move-assignment drops the registration it replaces.
  auto [ctx2, cancel2] = WithCancel(Background());
  bool first = false, second = false;
  Registration r = ctx2.OnDone([&] { first = true; });
  r = ctx2.OnDone([&] { second = true; });
  cancel2();
  EXPECT_FALSE(first);
  EXPECT_TRUE(second);
}

TEST(Context, StopFromInsideTheCallbackDoesNotHang) {
  auto [ctx, cancel] = WithCancel(Background());
  // Declared before OnDone so that the callback can refer to it; by the time cancel() runs the
  // callback, the assignment has filled it in.
  Registration reg;
  int runs = 0;
  reg = ctx.OnDone([&] {
    runs++;
    reg.Stop();
  });
  cancel();
  EXPECT_EQ(runs, 1);
}

TEST(Context, StopWaitsForARunningCallback) {
  auto [ctx, cancel] = WithCancel(Background());
  std::promise<void> started;
  std::atomic<bool> finished{false};
  auto reg = ctx.OnDone([&] {
    started.set_value();
    std::this_thread::sleep_for(30ms);
    finished = true;
  });
  std::thread t([&] { cancel(); });
  // Without this wait Stop might remove the callback before it starts, and finished would rightly
  // stay false.
  started.get_future().wait();
  reg.Stop();
  EXPECT_TRUE(finished.load());
  t.join();
}

// After Stop() returns the callback's captures may be freed: ASan/TSan catch
// any callback still touching them.
TEST(Context, StopRacesWithCancel) {
  for (int i = 0; i < 1000; i++) {
    auto [ctx, cancel] = WithCancel(Background());
    auto victim = std::make_unique<int>(0);
    int* p = victim.get();
    auto reg = ctx.OnDone([p] { ++*p; });
    std::thread t([&] { cancel(); });
    // Either side may win: if Stop does, the callback is dropped and seen is 0; if cancel does,
    // Stop waits for it and seen is 1.
    reg.Stop();
    int seen = *victim;
    victim.reset();
    // Joined only after victim is freed, so cancel() may still be under way on the other thread
    // while the memory goes.
    t.join();
    ASSERT_LE(seen, 1);
  }
}

TEST(Context, ChildrenLetGoOfLongLivedParent) {
  auto [parent, cancel_parent] = WithCancel(Background());
  // A baseline, since the checks below compare with the timers already pending rather than with
  // zero.
  const size_t timers = detail::PendingTimers();
  constexpr size_t kChildren = 5000;
  std::vector<WithCancelResult> kept;
  for (size_t i = 0; i < kChildren; i++) {
    auto child = WithTimeout(parent, 1h);
    // The registration shares the child's state, so it must go too before a dropped child is
    // freed; it does at the end of each round.
    auto reg = child.ctx.OnDone([] {});
    if (i % 2 == 0) {
      child.cancel();  // cancelling releases the link while the child lives on
      kept.push_back(std::move(child));
    }
    // the odd ones are released by dropping them
  }
  // Both ways out are covered: of the 5000 children, 2500 were cancelled and are still held in
  // kept, and 2500 were dropped uncancelled.
  EXPECT_EQ(parent.WatcherCount(), 0u);
  EXPECT_EQ(detail::PendingTimers(), timers);

  // Live children stay linked until they end.
  kept.clear();
  for (int i = 0; i < 3; i++) kept.push_back(WithTimeout(parent, 1h));
  EXPECT_EQ(parent.WatcherCount(), 3u);
  EXPECT_EQ(detail::PendingTimers(), timers + 3);
  // Ending the parent must also clear its children's timers, though their handles are still alive
  // and their hour is not over.
  cancel_parent();
  EXPECT_EQ(ErrText(kept[2].ctx), "context canceled");
  EXPECT_EQ(parent.WatcherCount(), 0u);
  EXPECT_EQ(detail::PendingTimers(), timers);

  // Stopped registrations are released as well.
  auto [other, cancel_other] = WithCancel(Background());
  for (int i = 0; i < 100; i++) {
    auto reg = other.OnDone([] {});
  }
  EXPECT_EQ(other.WatcherCount(), 0u);
}

TEST(Context, WaitAndSleep) {
  auto [ctx, cancel] = WithCancel(Background());
  EXPECT_FALSE(ctx.WaitFor(5ms));
  // A time already past does not count as done: the answer is about the context, not the clock.
  EXPECT_FALSE(ctx.WaitUntil(Clock::now() - 1s));

  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  auto start = Clock::now();
  auto st = Sleep(ctx, 1h);
  // Shows that the cancel cut the one-hour sleep short, rather than the sleep running its course.
  EXPECT_LT(Clock::now() - start, kEventually);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "context canceled");
  ctx.Wait();  // already done: returns
  t.join();

  // On a context that has already ended, Sleep fails instead of waiting out the hour.
  auto again = Sleep(ctx, 1h);
  ASSERT_FALSE(again.has_value());

  auto [slow, cancel2] = WithTimeout(Background(), 1h);
  EXPECT_TRUE(Sleep(slow, 2ms).has_value());
  auto [fast, cancel3] = WithTimeout(Background(), 10ms);
  auto st2 = Sleep(fast, 1h);
  ASSERT_FALSE(st2.has_value());
  EXPECT_TRUE(errors::Is(st2.error(), errors::ErrDeadlineExceeded));
}

TEST(Context, WaitFromManyThreads) {
  auto [ctx, cancel] = WithCancel(Background());
  std::atomic<int> woke{0};
  std::vector<std::thread> ts;
  // Each thread waits through its own copy of the handle, and all the copies share one state.
  for (int i = 0; i < 4; i++) ts.emplace_back([&, c = ctx] {
    c.Wait();
    woke++;
  });
  // Gives the threads time to block, so that cancel() has real waiters to wake. A thread that
  // comes late still passes, as Wait returns on a done context.
  std::this_thread::sleep_for(5ms);
  cancel();
  for (auto& t : ts) t.join();
  EXPECT_EQ(woke.load(), 4);
}

}  // namespace
}  // namespace core::context
