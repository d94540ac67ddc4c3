// The market data client of the DataHost stations.
//
// A Client holds the ordered pool of its configured stations (strategy
// "sticky") and one HTTP client (5 s total time-out per exchange unless the
// caller gives its own). Every query runs through one request road: the
// enabled stations are tried one at a time in the pool's order, an HTTP
// station gets a POST of the query's JSON record to its address + "/dh/<fn>",
// each failed station is recorded in the pool and the next one is tried,
// while the caller's cancellation or deadline ends the road at once. The
// first station that answers becomes the result's Source. A "tcp://"
// station gets the same query in the binary protocol over one long-lived
// session per station, dialled on demand and redialled after a failure; its
// reply fills the same record as the JSON reply.
//
// Queries: bars (FetchBars), trade detail, call auction, price distribution
// and capital flow of one security, column-mode snapshots and ranks, and
// trading-day and trading-time arithmetic on the Client; the current quote
// and the minute sessions through QuoteSource and MinuteSource. The Client
// also serves three data capabilities of formula evaluation (market
// breadth, provider readiness, derivative bar fields). Input
// errors are found before any request; an answer that cannot be converted
// fails the call without asking another station.
//
// Life cycle: the first SetStationHandler, SetAvailabilityHandler or Start
// starts one dispatcher thread that runs the handlers in queue order (128
// pending deliveries, the oldest dropped when full); Start adds a probe loop
// that probes every enabled HTTP(S) station at once and then every 33 s.
// Close stops the loop and waits for it, ends the dispatcher and closes the
// TCP sessions; the client stays usable for requests afterwards. Destroying
// the client does the same. Lock order: the lifecycle lock may be held while
// the pool's lock is taken, never the reverse.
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
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "core/http/client.h"
#include "core/time/duration.h"
#include "core/time/time.h"
#include "market-sdk/bars/bars.h"
#include "market-sdk/datacapability/capabilities.h"
#include "market-sdk/datafeed/auction/auction.h"
#include "market-sdk/datafeed/capitalflow/capitalflow.h"
#include "market-sdk/datafeed/datahost/normalize.h"
#include "market-sdk/datafeed/minute/minute.h"
#include "market-sdk/datafeed/pricedist/pricedist.h"
#include "market-sdk/datafeed/trades/trades.h"
#include "market-sdk/internal/station/station.h"
#include "market-sdk/market/bar.h"
#include "market-sdk/quote/quote.h"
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

// One station state change as handlers see it.
struct StationEvent {
  std::string Address;
  std::string Previous;
  std::string Current;
  std::string Reason;
  int Failures = 0;
  bool operator==(const StationEvent&) const = default;
  void WriteJSON(core::json::Writer& w) const;  // field names as keys
};

struct AvailabilityEvent {
  bool Available = false;  // at least one reachable station
  int EnabledStations = 0;
  int ReachableStations = 0;
  std::string Reason;
  bool operator==(const AvailabilityEvent&) const = default;
  void WriteJSON(core::json::Writer& w) const;
};

// One explicit probe: the round trip (also on failure) and the failure's
// text, empty on success.
struct StationProbe {
  std::string Address;
  core::time::Duration Duration;
  std::string Error;
  void WriteJSON(core::json::Writer& w) const;
};

// A market's current trading day (compact YYYYMMDD) as the station sends it.
struct MarketStatus {
  std::string Market;
  int64_t TradingDay = 0;
  bool operator==(const MarketStatus&) const = default;
  void WriteJSON(core::json::Writer& w) const;
};

// The station's clock; UncertaintyMS is half the round trip, at least 1.
struct ServerClock {
  core::time::Time Now;
  int64_t UncertaintyMS = 0;
  core::time::Time ObservedAt;
  void WriteJSON(core::json::Writer& w) const;
};

