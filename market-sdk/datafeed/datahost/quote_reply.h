// The reply records of the quote ("/dh/s") and minute ("/dh/m") queries in
// their JSON shape, which the binary road fills too, their binary-protocol
// forms and their conversion into quote and minute records. Internal to the
// package; the push path shares snapshotTime.
//
// Every member of these records is optional: a member that is missing or
// null is absent, a 0 is present. Numbers may be quoted, except a minute
// point's "avg_price".
#ifndef MARKET_SDK_DATAFEED_DATAHOST_QUOTE_REPLY_H_
#define MARKET_SDK_DATAFEED_DATAHOST_QUOTE_REPLY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/fields.h"
#include "core/time/time.h"
#include "market-sdk/datafeed/datahost/request.h"
#include "market-sdk/datafeed/minute/minute.h"
#include "market-sdk/quote/quote.h"

namespace market_sdk::dhproto {
struct Snapshot;
struct Minutes;
}  // namespace market_sdk::dhproto

namespace market_sdk::datahost {

struct dhSnapshot {
  std::optional<uint64_t> time;
  std::optional<uint32_t> pdp;
  std::optional<int64_t> open, now, high, low, preclose;
  std::optional<uint64_t> volume;
  std::optional<int64_t> money, uplimit, downlimit;
  std::optional<int64_t> status;  // read, not passed on
  static const core::json::Fields<dhSnapshot>& JSONFields();
};

struct dhMinutePoint {
  std::optional<uint64_t> time;
  std::optional<int64_t> now;
  std::optional<uint64_t> volume;
  std::optional<int64_t> money;
  std::optional<double> avg_price;  // a plain JSON number
  std::optional<uint32_t> num_trades;
  std::optional<uint64_t> buyv, sellv;
  std::optional<int64_t> iopv;
  std::optional<uint64_t> open_interest;
  static const core::json::Fields<dhMinutePoint>& JSONFields();
};

struct dhMinuteSession {
  std::vector<dhMinutePoint> datas;
  std::optional<uint64_t> tradingday;
  std::optional<int64_t> prev_close;
  static const core::json::Fields<dhMinuteSession>& JSONFields();
};

// "left" is the history zone, "right" the live zone.
struct dhMinuteResponse {
  std::vector<dhMinuteSession> left_datas;
  std::optional<uint32_t> left_pdp;
  std::vector<dhMinuteSession> right_datas;
  std::optional<uint32_t> right_pdp;
  static const core::json::Fields<dhMinuteResponse>& JSONFields();
};

// The binary snapshot in the JSON shape: every member present, except the
// price limits when they are 0.
dhSnapshot snapshotFromDH(const dhproto::Snapshot& s);
TcpCodec quoteCodec(const std::string& security, dhSnapshot* reply);

// The binary minute sessions in the JSON shape: both precisions and every
// point member present, 32-bit prices widened with their sign.
dhMinuteResponse minutesFromDH(const dhproto::Minutes& m);
TcpCodec minuteCodec(const Request& request, dhMinuteResponse* reply);

// A station time stamp: 0 or 2^63 and above refused; below 1e10 Unix
// seconds, else Unix milliseconds; in the machine's local zone.
core::errors::Result<core::time::Time> snapshotTime(uint64_t v);

core::errors::Result<quote::Snapshot> quoteFrom(std::string_view security, std::string_view source,
                                                const dhSnapshot& reply);

// Both zones merged into trading days (history first, a day met again keeps
// its first previous close), days and each day's points in increasing order.
core::errors::Result<std::vector<minute::Session>> minuteSessions(const dhMinuteResponse& reply);
core::errors::Result<minute::Point> minutePoint(const dhMinutePoint& p, double scale);

}  // namespace market_sdk::datahost

#endif  // MARKET_SDK_DATAFEED_DATAHOST_QUOTE_REPLY_H_
