// Test support: how long a test waits for what is bound to happen. A test
// never bets on the machine's speed: it waits for an event, and gives up
// only after kPatience, which a loaded machine (shared CI cores, a
// sanitizer, a process frozen now and then) never comes near; reaching it
// means the event will not come.
#ifndef TESTING_PATIENCE_PATIENCE_H_
#define TESTING_PATIENCE_PATIENCE_H_

#include <atomic>
#include <chrono>
#include <thread>

namespace testsupport {

inline constexpr std::chrono::seconds kPatience{20};

// Polls until done() holds; false once kPatience has passed.
template <class Done>
bool Eventually(Done done) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Until the flag is set, however long that takes.
inline void WaitFor(const std::atomic<bool>& flag) {
  while (!flag.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A test's HTTP server (cpp-httplib) that waits a minute for a silent
// client: the library's 5 s would drop a client that a loaded machine made
// slow.
template <class Server>
void Patient(Server& server) {
  server.set_read_timeout(60, 0);
  server.set_write_timeout(60, 0);
}

}  // namespace testsupport

#endif  // TESTING_PATIENCE_PATIENCE_H_