// The station's market phase codes. No operation uses them; a quote carries
// no phase.
enum MarketPhase : int64_t {
  PhaseUnknown = 0,
  PhaseSuspended = -10,
  PhaseContinuous = 1,
  PhasePreMarket = 10,
  PhaseCallAuction = 21,
  PhaseClosingAuction = 22,
  PhaseClosing = 30,
  PhasePostMarket = 40,
};

// One row of a column-mode snapshot: the values as the station sends them,
// unscaled, the time not converted.
struct CMSnapshot {
  std::string Security{};  // "security", trimmed
  int64_t TimeUnix = 0;  // "timeUnix"
  double Open = 0;       // "open"
  double Last = 0;       // "last"
  double High = 0;       // "high"
  double Low = 0;        // "low"
  double Volume = 0;     // "volume"
  double Money = 0;      // "money"
  double UpLimit = 0;    // "upLimit"
  double DownLimit = 0;  // "downLimit"
  double PrevClose = 0;  // "prevClose"
  static const core::json::Fields<CMSnapshot>& JSONFields();
};

// The rows in the station's order, and the requested codes (normalised, in
// request order, repeats kept) that no row answers; none: an empty list.
struct SnapshotCMResult {
  std::vector<CMSnapshot> Rows{};
  std::vector<std::string> Unanswered{};
};

// One security's rank figures as the station sends them.
struct RankCMRow {
  std::string Security{};    // "security", trimmed
  int64_t TimeUnix = 0;      // "timeUnix"
  double PrevBase = 0;       // "prevBase"
  double Price = 0;          // "price"
  double ChangePercent = 0;  // "changePercent"
  double Speed = 0;          // "speed"
  double VolumeRatio = 0;    // "volumeRatio"
  double Amplitude = 0;      // "amplitude"
  static const core::json::Fields<RankCMRow>& JSONFields();
};

// Exactly one of Security and BlockID. ZSMinutes goes to the station as
// "zsmin".
struct RankCMQuery {
  std::string Security{};
  uint32_t BlockID = 0;
  uint32_t ZSMinutes = 0;
};

// A move of Offset trading days (TradingDay) or trading minutes
// (TradingTime) from Start (the zero time: from the station's now) in the
// market of Security, which is sent trimmed but not normalised.
struct TradingDayQuery {
  std::string Security{};
  core::time::Time Start{};
  int64_t Offset = 0;
};
using TradingTimeQuery = TradingDayQuery;

// The largest trading-day offset, either way, that TradingDay sends.
inline constexpr int64_t maxTradingDayOffset = 16384;
// The last date (YYYYMMDD) the stations' calendar reaches.
inline constexpr int64_t serverForwardHorizon = 20261231;

// A calendar security of 2 bytes or less (after trimming) makes the station
// answer with another security's calendar; refused.
core::errors::Status validateCalendarSecurity(std::string_view security);
// A YYYYMMDD number at midnight UTC; 0 or less, or digits that are no date,
// refused.
core::errors::Result<core::time::Time> compactDateToTime(int64_t v);

using StationHandler = std::function<void(const StationEvent&)>;
using AvailabilityHandler = std::function<void(const AvailabilityEvent&)>;

// Period of the probe loop.
inline constexpr std::chrono::seconds defaultPollInterval{33};
// Pending event deliveries; a full queue drops its oldest.
inline constexpr size_t eventQueueSize = 128;
// Connect (and handshake) limit of a TCP station's session.
inline constexpr std::chrono::seconds tcpDialTimeout{5};

// The round trip of a clock query in whole milliseconds, halved with the
// remainder dropped; 0 or less becomes 1.
int64_t clockUncertaintyMS(std::chrono::nanoseconds round_trip);

class Client;
class QuoteCache;
class requestRoad;
struct lifecycle;
using ClientPtr = std::shared_ptr<Client>;

