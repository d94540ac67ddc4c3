/*
 * Fetches quotes and minute data from DataHost stations and converts them to the quote and minute
 * types. A JSON reply, read through the field tables, and a binary reply, read through a codec,
 * both end up in the same intermediate struct, so a single conversion checks and scales either.
 * Quote and Minute normalise the security, build the request and codec, let the client's road
 * dispatch them, and convert the reply only after that succeeded. The codecs point at the caller's
 * locals, which must therefore stay alive until dispatch returns.
 */
#include <algorithm>
#include <map>

#include "core/fmt/fmt.h"
#include "core/json/json.h"
#include "market-sdk/datafeed/datahost/datahost.h"
#include "market-sdk/datafeed/datahost/road.h"
#include "market-sdk/datafeed/datahost/quote_reply.h"
#include "market-sdk/datafeed/datahost/scale.h"
#include "market-sdk/internal/dhproto/kline.h"
#include "market-sdk/internal/dhproto/request.h"
#include "market-sdk/internal/dhproto/series.h"

namespace market_sdk::datahost {

namespace errors = core::errors;
namespace fmt = core::fmt;
namespace json = core::json;

// The table is built once and shared by later calls. The members are optional, so quoteFrom can
// tell a missing time or precision from one sent as 0.
const json::Fields<dhSnapshot>& dhSnapshot::JSONFields() {
  using json::Flexible;
  using S = dhSnapshot;
  static const json::Fields<S> fields{
      {"time", &S::time, Flexible},           {"pdp", &S::pdp, Flexible},
      {"open", &S::open, Flexible},           {"now", &S::now, Flexible},
      {"high", &S::high, Flexible},           {"low", &S::low, Flexible},
      {"preclose", &S::preclose, Flexible},   {"volume", &S::volume, Flexible},
      {"money", &S::money, Flexible},         {"uplimit", &S::uplimit, Flexible},
      {"downlimit", &S::downlimit, Flexible}, {"status", &S::status, Flexible},
  };
  return fields;
}

// avg_price is the one member listed without Flexible; it is a real price, while the other prices
// are scaled integers.
const json::Fields<dhMinutePoint>& dhMinutePoint::JSONFields() {
  using json::Flexible;
  using P = dhMinutePoint;
  static const json::Fields<P> fields{
      {"time", &P::time, Flexible},     {"now", &P::now, Flexible},
      {"volume", &P::volume, Flexible}, {"money", &P::money, Flexible},
      {"avg_price", &P::avg_price},     {"num_trades", &P::num_trades, Flexible},
      {"buyv", &P::buyv, Flexible},     {"sellv", &P::sellv, Flexible},
      {"iopv", &P::iopv, Flexible},     {"open_interest", &P::open_interest, Flexible},
  };
  return fields;
}

// A session has no precision of its own: prev_close and the prices in datas are scaled by the
// precision of the left or right zone that holds it.
const json::Fields<dhMinuteSession>& dhMinuteSession::JSONFields() {
  using S = dhMinuteSession;
  static const json::Fields<S> fields{
      {"datas", &S::datas},
      {"tradingday", &S::tradingday, json::Flexible},
      {"prev_close", &S::prev_close, json::Flexible},
  };
  return fields;
}

// The left zone is history and the right one is live data; each has its own precision, and the two
// may differ.
const json::Fields<dhMinuteResponse>& dhMinuteResponse::JSONFields() {
  using R = dhMinuteResponse;
  static const json::Fields<R> fields{
      {"left_datas", &R::left_datas},
      {"left_pdp", &R::left_pdp, json::Flexible},
      {"right_datas", &R::right_datas},
      {"right_pdp", &R::right_pdp, json::Flexible},
  };
  return fields;
}

// Members other than the limits are set even when they are 0. A binary reply without a time
// therefore passes the presence check in quoteFrom and is refused by snapshotTime instead.
dhSnapshot snapshotFromDH(const dhproto::Snapshot& s) {
  dhSnapshot out;
  out.time = s.Time;
  out.pdp = s.Scale;
  out.open = s.Open;
  out.now = s.Now;
  out.high = s.High;
  out.low = s.Low;
  out.preclose = s.PrevClose;
  out.volume = s.Volume;
  out.money = s.Money;
  out.status = s.Status;
  // A binary station sends 0 for a limit it does not know.
  if (s.UpLimit != 0) out.uplimit = s.UpLimit;
  if (s.DownLimit != 0) out.downlimit = s.DownLimit;
  return out;
}

// The encoder captures security by reference and the decoder writes through reply, so both must
// outlive the codec. Passing a temporary string would leave the reference dangling.
TcpCodec quoteCodec(const std::string& security, dhSnapshot* reply) {
  return TcpCodec{
      [&security] { return dhproto::SnapshotRequest{security}.Encode(); },
      decodeInto(
          dhproto::DecodeSnapshotResponse,
          [](const dhproto::Snapshot& s, dhSnapshot& out) { out = snapshotFromDH(s); }, reply)};
}

namespace {

std::vector<dhMinuteSession> sessionsFromDH(const std::vector<dhproto::MinuteDay>& days) {
  std::vector<dhMinuteSession> out;
  out.reserve(days.size());
  for (const auto& day : days) {
    // The reference holds while the day is filled, because out does not grow until the next round.
    dhMinuteSession& s = out.emplace_back();
    s.tradingday = day.TradingDay;
    s.prev_close = day.PrevClose;
    s.datas.reserve(day.Entries.size());
    for (const auto& e : day.Entries) {
      dhMinutePoint& p = s.datas.emplace_back();
      p.time = e.TimeSeconds;
      p.now = e.Now;
      p.volume = e.Volume;
      p.money = e.Money;
      // Converted but not divided by a scale, as the average is already a real price.
      p.avg_price = static_cast<double>(e.AveragePrice);
      p.num_trades = e.NumTrades;
      p.buyv = e.BuyVolume;
      p.sellv = e.SellVolume;
      p.iopv = e.IOPV;
      p.open_interest = e.OpenInterest;
    }
  }
  return out;
}

// An absent member reads as 0.
template <class T>
double real(const std::optional<T>& v) {
  // A double holds whole numbers exactly up to 2^53; larger volumes or amounts are rounded.
  return static_cast<double>(v.value_or(0));
}

}  // namespace

// Historical days go left and live days right, the order in which minuteSessions merges them.
dhMinuteResponse minutesFromDH(const dhproto::Minutes& m) {
  dhMinuteResponse out;
  out.left_datas = sessionsFromDH(m.Historical);
  out.left_pdp = m.HistoricalScale;
  out.right_datas = sessionsFromDH(m.Live);
  out.right_pdp = m.LiveScale;
  return out;
}

// The decoder writes through reply, which must outlive the codec.
TcpCodec minuteCodec(const Request& request, dhMinuteResponse* reply) {
  return tableCodec(
      "/dh/m", request,
      decodeInto(
          dhproto::DecodeMinuteResponse,
          [](const dhproto::Minutes& m, dhMinuteResponse& out) { out = minutesFromDH(m); }, reply));
}

// The unit is judged by size: below 10^10 the value is seconds, otherwise milliseconds. 1704153600
// and 1704153600000 thus give the same instant.
errors::Result<core::time::Time> snapshotTime(uint64_t v) {
  // Values from 2^63 up would turn negative in the casts to int64_t below.
  if (v == 0 || v >= (uint64_t{1} << 63)) {
    return errors::Fail(
        errors::Error::New("DataHost snapshot time is zero or outside the supported range"));
  }
  if (v < 10000000000ULL) return core::time::Unix(static_cast<int64_t>(v), 0);
  return core::time::UnixMilli(static_cast<int64_t>(v));
}

// Fails on a missing time or precision, but other missing prices and volumes read as 0. Prices and
// the amount are divided by 10^pdp: now = 1001 with pdp = 2 gives a Last of 10.01.
errors::Result<quote::Snapshot> quoteFrom(std::string_view security, std::string_view source,
                                          const dhSnapshot& reply) {
  if (!reply.time || !reply.pdp) {
    return errors::Fail(errors::Error::New("DataHost snapshot is missing time or price precision"));
  }
  // Checked before the power of ten is taken, so powerOfTen only gets precisions up to the
  // maximum.
  if (*reply.pdp > maxPricePrecision) {
    return errors::Fail(fmt::Errorf("invalid DataHost price precision %d", *reply.pdp));
  }
  auto observed = snapshotTime(*reply.time);
  RETURN_IF_ERROR(observed);
  const double scale = powerOfTen(*reply.pdp);
  quote::Snapshot out;
  out.Status = "ok";
  out.Source = std::string(source);
  out.Security = std::string(security);
  out.ObservedAt = *observed;
  out.Open = real(reply.open) / scale;
  out.High = real(reply.high) / scale;
  out.Low = real(reply.low) / scale;
  out.Last = real(reply.now) / scale;
  out.Close = real(reply.preclose) / scale;
  out.Amount = real(reply.money) / scale;
  // Volume is a count, so the price precision does not apply.
  out.Volume = real(reply.volume);
  // Limits skip real(), which would turn an unknown limit into a price of 0.
  if (reply.uplimit) out.UpLimit = static_cast<double>(*reply.uplimit) / scale;
  if (reply.downlimit) out.DownLimit = static_cast<double>(*reply.downlimit) / scale;
  return out;
}

// The caller passes the scale as a power of ten, already checked for the zone. Only the timestamp
// is required; other missing members become 0.
errors::Result<minute::Point> minutePoint(const dhMinutePoint& p, double scale) {
  if (!p.time) return errors::Fail(errors::Error::New("DataHost minute point has no timestamp"));
  auto t = snapshotTime(*p.time);
  RETURN_IF_ERROR(t);
  minute::Point out;
  out.Time = *t;
  out.Last = real(p.now) / scale;
  out.Amount = real(p.money) / scale;
  out.IOPV = real(p.iopv) / scale;
  out.Volume = real(p.volume);
  out.BuyVolume = real(p.buyv);
  out.SellVolume = real(p.sellv);
  out.OpenInterest = real(p.open_interest);
  out.AveragePrice = p.avg_price.value_or(0);  // a real price already
  out.Trades = p.num_trades.value_or(0);
  return out;
}

// Merges both zones into one list of days in ascending order, each with its points in time order.
// With days 1 and 2 on the left and day 2 on the right, the result has two days, the second
// holding points from both zones. One bad session or point fails the whole reply.
errors::Result<std::vector<minute::Session>> minuteSessions(const dhMinuteResponse& reply) {
  struct zone {
    const char* name;
    const std::vector<dhMinuteSession>* sessions;
    std::optional<uint32_t> pdp;
  };
  const zone zones[] = {{"left", &reply.left_datas, reply.left_pdp},
                        {"right", &reply.right_datas, reply.right_pdp}};
  std::vector<minute::Session> days;
  std::map<uint64_t, size_t> index;  // trading day -> position in days
  for (const zone& z : zones) {
    // Skipped before the precision is looked at, so a zone without data may omit it.
    if (z.sessions->empty()) continue;
    if (!z.pdp) {
      return errors::Fail(
          fmt::Errorf("DataHost minute response has %s data without a price precision", z.name));
    }
    if (*z.pdp > maxPricePrecision) {
      return errors::Fail(fmt::Errorf("invalid DataHost price precision %d", *z.pdp));
    }
    const double scale = powerOfTen(*z.pdp);
    for (const dhMinuteSession& s : *z.sessions) {
      if (!s.tradingday) {
        return errors::Fail(errors::Error::New("DataHost minute session has no trading day"));
      }
      // try_emplace leaves an existing entry alone; for a new day, days.size() is the position
      // that the emplace_back below fills. Positions are stored because pointers into days would
      // break when it grows.
      auto [it, added] = index.try_emplace(*s.tradingday, days.size());
      if (added) {
        minute::Session& day = days.emplace_back();
        day.TradingDay = *s.tradingday;
        // Set only when the day is first seen, so for a day in both zones the left zone's value
        // stays.
        day.PrevClose = real(s.prev_close) / scale;
      }
      minute::Session& day = days[it->second];
      day.Points.reserve(day.Points.size() + s.datas.size());
      for (const dhMinutePoint& p : s.datas) {
        // Scaled with this zone's precision before merging, so points from zones with different
        // precisions can share a day.
        auto point = minutePoint(p, scale);
        RETURN_IF_ERROR(point);
        day.Points.push_back(std::move(*point));
      }
    }
  }
  // Stable: a minute sent in both zones keeps the history copy first.
  std::stable_sort(days.begin(), days.end(),
                   [](const minute::Session& a, const minute::Session& b) {
                     return a.TradingDay < b.TradingDay;
                   });
  // Points with equal times are all kept; nothing here removes duplicates.
  for (minute::Session& day : days) {
    std::stable_sort(
        day.Points.begin(), day.Points.end(),
        [](const minute::Point& a, const minute::Point& b) { return a.Time.Before(b.Time); });
  }
  return days;
}

// Refusing a null client here lets Quote use client_ without a check.
errors::Result<QuoteSource> NewQuoteSource(ClientPtr client) {
  if (!client) return errors::Fail(errors::Error::New("datahost quote source requires a client"));
  return QuoteSource(std::move(client));
}

errors::Result<quote::Snapshot> QuoteSource::Quote(const core::context::Context& ctx,
                                                   const quote::Query& query) const {
  // A security that cannot be normalised fails with ErrBadQuery before any station is asked.
  auto security = normalizeQuerySecurity(quote::ErrBadQuery, query.Security);
  RETURN_IF_ERROR(security);
  Request request;
  request.Set("sec", *security);
  dhSnapshot reply;
  // Holds references to security and reply, both locals of this call that live past the dispatch.
  TcpCodec codec = quoteCodec(*security, &reply);
  auto source =
      client_->road().dispatchCapability(ctx, "/dh/s", request, ReplyInto(&reply), &codec);
  RETURN_IF_ERROR(source);
  // The dispatch result names the station that answered and becomes the quote's Source.
  return quoteFrom(*security, *source, reply);
}

errors::Result<MinuteSource> NewMinuteSource(ClientPtr client) {
  if (!client) return errors::Fail(errors::Error::New("datahost minute source requires a client"));
  return MinuteSource(std::move(client));
}

// Follows the same steps as Quote, with minute::ErrBadQuery for a bad security. The snapshot is
// filled only after the sessions converted, so a caller never gets part of a reply.
errors::Result<minute::Snapshot> MinuteSource::Minute(const core::context::Context& ctx,
                                                      const minute::Query& query) const {
  auto security = normalizeQuerySecurity(minute::ErrBadQuery, query.Security);
  RETURN_IF_ERROR(security);
  Request request;
  // The day count is passed on as the caller gave it; the begin and end members are typed as
  // int64_t explicitly, since a plain 0 would be an int.
  request.Set("sec", *security)
      .Set("left_day_count", query.Days)
      .Set("left_begin", int64_t{0})
      .Set("left_end", int64_t{0})
      .Set("right_begin", int64_t{0})
      .Set("right_end", int64_t{0});
  dhMinuteResponse reply;
  TcpCodec codec = minuteCodec(request, &reply);
  auto source =
      client_->road().dispatchCapability(ctx, "/dh/m", request, ReplyInto(&reply), &codec);
  RETURN_IF_ERROR(source);
  auto sessions = minuteSessions(reply);
  RETURN_IF_ERROR(sessions);
  minute::Snapshot out;
  out.Status = "ok";
  out.Source = *source;
  out.Security = *security;
  out.Sessions = std::move(*sessions);
  return out;
}

}  // namespace market_sdk::datahost
