// The binary road against the fake TCP station, mixed with HTTP stations:
// bars, failover both ways, redial, status, server clock and probes.
#include <gtest/gtest.h>

#include "core/time/time.h"
#include "market-sdk/datafeed/datahost/datahost.h"
#include "market-sdk/datafeed/datahost/road.h"
#include "market-sdk/datafeed/datahost/stations_test.h"
#include "testing/fake_http_station/fake_http_station.h"
#include "testing/fake_tcp_station/fake_tcp_station.h"
#include "testing/proto_builder/proto_builder.h"

namespace market_sdk::datahost {
namespace {

using namespace std::chrono_literals;
namespace errors = core::errors;
using fakes::FakeHttpStation;
using fakes::FakeTcpStation;
using fakes::TcpFrame;
using fakes::TcpReply;
using testing::MakeClient;
using testing::StatusOf;
using testing::Tcp;
using testsupport::Msg;

// A function-local static, so the returned reference stays valid for the whole run.
const core::context::Context& Bg() {
  static const core::context::Context ctx = core::context::Background();
  return ctx;
}

// The same two bars as the binary reply and as the JSON reply: one in
// milliseconds, one as a compact date, out of order, one price-less bar.
dhproto::Bytes KlineBody() {
  // Field numbers pair with the names in KlineJSON: 1 time, 2 open, 3 close, 4 low, 5 high, 6
  // volume, 7 money. The bar named late is stamped 1704240000000 ms, which is 2024-01-03 00:00
  // UTC, and is sent before the bar of 2024-01-02.
  Msg late, early, empty;
  late.U(1, 1704240000000).I(2, 1010).I(3, 1020).I(4, 1000).I(5, 1030).U(6, 5).I(7, 9999);
  early.U(1, 20240102).I(2, 1000).I(3, 1000).I(4, 1000).I(5, 1000).U(6, 1).I(7, 100);
  // The prices are left out here but written as 0 in KlineJSON; both forms must count as a bar
  // without prices and be dropped.
  empty.U(1, 20240103).U(6, 7);
  Msg body;
  body.Sub(1, late).Sub(1, early).Sub(1, empty).U(2, 2);
  return body.bytes;
}

// Must stay equal in content to KlineBody, since the bars read from the two are compared with each
// other.
const char* KlineJSON() {
  return R"({"left_datas":[)"
         R"({"time":1704240000000,"open":1010,"close":1020,"low":1000,"high":1030,"volume":5,"money":9999},)"
         R"({"time":20240102,"open":1000,"close":1000,"low":1000,"high":1000,"volume":1,"money":100},)"
         R"({"time":20240103,"open":0,"close":0,"low":0,"high":0,"volume":7,"money":0}],"left_pdp":2})";
}

// Scripts the bars as a single-frame reply, so no joining of chunks is involved.
void ServeBars(FakeTcpStation& st) {
  st.SetReply("/dh/k", TcpReply{.frames = {TcpFrame{.body = KlineBody()}}});
}

Query BarQuery() {
  Query q;
  q.Security = "600000";
  q.Count = 50;
  return q;
}

// Asks two clients, one for each transport, the same query and expects equal bars, so a scaling,
// sorting or filtering difference between the two decoders shows up here.
TEST(TcpRoadTest, BinaryBarsMatchTheJSONBars) {
  FakeTcpStation tcp;
  ServeBars(tcp);
  FakeHttpStation http;
  http.SetReply("/dh/k", {.body = KlineJSON()});

  auto via_tcp = MakeClient({Tcp(tcp)})->FetchBars(Bg(), BarQuery());
  auto via_http = MakeClient({http.BaseURL()})->FetchBars(Bg(), BarQuery());
  ASSERT_TRUE(via_tcp.has_value()) << via_tcp.error().text();
  ASSERT_TRUE(via_http.has_value()) << via_http.error().text();
  EXPECT_EQ(via_tcp->Source, Tcp(tcp));
  ASSERT_EQ(via_tcp->Bars.size(), 2u);
  EXPECT_EQ(via_tcp->Bars, via_http->Bars);
  // The earlier bar comes first although it was sent second: the compact date 20240102 becomes
  // 1704153600, midnight UTC of that day. The later bar's money of 9999 is read as 99.99.
  EXPECT_EQ(via_tcp->Bars[0].Time, 1704153600);
  EXPECT_DOUBLE_EQ(via_tcp->Bars[1].Amount, 99.99);

  // The request went out encoded from the bar field table.
  auto reqs = tcp.Requests("/dh/k");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(reqs[0].body.empty());
}

// A refused dial moves the query on to the next station. It counts as one failure, because the
// session retries only after a request has failed, not after the first dial has.
TEST(TcpRoadTest, FailsOverFromTcpToHttp) {
  FakeHttpStation http;
  http.SetReply("/dh/k", {.body = KlineJSON()});
  const std::string dead = "tcp://" + FakeTcpStation::ClosedAddress();
  auto c = MakeClient({dead, http.BaseURL()});
  auto snap = c->FetchBars(Bg(), BarQuery());
  ASSERT_TRUE(snap.has_value()) << snap.error().text();
  EXPECT_EQ(snap->Source, http.BaseURL());
  auto st = StatusOf(c, dead);
  EXPECT_EQ(st.State, "unavailable");
  EXPECT_EQ(st.Failures, 1);
  EXPECT_TRUE(StatusOf(c, http.BaseURL()).Active);
}

// After a failover the client keeps to the station that answered, so the dead one is tried once
// over two queries.
TEST(TcpRoadTest, FailsOverFromHttpToTcpAndSticks) {
  FakeTcpStation tcp;
  ServeBars(tcp);
  const std::string dead = FakeHttpStation::ClosedURL();
  auto c = MakeClient({dead, Tcp(tcp)});
  for (int i = 0; i < 2; ++i) {
    auto snap = c->FetchBars(Bg(), BarQuery());
    ASSERT_TRUE(snap.has_value()) << snap.error().text();
    EXPECT_EQ(snap->Source, Tcp(tcp));
    EXPECT_EQ(snap->Bars.size(), 2u);
  }
  EXPECT_EQ(StatusOf(c, dead).Failures, 1);  // the second request went to tcp first
  auto st = StatusOf(c, Tcp(tcp));
  EXPECT_EQ(st.State, "connected");
  EXPECT_TRUE(st.Active);
  EXPECT_EQ(tcp.Connections(), 1);  // one session serves both requests
}

TEST(TcpRoadTest, RedialsAfterTheStationHangsUp) {
  FakeTcpStation tcp;
  ServeBars(tcp);
  auto c = MakeClient({Tcp(tcp)});
  ASSERT_TRUE(c->FetchBars(Bg(), BarQuery()).has_value());
  // The next query may find the reader already stopped and dial at once, or send on the old
  // connection, fail and retry. Either way there are two connections in all and no failure is
  // recorded for the station.
  tcp.CloseConnections();
  auto again = c->FetchBars(Bg(), BarQuery());
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(tcp.Connections(), 2);
  auto st = StatusOf(c, Tcp(tcp));
  EXPECT_EQ(st.State, "connected");
  EXPECT_EQ(st.Failures, 0);

  // Close ends the sessions; the client dials anew for the next query.
  ASSERT_TRUE(c->Close().has_value());
  ASSERT_TRUE(c->FetchBars(Bg(), BarQuery()).has_value());
  EXPECT_EQ(tcp.Connections(), 3);
}

// The scripted error frame answers both tries, so one query produces two requests on two
// connections before the client falls over to HTTP. The station is marked unavailable because the
// session itself returned the error.
TEST(TcpRoadTest, ErrorFrameIsRetriedOnceOnANewConnection) {
  FakeTcpStation tcp;
  tcp.SetReply("/dh/k", TcpReply{.frames = {TcpFrame{.type = dhproto::TypeError,
                                                      .body = fakes::ErrorBody(1, 2, "busy", "s1")}}});
  FakeHttpStation http;
  http.SetReply("/dh/k", {.body = KlineJSON()});
  auto c = MakeClient({Tcp(tcp), http.BaseURL()});
  auto snap = c->FetchBars(Bg(), BarQuery());
  ASSERT_TRUE(snap.has_value()) << snap.error().text();
  EXPECT_EQ(snap->Source, http.BaseURL());
  EXPECT_EQ(tcp.Requests("/dh/k").size(), 2u);
  EXPECT_EQ(tcp.Connections(), 2);
  EXPECT_EQ(StatusOf(c, Tcp(tcp)).State, "unavailable");
}

// A reply that arrives but cannot be used is the station's invalid response, not a broken
// connection: it is neither retried nor a reason to redial. Both steps after the session's Invoke
// are covered, joining and decoding.
TEST(TcpRoadTest, FailuresOfTheBinaryReply) {
  auto chunks = fakes::Chunks(KlineBody(), 4);
  ASSERT_GE(chunks.size(), 2u);
  // The second chunk now claims an offset that does not follow from the first, so the frames
  // cannot be joined.
  chunks[1].options["@ChunkFileOffSet"] = "99";
  struct Case {
    const char* name;
    TcpReply reply;
    const char* prefix;
  };
  const Case cases[] = {
      {"chunks that do not join", TcpReply{.frames = chunks}, "reassemble response: "},
      {"undecodable body", TcpReply{.frames = {TcpFrame{.body = {0x0A, 0x05, 0x01}}}},
       "decode protobuf response: "},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    FakeTcpStation tcp;
    tcp.SetReply("/dh/k", tc.reply);
    auto c = MakeClient({Tcp(tcp)});
    auto snap = c->FetchBars(Bg(), BarQuery());
    ASSERT_FALSE(snap.has_value());
    // rfind with position 0 tests for a prefix: the station and the failed step are fixed, while
    // the detail after them is left open.
    EXPECT_EQ(snap.error().text().rfind("all DataHost endpoints failed: " + Tcp(tcp) + ": " +
                                            tc.prefix,
                                        0),
              0u)
        << snap.error().text();
    EXPECT_EQ(StatusOf(c, Tcp(tcp)).State, "invalid_response");
    EXPECT_EQ(tcp.Connections(), 1);  // the session stays open
  }
}

// A null codec means the capability has no binary form. The TCP station is then passed over
// without a dial and without a recorded failure, so its state remains standby.
TEST(TcpRoadTest, TcpStationWithoutCodecIsSkipped) {
  FakeTcpStation tcp;
  FakeHttpStation http;
  http.SetReply("/dh/x", {.body = "{}"});
  auto c = MakeClient({Tcp(tcp), http.BaseURL()});
  // Accepts any JSON value, so the outcome depends on the choice of station alone.
  struct Empty {
    errors::Status DecodeJSON(const core::json::Value&, core::json::Mode) { return {}; }
  } out;
  auto src = c->road().dispatchCapability(Bg(), "/dh/x", Request{}, ReplyInto(&out), nullptr);
  ASSERT_TRUE(src.has_value()) << src.error().text();
  EXPECT_EQ(*src, http.BaseURL());
  EXPECT_EQ(tcp.Connections(), 0);
  EXPECT_EQ(StatusOf(c, Tcp(tcp)).State, "standby");
}

// Builds one market entry, with the code in field 1 and the trading day in field 2; the status and
// server clock replies both embed it.
Msg Market(std::string_view code, int64_t day) {
  Msg m;
  m.Str(1, code).I(2, day);
  return m;
}

// Both transports must trim the code " sh " to "sh", drop "bj" for its day of 0 and sort by code,
// so sh comes before sz although it was sent after it. The JSON reply also mixes a quoted and a
// plain trading day.
TEST(StatusTest, OverBothTransports) {
  FakeTcpStation tcp;
  Msg body;
  body.Sub(1, Market("sz", 20240102)).Sub(1, Market(" sh ", 20240103)).Sub(1, Market("bj", 0));
  tcp.SetReply("/dh/status", TcpReply{.frames = {TcpFrame{.body = body.bytes}}});
  FakeHttpStation http;
  http.SetReply("/dh/status",
                {.body = R"({"datas":[{"market":"sz","tradingday":"20240102"},)"
                         R"({"market":" sh ","tradingday":20240103},{"market":"bj","tradingday":0}]})"});
  const std::vector<MarketStatus> want = {{"sh", 20240103}, {"sz", 20240102}};
  for (const auto& url : {Tcp(tcp), http.BaseURL()}) {
    SCOPED_TRACE(url);
    auto got = MakeClient({url})->Status(Bg());
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, want);
  }
  EXPECT_EQ(http.Requests("/dh/status")[0].body, "{}");
}

// One blank code spoils the whole answer even when another market is usable. Days of 0 or below do
// not count as trading days, and an answer with only such days is refused too.
TEST(StatusTest, RefusesAnswersWithoutUsableMarkets) {
  struct Case {
    const char* body;
    const char* want;
  };
  const Case cases[] = {
      {R"({"datas":[]})", "station reported no markets"},
      {R"({})", "station reported no markets"},
      {R"({"datas":[{"market":"sh","tradingday":1},{"market":"  ","tradingday":1}]})",
       "station reported a market with no code"},
      {R"({"datas":[{"market":"sh","tradingday":0},{"market":"sz","tradingday":-3}]})",
       "station reported no market with a trading day"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.body);
    FakeHttpStation http;
    http.SetReply("/dh/status", {.body = tc.body});
    auto got = MakeClient({http.BaseURL()})->Status(Bg());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), tc.want);
  }
}