// The station list of the environment: REVUDIR_DATAHOST_BASE_URLS, else
// REVUDIR_DATAHOST_BASE_URL, trimmed and split at "," and ";" with empty
// pieces dropped (pieces are not trimmed). None when both are blank; a list
// of separators alone gives an empty list.
std::optional<std::vector<std::string>> BaseURLsFromEnv();
// A client over BaseURLsFromEnv, or over the built-in stations when none.
core::errors::Result<ClientPtr> NewClientFromEnv();
core::errors::Result<ClientPtr> NewClient(const std::vector<std::string>& base_urls,
                                          std::shared_ptr<core::http::Client> http = nullptr);
core::errors::Result<ClientPtr> NewClientFromStations(
    const std::vector<StationSpec>& specs, std::shared_ptr<core::http::Client> http = nullptr);

// The request road's failure when every station it tried failed: "all
// DataHost endpoints failed: " and each station's address and error.
extern const core::errors::Kind ErrAllStationsFailed;

class Client : public std::enable_shared_from_this<Client>,
               public datacapability::MarketBreadth,
               public datacapability::ProviderReadiness,
               public datacapability::DerivativeBars {
 public:
  // The stations in configured order, with the active mark.
  std::vector<source::StationStatus> Stations() const;

  // Handlers run on the dispatcher thread, one at a time, in queue order; a
  // delivery calls the handler installed when it was queued. Registering
  // replays the current state ("current state on registration"). An empty
  // handler stops further events of its kind.
  void SetStationHandler(StationHandler handler);
  void SetAvailabilityHandler(AvailabilityHandler handler);
  // Starts the probe loop under a child of `ctx`; a second call does
  // nothing; a closed client refuses with "the client is closed".
  core::errors::Status Start(const core::context::Context& ctx);
  // Stops the probe loop and waits for it, ends the dispatcher, closes the
  // TCP sessions. Idempotent; always succeeds; callable from a handler.
  core::errors::Status Close();
  // Probes every enabled HTTP(S) station at once (TCP stations are not
  // probed); entries in configured order.
  std::vector<StationProbe> Probe(const core::context::Context& ctx);
  // Each market's trading day, sorted by market code.
  core::errors::Result<std::vector<MarketStatus>> Status(const core::context::Context& ctx);
  core::errors::Result<datahost::ServerClock> ServerClock(const core::context::Context& ctx);

  core::errors::Result<bars::Snapshot> FetchBars(const core::context::Context& ctx,
                                                 const Query& query);

  // Input errors wrap the query package's ErrBadQuery; a station's answer
  // that cannot be converted fails the call without trying another station.
  core::errors::Result<trades::Snapshot> Trades(const core::context::Context& ctx,
                                                const trades::Query& query);
  core::errors::Result<auction::Snapshot> Auction(const core::context::Context& ctx,
                                                  const auction::Query& query);
  core::errors::Result<pricedist::Snapshot> PriceDistribution(const core::context::Context& ctx,
                                                              const pricedist::Query& query);
  core::errors::Result<capitalflow::Snapshot> CapitalFlow(const core::context::Context& ctx,
                                                          const capitalflow::Query& query);

  // Column mode: one row per security the station lists. A refused code is
  // returned with the normaliser's own text.
  core::errors::Result<SnapshotCMResult> SnapshotCM(const core::context::Context& ctx,
                                                    const std::vector<std::string>& securities);
  core::errors::Result<std::vector<RankCMRow>> RankCM(const core::context::Context& ctx,
                                                      const RankCMQuery& query);

  // Live quotes of `securities` from the first TCP station of the pool, on a
  // session of their own (push.h). The subscribed station is recorded as
  // connected, or as unavailable when the subscription fails.
  core::errors::Result<std::shared_ptr<QuoteCache>> SubscribeQuotes(
      const core::context::Context& ctx, const std::vector<std::string>& securities);

  // Midnight UTC of the answered trading day.
  core::errors::Result<core::time::Time> TradingDay(const core::context::Context& ctx,
                                                    const TradingDayQuery& query);
  // The answered instant, in the machine's local zone.
  core::errors::Result<core::time::Time> TradingTime(const core::context::Context& ctx,
                                                     const TradingTimeQuery& query);

  // Data capabilities. Every failure, of the input, of the stations or of
  // their answer, is a datacapability::Error naming the capability, the
  // operation and the reason, and matches datacapability::ErrUnavailable.
  //
  // Market breadth ("DC-MARKET-BREADTH"): the advance and decline counts of
  // the market's representative index ("sh"/"sse" sh000001, "sz"/"szse"
  // sz399001, "bj"/"bse" bj899050) as one point at the query's TargetTime,
  // observed inside the query's window; no board breadth.
  core::errors::Result<std::vector<datacapability::BreadthPoint>> Breadth(
      const core::context::Context& ctx, const datacapability::BreadthQuery& query) override;
  // Provider readiness ("DC-PROVIDER-READINESS"): the stations' clock and
  // the market's trading day from the server information ("/dh/si").
  core::errors::Result<datacapability::Readiness> Readiness(
      const core::context::Context& ctx, const datacapability::ReadinessQuery& query) override;
  // Derivative bar fields ("DC-DERIVATIVE-BAR", the operation is the field):
  // open interest or settlement price of the bars at the requested times
  // (at most 1024, by whole second); times without a bar are left out.
  core::errors::Result<std::vector<datacapability::TimedValue>> DerivativeField(
      const core::context::Context& ctx, const datacapability::DerivativeBarQuery& query) override;

  // Internal to the package and its tests: the request road (road.h), the
  // pool, and the probe loop's period (takes effect at the next Start).
  requestRoad& road() const { return *road_; }
  station::Pool& pool() { return *pool_; }
  void setPollInterval(std::chrono::nanoseconds interval);

  Client(std::unique_ptr<station::Pool> pool, std::shared_ptr<core::http::Client> http);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

 private:
  void ensureObserver();
  void enqueue(std::function<void()> delivery);
  AvailabilityEvent availabilityLocked(std::string reason) const;
  void observe(const station::Transition& t);
  StationProbe probeStation(const core::context::Context& ctx, std::string_view address);
  // Stops the probe loop and waits for it, ends the dispatcher and closes the
  // TCP sessions, once: Close and the destructor.
  void shutdown();
  static void runSession(Client* client, core::context::Context ctx,
                         std::chrono::nanoseconds interval);

  std::unique_ptr<station::Pool> pool_;
  std::shared_ptr<core::http::Client> http_;
  std::unique_ptr<requestRoad> road_;
  std::unique_ptr<lifecycle> lifecycle_;
};

