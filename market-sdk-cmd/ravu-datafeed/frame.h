// The frame of ravu-datafeed: start-up and the version words, the usage page,
// the one flag set every subcommand shares, the option record handed to the
// station and reference subcommands, the one-shot deadline and the dispatch
// of the subcommands.
//
// Results go to standard output; the usage page, the error line
// "ravu-datafeed: <error>" and the flag parser's messages go to standard
// error. Exit statuses: 0 success (also after the version words and help),
// 1 an error returned by a subcommand, 2 a flag error (the flag parser ends
// the process itself).
//
// Main runs one subcommand on the calling thread; it reads the environment
// and writes the process's standard streams, so call it once per process.
#ifndef MARKET_SDK_CMD_RAVU_DATAFEED_FRAME_H_
#define MARKET_SDK_CMD_RAVU_DATAFEED_FRAME_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "core/time/duration.h"

namespace market_sdk_cmd::ravu_datafeed {

inline constexpr std::string_view Version = "0.1.0";

// The flag values the station and reference subcommands read, copied once
// after parsing.
struct businessOptions {
  uint64_t limit = 0;        // -n
  uint64_t blockID = 0;      // -block
  uint64_t columnID = 0;     // -col
  bool descending = false;   // -desc
  int64_t start = 0;         // -start
  uint64_t days = 0;         // -days
  std::string files;         // -files
  std::string from;          // -from
  std::string to;            // -to
  std::string asOf;          // -asof
  std::string date;          // -date
  int64_t offset = 0;        // -offset
  uint64_t window = 0;       // -window
  std::string cols;          // -cols
  bool daily = false;        // -daily
  std::string mode;          // -mode
  std::string at;            // -time
  std::string dimension;     // -dim
  std::string kinds;         // -kinds
  bool asJSON = false;       // -json
  core::time::Duration timeout;  // -timeout
};

// The process entry: args are the arguments after the program name.
// Returns the exit status (a flag error exits the process with 2 itself).
int Main(const std::vector<std::string>& args);

// Parses the flags and runs one subcommand.
core::errors::Status run(const std::vector<std::string>& args);

struct BusinessOutcome {
  bool handled = false;
  core::errors::Status result;
};

// The subcommands that run does not handle itself; handled is false for a
// name it does not know either.
BusinessOutcome runBusiness(const core::context::Context& ctx, std::string_view command,
                            const std::vector<std::string>& args, const businessOptions& opt);

// The usage page, written to standard error.
void usage();
std::string usageText();

}  // namespace market_sdk_cmd::ravu_datafeed

#endif  // MARKET_SDK_CMD_RAVU_DATAFEED_FRAME_H_
