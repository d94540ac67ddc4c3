// The market data client of the DataHost stations.
//
// A Client holds the ordered pool of its configured stations (strategy
// "sticky") and one HTTP client (5 s total time-out per exchange unless the
// caller gives its own). Every query runs through one request road: the
// enabled stations are tried one at a time in the pool's order, an HTTP
// station gets a POST of the query's JSON record to its address + "/dh/<fn>",
// each failed station is recorded in the pool and the next one is tried,
// while the caller's cancellation or deadline ends the road at once. The
// first station that answers becomes the result's Source.
//
// Construction contacts nothing:
//   auto c = datahost::NewClientFromEnv();   // REVUDIR_DATAHOST_BASE_URLS / _URL
//   datahost::Query q;
//   q.Security = "600000";
//   q.Period = "5m";
//   auto bars = (*c)->FetchBars(ctx, q);
//
// Thread safety: a Client is shared by reference (std::shared_ptr) and may be
// used from any number of threads at once.
#ifndef MARKET_SDK_DATAFEED_DATAHOST_DATAHOST_H_
#define MARKET_SDK_DATAFEED_DATAHOST_DATAHOST_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "core/http/client.h"
#include "market-sdk/bars/bars.h"
#include "market-sdk/datafeed/datahost/normalize.h"
#include "market-sdk/datafeed/datahost/request.h"
#include "market-sdk/internal/station/station.h"
#include "market-sdk/market/bar.h"
#include "market-sdk/source/source.h"

namespace market_sdk::datahost {

// Total time-out of one HTTP exchange of the default HTTP client.
inline constexpr std::chrono::milliseconds defaultClientTimeout{5000};
// Reply bodies are read up to this size.
inline constexpr size_t maxReplyBytes = 4 << 20;
// Bytes of a failed reply's body read to describe it.
inline constexpr size_t maxFailureBodyBytes = 4096;

// The built-in stations, "http://<host>:7795" for each host of the build
// setting RAVU_DATAHOST_HOSTS.
const std::vector<std::string>& defaultBaseURLs();

// One configured station.
struct StationSpec {
  std::string Name{};             // "name", left out when empty
  std::string Address{};         // "address"
  std::optional<bool> Enabled{}; // "enabled", left out when absent
  bool Default = false;          // "default", left out when false

  // Absent or true.
  bool enabled() const { return Enabled.value_or(true); }
  void WriteJSON(core::json::Writer& w) const;
};

// An input error of the bar fetch: its text is the cause's text and the cause
// stays testable. Found with core::errors::As<QueryError>.
struct QueryError : core::errors::Detail {
  explicit QueryError(core::errors::Error err) : Err(std::move(err)) {}
  core::errors::Error Err;
  static core::errors::Error Wrap(const core::errors::Error& cause);
};

// The bar query: security, period ("" = day), adjustment ("" = none), count
// (0 = 300, else 50..1024) and page end (0 = newest; 1..9,999,999,999 Unix
// seconds; larger: Unix milliseconds).
using Query = bars::Query;

class Client;
using ClientPtr = std::shared_ptr<Client>;

core::errors::Result<ClientPtr> NewClientFromEnv();
core::errors::Result<ClientPtr> NewClient(const std::vector<std::string>& base_urls,
                                          std::shared_ptr<core::http::Client> http = nullptr);
core::errors::Result<ClientPtr> NewClientFromStations(
    const std::vector<StationSpec>& specs, std::shared_ptr<core::http::Client> http = nullptr);

// Outcome of one attempt at one station: empty on success, else the failure
// class ("request_error", "unavailable", "invalid_response") and the error.
struct AttemptFailure {
  std::string failure_class;
  core::errors::Error err;
};

class Client {
 public:
  // The stations in configured order, with the active mark.
  std::vector<source::StationStatus> Stations() const;

  core::errors::Result<bars::Snapshot> FetchBars(const core::context::Context& ctx,
                                                 const Query& query);

  // The request road: tries the stations in pool order and returns the
  // address of the station that answered. `codec` may be null (a query
  // without a binary-protocol form).
  core::errors::Result<std::string> dispatchCapability(const core::context::Context& ctx,
                                                       std::string_view path,
                                                       const Request& request, ReplySlot reply,
                                                       const TcpCodec* codec);
  // One HTTP attempt with an encoded body.
  std::optional<AttemptFailure> httpCapability(const core::context::Context& ctx,
                                               std::string_view address, std::string_view path,
                                               const std::string& body, const ReplySlot& reply);
  // One HTTP attempt at a named station, encoding the request itself (probes).
  std::optional<AttemptFailure> postStation(const core::context::Context& ctx,
                                            std::string_view address, std::string_view path,
                                            const Request& request, const ReplySlot& reply);

  station::Pool& pool() { return *pool_; }

  Client(std::unique_ptr<station::Pool> pool, std::shared_ptr<core::http::Client> http);

 private:
  std::unique_ptr<station::Pool> pool_;
  std::shared_ptr<core::http::Client> http_;
};

// The description of a failed HTTP reply, from its X-Err header and the
// start of its body.
core::errors::Error httpFailure(const core::http::Response& reply);
// The X-Err reason: trimmed, query-unescaped, white-space runs collapsed.
std::string errHeaderReason(std::string_view header);
// "/dh/k" -> "k".
std::string rankFunctionShort(std::string_view path);

// Station bar times to Unix seconds: milliseconds (>= 1e10) divided by 1000,
// YYYYMMDD dates (10,000,000..99,991,231) at midnight UTC, seconds unchanged.
core::errors::Result<int64_t> normalizeBarTime(uint64_t v);

}  // namespace market_sdk::datahost

#endif  // MARKET_SDK_DATAFEED_DATAHOST_DATAHOST_H_