// Half the round trip is cut down to whole milliseconds and never falls below 1: 3999 us gives 1,
// 4 ms gives 2 and 7999 us gives 3. A negative round trip, as with -5 ms, also gives 1.
TEST(ServerClockTest, UncertaintyIsHalfTheRoundTripInWholeMilliseconds) {
  struct Case {
    std::chrono::nanoseconds rtt;
    int64_t want;
  };
  const Case cases[] = {
      {0ns, 1}, {1900us, 1}, {2ms, 1}, {3999us, 1}, {4ms, 2}, {7ms, 3}, {7999us, 3}, {-5ms, 1},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(clockUncertaintyMS(tc.rtt), tc.want) << tc.rtt.count();
  }
}

// The size of the number decides its unit: 9999999999 is read as seconds and multiplied by 1000,
// while 10000000000 is already milliseconds. Quoted numbers are accepted. Zero, null and a missing
// field all count as no timestamp, and 9223372036854775808 is one more than int64 can hold.
TEST(ServerClockTest, TimestampUnitsAndRefusals) {
  struct Case {
    const char* body;
    int64_t want_ms;  // 0: an error is expected
    const char* err;
  };
  const Case cases[] = {
      {R"({"timestamp":9999999999})", 9999999999000, ""},
      {R"({"timestamp":"10000000000","markets":[{"code":"sh","tradingday":20240102}]})",
       10000000000, ""},
      {R"({"timestamp":0})", 0, "station reported no timestamp"},
      {R"({"markets":[]})", 0, "station reported no timestamp"},
      {R"({"timestamp":null})", 0, "station reported no timestamp"},
      {R"({"timestamp":9223372036854775808})", 0,
       "station timestamp is outside the supported range"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.body);
    FakeHttpStation http;
    http.SetReply("/dh/si", {.body = tc.body});
    auto before = core::time::Now();
    auto got = MakeClient({http.BaseURL()})->ServerClock(Bg());
    EXPECT_EQ(http.Requests("/dh/si")[0].body, R"({"reserved":0})");
    if (tc.want_ms == 0) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text(), tc.err);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->Now.UnixMilli(), tc.want_ms);
    EXPECT_GE(got->UncertaintyMS, 1);
    // The observation time is taken during the call, so it cannot lie before the moment noted
    // ahead of it.
    EXPECT_GE(got->ObservedAt.UnixNano(), before.UnixNano());
  }
}

