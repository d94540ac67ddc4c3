// The security detail and station service actions through the built
// library's exports, against fake stations on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>

#include "ai-tools/capi/native_host.h"
#include "testing/fake_http_station/fake_http_station.h"
#include "testing/fake_tcp_station/fake_tcp_station.h"
#include "testing/proto_builder/proto_builder.h"

namespace ai_tools::capi::testhost {
namespace {

// The library's clients stay cached until the process ends, keeping their
// connections open; a station that stops would wait out its keep-alive
// time for them. Replies that close the connection spare that wait.
fakes::Reply closing(std::string body) {
  // The header tells the client not to keep the connection after this reply.
  return {.body = std::move(body), .headers = {{"Connection", "close"}}};
}

// The members are pasted in after a comma, so at least one is required. Actions that need none of
// their own are given timeoutMs further down.
std::string payloadAt(const std::string& station, const std::string& members) {
  return R"({"stations":[")" + station + R"("],)" + members + "}";
}

// Compares the frame text byte for byte. The value is itself JSON carried as a string, hence its
// escaped quotes.
TEST(NativeHostStations, CalendarMoveFrameIsExact) {
  fakes::FakeHttpStation st;
  // The station gives the day as the number 20240105, and the answer must give it as the timestamp
  // 2024-01-05T00:00:00Z.
  st.SetReply("/dh/tradingday", closing(R"({"date":[20240105]})"));
  std::string raw = lib().CallRaw(
      RequestFrame("datafeed.tradingDay", {{"payload", payloadAt(st.BaseURL(), R"("security":"sh600000","offset":1)")}}));
  EXPECT_EQ(raw, R"({"ok":true,"code":0,"value":"{\"offset\":1,\"security\":\"sh600000\",)"
                 R"(\"tradingDay\":\"2024-01-05T00:00:00Z\"}"})");
  // The payload named no date, and the request must still carry start_date, as an empty string.
  EXPECT_EQ(st.Requests("/dh/tradingday")[0].body, R"({"data":[{"offset":1,"sec":"sh600000","start_date":""}]})");

  Frame blank = lib().Call(RequestFrame("datafeed.tradingDay", {{"payload", payloadAt(st.BaseURL(), R"("security":"")")}}));
  EXPECT_EQ(blank.Code, 2);
  EXPECT_EQ(blank.Message, "缺少 security（交易日历按品种，不同市场不同）");
}

TEST(NativeHostStations, TradesOverBothTransports) {
  fakes::FakeHttpStation http;
  // The price is an integer scaled by pdp decimal places: 1234 with pdp 2 is 12.34.
  http.SetReply("/dh/t", closing(R"({"datas":[{"time":1704187800000,"price":1234,"volume":100}],"pdp":2})"));
  fakes::FakeTcpStation tcp;
  using testsupport::Msg;
  // The same trade as in the HTTP reply, so one set of expectations can serve both transports.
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
  // A missing count is refused with 2, while the count of 3000 below is refused with 7.
  Frame noCount = lib().Call(RequestFrame("datafeed.trades", {{"payload", payloadAt(http.BaseURL(), R"("security":"600000")")}}));
  EXPECT_EQ(noCount.Code, 2);
  EXPECT_EQ(noCount.Message, "trades 的 count 必填：0 在上游的含义是「不限条数」，本层不给默认");
  Frame tooMany = lib().Call(
      RequestFrame("datafeed.trades", {{"payload", payloadAt(http.BaseURL(), R"("security":"600000","count":3000)")}}));
  EXPECT_EQ(tooMany.Code, 7);
  // The one request is the successful call in the loop. Neither the missing count nor the
  // excessive one reached the station.
  EXPECT_EQ(http.Requests("/dh/t").size(), 1u);
}

TEST(NativeHostStations, ProbeThenStations) {
  fakes::FakeHttpStation dead, live;
  // Stopped before the first probe, so this address fails in both probes of the test.
  dead.Stop();
  live.SetReply("/dh/status", closing("{}"));
  const std::string list = R"({"stations":[")" + dead.BaseURL() + R"(",")" + live.BaseURL() + R"("]})";
  // One reachable station out of two is enough for the probe to succeed.
  Frame probe = lib().Call(RequestFrame("datafeed.probe", {{"payload", list}}));
  ASSERT_TRUE(probe.Ok) << probe.Message;
  EXPECT_NE(probe.Value.find(R"("Address":")" + live.BaseURL() + R"(","Duration":)"), std::string::npos);
  EXPECT_NE(probe.Value.find(R"(,"Error":""})"), std::string::npos) << probe.Value;

  // Now neither address answers, and the same probe has to fail as a whole, with a message that
  // counts both stations.
  live.Stop();
  Frame none = lib().Call(RequestFrame("datafeed.probe", {{"payload", list}}));
  EXPECT_EQ(none.Code, 7);
  EXPECT_EQ(none.Message, "全部 2 个站点都不可达");
  EXPECT_EQ(none.Value, "");

  // Failure counts persist in the library from one call to the next. The first station failed in
  // both probes and has 2; the second failed just in the last one and has 1.
  Frame stations = lib().Call(RequestFrame("datafeed.stations", {{"payload", list}}));
  ASSERT_TRUE(stations.Ok) << stations.Message;
  EXPECT_NE(stations.Value.find(R"("failures":2)"), std::string::npos) << stations.Value;
  EXPECT_NE(stations.Value.find(R"("failures":1)"), std::string::npos) << stations.Value;
}

// Each station query once through the exports: its main path against one
// station, and its most likely refusal (a blank security or an undeclared
// key) sending nothing.
TEST(NativeHostStations, EachQueryAnswersAndRefuses) {
  fakes::FakeHttpStation st;
  // Prices are scaled by pdp here as well, so now 1012 must appear as last 10.12 in the quote.
  st.SetReply("/dh/s", closing(R"({"time":1704159000,"pdp":2,"now":1012,"open":1001,"preclose":1000})"));
  st.SetReply("/dh/m", closing(R"({"left_pdp":2,"left_datas":[{"tradingday":20240102,"datas":[)"
                               R"({"time":1704159000,"now":1012,"volume":10,"avg_price":10.05}]}]})"));
  // With pdp 2, the price 1230 becomes 12.3.
  st.SetReply("/dh/a", closing(R"({"datas":[{"time":1704158700000,"price":1230,"volume":300,"buyv":20}],"pdp":2})"));
  st.SetReply("/dh/p", closing(R"({"datas":[{"price":1234,"nbuy":10,"nsell":20}],"pdp":2})"));
  // There is no pdp in this reply, and the amount 10.5 is expected unchanged.
  st.SetReply("/dh/scf", closing(R"({"hisdatas":[{"bs_money":10.5,"date":20240103}]})"));
  st.SetReply("/dh/tradingtime", closing(R"({"time":[1704159000]})"));
  st.SetReply("/dh/si", closing(R"({"timestamp":1704153600,"markets":[]})"));
  st.SetReply("/dh/status", closing(R"({"datas":[{"market":"SZ","tradingday":20240105}]})"));
  struct Case {
    std::string fn, members, want;  // want: a piece of the value
  } cases[] = {
      {"datafeed.quote", R"("security":"sh600000")", R"("last":10.12)"},
      {"datafeed.minute", R"("security":"sh600000","days":1)", "20240102"},
      {"datafeed.auction", R"("security":"sh600000")", "12.3"},
      {"datafeed.priceDistribution", R"("security":"sh600000")", "12.34"},
      {"datafeed.capitalFlow", R"("security":"sh600000","days":5)", "10.5"},
      {"datafeed.tradingTime", R"("security":"sh600000","offset":1)", R"("tradingTime":")"},
      {"datafeed.clock", R"("timeoutMs":1000)", R"("Now":")"},
      {"datafeed.status", R"("timeoutMs":1000)", R"("TradingDay":20240105)"},
  };
  for (const auto& c : cases) {
    // One station serves all the cases, since the replies are set by path.
    Frame f = lib().Call(RequestFrame(c.fn, {{"payload", payloadAt(st.BaseURL(), c.members)}}));
    ASSERT_TRUE(f.Ok) << c.fn << ": " << f.Message;
    EXPECT_NE(f.Value.find(c.want), std::string::npos) << c.fn << ": " << f.Value;
  }
  // Counted after the successful calls, as the baseline for the refusals that follow. It covers
  // the quote, minute and status paths.
  const size_t asked = st.Requests("/dh/s").size() + st.Requests("/dh/m").size() + st.Requests("/dh/status").size();
  for (const char* fn : {"datafeed.quote", "datafeed.minute", "datafeed.auction", "datafeed.priceDistribution",
                         "datafeed.capitalFlow", "datafeed.tradingTime"}) {
    // The security is a single space, which must be treated as blank and not sent on as a code.
    Frame f = lib().Call(RequestFrame(fn, {{"payload", payloadAt(st.BaseURL(), R"("security":" ")")}}));
    EXPECT_EQ(f.Code, 2) << fn;
    EXPECT_TRUE(f.Message.starts_with("缺少 security")) << fn << ": " << f.Message;
  }
  // These two actions do not take a security, and a key they do not declare is refused, not
  // ignored.
  for (const char* fn : {"datafeed.clock", "datafeed.status"}) {
    Frame f = lib().Call(RequestFrame(fn, {{"payload", payloadAt(st.BaseURL(), R"("security":"x")")}}));
    EXPECT_EQ(f.Code, 2) << fn;
  }
  // An unchanged sum shows that the refusals on these three paths were decided before any request
  // went out.
  EXPECT_EQ(st.Requests("/dh/s").size() + st.Requests("/dh/m").size() + st.Requests("/dh/status").size(), asked);
}

}  // namespace
}  // namespace ai_tools::capi::testhost
