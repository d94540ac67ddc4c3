/*
 * Runs a callable in a forked process and turns its exit status into a message for the parent. The
 * pid from the first function, even fork's -1, goes straight to the second. That one reaps the
 * child, so call it once per pid.
 */
#include "testing/forked/forked.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <thread>

namespace testsupport {

pid_t ForkChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  int status = 3;
  try {
    status = body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "child %d: %s\n", ::getpid(), e.what());
  }
  // _exit flushes no stdio buffers, so this must come first.
  std::fflush(stderr);
  ::_exit(status);
}

std::string ReapChild(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  if (pid < 0) return "fork failed";
  const std::string name = "child " + std::to_string(pid);
  int status = 0;
  for (;;) {
    // WNOHANG yields 0 while the child runs. Polling before the deadline check lets an already
    // finished child report its real status, however late.
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) break;
    if (got < 0) return name + ": waitpid failed";
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return name + " hung";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFSIGNALED(status)) return name + " died of signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0) return name + " failed with status " + std::to_string(WEXITSTATUS(status));
  return "";
}

}  // namespace testsupport
