/*
 * Fetches price bars from a station and turns its raw reply into sorted, scaled market bars.
 * FetchBars normalises the query, builds the request record and hands it to the road with two ways
 * of decoding, JSON fields and a binary table codec, which fill the same klineResponse.
 * barsFromResponse then picks one zone of the reply, scales the prices and puts the bars in time
 * order. Bad input is wrapped as a QueryError before a station is contacted; later failures are
 * returned as they are.
 */
#include <algorithm>

#include "core/fmt/fmt.h"
#include "core/json/json.h"
#include "core/time/civil.h"
#include "market-sdk/datafeed/datahost/datahost.h"
#include "market-sdk/datafeed/datahost/road.h"
#include "market-sdk/datafeed/datahost/kline.h"
#include "market-sdk/datafeed/datahost/scale.h"
#include "market-sdk/internal/dhproto/kline.h"
#include "market-sdk/internal/dhproto/request.h"

namespace market_sdk::datahost {

namespace errors = core::errors;
namespace fmt = core::fmt;
namespace json = core::json;

namespace {

constexpr uint32_t kDefaultBarCount = 300;

// Expects the normalised adjustment; whatever is neither forward nor backward becomes 0, no
// adjustment.
uint32_t adjustCode(std::string_view adjust) {
  if (adjust == "forward") return 1;
  if (adjust == "backward") return 2;
  return 0;
}

}  // namespace

// Gives only the unit of the period. The minute periods share code 1 and differ in the multiple
// sent beside it, so "120m" is frequency 1 with freq_multiple 120. Anything unlisted counts as a
// day, so the period has to be normalised first.
uint64_t barFrequency(std::string_view period) {
  if (period == "1m" || period == "5m" || period == "15m" || period == "30m" ||
      period == "60m" || period == "120m") {
    return 1;
  }
  if (period == "week") return 3;
  if (period == "month") return 4;
  return 2;
}

// The tables are built once, on first use, and shared by later calls. Flexible lets numbers arrive
// quoted, such as "open":"1010".
const json::Fields<klineResponse>& klineResponseFields() {
  using json::Flexible;
  using Bar = dhproto::Bar;
  static const json::Fields<Bar> points{
      {"time", &Bar::Time, Flexible},     {"open", &Bar::Open, Flexible},
      {"close", &Bar::Close, Flexible},   {"low", &Bar::Low, Flexible},
      {"high", &Bar::High, Flexible},     {"volume", &Bar::Volume, Flexible},
      {"money", &Bar::Money, Flexible},
  };
  static const json::Fields<klineResponse> fields{
      {"left_datas", &klineResponse::Historical, points},
      {"left_pdp", &klineResponse::HistoricalScale, Flexible},
      {"right_datas", &klineResponse::Live, points},
      {"right_pdp", &klineResponse::LiveScale, Flexible},
  };
  return fields;
}

// The codec keeps the bare reply pointer, so the reply must outlive it.
TcpCodec klineCodec(const Request& request, klineResponse* reply) {
  return tableCodec("/dh/k", request, [reply](std::span<const uint8_t> body) -> errors::Status {
    return dhproto::DecodeKlineResponseInto(body, *reply);
  });
}

// Brings three notations to Unix seconds. Values from 10000000000 up are milliseconds and lose
// their fraction: 1704153600000 gives 1704153600. Values in 10000000..99991231 are read as
// YYYYMMDD: 20240102 is day 19724, times 86400 again 1704153600. Everything else passes through as
// seconds.
errors::Result<int64_t> normalizeBarTime(uint64_t v) {
  if (v >= 10000000000ULL) return static_cast<int64_t>(v / 1000);
  if (v >= 10000000ULL && v <= 99991231ULL) {
    int64_t year = static_cast<int64_t>(v / 10000);
    int month = static_cast<int>(v / 100 % 100);
    int day = static_cast<int>(v % 100);
    // Rejects dates the calendar lacks, such as 20230229 or month 13 in 20241340, before they are
    // turned into a day count.
    if (month < 1 || month > 12 || day < 1 || day > core::time::DaysIn(month, year)) {
      return errors::Fail(fmt::Errorf("invalid DataHost bar date %d", v));
    }
    return core::time::DaysFromCivil(year, month, day) * 86400;
  }
  return static_cast<int64_t>(v);
}

errors::Result<std::vector<market::Bar>> barsFromResponse(const klineResponse& reply) {
  // The history zone when it holds bars, else the live zone; never both.
  const bool left = !reply.Historical.empty();
  const auto& points = left ? reply.Historical : reply.Live;
  const uint32_t precision = left ? reply.HistoricalScale : reply.LiveScale;
  // Checked before the bars are looked at, so a bad precision fails even when the chosen zone is
  // empty.
  if (precision > maxPricePrecision) {
    return errors::Fail(fmt::Errorf("invalid DataHost price precision %d", precision));
  }
  const double scale = powerOfTen(precision);
  std::vector<market::Bar> out;
  out.reserve(points.size());
  for (const auto& p : points) {
    // A record without any price is dropped before its time is read, so an invalid date in it does
    // not fail the reply.
    if (p.Open == 0 && p.Close == 0 && p.High == 0 && p.Low == 0) continue;
    auto t = normalizeBarTime(p.Time);
    RETURN_IF_ERROR(t);
    out.push_back(market::Bar{
        .Time = *t,
        .Open = static_cast<double>(p.Open) / scale,
        .High = static_cast<double>(p.High) / scale,
        .Low = static_cast<double>(p.Low) / scale,
        .Close = static_cast<double>(p.Close) / scale,
        .Volume = static_cast<double>(p.Volume),
        .Amount = static_cast<double>(p.Money) / scale,
    });
  }
  auto earlier = [](const market::Bar& a, const market::Bar& b) { return a.Time < b.Time; };
  // Stations send bars in order; only a reply out of order needs the sort.
  if (!std::is_sorted(out.begin(), out.end(), earlier)) {
    std::stable_sort(out.begin(), out.end(), earlier);
  }
  // After the sort only equal times can trip this check. Two notations of the same second,
  // 1704153600 and 1704153600000, count as duplicates.
  for (size_t i = 1; i < out.size(); ++i) {
    if (out[i].Time <= out[i - 1].Time) {
      return errors::Fail(
          fmt::Errorf("DataHost returned duplicate or unordered bar time %d", out[i].Time));
    }
  }
  return out;
}

errors::Result<bars::Snapshot> Client::FetchBars(const core::context::Context& ctx,
                                                 const Query& query) {
  auto security = NormalizeSecurity(query.Security);
  if (!security) return errors::Fail(QueryError::Wrap(security.error()));
  auto period = normalizePeriod(query.Period);
  if (!period) return errors::Fail(QueryError::Wrap(period.error()));
  auto adjust = normalizeAdjust(query.Adjust);
  if (!adjust) return errors::Fail(QueryError::Wrap(adjust.error()));
  // Zero means the caller gave no count; the default is filled in before the range check, which
  // would refuse 0.
  const uint32_t count = query.Count == 0 ? kDefaultBarCount : query.Count;
  if (count < minBarCount || count > maxBarCount) {
    return errors::Fail(QueryError::Wrap(
        errors::Error::New(fmt::Sprintf("bar count must be between 50 and %d", maxBarCount))));
  }
  // Up to ten digits the limit is taken as seconds and sent as milliseconds: 1700000000 becomes
  // 1700000000000. Larger values are sent unchanged, and 0 stays 0.
  const uint64_t left_time =
      (query.Before >= 1 && query.Before <= 9999999999ULL) ? query.Before * 1000 : query.Before;

  Request request;
  request.Set("sec", *security)
      .Set("frequency", barFrequency(*period))
      .Set("freq_multiple", periodMultiple(*period))
      .Set("left_time", left_time)
      .Set("left_count", count)
      .Set("right_time", int64_t{0})
      .Set("right_count", int64_t{0})
      .Set("adjust", adjustCode(*adjust))
      .Set("adjust_time", int64_t{0})
      .Set("right_end", dataHostRealtimeEndMS);

  // Both decoders write here, so the conversion below does not depend on which one was used.
  // Declared ahead of the codec, it also outlives it.
  klineResponse reply;
  TcpCodec codec = klineCodec(request, &reply);
  auto source = road_->dispatchCapability(ctx, "/dh/k", request,
                                          ReplyInto(&reply, klineResponseFields()), &codec);
  RETURN_IF_ERROR(source);
  auto bars = barsFromResponse(reply);
  RETURN_IF_ERROR(bars);

  bars::Snapshot snap;
  snap.Status = bars->empty() ? "empty" : "connected";
  snap.Source = *source;
  snap.Security = *security;
  snap.Period = *period;
  snap.Adjust = *adjust;
  // Counts the bars left after price-less ones were dropped. Of 50 requested and 50 sent, one
  // without prices leaves 49, which reads as the end of the history.
  snap.Before = bars->size() < count ? bars::ContinuationExhausted : bars::ContinuationUnknown;
  snap.HasMoreBefore = bars->size() >= count;
  // The end times must be taken before the bars are moved into the snapshot below.
  if (!bars->empty()) {
    snap.FirstTime = bars->front().Time;
    snap.EndTime = bars->back().Time;
  }
  snap.Bars = std::move(*bars);
  return snap;
}

}  // namespace market_sdk::datahost
