/*
 * Asks a station for the trading day or the trading time at a signed offset from a start. Both
 * queries check the security first, then put the same trimmed security, start text and offset into
 * a JSON request and into a TCP codec. The road gets both and fills one local reply whichever
 * transport answers, so the checks after the dispatch hold for either. A reply must carry exactly
 * one value, because one entry was sent. That value is range-checked before it becomes a Time, and
 * each failure comes back as an error result.
 */
#include <limits>

#include "core/fmt/fmt.h"
#include "core/json/json.h"
#include "core/text/unicode.h"
#include "core/time/format.h"
#include "market-sdk/datafeed/datahost/datahost.h"
#include "market-sdk/datafeed/datahost/road.h"
#include "market-sdk/internal/dhproto/column_mode.h"

namespace market_sdk::datahost {

namespace errors = core::errors;
namespace fmt = core::fmt;
namespace json = core::json;

namespace {

// The trading-day reply is the protocol's own: JSON "date" is the list of
// YYYYMMDD numbers (Dates), each possibly quoted.
using tradingDayResponse = dhproto::TradingDayResponse;

const json::Fields<tradingDayResponse>& tradingDayFields() {
  static const json::Fields<tradingDayResponse> fields{
      {"date", &tradingDayResponse::Dates, json::Flexible},
  };
  return fields;
}

// Unix seconds, each possibly quoted.
struct tradingTimeResponse {
  std::vector<uint64_t> time;
  static const json::Fields<tradingTimeResponse>& JSONFields() {
    static const json::Fields<tradingTimeResponse> fields{
        {"time", &tradingTimeResponse::time, json::Flexible},
    };
    return fields;
  }
};

// {"data": [{"offset": ..., "sec": ..., <start key>: ...}]}
Request calendarRequest(std::string_view security, std::string_view start_key,
                        const std::string& start, int64_t offset) {
  Request entry;
  // The start is set even when it is empty, so a zero time goes out as an empty string under the
  // start key.
  entry.Set("sec", std::string(security)).Set(std::string(start_key), start).Set("offset", offset);
  Request request;
  request.Set("data", std::vector<Request>{entry});
  return request;
}

// The start in its own zone in `layout`, or empty for the zero time.
std::string startText(const core::time::Time& start, std::string_view layout) {
  return start.IsZero() ? std::string() : start.Format(layout);
}

}  // namespace

// Counts bytes after trimming, so a bare prefix such as " sh " (2 bytes) is refused while "sh6"
// passes. It looks at the length alone; whether the code exists is left to the station.
errors::Status validateCalendarSecurity(std::string_view security) {
  if (core::text::TrimSpace(security).size() <= 2) {
    return errors::Fail(fmt::Errorf(
        "security %q is too short: the station would silently answer with sh600000's calendar "
        "instead of failing",
        security));
  }
  return {};
}

// Only the sign is checked here; whether the digits form a date is left to the parser. The padding
// to eight digits fits the number to the YYYYMMDD layout, so 20240102 becomes midnight UTC on
// 2024-01-02.
errors::Result<core::time::Time> compactDateToTime(int64_t v) {
  if (v <= 0) return errors::Fail(fmt::Errorf("date must be positive, got %d", v));
  return core::time::ParseInLocation("20060102", fmt::Sprintf("%08d", v), core::time::Zone::UTC());
}

errors::Result<core::time::Time> Client::TradingDay(const core::context::Context& ctx,
                                                    const TradingDayQuery& query) {
  if (auto st = validateCalendarSecurity(query.Security); !st) return errors::Fail(st.error());
  // Both signs are bounded, and before anything is sent. TradingTime has no such bound.
  if (query.Offset < -maxTradingDayOffset || query.Offset > maxTradingDayOffset) {
    return errors::Fail(
        fmt::Errorf("offset %d exceeds the server bound %d", query.Offset, maxTradingDayOffset));
  }
  const std::string security(core::text::TrimSpace(query.Security));
  // The date is read in the start's own zone: 2024-01-01 20:00 UTC gives 20240101, while the same
  // instant held at UTC+8 gives 20240102.
  const std::string start = startText(query.Start, "20060102");
  // The JSON request and the encoder below must be built from the same three values, or the answer
  // would depend on the transport used.
  Request request = calendarRequest(security, "start_date", start, query.Offset);
  tradingDayResponse reply;
  TcpCodec codec{
      [&] {
        return errors::Result<std::vector<uint8_t>>(
            dhproto::EncodeTradingDayRequest(security, start, query.Offset));
      },
      decodeInto(
          dhproto::DecodeTradingDayResponse,
          [](const tradingDayResponse& r, tradingDayResponse& out) { out = r; }, &reply)};
  auto source = road_->dispatchCapability(ctx, "/dh/tradingday", request,
                                          ReplyInto(&reply, tradingDayFields()), &codec);
  RETURN_IF_ERROR(source);
  // Must come before the read of element 0, which does not exist in an empty reply.
  if (reply.Dates.size() != 1) {
    return errors::Fail(
        fmt::Errorf("station answered %d trading days for one query", reply.Dates.size()));
  }
  const int64_t answer = reply.Dates[0];
  auto day = compactDateToTime(answer);
  if (!day)
    return errors::Fail(fmt::Errorf("station answered an invalid trading day: %w", day.error()));
  // Applies to forward queries alone: with an offset of zero or below, an answer at or past the
  // horizon is returned as it is. The date was parsed before, so an answer that is no date is
  // reported as invalid rather than as truncation.
  if (answer >= serverForwardHorizon && query.Offset > 0) {
    return errors::Fail(fmt::Errorf(
        "the answer %d sits at the server's hard-coded forward horizon %d and may be truncation, "
        "not a real trading day",
        answer, serverForwardHorizon));
  }
  return *day;
}

errors::Result<core::time::Time> Client::TradingTime(const core::context::Context& ctx,
                                                     const TradingTimeQuery& query) {
  if (auto st = validateCalendarSecurity(query.Security); !st) return errors::Fail(st.error());
  const std::string security(core::text::TrimSpace(query.Security));
  // Date and time of day are both sent, again in the start's own zone, such as "20240102 145900".
  const std::string start = startText(query.Start, "20060102 150405");
  Request request = calendarRequest(security, "start_time", start, query.Offset);
  tradingTimeResponse reply;
  TcpCodec codec{[&] {
                   return errors::Result<std::vector<uint8_t>>(
                       dhproto::EncodeTradingTimeRequest(security, start, query.Offset));
                 },
                 decodeInto(
                     dhproto::DecodeTradingTimeResponse,
                     [](const dhproto::TradingTimeResponse& r, tradingTimeResponse& out) {
                       // The protocol's reply and the JSON reply are different types here, so the
                       // list is copied over; the checks below then see one shape for both
                       // transports.
                       out.time.assign(r.Times.begin(), r.Times.end());
                     },
                     &reply)};
  auto source =
      road_->dispatchCapability(ctx, "/dh/tradingtime", request, ReplyInto(&reply), &codec);
  RETURN_IF_ERROR(source);
  if (reply.time.size() != 1) {
    return errors::Fail(
        fmt::Errorf("station answered %d trading times for one query", reply.time.size()));
  }
  const uint64_t answer = reply.time[0];
  // Zero would otherwise convert without complaint and come back as the start of 1970.
  if (answer == 0) return errors::Fail(errors::Error::New("station answered a zero trading time"));
  // Past 2^63 seconds the answer has no instant; it would turn negative.
  if (answer > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return errors::Fail(
        fmt::Errorf("station answered a trading time %d outside the supported range", answer));
  }
  return core::time::Unix(static_cast<int64_t>(answer), 0);
}

}  // namespace market_sdk::datahost
