// The intraday detail of one security: trade by trade, the call auction, the
// volume at each price and the capital flow.
#include "ai-tools/hostapi/datafeed.h"
#include "ai-tools/hostapi/domains.h"
#include "core/console/console.h"

namespace ai_tools::hostapi {

namespace datahost = market_sdk::datahost;

namespace {

// End stays text here, because an omitted "end" is legal and must be told apart from a malformed
// one; datafeedTrades parses it.
struct tradesQuery : StationPart {
  std::string Security;
  uint32_t Count = 0;
  std::string End;
  static const core::json::Fields<tradesQuery>& JSONFields() {
    static const core::json::Fields<tradesQuery> fields{
        StationsField<tradesQuery>(),   TimeoutField<tradesQuery>(), {"security", &tradesQuery::Security},
        {"count", &tradesQuery::Count}, {"end", &tradesQuery::End},
    };
    return fields;
  }
};

// Spells out the steps of OpenForSecurity because the count check belongs between them: a zero
// count is refused before a client is looked up or opened.
Response datafeedTrades(Engine& e, const Request& req) {
  tradesQuery q;
  if (auto f = Decode(req.Payload, &q); !f.OK()) return f.ToResponse();
  if (auto f = Require({{"security", q.Security}}); !f.OK()) return f.ToResponse();
  // Zero means "no limit" to the station; a default here would hide that.
  if (q.Count == 0) {
    return Answer(kBadRequest, "trades 的 count 必填：0 在上游的含义是「不限条数」，本层不给默认");
  }
  auto [client, failure] = DatahostClient(e, q.Stations);
  if (!failure.OK()) return failure.ToResponse();
  core::time::Time end;
  // ParseInstant refuses blank text, so an omitted end must skip it and leaves the zero Time in
  // the query. An end made of spaces is not empty: it goes in and is refused as missing.
  if (!q.End.empty()) {
    auto [t, bad] = ParseInstant(q.End, "end");
    if (!bad.OK()) return bad.ToResponse();
    end = t;
  }
  core::console::RequestDeadline deadline(CallTimeout(q.TimeoutMs, kDataTimeout));
  return DatafeedValue(client->Trades(deadline.ctx(), {.Security = q.Security, .End = end, .Count = q.Count}));
}

// The auction and the price distribution: a snapshot of the security alone.
template <class Query, class Snapshot>
Response securitySnapshot(Engine& e, const Request& req,
                          core::errors::Result<Snapshot> (datahost::Client::*op)(const core::context::Context&,
                                                                                  const Query&)) {
  // Query and Snapshot are deduced from the member pointer, so a further client operation that
  // takes only a security needs just a one-line handler.
  securityQuery q;
  auto [client, failure] = OpenForSecurity(e, req, &q);
  if (!failure.OK()) return failure.ToResponse();
  core::console::RequestDeadline deadline(CallTimeout(q.TimeoutMs, kDataTimeout));
  // The parentheses around (*client).*op are required, since a call binds tighter than .* does.
  // Members of Query other than Security keep their defaults.
  return DatafeedValue(((*client).*op)(deadline.ctx(), Query{.Security = q.Security}));
}

Response datafeedAuction(Engine& e, const Request& req) {
  return securitySnapshot(e, req, &datahost::Client::Auction);
}

Response datafeedPriceDistribution(Engine& e, const Request& req) {
  return securitySnapshot(e, req, &datahost::Client::PriceDistribution);
}

// Uses the minute action's payload record. Days is not checked here: left out, it reaches the
// client as 0.
Response datafeedCapitalFlow(Engine& e, const Request& req) {
  minuteQuery q;
  auto [client, failure] = OpenForSecurity(e, req, &q);
  if (!failure.OK()) return failure.ToResponse();
  core::console::RequestDeadline deadline(CallTimeout(q.TimeoutMs, kDataTimeout));
  return DatafeedValue(client->CapitalFlow(deadline.ctx(), {.Security = q.Security, .Days = q.Days}));
}

constexpr Action kDatafeedDetailActions[] = {
    {"datafeed.trades", datafeedTrades},
    {"datafeed.auction", datafeedAuction},
    {"datafeed.priceDistribution", datafeedPriceDistribution},
    {"datafeed.capitalFlow", datafeedCapitalFlow},
};

}  // namespace

// The handlers in this table have internal linkage, so this span is the way other sources reach
// them.
std::span<const Action> DatafeedDetailActions() { return kDatafeedDetailActions; }

}  // namespace ai_tools::hostapi
