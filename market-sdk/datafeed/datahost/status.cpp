/*
 * Asks stations for their markets' trading days and for their clock, and turns the replies into
 * checked results. A reply may arrive as JSON, read through the field tables, or in binary form,
 * read through a codec; both fill one local record, so the checks after the dispatch are the same
 * for either. Status and ServerClock leave the choice of station to the road, while the probe
 * addresses one given station and reports the outcome to the pool.
 */
#include "market-sdk/datafeed/datahost/status.h"

#include <algorithm>
#include <chrono>

#include "core/json/json.h"
#include "core/json/time_value.h"
#include "core/text/unicode.h"
#include "core/time/time.h"
#include "market-sdk/datafeed/datahost/datahost.h"
#include "market-sdk/datafeed/datahost/road.h"
#include "market-sdk/internal/dhproto/push.h"
#include "market-sdk/internal/dhproto/request.h"

namespace market_sdk::datahost {

namespace errors = core::errors;
namespace json = core::json;

// The tables are function-local statics: they are built once on first use, safely across threads,
// and the returned reference stays valid afterwards.
const json::Fields<statusResponse>& statusResponseFields() {
  using Market = dhproto::MarketStatus;
  // Must be declared before the outer table, which is built from it.
  static const json::Fields<Market> markets{
      {"market", &Market::Market},
      {"tradingday", &Market::TradingDay, json::Flexible},
  };
  static const json::Fields<statusResponse> fields{
      {"datas", &statusResponse::Markets, markets},
  };
  return fields;
}

const json::Fields<dhServerMarket>& dhServerMarket::JSONFields() {
  static const json::Fields<dhServerMarket> fields{
      {"code", &dhServerMarket::code},
      {"tradingday", &dhServerMarket::tradingday, json::Flexible},
  };
  return fields;
}

// ServerClock hands ReplyInto no table, so the record type supplies its own here. The status
// record is a protocol type, and its table is passed explicitly instead.
const json::Fields<dhServerInfo>& dhServerInfo::JSONFields() {
  static const json::Fields<dhServerInfo> fields{
      {"timestamp", &dhServerInfo::timestamp, json::Flexible},
      {"markets", &dhServerInfo::markets},
  };
  return fields;
}

// The codec keeps the raw pointer and writes through it when a binary body arrives, so the record
// must outlive the codec. Status declares the record first for that reason.
TcpCodec statusCodec(statusResponse* reply) {
  return TcpCodec{
      [] { return dhproto::EncodeRequestFields("/dh/status", {}); },
      [reply](std::span<const uint8_t> body) -> errors::Status {
        return dhproto::DecodeStatusResponseInto(body, *reply);
      }};
}

// Since the timestamp is set even when it is 0, ServerClock has to reject both an absent and a
// zero value to treat the two transports alike.
dhServerInfo serverInfoFromDH(const dhproto::ServerInfo& info) {
  dhServerInfo out;
  out.timestamp = info.Timestamp;
  for (const auto& m : info.Markets) out.markets.push_back(dhServerMarket{m.Code, m.TradingDay});
  return out;
}

// Decodes into the protocol's type first and converts afterwards. As with the status codec, the
// record behind the pointer must outlive the result.
TcpCodec serverInfoCodec(dhServerInfo* reply) {
  return TcpCodec{[] { return dhproto::ServerInfoRequest{}.Encode(); },
                  decodeInto(dhproto::DecodeServerInfoResponse,
                             [](const dhproto::ServerInfo& info, dhServerInfo& out) {
                               out = serverInfoFromDH(info);
                             },
                             reply)};
}

void MarketStatus::WriteJSON(json::Writer& w) const {
  w.BeginObject();
  w.Field("Market", Market);
  w.Field("TradingDay", TradingDay);
  w.EndObject();
}

void ServerClock::WriteJSON(json::Writer& w) const {
  w.BeginObject();
  w.Field("Now", Now);
  w.Field("UncertaintyMS", UncertaintyMS);
  w.Field("ObservedAt", ObservedAt);
  w.EndObject();
}

// Takes half the round trip as the possible error, in whole milliseconds and at least 1. A trip of
// 7 ms gives 3; 1.9 ms is cut to 1, halves to 0 and is raised to 1, so a reading never claims to
// be exact.
int64_t clockUncertaintyMS(std::chrono::nanoseconds round_trip) {
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(round_trip).count() / 2;
  return ms <= 0 ? 1 : ms;
}

// Success here means only that the exchange did not fail. The decoded markets are not looked at,
// so a reply that Status would refuse as empty still counts as a good probe.
StationProbe Client::probeStation(const core::context::Context& ctx, std::string_view address) {
  auto start = std::chrono::steady_clock::now();
  statusResponse reply;
  auto failed = road_->postStation(ctx, address, "/dh/status", Request{},
                                   ReplyInto(&reply, statusResponseFields()));
  // Taken before the pool is updated, so the duration covers the exchange alone; it is reported
  // for failed probes too.
  auto took = std::chrono::steady_clock::now() - start;
  StationProbe probe;
  probe.Address = std::string(address);
  probe.Duration = core::time::Duration::Nanoseconds(
      std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
  if (failed) {
    pool_->RecordFailure(address, failed->failure_class, failed->err);
    probe.Error = failed->err.text();
  } else {
    pool_->RecordSuccess(address, took);
  }
  return probe;
}

errors::Result<std::vector<MarketStatus>> Client::Status(const core::context::Context& ctx) {
  statusResponse reply;
  TcpCodec codec = statusCodec(&reply);
  auto source = road_->dispatchCapability(ctx, "/dh/status", Request{},
                                          ReplyInto(&reply, statusResponseFields()), &codec);
  RETURN_IF_ERROR(source);
  // Three different errors separate an empty reply, a market without a code, and markets that all
  // lack a trading day.
  if (reply.Markets.empty()) return errors::Fail(errors::Error::New("station reported no markets"));
  std::vector<MarketStatus> out;
  for (const auto& entry : reply.Markets) {
    // The code is checked before the day, so a blank code fails the whole reply even if that entry
    // would have been skipped for its day.
    std::string market(core::text::TrimSpace(entry.Market));
    if (market.empty()) {
      return errors::Fail(errors::Error::New("station reported a market with no code"));
    }
    if (entry.TradingDay <= 0) continue;
    out.push_back(MarketStatus{std::move(market), entry.TradingDay});
  }
  if (out.empty()) {
    return errors::Fail(errors::Error::New("station reported no market with a trading day"));
  }
  // Gives callers an order by code that does not depend on the station. Entries with the same code
  // are kept, in the order they were sent.
  std::stable_sort(out.begin(), out.end(), [](const MarketStatus& a, const MarketStatus& b) {
    return a.Market < b.Market;
  });
  return out;
}

errors::Result<datahost::ServerClock> Client::ServerClock(const core::context::Context& ctx) {
  auto start = std::chrono::steady_clock::now();
  dhServerInfo reply;
  TcpCodec codec = serverInfoCodec(&reply);
  Request request;
  request.Set("reserved", 0);
  auto source = road_->dispatchCapability(ctx, "/dh/si", request, ReplyInto(&reply), &codec);
  RETURN_IF_ERROR(source);
  // Both clocks are read before the reply is checked, so that work does not widen the interval.
  // The steady clock measures the trip, immune to wall-clock changes; the wall clock says when the
  // reading was taken.
  auto arrived = std::chrono::steady_clock::now();
  auto observed = core::time::Now();
  if (!reply.timestamp || *reply.timestamp == 0) {
    return errors::Fail(errors::Error::New("station reported no timestamp"));
  }
  const uint64_t ts = *reply.timestamp;
  // Must come before the casts below: a value of 2^63 or more does not fit in int64_t.
  if (ts >= (uint64_t{1} << 63)) {
    return errors::Fail(errors::Error::New("station timestamp is outside the supported range"));
  }
  datahost::ServerClock clock;
  // The size tells the unit: 1704189600 is below ten thousand million and is read as seconds,
  // 1704189600123 as milliseconds.
  clock.Now = ts < 10000000000ULL ? core::time::Unix(static_cast<int64_t>(ts), 0)
                                  : core::time::UnixMilli(static_cast<int64_t>(ts));
  clock.UncertaintyMS = clockUncertaintyMS(arrived - start);
  clock.ObservedAt = observed;
  return clock;
}

}  // namespace market_sdk::datahost