// The current quote of one security ("/dh/s"). Holds its client and
// nothing else; copies share the client and may be used from any thread.
class QuoteSource {
 public:
  // Input errors wrap quote::ErrBadQuery.
  core::errors::Result<quote::Snapshot> Quote(const core::context::Context& ctx,
                                              const quote::Query& query) const;

 private:
  friend core::errors::Result<QuoteSource> NewQuoteSource(ClientPtr client);
  explicit QuoteSource(ClientPtr client) : client_(std::move(client)) {}
  ClientPtr client_;
};

// A null client fails with "datahost quote source requires a client".
core::errors::Result<QuoteSource> NewQuoteSource(ClientPtr client);

// The minute sessions of one security ("/dh/m"): the current trading day and
// query.Days earlier ones. Like QuoteSource, a handle on its client.
class MinuteSource {
 public:
  // Input errors wrap minute::ErrBadQuery.
  core::errors::Result<minute::Snapshot> Minute(const core::context::Context& ctx,
                                                const minute::Query& query) const;

 private:
  friend core::errors::Result<MinuteSource> NewMinuteSource(ClientPtr client);
  explicit MinuteSource(ClientPtr client) : client_(std::move(client)) {}
  ClientPtr client_;
};

// A null client fails with "datahost minute source requires a client".
core::errors::Result<MinuteSource> NewMinuteSource(ClientPtr client);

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
