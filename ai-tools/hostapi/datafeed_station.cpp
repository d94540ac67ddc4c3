// What the DataHost stations say about themselves: calendar arithmetic, the
// station clock, the markets' trading days, the client's view of its pool
// and the reachability probe.
#include <string_view>

#include "ai-tools/hostapi/datafeed.h"
#include "ai-tools/hostapi/domains.h"
#include "core/console/console.h"
#include "core/fmt/fmt.h"
#include "core/json/time_value.h"

namespace ai_tools::hostapi {

namespace datahost = market_sdk::datahost;

namespace {

struct calendarArithmetic : StationPart {
  std::string Security;
  std::string Anchor;
  int64_t Offset = 0;
  static const core::json::Fields<calendarArithmetic>& JSONFields() {
    static const core::json::Fields<calendarArithmetic> fields{
        StationsField<calendarArithmetic>(),       TimeoutField<calendarArithmetic>(),
        {"security", &calendarArithmetic::Security}, {"anchor", &calendarArithmetic::Anchor},
        {"offset", &calendarArithmetic::Offset},
    };
    return fields;
  }
};

struct stationOnly : StationPart {
  static const core::json::Fields<stationOnly>& JSONFields() {
    static const core::json::Fields<stationOnly> fields{StationsField<stationOnly>(), TimeoutField<stationOnly>()};
    return fields;
  }
};

inline constexpr std::string_view kTradingDayKey = "tradingDay";
inline constexpr std::string_view kTradingTimeKey = "tradingTime";

// The answer of a calendar move; the security is echoed as sent.
template <const std::string_view& Key>
struct calendarAnswer {
  int64_t Offset = 0;
  std::string Security;
  core::time::Time At;
  static const core::json::Fields<calendarAnswer>& JSONFields() {
    static const core::json::Fields<calendarAnswer> fields{
        {"offset", &calendarAnswer::Offset}, {"security", &calendarAnswer::Security}, {Key, &calendarAnswer::At}};
    return fields;
  }
};

using CalendarMove = core::errors::Result<core::time::Time> (datahost::Client::*)(
    const core::context::Context&, const datahost::TradingDayQuery&);

template <const std::string_view& Key>
Response calendarMove(Engine& e, const Request& req, std::string_view missing, CalendarMove move) {
  calendarArithmetic q;
  if (auto f = Decode(req.Payload, &q); !f.OK()) return f.ToResponse();
  if (internal::Blank(q.Security)) return Answer(kBadRequest, std::string(missing));
  // Absent: the zero instant, which the client sends as "from the station's
  // today". Only blanks reach ParseInstant and fail there as missing.
  core::time::Time start;
  if (!q.Anchor.empty()) {
    auto [t, bad] = ParseInstant(q.Anchor, "anchor");
    if (!bad.OK()) return bad.ToResponse();
    start = t;
  }
  auto [client, failure] = DatahostClient(e, q.Stations);
  if (!failure.OK()) return failure.ToResponse();
  core::console::RequestDeadline deadline(CallTimeout(q.TimeoutMs, kDataTimeout));
  auto at = ((*client).*move)(deadline.ctx(), {.Security = q.Security, .Start = start, .Offset = q.Offset});
  if (!at) return ClassifyDatafeed(at.error()).ToResponse();
  return Marshal(calendarAnswer<Key>{.Offset = q.Offset, .Security = q.Security, .At = *at});
}

Response datafeedTradingDay(Engine& e, const Request& req) {
  return calendarMove<kTradingDayKey>(e, req, "缺少 security（交易日历按品种，不同市场不同）",
                                      &datahost::Client::TradingDay);
}

Response datafeedTradingTime(Engine& e, const Request& req) {
  return calendarMove<kTradingTimeKey>(e, req, "缺少 security", &datahost::Client::TradingTime);
}

// The payload may be absent; the client is the one cached for its stations.
std::pair<datahost::ClientPtr, Failure> openStations(Engine& e, const Request& req, stationOnly* q) {
  if (auto f = DecodeOptional(req.Payload, q); !f.OK()) return {nullptr, f};
  return DatahostClient(e, q->Stations);
}

// The clock and the markets' trading days: one question to the stations.
template <class Answer>
Response askStations(Engine& e, const Request& req,
                     core::errors::Result<Answer> (datahost::Client::*op)(const core::context::Context&)) {
  stationOnly q;
  auto [client, failure] = openStations(e, req, &q);
  if (!failure.OK()) return failure.ToResponse();
  core::console::RequestDeadline deadline(CallTimeout(q.TimeoutMs, kDataTimeout));
  return DatafeedValue(((*client).*op)(deadline.ctx()));
}

Response datafeedClock(Engine& e, const Request& req) { return askStations(e, req, &datahost::Client::ServerClock); }

Response datafeedStatus(Engine& e, const Request& req) { return askStations(e, req, &datahost::Client::Status); }

// The pool as earlier calls left it: no deadline, no traffic.
Response datafeedStations(Engine& e, const Request& req) {
  stationOnly q;
  auto [client, failure] = openStations(e, req, &q);
  if (!failure.OK()) return failure.ToResponse();
  return Marshal(client->Stations());
}

constexpr Action kDatafeedStationActions[] = {
    {"datafeed.tradingDay", datafeedTradingDay},
    {"datafeed.tradingTime", datafeedTradingTime},
    {"datafeed.clock", datafeedClock},
    {"datafeed.status", datafeedStatus},
    {"datafeed.stations", datafeedStations},
    {"datafeed.probe", DatafeedProbe},
};

}  // namespace

// Succeeds when any probed station answered, with every station's record;
// otherwise (none probed counts too) the list is dropped for one message.
Response DatafeedProbe(Engine& e, const Request& req) {
  stationOnly q;
  auto [client, failure] = openStations(e, req, &q);
  if (!failure.OK()) return failure.ToResponse();
  core::console::RequestDeadline deadline(CallTimeout(q.TimeoutMs, kDataTimeout));
  std::vector<datahost::StationProbe> probes = client->Probe(deadline.ctx());
  for (const auto& probe : probes) {
    if (probe.Error.empty()) return Marshal(probes);
  }
  return Answer(kRemote, core::fmt::Sprintf("全部 %d 个站点都不可达", probes.size()));
}

std::span<const Action> DatafeedStationActions() { return kDatafeedStationActions; }

}  // namespace ai_tools::hostapi
