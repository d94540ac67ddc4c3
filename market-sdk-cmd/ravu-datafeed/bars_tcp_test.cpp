// bars and stations end to end over tcp:// stations: the built program
// against the fake TCP station, alone and mixed with fake HTTP stations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_http_station/fake_http_station.h"
#include "testing/fake_tcp_station/fake_tcp_station.h"
#include "testing/proto_builder/proto_builder.h"
#include "testing/subprocess/subprocess.h"
#include "market-sdk-cmd/ravu-datafeed/command_cases_test.h"

namespace market_sdk_cmd::ravu_datafeed {
namespace {

using namespace std::chrono_literals;
using fakes::FakeHttpStation;
using fakes::FakeTcpStation;
using fakes::TcpFrame;
using fakes::TcpReply;
using testsupport::Msg;
using testsupport::RunProgram;

using testing::kProgram;

std::string Tcp(const FakeTcpStation& st) { return "tcp://" + st.Address(); }

// Two bars at two decimals, newest first: 2024-01-03 03:00 UTC in seconds
// and the station date 2024-01-02. The binary bar runs open, close, low,
// high; the JSON reply below carries the same numbers.
fakes::dh::Bytes TwoBarsBinary() {
  Msg late, early, body;
  late.U(1, 1704250800).I(2, 1012).I(3, 1025).I(4, 1001).I(5, 1030).U(6, 12345678).I(7, 1234567891);
  early.U(1, 20240102).I(2, 1000).I(3, 1010).I(4, 990).I(5, 1020).U(6, 100).I(7, 101000);
  body.Sub(1, late).Sub(1, early).U(2, 2);
  return body.bytes;
}

constexpr const char* kTwoBarsJSON =
    R"({"left_pdp":2,"left_datas":[
        {"time":1704250800,"open":1012,"high":1030,"low":1001,"close":1025,"volume":12345678,"money":1234567891},
        {"time":20240102,"open":1000,"high":1020,"low":990,"close":1010,"volume":100,"money":101000}]})";

void ServeBars(FakeTcpStation& st) {
  st.SetReply("/dh/k", TcpReply{.frames = {TcpFrame{.body = TwoBarsBinary()}}});
}

// The text form of the two bars in UTC+8, after the header line.
constexpr const char* kRows =
    "time\topen\thigh\tlow\tclose\tvolume\tamount\n"
    "2024-01-02 08:00\t10\t10.2\t9.9\t10.1\t100\t1010\n"
    "2024-01-03 11:00\t10.12\t10.3\t10.01\t10.25\t1.2345678e+07\t1.234567891e+07\n"
    "2 根\n";

std::string JSONSnapshot(const std::string& source) {
  return R"({
  "status": "connected",
  "source": ")" + source + R"(",
  "security": "sh600000",
  "period": "day",
  "adjust": "none",
  "bars": [
    {
      "time": 1704153600,
      "open": 10,
      "high": 10.2,
      "low": 9.9,
      "close": 10.1,
      "volume": 100,
      "amount": 1010
    },
    {
      "time": 1704250800,
      "open": 10.12,
      "high": 10.3,
      "low": 10.01,
      "close": 10.25,
      "volume": 12345678,
      "amount": 12345678.91
    }
  ],
  "hasMoreBefore": false,
  "firstTime": 1704153600,
  "endTime": 1704250800
}
)";
}

// The same data over either transport prints the same, only the source
// differs; a failed first station hands over to the other transport.
TEST(BarsTcpTest, AnswersOverTcpAndAcrossTransports) {
  FakeTcpStation tcp;
  ServeBars(tcp);
  FakeHttpStation http;
  http.SetReply("/dh/k", {.body = kTwoBarsJSON});
  FakeHttpStation broken;
  broken.SetReply("/dh/k", {.status = 500, .body = "boom"});
  const std::string refused = "tcp://" + FakeTcpStation::ClosedAddress();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string stations;
    std::string source;  // the station that answers
    bool json;
  };
  const Case cases[] = {
      {"tcp text", {"bars", "600000"}, Tcp(tcp), Tcp(tcp), false},
      {"tcp json", {"bars", "-json", "600000.SH"}, Tcp(tcp), Tcp(tcp), true},
      {"http text, same rows", {"bars", "600000"}, http.BaseURL(), http.BaseURL(), false},
      {"refused tcp to http", {"bars", "600000"}, refused + "," + http.BaseURL(), http.BaseURL(),
       false},
      {"refused tcp to http, json", {"bars", "-json", "sh600000"}, refused + ";" + http.BaseURL(),
       http.BaseURL(), true},
      {"failing http to tcp", {"bars", "600000"}, broken.BaseURL() + "," + Tcp(tcp), Tcp(tcp),
       false},
      {"failing http to tcp, json", {"bars", "-json", "600000"}, broken.BaseURL() + "," + Tcp(tcp),
       Tcp(tcp), true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto got = RunProgram(kProgram, tc.args,
                          {{"REVUDIR_DATAHOST_BASE_URLS", tc.stations}, {"TZ", "Asia/Shanghai"}});
    const std::string want = tc.json ? JSONSnapshot(tc.source)
                                     : "sh600000 day adjust=none 站点=" + tc.source + "\n" + kRows;
    EXPECT_EQ(got.out, want);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
  }
  // Every tcp run sent one bar request, encoded from the bar query.
  auto reqs = tcp.Requests("/dh/k");
  EXPECT_EQ(reqs.size(), 4u);
  for (const auto& r : reqs) EXPECT_FALSE(r.body.empty());
  EXPECT_EQ(broken.Hits("/dh/k"), 2u);
}

