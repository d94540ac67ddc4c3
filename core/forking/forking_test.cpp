// A fork against calls and work of other threads. The children check what
// they inherited and end at once (testing/forked).
#include "core/forking/forking.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testing/forked/forked.h"
#include "testing/patience/patience.h"

namespace core::forking {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kBound = 30s;

using testsupport::WaitFor;

TEST(Forking, EachChildIsAGenerationFurther) {
  const uint64_t here = Generation();
  pid_t pid = testsupport::ForkChild([&] {
    if (Generation() != here + 1) return 1;
    pid_t grandchild = testsupport::ForkChild([&] { return Generation() == here + 2 ? 0 : 1; });
    return testsupport::ReapChild(grandchild, Clock::now() + kBound).empty() ? 0 : 1;
  });
  EXPECT_EQ(testsupport::ReapChild(pid, Clock::now() + kBound), "");
  EXPECT_EQ(Generation(), here);
}

// The fork waits until scopes running in another thread have ended: the
// child sees what the scope did to its very end. A Call is entered again
// in the child (its gate is not left held).
TEST(Forking, ForkWaitsForRunningScopes) {
  for (bool work : {false, true}) {
    SCOPED_TRACE(work ? "work" : "call");
    std::atomic<bool> inside{false}, ended{false};
    std::thread t([&] {
      auto busy = [&] {
        inside.store(true);
        std::this_thread::sleep_for(200ms);
        ended.store(true);
      };
      if (work) {
        Work w;
        busy();
      } else {
        Call c;
        busy();
      }
    });
    WaitFor(inside);
    pid_t pid = testsupport::ForkChild([&] {
      Call again;
      Work more;
      return ended.load() ? 0 : 1;
    });
    EXPECT_TRUE(ended.load());
    t.join();
    EXPECT_EQ(testsupport::ReapChild(pid, Clock::now() + kBound), "");
  }
}

// A Call that starts while a fork waits for another one is held until the
// fork is done: the child never sees it started. Work is not held then: the
// running call here waits for a piece of Work, as a call waits for its
// session's reader.
TEST(Forking, CallsWaitForAForkButWorkGoesOn) {
  std::atomic<bool> inside{false}, forking{false}, later_tried{false}, later_started{false};
  std::atomic<bool> work_done{false};
  std::thread running([&] {
    Call c;
    inside.store(true);
    WaitFor(later_tried);
    // Time for the later call to get in, were it not held.
    std::this_thread::sleep_for(100ms);
    std::thread worker([&] {
      Work w;
      work_done.store(true);
    });
    worker.join();
  });
  std::thread later([&] {
    WaitFor(forking);
    // Once the fork holds Calls back (were this call earlier, it would run
    // before the fork, which would then wait for it too).
    while (!internal::CallsHeld()) std::this_thread::sleep_for(1ms);
    later_tried.store(true);
    Call c;
    later_started.store(true);
  });
  WaitFor(inside);
  forking.store(true);
  pid_t pid = testsupport::ForkChild([&] { return later_tried.load() && !later_started.load() && work_done.load() ? 0 : 1; });
  running.join();
  later.join();
  EXPECT_TRUE(later_started.load());
  EXPECT_EQ(testsupport::ReapChild(pid, Clock::now() + kBound), "");
}

}  // namespace
}  // namespace core::forking
