// What the command lines of the AI research clients share: the start-up
// with the token exchanger, and the credential lookup through the vault with
// its mock-token warning.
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

#include "core/errors/errors.h"

namespace airesearch_sdk_cmd::cmdline {

// The process entry of a program (core::console::Main) whose start-up
// installs the vault's token exchanger (its outcome is not examined).
int Main(std::string_view program, const std::vector<std::string>& args,
         const std::function<core::errors::Status(const std::vector<std::string>&)>& run);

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