TEST(BarsTcpTest, Failures) {
  FakeHttpStation ok;
  ok.SetReply("/dh/k", {.body = kTwoBarsJSON});
  FakeHttpStation bad_gateway;
  bad_gateway.SetReply("/dh/k", {.status = 502, .headers = {{"X-Err", "a+b%3Ac"}}});
  // Refuses every bar request with an error frame, the repeat on a new
  // connection too.
  FakeTcpStation busy;
  busy.SetReply("/dh/k", TcpReply{.frames = {TcpFrame{.type = fakes::dh::TypeError,
                                                      .body = fakes::ErrorBody(1, 2, "busy", "s1")}}});
  // Accepts the request and never answers.
  FakeTcpStation silent;
  const std::string closed = FakeTcpStation::ClosedAddress();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string stations;
    std::string err;
  };
  const Case cases[] = {
      {"all stations failing",
       {"bars", "sh600000"},
       bad_gateway.BaseURL() + ";" + Tcp(busy) + ",tcp://" + closed,
       "all DataHost endpoints failed: " + bad_gateway.BaseURL() + ": status 502: a b:c; " +
           Tcp(busy) + ": request 1: station error type 1 code 2 from s1: busy; tcp://" + closed +
           ": dial " + closed + ": dial tcp " + closed + ": connect: connection refused"},
      // -timeout -4.7s leaves a one-shot deadline of 300 ms; the road ends
      // with it and the next station is not tried.
      {"silent tcp station",
       {"bars", "-timeout", "-4.7s", "sh600000"},
       Tcp(silent) + "," + ok.BaseURL(),
       "context deadline exceeded"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto got = RunProgram(kProgram, tc.args, {{"REVUDIR_DATAHOST_BASE_URLS", tc.stations}});
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "ravu-datafeed: " + tc.err + "\n");
    EXPECT_EQ(got.status, 1);
    // Far past the 300 ms deadline however loaded the machine: only a hang
    // takes this long.
    EXPECT_LT(got.elapsed, 20s);
  }
  EXPECT_EQ(busy.Requests("/dh/k").size(), 2u);
  EXPECT_EQ(busy.Connections(), 2);
  EXPECT_EQ(silent.Requests("/dh/k").size(), 1u);
  EXPECT_EQ(ok.Hits(), 0u);
}

TEST(StationsTcpTest, ListsTcpStationsWithoutDialling) {
  FakeTcpStation tcp;
  FakeHttpStation http;
  const std::string addr = Tcp(tcp);
  auto text = RunProgram(kProgram, {"stations"},
                         {{"REVUDIR_DATAHOST_BASE_URLS", " " + addr + " ;" + http.BaseURL()}});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out, addr + std::string(40 - addr.size(), ' ') + " standby      失败=0 默认\n" +
                          http.BaseURL() + std::string(40 - http.BaseURL().size(), ' ') +
                          " standby      失败=0 \n");
  auto json = RunProgram(kProgram, {"stations", "-json"},
                         {{"REVUDIR_DATAHOST_BASE_URLS", http.BaseURL() + "," + addr}});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find(R"(
  {
    "name": ")" + addr + R"(",
    "address": ")" + addr + R"(",
    "transport": "tcp",
    "enabled": true,
    "default": false,
    "state": "standby",
    "lastRoundTripNs": 0,
    "measured": false,
    "failures": 0,
    "active": false
  }
]
)"),
            std::string::npos)
      << json.out;
  EXPECT_EQ(tcp.Connections(), 0);
  EXPECT_EQ(http.Hits(), 0u);
}

}  // namespace
}  // namespace market_sdk_cmd::ravu_datafeed
