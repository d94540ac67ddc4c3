// What the datafeed actions share: the payload parts naming stations and
// generation roots, the DataHost client cached for a station list, the
// opening of a generation root, instants, and the sorting of failures into
// response codes. Each family of actions (market data, station services,
// ranking and columns, reference data) has its own source file and table.
//
// A handler follows one skeleton:
//   barsQuery q;
//   if (auto f = Decode(req.Payload, &q); !f.OK()) return f.ToResponse();
//   if (auto f = Require({{"security", q.Security}}); !f.OK()) return f.ToResponse();
//   auto [client, f] = DatahostClient(e, q.Stations);
//   if (!f.OK()) return f.ToResponse();
//   core::console::RequestDeadline deadline(CallTimeout(q.TimeoutMs, kDataTimeout));
//   return DatafeedValue(client->FetchBars(deadline.ctx(), query));
//
// Internal to hostapi. Every function may run from any number of threads.
#ifndef AI_TOOLS_HOSTAPI_DATAFEED_H_
#define AI_TOOLS_HOSTAPI_DATAFEED_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai-tools/hostapi/engine.h"
#include "ai-tools/hostapi/hostapi.h"
#include "ai-tools/hostapi/remote.h"
#include "core/errors/errors.h"
#include "core/json/fields.h"
#include "core/time/time.h"
#include "market-sdk/datafeed/datahost/datahost.h"
#include "market-sdk/datafeed/reference/reference.h"

namespace ai_tools::hostapi {

// Payload part of every action that asks the DataHost stations. Records
// derive from it; their tables start with StationsField<Record>() and TimeoutField<Record>().
struct StationPart {
  std::vector<std::string> Stations;  // "stations"; empty: the environment's
  int64_t TimeoutMs = 0;              // "timeoutMs"; 0 or less: 30 s
};

// Payload part of every reference action.
struct GenerationPart {
  std::string Files;      // "files", the generation root; required
  int64_t TimeoutMs = 0;  // "timeoutMs", as in StationPart
};

// The rows of the embedded parts for a record R deriving from them, so the
// part's keys sit at the top level of R's payload:
//   static const core::json::Fields<barsQuery> fields{
//       StationsField<barsQuery>(), TimeoutField<barsQuery>(), {"security", &barsQuery::Security}};
template <class R>
core::json::Field<R> StationsField() {
  return BaseField<R>("stations", &StationPart::Stations);
}
template <class R>
core::json::Field<R> TimeoutField() {
  if constexpr (std::is_base_of_v<StationPart, R>) {
    return BaseField<R>("timeoutMs", &StationPart::TimeoutMs);
  } else {
    return BaseField<R>("timeoutMs", &GenerationPart::TimeoutMs);
  }
}
template <class R>
core::json::Field<R> FilesField() {
  return BaseField<R>("files", &GenerationPart::Files);
}

// Payloads naming one security: the quote, auction and price distribution
// (securityQuery); the minute sessions and the capital flow, with days of
// history (minuteQuery).
struct securityQuery : StationPart {
  std::string Security;
  static const core::json::Fields<securityQuery>& JSONFields();
};
struct minuteQuery : StationPart {
  std::string Security;
  uint32_t Days = 0;
  static const core::json::Fields<minuteQuery>& JSONFields();
};

// The DataHost client cached for the station list (its texts joined with
// ","; the empty list means the environment's stations). A list the client
// refuses is code 2 with the client's text, and nothing is cached.
std::pair<market_sdk::datahost::ClientPtr, Failure> DatahostClient(Engine& engine,
                                                                   const std::vector<std::string>& stations);

// The generations under the root `files`, opened anew (code 2 when blank).
std::pair<std::shared_ptr<const market_sdk::reference::Generation>, Failure> OpenGeneration(std::string_view files);

// The file store of the current generation under `files`.
std::pair<std::optional<market_sdk::reference::FileStore>, Failure> OpenFileStore(std::string_view files);

// An RFC 3339 instant (keeping its offset) or a YYYY-MM-DD date (local
// midnight); blank is "缺少 <label>", anything else names the label and the
// text. Both code 2.
std::pair<core::time::Time, Failure> ParseInstant(std::string_view text, std::string_view label);

// Code 2 for the bar fetch's query errors, the ranking session's bad
// queries and a missing file; 7 for everything else. The message is the
// error's whole text.
Failure ClassifyDatafeed(const core::errors::Error& err);

// The first steps of every single-security action: decodes the payload,
// requires its "security" and opens the client for its stations.
template <class Q>
std::pair<market_sdk::datahost::ClientPtr, Failure> OpenForSecurity(Engine& engine, const Request& request, Q* q) {
  if (auto f = Decode(request.Payload, q); !f.OK()) return {nullptr, f};
  if (auto f = Require({{"security", q->Security}}); !f.OK()) return {nullptr, f};
  return DatahostClient(engine, q->Stations);
}

// A datafeed operation's outcome as a frame: the classified failure, or the
// value written by Marshal.
template <class T>
Response DatafeedValue(const core::errors::Result<T>& result) {
  if (!result) return ClassifyDatafeed(result.error()).ToResponse();
  return Marshal(*result);
}

// Handlers the extended data feed domain also registers under its names.
Response DatafeedBars(Engine& engine, const Request& request);
Response DatafeedQuote(Engine& engine, const Request& request);
Response DatafeedMinute(Engine& engine, const Request& request);
Response DatafeedProbe(Engine& engine, const Request& request);

}  // namespace ai_tools::hostapi

#endif  // AI_TOOLS_HOSTAPI_DATAFEED_H_
