// The subcommands of ravu-datafeed that the frame's run handles itself.
// Each prints its result to standard output and returns its error unchanged.
// Not for concurrent use: they write the process's standard output.
#ifndef MARKET_SDK_CMD_RAVU_DATAFEED_COMMANDS_H_
#define MARKET_SDK_CMD_RAVU_DATAFEED_COMMANDS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "market-sdk-cmd/ravu-datafeed/frame.h"

namespace market_sdk_cmd::ravu_datafeed {

// The flags only bars reads; they are not part of businessOptions.
struct barFlags {
  std::string period;  // -period
  std::string adjust;  // -adjust
  uint64_t before = 0; // -before
};

// One bar request to the stations, printed as rows or (-json) as the snapshot.
core::errors::Status runBars(const core::context::Context& ctx, std::string_view rest,
                             const barFlags& flags, const businessOptions& opt);

// The configured stations and their states; no request is sent.
core::errors::Status runStations(const businessOptions& opt);

}  // namespace market_sdk_cmd::ravu_datafeed

#endif  // MARKET_SDK_CMD_RAVU_DATAFEED_COMMANDS_H_
