#include "core/net/wait.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace core::net::internal {
namespace {

using namespace std::chrono_literals;
using context::Background;

struct Outcome {
  std::string read;                   // the bytes left in the pipes after the waits
  std::optional<errors::Error> idle;  // a wait on an empty pipe under a deadline
};

// Waits as its thread ends: built before the thread's first wait, it is
// destroyed after the waits' own per-thread state (as an exit handler runs
// after the exiting thread's thread_local objects are gone).
struct WaitsAsTheThreadEnds {
  Outcome* out = nullptr;
  ~WaitsAsTheThreadEnds() {
    if (out != nullptr) waitOnNewPipes();
  }
  void waitOnNewPipes() {
    // New descriptors take the lowest free numbers, among them any that the
    // thread's end has just closed.
    int pipes[8][2];
    for (auto& p : pipes) {
      ASSERT_EQ(pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
      ASSERT_EQ(write(p[1], "x", 1), 1);
    }
    // Should a wait hang, a byte in every pipe ends it, after a while.
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
      std::unique_lock lock(mu);
      if (cv.wait_for(lock, 5s, [&] { return done; })) return;
      for (auto& p : pipes) (void)!write(p[1], "!", 1);
    });
    for (auto& p : pipes) {
      EXPECT_EQ(WaitReady(p[0], POLLIN, Background()), std::nullopt);
      char c = 0;
      if (read(p[0], &c, 1) == 1) out->read += c;
    }
    auto [ctx, cancel] = context::WithTimeout(Background(), 100ms);
    out->idle = WaitReady(pipes[0][0], POLLIN, ctx);
    cancel();
    {
      std::lock_guard lock(mu);
      done = true;
    }
    cv.notify_one();
    watchdog.join();
    for (auto& p : pipes) {
      close(p[0]);
      close(p[1]);
    }
  }
};

TEST(WaitTest, WaitsAfterTheThreadsOwnStateIsGone) {
  Outcome out;
  std::thread([&out] {
    thread_local WaitsAsTheThreadEnds late;
    late.out = &out;
    int p[2];
    ASSERT_EQ(pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    EXPECT_EQ(WaitReady(p[0], POLLIN, Background()), std::nullopt);
    close(p[0]);
    close(p[1]);
  }).join();
  // No wait read from a descriptor that was not its own.
  EXPECT_EQ(out.read, "xxxxxxxx");
  ASSERT_TRUE(out.idle.has_value());
  EXPECT_TRUE(errors::IsDeadline(*out.idle)) << out.idle->text();
}

}  // namespace
}  // namespace core::net::internal