// The binary reply follows the same unit rule with the timestamp in field 2: 1700000000 is scaled
// to 1700000000000, and 1700000000123 is kept. A zero and an absent field give the same error.
TEST(ServerClockTest, OverTcp) {
  struct Case {
    Msg body;
    int64_t want_ms;
  };
  Msg seconds, millis, zero, none;
  seconds.U(1, 3).U(2, 1700000000).Sub(4, Market("sh", 20231115));
  millis.U(2, 1700000000123);
  zero.U(1, 3).U(2, 0);
  none.U(1, 3);
  const Case cases[] = {{seconds, 1700000000000}, {millis, 1700000000123}, {zero, 0}, {none, 0}};
  for (const auto& tc : cases) {
    FakeTcpStation tcp;
    tcp.SetReply("/dh/si", TcpReply{.frames = {TcpFrame{.body = tc.body.bytes}}});
    auto got = MakeClient({Tcp(tcp)})->ServerClock(Bg());
    ASSERT_EQ(tcp.Requests("/dh/si").size(), 1u);
    // The zero is sent explicitly, as the JSON request does with its reserved field.
    EXPECT_EQ(tcp.Requests("/dh/si")[0].body, (dhproto::Bytes{0x08, 0x00}));
    if (tc.want_ms == 0) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text(), "station reported no timestamp");
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->Now.UnixMilli(), tc.want_ms);
  }
}

