// ravu-exdatafeed: one console program over four routes, each with its own
// data source and credential: market data from the DataHost stations
// ("datafeed quote|bars|minute"), a research route that is not available yet
// ("quantresearch"), web search ("websearch") and AI data queries
// ("aiquery tables|sql|embed"); "probe" reports whether each route is
// reachable and its credential valid.
//
// Results go to standard output as indented JSON (the embedding lengths and
// the probe report as lines); the usage page, warnings and the error line
// "ravu-exdatafeed: <error>" go to standard error. Exit statuses: 0 success
// (also for the version words, help and every probe), 1 a failed route or a
// vault failure, 2 a flag error (the flag parser ends the process itself).
//
// Main reads the environment and writes the process's standard streams:
// call it once per process, from its main thread.
#ifndef MARKET_SDK_CMD_RAVU_EXDATAFEED_EXDATAFEED_H_
#define MARKET_SDK_CMD_RAVU_EXDATAFEED_EXDATAFEED_H_

#include <string>
#include <vector>

#include "core/errors/errors.h"

namespace market_sdk_cmd::ravu_exdatafeed {

// Fixed failure of the research route.
extern const core::errors::Kind errQuantResearch;

// What the shipped program leaves at its defaults.
struct Options {
  // The web search gateway's full address; blank: the client's built-in one
  // (always, in the shipped program).
  std::string SearchEndpoint{};
};

// The process entry: args are the arguments after the program name.
// Returns the exit status.
int Main(const std::vector<std::string>& args, const Options& options = {});

// Dispatches to the route named by the first argument.
core::errors::Status run(const std::vector<std::string>& args, const Options& options = {});

// The usage page.
std::string usageText();

}  // namespace market_sdk_cmd::ravu_exdatafeed

#endif  // MARKET_SDK_CMD_RAVU_EXDATAFEED_EXDATAFEED_H_
