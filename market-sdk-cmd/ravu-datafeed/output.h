// Output helpers every ravu-datafeed subcommand shares: the JSON writer dump
// (two blanks per level, < > & escaped, one newline after the value), the raw
// writer of standard output, and the date parser parseWhen for dates and
// times given on the command line.
//
// Writers go straight to the process's standard output; call them from the
// one thread that prints. parseWhen is pure apart from reading the local zone.
#ifndef MARKET_SDK_CMD_RAVU_DATAFEED_OUTPUT_H_
#define MARKET_SDK_CMD_RAVU_DATAFEED_OUTPUT_H_

#include <string>
#include <string_view>

#include "core/console/console.h"
#include "core/errors/errors.h"
#include "core/text/escape.h"
#include "core/time/time.h"

namespace market_sdk_cmd::ravu_datafeed {

// Writes the bytes to standard output and flushes; a failed write is an error
// ("write /dev/stdout: ...") that becomes the subcommand's error.
inline core::errors::Status writeStdout(std::string_view text) {
  return core::console::WriteStdout(text);
}
// Writes the bytes to standard error; failures are not reported (nowhere to).
inline void writeStderr(std::string_view text) { core::console::WriteStderr(text); }

// Text from stations or generation files, made safe for the terminal.
inline std::string printable(std::string_view text) { return core::text::EscapeControl(text); }

// Writes the value as indented JSON and a newline. An encoding or write
// failure is returned and becomes the subcommand's error.
template <class T>
core::errors::Status dump(const T& value) {
  return core::console::PrintJSON(value);
}

// A date or time in the local zone: YYYY-MM-DDTHH:MM:SS, YYYY-MM-DD HH:MM:SS
// or YYYY-MM-DD (local midnight), after trimming white space.
core::errors::Result<core::time::Time> parseWhen(std::string_view value);
// parseWhen of a flag that may be left out: an empty value is the zero time.
core::errors::Result<core::time::Time> parseWhenGiven(std::string_view value);

}  // namespace market_sdk_cmd::ravu_datafeed

#endif  // MARKET_SDK_CMD_RAVU_DATAFEED_OUTPUT_H_
