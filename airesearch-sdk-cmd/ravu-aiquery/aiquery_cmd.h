// ravu-aiquery: the console program over the AI data-asset platform client.
// One subcommand per platform operation (tables, columns, security, schema,
// sql, embed) and a probe; the platform key comes from the vault (identity
// "ostra-mcp-key"), the addresses from RAVU_ASSET_ENDPOINT, RAVU_ASSET_PREFIX
// and RAVU_ASSET_EMBED_ENDPOINT.
//
// Results go to standard output as lines for people or, with -json, as
// indented JSON; the usage page, warnings and the error line
// "ravu-aiquery: <error>" go to standard error. Exit statuses: 0 success
// (also after the version words and help), 1 a failure, 2 a flag error (the
// flag parser ends the process itself).
//
// Main reads the environment and writes the process's standard streams:
// call it once per process, from its main thread.
#ifndef AIRESEARCH_SDK_CMD_RAVU_AIQUERY_AIQUERY_CMD_H_
#define AIRESEARCH_SDK_CMD_RAVU_AIQUERY_AIQUERY_CMD_H_

#include <string>
#include <vector>

#include "core/errors/errors.h"

namespace airesearch_sdk_cmd::ravu_aiquery {

// The process entry: args are the arguments after the program name.
// Returns the exit status.
int Main(const std::vector<std::string>& args);

// Parses the subcommand's flags and runs it.
core::errors::Status run(const std::vector<std::string>& args);

// The usage page.
std::string usageText();

}  // namespace airesearch_sdk_cmd::ravu_aiquery

#endif  // AIRESEARCH_SDK_CMD_RAVU_AIQUERY_AIQUERY_CMD_H_
