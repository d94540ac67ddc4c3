// credvault, the per-user console program that manages the credential
// vault: start-up (the version words, installing the token exchanger), the
// dispatch to one of thirteen subcommands with its flags, the help pages,
// the exit statuses 0 to 6 and the one failure path ("credvault: <message>"
// on standard error).
//
// Results go to standard output; errors, confirmations, prompts and notices
// to standard error. Main runs one subcommand on the calling thread and
// reads and writes the process's standard streams: call it once per process.
#ifndef CREDVAULT_CMD_CREDVAULT_FRAME_H_
#define CREDVAULT_CMD_CREDVAULT_FRAME_H_

#include <string>
#include <string_view>
#include <vector>

namespace credvault::cmd {

inline constexpr std::string_view Version = "0.1.0";

// The process entry: args are the arguments after the program name; returns
// the exit status (a flag error ends the process with 2 itself).
int Main(const std::vector<std::string>& args);

}  // namespace credvault::cmd

#endif  // CREDVAULT_CMD_CREDVAULT_FRAME_H_