// Five stations are configured but three are probed: the disabled one and the TCP one are left
// out, and the results keep the configured order. A probe reports each station by itself, so one
// that fails does not end the round.
TEST(ProbeTest, ProbesEnabledHttpStationsInConfiguredOrder) {
  // A time-out no answering station comes near, however loaded the
  // machine; the slow station holds its reply until it stops.
  constexpr auto kTimeout = 5000ms;
  FakeHttpStation ok, missing, slow, off;
  // An empty market list is enough for a probe, although Status would refuse it.
  ok.SetReply("/dh/status", {.body = R"({"datas":[]})"});
  slow.SetReply("/dh/status", {.body = "{}", .delay = 10 * kTimeout});
  FakeTcpStation tcp;
  auto http = core::http::Client::New({.timeout = kTimeout});
  auto made = NewClientFromStations(
      {{.Address = missing.BaseURL()},
       {.Address = Tcp(tcp)},
       {.Address = off.BaseURL(), .Enabled = false},
       {.Address = slow.BaseURL()},
       {.Address = ok.BaseURL()}},
      *http);
  ASSERT_TRUE(made.has_value()) << made.error().text();
  auto c = *made;
  auto probes = c->Probe(Bg());
  ASSERT_EQ(probes.size(), 3u);
  EXPECT_EQ(probes[0].Address, missing.BaseURL());
  EXPECT_EQ(probes[0].Error, "status 404（服务器未给出 X-Err，响应体也是空的）");
  EXPECT_EQ(probes[1].Address, slow.BaseURL());
  EXPECT_FALSE(probes[1].Error.empty());
  // The slow station must have used up the time limit; 50 ms of slack allows for timer
  // differences, so at least 4950 ms is expected.
  EXPECT_GE(probes[1].Duration.ns, std::chrono::nanoseconds(kTimeout - 50ms).count());
  EXPECT_EQ(probes[2].Address, ok.BaseURL());
  EXPECT_EQ(probes[2].Error, "");
  EXPECT_GT(probes[2].Duration.ns, 0);

  EXPECT_EQ(ok.Requests("/dh/status")[0].body, "{}");
  EXPECT_EQ(StatusOf(c, missing.BaseURL()).State, "request_error");
  EXPECT_EQ(StatusOf(c, slow.BaseURL()).State, "standby");  // a time-out is not recorded
  EXPECT_EQ(StatusOf(c, ok.BaseURL()).State, "connected");
  EXPECT_EQ(off.Hits(), 0u);
  EXPECT_EQ(tcp.Connections(), 0);

  // With TCP stations only there is nothing to probe, and the result is an empty list.
  EXPECT_TRUE(MakeClient({Tcp(tcp)})->Probe(Bg()).empty());
}

}  // namespace
}  // namespace market_sdk::datahost
