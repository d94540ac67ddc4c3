// What the command lines of the AI research clients share: the start-up
// (version words, the token exchanger, the error line and exit status), the
// request deadline (-timeout plus 5 s) and the credential lookup through the
// vault with its mock-token warning.
//
// These write the process's standard streams and may end the process
// (obtainCredential on a vault failure): call them from the program's main
// thread.
#ifndef AIRESEARCH_SDK_CMD_CMDLINE_CMDLINE_H_
#define AIRESEARCH_SDK_CMD_CMDLINE_CMDLINE_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "core/time/duration.h"

namespace airesearch_sdk_cmd::cmdline {

inline constexpr std::string_view Version = "0.1.0";

// The process entry of a program: the version words print the version;
// otherwise the token exchanger is installed (its outcome is not examined)
// and `run` gets the arguments. A failure prints "<program>: <error>" on
// standard error. Returns the exit status: 0, or 1 after a failure.
int Main(std::string_view program, const std::vector<std::string>& args,
         const std::function<core::errors::Status(const std::vector<std::string>&)>& run);

// The arguments joined by single blanks.
std::string joinArgs(const std::vector<std::string>& args);

// A context whose deadline is `timeout` plus 5 s from now (saturating
// rather than wrapping for absurd values); cancelled when it goes out of
// scope.
class RequestDeadline {
 public:
  explicit RequestDeadline(core::time::Duration timeout);
  ~RequestDeadline() { cancel_(); }
  RequestDeadline(const RequestDeadline&) = delete;
  RequestDeadline& operator=(const RequestDeadline&) = delete;
  const core::context::Context& ctx() const { return ctx_; }

 private:
  core::context::Context ctx_;
  core::context::CancelFunc cancel_;
};

// A credential's value and account as the clients take them.
struct Credential {
  std::string Value;
  std::string Account;
};

// Obtains the identity's credential from the vault. One that is not
// configured (or not in the ledger) gives an empty credential, so that the
// client's own not-configured failure, with the program's hint, is what the
// user sees. Any other vault failure prints "<program>: <error>" on standard
// error and ends the process with status 1. A mock token is used after a
// warning on standard error.
Credential obtainCredential(std::string_view program, std::string_view identity);

}  // namespace airesearch_sdk_cmd::cmdline

#endif  // AIRESEARCH_SDK_CMD_CMDLINE_CMDLINE_H_
