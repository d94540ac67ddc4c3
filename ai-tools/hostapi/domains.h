// The action tables of the domains, one per source file of handlers. The
// registry (registry.cpp) is built from every table listed in kDomains.
//
// Internal to hostapi. Tables are constant data, safe to read from any
// thread.
#ifndef AI_TOOLS_HOSTAPI_DOMAINS_H_
#define AI_TOOLS_HOSTAPI_DOMAINS_H_

#include <span>

#include "ai-tools/hostapi/hostapi.h"

namespace ai_tools::hostapi {

// The formula actions (revudir_actions.cpp).
std::span<const Action> RevudirActions();
// The datafeed market data actions (datafeed.cpp).
std::span<const Action> DatafeedMarketActions();
// The datafeed reference actions (datafeed_reference.cpp).
std::span<const Action> DatafeedReferenceActions();
// The datafeed ranking and column-mode actions (datafeed_ranking.cpp).
std::span<const Action> DatafeedRankingActions();
// The datafeed security detail actions (datafeed_detail.cpp).
std::span<const Action> DatafeedDetailActions();
// The datafeed station service actions (datafeed_station.cpp).
std::span<const Action> DatafeedStationActions();

// The AI data query actions (aiquery_actions.cpp) and the web search actions
// (websearch_actions.cpp). Handlers other domains reuse under names of their own:
std::span<const Action> AIQueryActions();
std::span<const Action> WebsearchActions();
// The extended data feed actions (exdatafeed.cpp): the routes' own handlers
// under other names, the research stub and the route probe.
std::span<const Action> ExdatafeedActions();
Response AIQueryTables(Engine& engine, const Request& request);
Response AIQuerySQL(Engine& engine, const Request& request);
Response AIQueryEmbed(Engine& engine, const Request& request);
Response AIQueryProbe(Engine& engine, const Request& request);
Response WebsearchSearch(Engine& engine, const Request& request);
Response WebsearchProbe(Engine& engine, const Request& request);

}  // namespace ai_tools::hostapi

#endif  // AI_TOOLS_HOSTAPI_DOMAINS_H_
