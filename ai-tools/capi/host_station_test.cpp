// The security detail and station service actions through the built
// library's exports, against fake stations on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>

#include "ai-tools/capi/native_host.h"
#include "market-sdk/internal/dhproto/test_builder.h"
#include "testing/fake_http_station/fake_http_station.h"
#include "testing/fake_tcp_station/fake_tcp_station.h"

namespace ai_tools::capi::testhost {
namespace {

const NativeLibrary& lib() {
  static NativeLibrary* l = new NativeLibrary(RAVU_NATIVE_LIBRARY);
  return *l;
}

// The library's clients stay cached until the process ends, keeping their
// connections open; a station that stops would wait out its keep-alive
// time for them. Replies that close the connection spare that wait.
fakes::Reply closing(std::string body) {
  return {.body = std::move(body), .headers = {{"Connection", "close"}}};
}

std::string payloadAt(const std::string& station, const std::string& members) {
  return R"({"stations":[")" + station + R"("],)" + members + "}";
}

TEST(NativeHostStations, CalendarMoveFrameIsExact) {
  fakes::FakeHttpStation st;
  st.SetReply("/dh/tradingday", closing(R"({"date":[20240105]})"));
  std::string raw = lib().CallRaw(
      RequestFrame("datafeed.tradingDay", {{"payload", payloadAt(st.BaseURL(), R"("security":"sh600000","offset":1)")}}));
  EXPECT_EQ(raw, R"({"ok":true,"code":0,"value":"{\"offset\":1,\"security\":\"sh600000\",)"
                 R"(\"tradingDay\":\"2024-01-05T00:00:00Z\"}"})");
  EXPECT_EQ(st.Requests("/dh/tradingday")[0].body, R"({"data":[{"offset":1,"sec":"sh600000","start_date":""}]})");

  Frame blank = lib().Call(RequestFrame("datafeed.tradingDay", {{"payload", payloadAt(st.BaseURL(), R"("security":"")")}}));
  EXPECT_EQ(blank.Code, 2);
  EXPECT_EQ(blank.Message, "缺少 security（交易日历按品种，不同市场不同）");
}

TEST(NativeHostStations, TradesOverBothTransports) {
  fakes::FakeHttpStation http;
  http.SetReply("/dh/t", closing(R"({"datas":[{"time":1704187800000,"price":1234,"volume":100}],"pdp":2})"));
  fakes::FakeTcpStation tcp;
  using market_sdk::dhproto::testing::Msg;
  Msg row;
  row.U(1, 1704187800000).I(2, 1234).I(3, 100);
  tcp.SetReply("/dh/t", fakes::TcpReply{.frames = {fakes::TcpFrame{.body = Msg().Sub(1, row).U(2, 2).bytes}}});
  for (const std::string& station : {http.BaseURL(), "tcp://" + tcp.Address()}) {
    Frame f = lib().Call(RequestFrame("datafeed.trades", {{"payload", payloadAt(station, R"("security":"600000","count":1)")}}));
    ASSERT_TRUE(f.Ok) << station << ": " << f.Message;
    EXPECT_NE(f.Value.find(R"("source":")" + station + R"(","security":"sh600000","trades":[{)"), std::string::npos)
        << f.Value;
    EXPECT_NE(f.Value.find(R"("price":12.34,"volume":100)"), std::string::npos) << f.Value;
  }
  Frame noCount = lib().Call(RequestFrame("datafeed.trades", {{"payload", payloadAt(http.BaseURL(), R"("security":"600000")")}}));
  EXPECT_EQ(noCount.Code, 2);
  EXPECT_EQ(noCount.Message, "trades 的 count 必填：0 在上游的含义是「不限条数」，本层不给默认");
  Frame tooMany = lib().Call(
      RequestFrame("datafeed.trades", {{"payload", payloadAt(http.BaseURL(), R"("security":"600000","count":3000)")}}));
  EXPECT_EQ(tooMany.Code, 7);
  EXPECT_EQ(http.Requests("/dh/t").size(), 1u);
}

TEST(NativeHostStations, ProbeThenStations) {
  fakes::FakeHttpStation dead, live;
  dead.Stop();
  live.SetReply("/dh/status", closing("{}"));
  const std::string list = R"({"stations":[")" + dead.BaseURL() + R"(",")" + live.BaseURL() + R"("]})";
  Frame probe = lib().Call(RequestFrame("datafeed.probe", {{"payload", list}}));
  ASSERT_TRUE(probe.Ok) << probe.Message;
  EXPECT_NE(probe.Value.find(R"("Address":")" + live.BaseURL() + R"(","Duration":)"), std::string::npos);
  EXPECT_NE(probe.Value.find(R"(,"Error":""})"), std::string::npos) << probe.Value;

  live.Stop();
  Frame none = lib().Call(RequestFrame("datafeed.probe", {{"payload", list}}));
  EXPECT_EQ(none.Code, 7);
  EXPECT_EQ(none.Message, "全部 2 个站点都不可达");
  EXPECT_EQ(none.Value, "");

  Frame stations = lib().Call(RequestFrame("datafeed.stations", {{"payload", list}}));
  ASSERT_TRUE(stations.Ok) << stations.Message;
  EXPECT_NE(stations.Value.find(R"("failures":2)"), std::string::npos) << stations.Value;
  EXPECT_NE(stations.Value.find(R"("failures":1)"), std::string::npos) << stations.Value;
}

}  // namespace
}  // namespace ai_tools::capi::testhost
