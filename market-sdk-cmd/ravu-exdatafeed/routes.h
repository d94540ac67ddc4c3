// The routes of ravu-exdatafeed and the steps they share: opening the two
// AI clients with their credentials and hints, and the 32-bit count flags.
// Each route prints its result on standard output and returns its failure.
// Not for concurrent use: they write the process's standard streams and may
// end the process (a vault failure).
#ifndef MARKET_SDK_CMD_RAVU_EXDATAFEED_ROUTES_H_
#define MARKET_SDK_CMD_RAVU_EXDATAFEED_ROUTES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "airesearch-sdk/aiquery/aiquery.h"
#include "airesearch-sdk/websearch/websearch.h"
#include "core/errors/errors.h"
#include "core/flag/flag.h"
#include "core/time/duration.h"
#include "market-sdk-cmd/ravu-exdatafeed/exdatafeed.h"

namespace market_sdk_cmd::ravu_exdatafeed {

inline constexpr std::string_view kProgram = "ravu-exdatafeed";

// The routes; args are the arguments after the route name.
core::errors::Status runDatafeed(const std::vector<std::string>& args);
core::errors::Status runWebsearch(const std::vector<std::string>& args, const Options& options);
core::errors::Status runAIQuery(const std::vector<std::string>& args);
core::errors::Status probeAll(const std::vector<std::string>& args, const Options& options);

// The web search client with the vault's "search-api-key" (value as key,
// account as user id); a missing one fails with the route's hint.
core::errors::Result<airesearch_sdk::websearch::Client> openWebsearch(
    core::time::Duration timeout, const Options& options);
// The AI data query client with the vault's "ostra-mcp-key" and the
// addresses from the environment; a missing key fails with the route's hint.
core::errors::Result<airesearch_sdk::aiquery::Client> openAIQuery(core::time::Duration timeout);

// An unsigned flag for a 32-bit count: a value that does not fit is a flag
// error ("value out of range"), never cut to its low bits.
void Uint32Var(core::flag::FlagSet& fs, uint32_t* p, std::string_view name, uint32_t def,
               std::string_view usage);

}  // namespace market_sdk_cmd::ravu_exdatafeed

#endif  // MARKET_SDK_CMD_RAVU_EXDATAFEED_ROUTES_H_
