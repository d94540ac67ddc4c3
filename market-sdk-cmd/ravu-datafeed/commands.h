// The subcommands of ravu-datafeed: those the frame's run handles itself and
// the reference and station subcommands runBusiness hands on. Each prints
// its result to standard output and returns its error unchanged.
// Not for concurrent use: they write the process's standard output.
#ifndef MARKET_SDK_CMD_RAVU_DATAFEED_COMMANDS_H_
#define MARKET_SDK_CMD_RAVU_DATAFEED_COMMANDS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "core/time/duration.h"
#include "market-sdk-cmd/ravu-datafeed/frame.h"

namespace market_sdk::datahost {
class Client;
struct StationProbe;
struct MarketStatus;
}
namespace market_sdk::source {
struct StationStatus;
}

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
// One line per station: address, state, failures and marks.
std::string stationsText(const std::vector<market_sdk::source::StationStatus>& stations);

// The positional arguments joined by single blanks, white space trimmed.
std::string restOf(const std::vector<std::string>& args);

// The securities of one block of the generation under -files, the block
// named by its id (decimal, or hexadecimal after 0x) or by its name.
core::errors::Status runMembers(const core::context::Context& ctx, std::string_view rest,
                                const businessOptions& opt);

// search, calendar, classify, dividends and sharechange over the generation
// under -files.
bool isGenerationCommand(std::string_view command);
core::errors::Status generationBusiness(const core::context::Context& ctx,
                                        std::string_view command,
                                        const std::vector<std::string>& args,
                                        const businessOptions& opt);
// The output with "没有匹配结果。" on a line of its own added when count is 0.
std::string reportEmpty(std::string out, size_t count);

// The interactive console: one started client for the session, line
// commands from standard input, each request under its own deadline of
// `timeout`, pushed quotes of one subscription printed as they arrive.
core::errors::Status runConsole(const std::string& cache, core::time::Duration timeout);

// The cached generation of one station under the -cache directory; no
// station is contacted.
core::errors::Status runGeneration(const core::context::Context& ctx, const std::string& cache,
                                   const std::string& station, const businessOptions& opt);

// The first address of REVUDIR_DATAHOST_BASE_URLS, else of
// REVUDIR_DATAHOST_BASE_URL, trimmed; empty when neither names one (the
// client's built-in stations do not count).
std::string firstStationFromEnv();
// The transport ("http", "https", "tcp") of a station address.
core::errors::Result<std::string> transportOf(std::string_view address);
// A flag value for a 32-bit query field; a larger one is refused
// ("-n %d 超出范围（最大 4294967295）") rather than cut to its low bits.
core::errors::Result<uint32_t> flagUint32(std::string_view flag, uint64_t value);
// The same for a signed flag ("-start %d 超出范围（-2147483648 到 2147483647）").
core::errors::Result<int32_t> flagInt32(std::string_view flag, int64_t value);

// The station subcommands that run handles itself: each checks its
// arguments, then builds the client from the environment.
core::errors::Status runProbe(const core::context::Context& ctx, const businessOptions& opt);
// One line per probed station: its round trip or its failure.
std::string probeText(const std::vector<market_sdk::datahost::StationProbe>& probes);
core::errors::Status runStatus(const core::context::Context& ctx, const businessOptions& opt);
// One line per market: its name and the station's trading day.
std::string statusText(const std::vector<market_sdk::datahost::MarketStatus>& markets);
core::errors::Status runQuote(const core::context::Context& ctx, std::string_view rest,
                              const businessOptions& opt);
core::errors::Status runMinute(const core::context::Context& ctx, std::string_view rest,
                               const businessOptions& opt);

// rank, run by the frame: checks its arguments, then builds the client.
core::errors::Status runRank(const core::context::Context& ctx,
                             const std::vector<std::string>& args, const businessOptions& opt);

// The ranking subcommands stationBusiness runs with the client runBusiness
// built: results as text lines, or (-json) with the column dictionary of
// their layout; realdata and indexoverview always as JSON.
core::errors::Status runCapitalGame(const core::context::Context& ctx,
                                    market_sdk::datahost::Client& client,
                                    const std::vector<std::string>& args,
                                    const businessOptions& opt);
core::errors::Status runReplay(const core::context::Context& ctx,
                               market_sdk::datahost::Client& client,
                               const std::vector<std::string>& args, const businessOptions& opt);
core::errors::Status runRangeRank(const core::context::Context& ctx,
                                  market_sdk::datahost::Client& client,
                                  const std::vector<std::string>& args,
                                  const businessOptions& opt);
core::errors::Status runBlockData(const core::context::Context& ctx,
                                  market_sdk::datahost::Client& client,
                                  const std::vector<std::string>& args,
                                  const businessOptions& opt);
core::errors::Status runCapitalFlowTop(const core::context::Context& ctx,
                                       market_sdk::datahost::Client& client,
                                       const std::vector<std::string>& args,
                                       const businessOptions& opt);
core::errors::Status runRealData(const core::context::Context& ctx,
                                 market_sdk::datahost::Client& client,
                                 const std::vector<std::string>& args,
                                 const businessOptions& opt);
core::errors::Status runIndexOverview(const core::context::Context& ctx,
                                      market_sdk::datahost::Client& client,
                                      const std::vector<std::string>& args,
                                      const businessOptions& opt);

// The station subcommands runBusiness hands on with the client it built
// (before they look at their arguments).
bool isStationCommand(std::string_view command);
core::errors::Status stationBusiness(const core::context::Context& ctx,
                                     market_sdk::datahost::Client& client,
                                     std::string_view command,
                                     const std::vector<std::string>& args,
                                     const businessOptions& opt);

}  // namespace market_sdk_cmd::ravu_datafeed

#endif  // MARKET_SDK_CMD_RAVU_DATAFEED_COMMANDS_H_
