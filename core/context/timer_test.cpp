// Deadlines where the timer's thread is not the one the process started
// with: in a forked child, and in exit handlers. Both run in processes of
// their own (a forked child, a re-executed death test).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/context/context.h"
#include "testing/forked/forked.h"

namespace core::context {
namespace {

using namespace std::chrono_literals;

// Arms a short deadline and waits for it well past its time: 0 when it
// fired.
int deadlineFires() {
  auto [ctx, cancel] = WithTimeout(Background(), 50ms);
  CancelOnExit release(cancel);
  const bool fired = ctx.WaitFor(20s) && ctx.Err() && errors::IsDeadline(*ctx.Err());
  std::fprintf(stderr, fired ? "deadline fired\n" : "deadline never fired\n");
  return fired ? 0 : 1;
}

TEST(Timer, DeadlinesFireInAForkedChild) {
  // The parent's timer thread runs by now.
  ASSERT_EQ(deadlineFires(), 0);
  pid_t pid = testsupport::ForkChild(deadlineFires);
  EXPECT_EQ(testsupport::ReapChild(pid, std::chrono::steady_clock::now() + 60s), "");
}

TEST(Timer, DeadlinesFireInExitHandlers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Registered before the timer starts, so it runs after anything the
        // timer might register at exit.
        std::atexit([] { ::_exit(deadlineFires()); });
        (void)deadlineFires();
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "deadline fired\n");
}

}  // namespace
}  // namespace core::context
