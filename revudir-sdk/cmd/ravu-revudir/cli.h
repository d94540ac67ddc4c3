// ravu-revudir: parses, checks and evaluates formula files over bar files,
// verifies compatibility fixtures and the coverage of a structural suite,
// and checks corpus manifests. Its usage lines and messages are English.
//
// Results go to standard output as one indented JSON document (diagnostics
// and failed comparisons included, before status 1); errors go to standard
// error as their text alone. Exit statuses: 0 success, 1 a failure, error
// diagnostics or a failed fixture, 2 no or an unknown command, a wrong
// operand count or `eval` without -data.
//
// Main runs one command on the calling thread and writes the process's
// standard streams; call it once per process.
#ifndef REVUDIR_SDK_CMD_RAVU_REVUDIR_CLI_H_
#define REVUDIR_SDK_CMD_RAVU_REVUDIR_CLI_H_

#include <string>
#include <string_view>
#include <vector>

namespace revudir_sdk::cmd {

inline constexpr std::string_view Version = "0.1.0";

// args are the arguments after the program name; returns the exit status.
int Main(const std::vector<std::string>& args);

}  // namespace revudir_sdk::cmd

#endif  // REVUDIR_SDK_CMD_RAVU_REVUDIR_CLI_H_
