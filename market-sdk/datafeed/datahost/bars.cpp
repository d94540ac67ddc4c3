#include <algorithm>
#include <array>

#include "core/fmt/fmt.h"
#include "core/json/json.h"
#include "core/time/civil.h"
#include "market-sdk/datafeed/datahost/datahost.h"
#include "market-sdk/datafeed/datahost/kline.h"
#include "market-sdk/internal/dhproto/kline.h"
#include "market-sdk/internal/dhproto/request.h"

namespace market_sdk::datahost {

namespace errors = core::errors;
namespace fmt = core::fmt;
namespace json = core::json;

namespace {

constexpr uint32_t kDefaultBarCount = 300;
constexpr uint32_t kMinBarCount = 50;
constexpr uint32_t maxBarCount = 1024;
constexpr uint64_t dataHostRealtimeEndMS = 10596207065000ULL;

constexpr std::array<double, 9> kScales = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};

uint64_t frequencyOf(std::string_view period) {
  if (period == "1m" || period == "5m" || period == "15m" || period == "30m" ||
      period == "60m" || period == "120m") {
    return 1;
  }
  if (period == "week") return 3;
  if (period == "month") return 4;
  return 2;
}

uint32_t adjustCode(std::string_view adjust) {
  if (adjust == "forward") return 1;
  if (adjust == "backward") return 2;
  return 0;
}

klinePoint pointFrom(const dhproto::Bar& b) {
  klinePoint p;
  p.time.value = b.Time;
  p.open.value = b.Open;
  p.close.value = b.Close;
  p.low.value = b.Low;
  p.high.value = b.High;
  p.volume.value = b.Volume;
  p.money.value = b.Money;
  return p;
}

}  // namespace

errors::Status klinePoint::DecodeJSON(const json::Value& v, json::Mode mode) {
  json::ObjectDecoder d(v, mode);
  d.Field("time", &time);
  d.Field("open", &open);
  d.Field("close", &close);
  d.Field("low", &low);
  d.Field("high", &high);
  d.Field("volume", &volume);
  d.Field("money", &money);
  return d.Finish();
}

errors::Status klineResponse::DecodeJSON(const json::Value& v, json::Mode mode) {
  json::ObjectDecoder d(v, mode);
  d.Field("left_datas", &left_datas);
  d.Field("left_pdp", &left_pdp);
  d.Field("right_datas", &right_datas);
  d.Field("right_pdp", &right_pdp);
  return d.Finish();
}

TcpCodec klineCodec(const Request& request, klineResponse* reply) {
  return TcpCodec{
      [&request]() -> errors::Result<std::vector<uint8_t>> {
        auto text = request.Encode();
        if (!text) return errors::Fail(text.error());
        return dhproto::EncodeRequest("/dh/k", std::string_view(*text));
      },
      [reply](std::span<const uint8_t> body) -> errors::Status {
        auto decoded = dhproto::DecodeKlineResponse(body);
        if (!decoded) return errors::Fail(decoded.error());
        *reply = klineResponse{};
        for (const auto& b : decoded->Historical) reply->left_datas.push_back(pointFrom(b));
        reply->left_pdp.value = decoded->HistoricalScale;
        for (const auto& b : decoded->Live) reply->right_datas.push_back(pointFrom(b));
        reply->right_pdp.value = decoded->LiveScale;
        return {};
      }};
}

errors::Result<int64_t> normalizeBarTime(uint64_t v) {
  if (v >= 10000000000ULL) return static_cast<int64_t>(v / 1000);
  if (v >= 10000000ULL && v <= 99991231ULL) {
    int64_t year = static_cast<int64_t>(v / 10000);
    int month = static_cast<int>(v / 100 % 100);
    int day = static_cast<int>(v % 100);
    if (month < 1 || month > 12 || day < 1 || day > core::time::DaysIn(month, year)) {
      return errors::Fail(fmt::Errorf("invalid DataHost bar date %d", v));
    }
    return core::time::DaysFromCivil(year, month, day) * 86400;
  }
  return static_cast<int64_t>(v);
}

errors::Result<std::vector<market::Bar>> barsFromResponse(const klineResponse& reply) {
  // The history zone when it holds bars, else the live zone; never both.
  const bool left = !reply.left_datas.empty();
  const auto& points = left ? reply.left_datas : reply.right_datas;
  const uint32_t precision = left ? reply.left_pdp.value : reply.right_pdp.value;
  if (precision > 8) return errors::Fail(fmt::Errorf("invalid DataHost price precision %d", precision));
  const double scale = kScales[precision];
  std::vector<market::Bar> out;
  out.reserve(points.size());
  for (const auto& p : points) {
    if (p.open.value == 0 && p.close.value == 0 && p.high.value == 0 && p.low.value == 0) continue;
    auto t = normalizeBarTime(p.time.value);
    if (!t) return errors::Fail(t.error());
    out.push_back(market::Bar{
        .Time = *t,
        .Open = static_cast<double>(p.open.value) / scale,
        .High = static_cast<double>(p.high.value) / scale,
        .Low = static_cast<double>(p.low.value) / scale,
        .Close = static_cast<double>(p.close.value) / scale,
        .Volume = static_cast<double>(p.volume.value),
        .Amount = static_cast<double>(p.money.value) / scale,
    });
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const market::Bar& a, const market::Bar& b) { return a.Time < b.Time; });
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
  const uint32_t count = query.Count == 0 ? kDefaultBarCount : query.Count;
  if (count < kMinBarCount || count > maxBarCount) {
    return errors::Fail(QueryError::Wrap(
        errors::Error::New(fmt::Sprintf("bar count must be between 50 and %d", maxBarCount))));
  }
  const uint64_t left_time =
      (query.Before >= 1 && query.Before <= 9999999999ULL) ? query.Before * 1000 : query.Before;

  Request request;
  request.Set("sec", *security)
      .Set("frequency", frequencyOf(*period))
      .Set("freq_multiple", periodMultiple(*period))
      .Set("left_time", left_time)
      .Set("left_count", count)
      .Set("right_time", int64_t{0})
      .Set("right_count", int64_t{0})
      .Set("adjust", adjustCode(*adjust))
      .Set("adjust_time", int64_t{0})
      .Set("right_end", dataHostRealtimeEndMS);

  klineResponse reply;
  TcpCodec codec = klineCodec(request, &reply);
  auto source = dispatchCapability(ctx, "/dh/k", request, ReplyInto(&reply), &codec);
  if (!source) return errors::Fail(source.error());
  auto bars = barsFromResponse(reply);
  if (!bars) return errors::Fail(bars.error());

  bars::Snapshot snap;
  snap.Status = bars->empty() ? "empty" : "connected";
  snap.Source = *source;
  snap.Security = *security;
  snap.Period = *period;
  snap.Adjust = *adjust;
  snap.Before = bars->size() < count ? bars::ContinuationExhausted : bars::ContinuationUnknown;
  snap.HasMoreBefore = bars->size() >= count;
  if (!bars->empty()) {
    snap.FirstTime = bars->front().Time;
    snap.EndTime = bars->back().Time;
  }
  snap.Bars = std::move(*bars);
  return snap;
}

}  // namespace market_sdk::datahost
