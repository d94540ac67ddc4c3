// Test support: runs a built program as a child process with the given
// arguments and environment, standard input from /dev/null (or a pipe
// holding a given text), and collects its standard output, standard error
// and exit status.
//
// Safe to call from any thread; each call waits for its own child.
#ifndef TESTING_SUBPROCESS_SUBPROCESS_H_
#define TESTING_SUBPROCESS_SUBPROCESS_H_

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number
  std::chrono::milliseconds elapsed{0};
};

struct RunOptions {
  // Sends SIGINT (Ctrl-C) to the child once its standard error holds this text.
  std::string interrupt_on_stderr{};
  // Sends SIGINT this long after the start; 0: never.
  std::chrono::milliseconds interrupt_after{0};
  // Sends SIGINT once this returns true (polled every 10 ms from this
  // thread); a test uses it to wait until the child has reached a peer.
  std::function<bool()> interrupt_when{};
  // Kills the child (SIGKILL) when it still runs after this long; 0: never.
  std::chrono::milliseconds kill_after{0};
  // Standard input: this text through a pipe closed after it (a short text:
  // it is written before the output is read), instead of /dev/null.
  std::optional<std::string> stdin_data{};
  // Standard output goes to this file (such as /dev/full) instead of `out`.
  std::string stdout_path{};
};

// The child inherits this process's environment minus the system's own
// settings (every REVUDIR_* and RAVU_* variable, and TZ), plus `env`; SIGINT
// and SIGPIPE start with their default dispositions whatever this process
// set.
ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {},
                         const RunOptions& options = {});

}  // namespace testsupport

#endif  // TESTING_SUBPROCESS_SUBPROCESS_H_
