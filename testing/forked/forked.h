// Test support: a check run in a forked child of the test process, and its
// outcome read back within a bound, so that a child that hangs fails the
// test instead of hanging it.
//
//   pid_t pid = testsupport::ForkChild([&] { return CheckInChild() ? 0 : 1; });
//   EXPECT_EQ(testsupport::ReapChild(pid, Clock::now() + 30s), "");
//
// The child ends with _exit and the body's result as its status (3 when the
// body throws), so nothing of the parent's test machinery (exit handlers,
// leak checks, the test runner's report) runs in it. What goes wrong in it
// is best written to standard error, which it shares with the parent.
#ifndef TESTING_FORKED_FORKED_H_
#define TESTING_FORKED_FORKED_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace testsupport {

pid_t ForkChild(const std::function<int()>& body);

// "" when the child ended with status 0 by `deadline`, else what went
// wrong ("child 123 hung", "... failed with status 1"). A child still
// running at the deadline is killed.
std::string ReapChild(pid_t pid, std::chrono::steady_clock::time_point deadline);

}  // namespace testsupport

#endif  // TESTING_FORKED_FORKED_H_
