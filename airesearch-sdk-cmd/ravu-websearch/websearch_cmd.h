// ravu-websearch: the console program over the web search client. It takes
// flags, then search words, runs one search and prints the evidence for a
// person or, with -json, the whole result as indented JSON. The gateway key
// and (unless -user is given) the user id come from the vault credential
// "search-api-key": its value is the key, its account the user.
//
// Results go to standard output; the usage, warnings and the error line
// "ravu-websearch: <error>" go to standard error. Exit statuses: 0 success
// (also with no results, after the version words and help), 1 a failure,
// 2 a flag error (the flag parser ends the process itself).
//
// Main reads the environment and writes the process's standard streams:
// call it once per process, from its main thread.
#ifndef AIRESEARCH_SDK_CMD_RAVU_WEBSEARCH_WEBSEARCH_CMD_H_
#define AIRESEARCH_SDK_CMD_RAVU_WEBSEARCH_WEBSEARCH_CMD_H_

#include <string>
#include <vector>

#include "airesearch-sdk/websearch/websearch.h"
#include "core/errors/errors.h"

namespace airesearch_sdk_cmd::ravu_websearch {

// The process entry: args are the arguments after the program name.
// Returns the exit status.
int Main(const std::vector<std::string>& args);

// Parses the flags and runs the search.
core::errors::Status run(const std::vector<std::string>& args);

// The result for a person.
std::string render(const airesearch_sdk::websearch::Result& result);

}  // namespace airesearch_sdk_cmd::ravu_websearch

#endif  // AIRESEARCH_SDK_CMD_RAVU_WEBSEARCH_WEBSEARCH_CMD_H_
