// The data capabilities the client serves directly: market breadth from the
// representative index's snapshot, provider readiness from the server
// information, and derivative bar fields from the bar query. Every failure,
// of the input, the station or its answer, is a capability error.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fmt/fmt.h"
#include "core/json/fields.h"
#include "core/text/unicode.h"
#include "market-sdk/datacapability/datacapability.h"
#include "market-sdk/datafeed/datahost/datahost.h"
#include "market-sdk/datafeed/datahost/road.h"
#include "market-sdk/datafeed/datahost/kline.h"
#include "market-sdk/datafeed/datahost/quote_reply.h"
#include "market-sdk/datafeed/datahost/scale.h"
#include "market-sdk/datafeed/datahost/status.h"
#include "market-sdk/internal/dhproto/kline.h"

namespace market_sdk::datahost {

namespace errors = core::errors;
namespace fmt = core::fmt;
namespace json = core::json;
namespace dc = datacapability;
using core::time::Time;

namespace {

// These names end up in the Capability field and in the text of each error, where callers can read
// them, so a change here is visible outside.
constexpr std::string_view kBreadth = "DC-MARKET-BREADTH";
constexpr std::string_view kReadiness = "DC-PROVIDER-READINESS";
constexpr std::string_view kDerivative = "DC-DERIVATIVE-BAR";

// The index whose snapshot carries a market's advance and decline counts.
const std::map<std::string, std::string, std::less<>>& breadthRepresentatives() {
  // The keys must stay lower case without spaces, since Breadth looks them up with a market that
  // went through trimLower.
  static const std::map<std::string, std::string, std::less<>> table{
      {"sh", "sh000001"},   {"sse", "sh000001"}, {"sz", "sz399001"},
      {"szse", "sz399001"}, {"bj", "bj899050"},  {"bse", "bj899050"},
  };
  return table;
}

// Readiness uses this on the requested market and on the station's codes, so " SH " and "sh" meet
// as the same key.
std::string trimLower(std::string_view s) { return core::text::ToLower(core::text::TrimSpace(s)); }

// One operation's failures, each with the operation's capability and text.
struct failing {
  // A view that owns nothing: what it points to must outlive the object. The constants above do;
  // the operation may come from a query and is held as a copy.
  std::string_view capability;
  std::string operation;
  // Copies both names on each call, so one object can serve all the failure exits of a method.
  errors::Error operator()(std::string reason) const {
    return dc::New(std::string(capability), operation, std::move(reason));
  }
};

// The three counters of a snapshot that breadth reads; every one optional.
struct breadthSnapshot {
  // Optional keeps a counter that was not sent apart from a real zero: Breadth refuses the first
  // and returns the second.
  std::optional<uint64_t> time;
  std::optional<uint32_t> up_all;
  std::optional<uint32_t> down_all;
};

const json::Fields<breadthSnapshot>& breadthSnapshotFields() {
  static const json::Fields<breadthSnapshot> fields{
      {"time", &breadthSnapshot::time, json::Flexible},
      {"up_all", &breadthSnapshot::up_all, json::Flexible},
      {"down_all", &breadthSnapshot::down_all, json::Flexible},
  };
  return fields;
}

// A binary snapshot always has a time; the counters only when sent.
breadthSnapshot breadthFromDH(const dhproto::Snapshot& s) {
  breadthSnapshot out;
  // Set without a presence check, so a snapshot sent without a time arrives as 0 and is refused by
  // the range check, not reported as missing.
  out.time = s.Time;
  if (s.HasUpAll) out.up_all = s.UpAll;
  if (s.HasDownAll) out.down_all = s.DownAll;
  return out;
}

// Open interest is a plain count, while the settlement price is a signed integer still to be
// divided by the scale of its zone.
struct derivativeBar {
  uint64_t time = 0;
  std::optional<uint64_t> open_interest;
  std::optional<int64_t> settle_price;
};

// "left" is the history zone, "right" the live zone.
struct derivativeResponse {
  uint32_t left_pdp = 0;
  uint32_t right_pdp = 0;
  std::vector<derivativeBar> left_datas;
  std::vector<derivativeBar> right_datas;
};

const json::Fields<derivativeResponse>& derivativeResponseFields() {
  // One table reads the rows of both zones; it has to exist before the table below, which is built
  // from it.
  static const json::Fields<derivativeBar> bars{
      {"time", &derivativeBar::time, json::Flexible},
      {"open_interest", &derivativeBar::open_interest, json::Flexible},
      {"settle_price", &derivativeBar::settle_price, json::Flexible},
  };
  static const json::Fields<derivativeResponse> fields{
      {"left_pdp", &derivativeResponse::left_pdp, json::Flexible},
      {"right_pdp", &derivativeResponse::right_pdp, json::Flexible},
      {"left_datas", &derivativeResponse::left_datas, bars},
      {"right_datas", &derivativeResponse::right_datas, bars},
  };
  return fields;
}

// Turns the presence flags into optionals, so that a bar sent without a field does not look like a
// bar whose value is zero.
std::vector<derivativeBar> derivativeBarsFromDH(const std::vector<dhproto::Bar>& bars) {
  std::vector<derivativeBar> out;
  out.reserve(bars.size());
  for (const auto& b : bars) {
    derivativeBar& d = out.emplace_back();
    d.time = b.Time;
    if (b.HasOpenInterest) d.open_interest = b.OpenInterest;
    if (b.HasSettlePrice) d.settle_price = b.SettlePrice;
  }
  return out;
}

// Each zone keeps its own scale, because the two may differ within one reply.
derivativeResponse derivativeFromDH(const dhproto::KlineResponse& k) {
  derivativeResponse out;
  out.left_pdp = k.HistoricalScale;
  out.right_pdp = k.LiveScale;
  out.left_datas = derivativeBarsFromDH(k.Historical);
  out.right_datas = derivativeBarsFromDH(k.Live);
  return out;
}

// A returned row of either zone, by its Unix second.
struct zoneRow {
  // Points into the row vectors of the reply, which must stay alive and unchanged for as long as
  // the row is used.
  const derivativeBar* bar;
  // The divisor for the zone's prices: 100 for a precision of 2.
  double scale;
};

}  // namespace

// Succeeds with exactly one point. It carries the target time as Time and the snapshot's own time
// as ObservedAt, and the observation window decides whether the snapshot may stand for the target
// bar. The query is checked in full before the request goes out.
errors::Result<std::vector<dc::BreadthPoint>> Client::Breadth(const core::context::Context& ctx,
                                                              const dc::BreadthQuery& query) {
  const failing fail{kBreadth, "Breadth"};
  const auto& representatives = breadthRepresentatives();
  auto representative = representatives.find(trimLower(query.Market));
  // A board of nothing but spaces counts as no board.
  if (representative == representatives.end() || !core::text::TrimSpace(query.Board).empty()) {
    return errors::Fail(
        fail("DC snapshot requires a supported exchange representative; board breadth is not "
             "available"));
  }
  // Comes before the comparisons below, so a missing bound is reported as missing and not as a
  // reversed window.
  if (query.TargetTime.IsZero() || query.ObservationFrom.IsZero() ||
      query.ObservationThrough.IsZero()) {
    return errors::Fail(
        fail("target time and observation window are required for a realtime snapshot"));
  }
  // Equal ends pass and make a window of a single instant.
  if (query.ObservationThrough.Before(query.ObservationFrom)) {
    return errors::Fail(fail("observation window is invalid"));
  }
  // The empty test must come first, since back() on an empty vector is undefined. Together with
  // the strict order checked below, it makes the target the latest of the requested times.
  if (query.Times.empty() || !query.Times.back().Equal(query.TargetTime)) {
    return errors::Fail(fail("target time must be the final requested formula time"));
  }
  for (size_t i = 0; i < query.Times.size(); ++i) {
    if (query.Times[i].IsZero() || (i > 0 && !query.Times[i].After(query.Times[i - 1]))) {
      return errors::Fail(fail("requested formula times must be non-zero and strictly increasing"));
    }
  }

  Request request;
  request.Set("sec", representative->second);
  breadthSnapshot reply;
  // The codec takes its request from the same object as the JSON form, and both readers fill the
  // same reply.
  TcpCodec codec = tableCodec(
      "/dh/s", request,
      decodeInto(
          dhproto::DecodeSnapshotResponse,
          [](const dhproto::Snapshot& s, breadthSnapshot& out) { out = breadthFromDH(s); },
          &reply));
  auto source = road_->dispatchCapability(ctx, "/dh/s", request,
                                          ReplyInto(&reply, breadthSnapshotFields()), &codec);
  // The station's error is reduced to its text, which becomes the reason of a capability error.
  if (!source) return errors::Fail(fail(source.error().text()));

  // The three values are dereferenced below, so this check has to stay ahead of them. Counters of
  // zero pass.
  if (!reply.time || !reply.up_all || !reply.down_all) {
    return errors::Fail(fail("snapshot is missing time, up_all, or down_all"));
  }
  // The time may come in seconds or in milliseconds: 1704178790 and 1704178790000 give the same
  // instant.
  auto observed = snapshotTime(*reply.time);
  if (!observed) return errors::Fail(fail("snapshot time is zero or outside the supported range"));
  // Both ends of the window are accepted.
  if (observed->Before(query.ObservationFrom) || observed->After(query.ObservationThrough)) {
    return errors::Fail(fail("snapshot observation is outside the target bar window"));
  }
  // A zero AsOf means no upper bound; an observation exactly at AsOf passes.
  if (!query.AsOf.IsZero() && observed->After(query.AsOf)) {
    return errors::Fail(fail("snapshot observation is after the requested asOf upper bound"));
  }
  return std::vector<dc::BreadthPoint>{dc::BreadthPoint{
      .Time = query.TargetTime,
      .ObservedAt = *observed,
      .AdvanceCount = *reply.up_all,
      .DeclineCount = *reply.down_all,
  }};
}

// Reads the station's own time and picks one market's trading day out of its list. The market must
// be the code the station uses, apart from case and spaces; the exchange aliases of Breadth are
// not applied. A zero trading day is a valid answer that means not initialized, while an absent
// one is an error.
errors::Result<dc::Readiness> Client::Readiness(const core::context::Context& ctx,
                                                const dc::ReadinessQuery& query) {
  const failing fail{kReadiness, "Readiness"};
  const std::string market = trimLower(query.Market);
  if (market.empty()) return errors::Fail(fail("market is required"));

  dhServerInfo reply;
  TcpCodec codec = serverInfoCodec(&reply);
  Request request;
  // The market is not part of the request; it is looked up in the reply.
  request.Set("reserved", 0);
  auto source = road_->dispatchCapability(ctx, "/dh/si", request, ReplyInto(&reply), &codec);
  if (!source) return errors::Fail(fail(source.error().text()));

  // Missing and zero are caught here, so the failure of the conversion below can speak of the
  // range alone.
  if (!reply.timestamp || *reply.timestamp == 0) {
    return errors::Fail(fail("server timestamp is missing or zero"));
  }
  auto observed = snapshotTime(*reply.timestamp);
  if (!observed) return errors::Fail(fail("server timestamp is outside the supported range"));
  if (!query.AsOf.IsZero() && observed->After(query.AsOf)) {
    return errors::Fail(fail("server observation is after the requested asOf upper bound"));
  }
  if (reply.markets.empty()) return errors::Fail(fail("server markets are missing or empty"));

  // Every entry is checked, also those after the requested market: a
  // malformed list is not trusted for any market.
  std::optional<uint32_t> trading_day;
  // Keyed by the normalized code, so "SH" and "sh" in one reply count as a duplicate.
  std::map<std::string, bool, std::less<>> seen;
  for (const auto& entry : reply.markets) {
    const std::string code = trimLower(entry.code);
    if (code.empty()) return errors::Fail(fail("server market code is missing"));
    if (!entry.tradingday) {
      return errors::Fail(fail("server market tradingday is missing for " + code));
    }
    if (!seen.emplace(code, true).second) {
      return errors::Fail(fail("server returned duplicate market " + code));
    }
    // Set at most once, because a second entry with the same code has already failed above.
    if (code == market) trading_day = entry.tradingday;
  }
  // An unset value means that no entry matched; a market found with day 0 holds a value and
  // passes.
  if (!trading_day) return errors::Fail(fail("market is absent from the server response"));

  dc::Readiness out;
  out.ObservedAt = *observed;
  out.TradingDay = trading_day;
  out.Initialized = *trading_day != 0;
  return out;
}

// Fetches bars ending at the last requested time and returns the chosen field for each requested
// time that has a bar with it. Times and bars are matched by whole Unix second. Gaps are left out
// of the result; it is an error only when nothing at all is found.
errors::Result<std::vector<dc::TimedValue>> Client::DerivativeField(
    const core::context::Context& ctx, const dc::DerivativeBarQuery& query) {
  // The operation is the field name as the caller gave it, even when that name is refused below.
  const failing fail{kDerivative, query.Field};
  const bool open_interest = query.Field == dc::kFieldOpenInterest;
  // Has to come before the general refusal, which would hide the more exact reason.
  if (query.Field == dc::kFieldShortSaleVolume) {
    return errors::Fail(fail("the audited DC protocol has no Hong Kong short-sale field"));
  }
  if (!open_interest && query.Field != dc::kFieldSettlementPrice) {
    return errors::Fail(fail("unsupported derivative field"));
  }
  auto security = NormalizeSecurity(query.Security);
  if (!security) return errors::Fail(fail(security.error().text()));
  auto period = normalizePeriod(query.Period);
  if (!period) return errors::Fail(fail(period.error().text()));

  const auto& times = query.Times;
  // No times is a success without a request, but the field, security and period have been checked
  // by then. It also guards the times.back() below.
  if (times.empty()) return std::vector<dc::TimedValue>{};
  if (times.size() > maxBarCount) {
    return errors::Fail(fail(
        fmt::Sprintf("requested time count exceeds the DataHost bar limit of %d", maxBarCount)));
  }
  // The last time goes to the station in milliseconds, which must fit.
  constexpr int64_t kLatestSecond = std::numeric_limits<int64_t>::max() / 1000;
  for (size_t i = 0; i < times.size(); ++i) {
    // The limit is 9223372036854775 seconds; one more would exceed the signed 64-bit range when
    // multiplied by 1000.
    if (times[i].IsZero() || times[i].Unix() < 0 || times[i].Unix() > kLatestSecond) {
      return errors::Fail(
          fail(fmt::Sprintf("requested time %d is outside the supported range", i)));
    }
    // Compares whole seconds, because bars are matched by second: two times half a second apart
    // within one second are refused.
    if (i > 0 && times[i].Unix() <= times[i - 1].Unix()) {
      return errors::Fail(fail("requested times must be strictly increasing"));
    }
  }

  Request request;
  // One requested time still asks for minBarCount bars, while sixty ask for sixty. The fraction of
  // the last time is dropped, so 1704153600.9 is sent as 1704153600000. No live bars are
  // requested, yet both zones of the reply are read below.
  request.Set("sec", *security)
      .Set("frequency", barFrequency(*period))
      .Set("freq_multiple", periodMultiple(*period))
      .Set("left_time", static_cast<uint64_t>(times.back().Unix()) * 1000)
      .Set("left_count", std::max<uint64_t>(times.size(), minBarCount))
      .Set("right_time", 0)
      .Set("right_count", 0)
      .Set("adjust", 0)
      .Set("adjust_time", 0)
      .Set("right_end", dataHostRealtimeEndMS);
  derivativeResponse reply;
  TcpCodec codec = tableCodec("/dh/k", request,
                              decodeInto(
                                  dhproto::DecodeKlineResponse,
                                  [](const dhproto::KlineResponse& k, derivativeResponse& out) {
                                    out = derivativeFromDH(k);
                                  },
                                  &reply));
  auto source = road_->dispatchCapability(ctx, "/dh/k", request,
                                          ReplyInto(&reply, derivativeResponseFields()), &codec);
  if (!source) return errors::Fail(fail(source.error().text()));

  struct zone {
    const std::vector<derivativeBar>* rows;
    uint32_t precision;
  };
  // Holds pointers into reply, which is not changed after this point.
  std::map<int64_t, zoneRow> by_second;
  for (const zone& z :
       {zone{&reply.left_datas, reply.left_pdp}, zone{&reply.right_datas, reply.right_pdp}}) {
    // An empty zone is skipped before its precision is looked at, so a bad precision fails only
    // where there are rows to scale.
    if (z.rows->empty()) continue;
    if (z.precision > maxPricePrecision) return errors::Fail(fail("invalid price precision"));
    const double scale = powerOfTen(z.precision);
    // Starts afresh for each zone: order is required within a zone, not between the two.
    std::optional<int64_t> previous;
    std::vector<int64_t> seconds;
    seconds.reserve(z.rows->size());
    for (const auto& row : *z.rows) {
      // Rows may give a date, seconds or milliseconds; after this step 20240103 and 1704240000 are
      // the same second.
      auto second = normalizeBarTime(row.time);
      if (!second) return errors::Fail(fail(second.error().text()));
      if (previous && *second <= *previous) {
        return errors::Fail(fail(
            "DataHost returned duplicate or unordered derivative bar times within a data zone"));
      }
      previous = *second;
      seconds.push_back(*second);
    }
    // Runs after the whole zone has proved strictly increasing, so a failed insert can only mean a
    // clash with the other zone. There is one second per row, so the index fits both vectors.
    for (size_t i = 0; i < seconds.size(); ++i) {
      if (!by_second.emplace(seconds[i], zoneRow{&(*z.rows)[i], scale}).second) {
        return errors::Fail(
            fail("DataHost returned duplicate derivative bar times across data zones"));
      }
    }
  }

  std::vector<dc::TimedValue> out;
  // Walks the requested times, not the bars, so the result keeps the requested order and the
  // caller's exact Time, fraction included.
  for (const Time& t : times) {
    auto found = by_second.find(t.Unix());
    if (found == by_second.end()) continue;
    const derivativeBar& bar = *found->second.bar;
    // A bar that lacks the chosen field is passed over just like a time without a bar.
    if (open_interest && bar.open_interest) {
      out.push_back(dc::TimedValue{.Time = t, .Value = static_cast<double>(*bar.open_interest)});
    } else if (!open_interest && bar.settle_price) {
      // With a precision of 2, a raw 123456 becomes 1234.56.
      out.push_back(dc::TimedValue{
          .Time = t, .Value = static_cast<double>(*bar.settle_price) / found->second.scale});
    }
  }
  // A partly filled result is returned as it is; the requested times cannot be empty here, so an
  // empty result means that nothing matched.
  if (out.empty()) {
    return errors::Fail(fail(std::string(open_interest ? "open_interest" : "settle_price") +
                             " is missing for all requested times"));
  }
  return out;
}

}  // namespace market_sdk::datahost
