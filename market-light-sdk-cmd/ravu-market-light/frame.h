// The frame of ravu-market-light: start-up and the version words, the usage
// page, the one flag set every subcommand shares, building the service
// client from RAVU_MARKET_LIGHT_URL before the subcommand is looked at, the
// one-shot deadline, and the dispatch of the subcommands.
//
// Results go to standard output; the usage page, the error line
// "ravu-market-light: <error>", the flag parser's messages and watch's
// subscription notice go to standard error. Exit statuses: 0 success (also
// help, the version words, and watch ended by Ctrl-C or by the service),
// 1 an error, 2 a flag error (the flag parser ends the process itself).
//
// Main runs one subcommand on the calling thread; it reads the environment,
// writes the process's standard streams and, in watch, handles SIGINT: call
// it once per process.
#ifndef MARKET_LIGHT_SDK_CMD_RAVU_MARKET_LIGHT_FRAME_H_
#define MARKET_LIGHT_SDK_CMD_RAVU_MARKET_LIGHT_FRAME_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/console/console.h"
#include "core/context/context.h"
#include "core/errors/errors.h"
#include "core/time/duration.h"
#include "core/time/time.h"
#include "market-light-sdk/client.h"

namespace market_light_sdk_cmd::ravu_market_light {

inline constexpr std::string_view Version = "0.1.0";
inline constexpr std::string_view kEnvURL = "RAVU_MARKET_LIGHT_URL";

// The flag values, in declaration order.
struct flags {
  std::string period;     // -period
  std::string adjust;     // -adjust
  uint64_t before = 0;    // -before
  int64_t n = 0;          // -n
  int64_t start = 0;      // -start
  std::string kinds;      // -kinds
  uint64_t days = 0;      // -days
  std::string dim;        // -dim
  std::string from;       // -from
  std::string to;         // -to
  std::string asof;       // -asof
  std::string field;      // -field
  std::string date;       // -date
  bool asJSON = false;    // -json
  core::time::Duration timeout;  // -timeout
};

// The process entry: args are the arguments after the program name.
int Main(const std::vector<std::string>& args);
core::errors::Status run(const std::vector<std::string>& args);

// The one-shot subcommands; handled is false for a name they do not know.
struct outcome {
  bool handled = false;
  core::errors::Status result;
};
outcome runOneShot(const core::context::Context& ctx,
                   const market_light_sdk::marketlight::Client& client, std::string_view command,
                   const std::string& arg, const flags& f);

// Prints pushed quotes until Ctrl-C or the end of the stream.
core::errors::Status watch(const market_light_sdk::marketlight::Client& client,
                           const std::vector<std::string>& securities);

// Flag value parsers.
core::errors::Result<core::time::Time> parseDate(std::string_view value, std::string_view flagName);
core::errors::Result<core::time::Time> parseInstant(std::string_view value);
std::string anchorOrToday(std::string_view value);

// Peer-controlled text made safe for a terminal: control characters and
// invalid bytes escaped.
std::string printable(std::string_view text);

void usage();
std::string usageText();

// Standard output and error.
inline core::errors::Status writeStdout(std::string_view text, bool flush = true) {
  return core::console::WriteStdout(text, flush);
}
inline void writeStderr(std::string_view text) { core::console::WriteStderr(text); }
// One value as JSON indented by two blanks, then a line feed.
template <class T>
core::errors::Status dump(const T& value) {
  return core::console::PrintJSON(value);
}

}  // namespace market_light_sdk_cmd::ravu_market_light

#endif  // MARKET_LIGHT_SDK_CMD_RAVU_MARKET_LIGHT_FRAME_H_
