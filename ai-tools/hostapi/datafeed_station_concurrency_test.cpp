// Host threads probing, listing and querying one station list at once share
// one cached client; every call answers and the pool's counts add up.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ai-tools/hostapi/datafeed.h"
#include "ai-tools/hostapi/test_request.h"
#include "core/json/time_value.h"
#include "market-sdk/source/source.h"
#include "testing/fake_http_station/fake_http_station.h"

namespace ai_tools::hostapi {
namespace {

TEST(DatafeedStationConcurrency, SharedClientUnderManyCallers) {
  fakes::FakeHttpStation dead, live;
  dead.Stop();
  // Connection: close: idle keep-alive connections of eight callers would
  // hold the fake's worker threads and stall a later probe past its 5 s.
  live.SetReply("/dh/status", {.body = R"({"datas":[{"market":"SH","tradingday":20240105}]})",
                               .headers = {{"Connection", "close"}}});
  live.SetReply("/dh/tradingday", {.body = R"({"date":[20240105]})", .headers = {{"Connection", "close"}}});
  const std::string list = R"({"stations":[")" + dead.BaseURL() + R"(",")" + live.BaseURL() + R"("])";
  Engine e;
  constexpr int kThreads = 8;
  std::vector<Response> probes(kThreads), days(kThreads), listed(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      probes[t] = e.Call(call("datafeed.probe", list + "}"));
      days[t] = e.Call(call("datafeed.tradingDay", list + R"(,"security":"sh600000"})"));
      listed[t] = e.Call(call("datafeed.stations", list + "}"));
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(probes[t].Ok) << probes[t].Message;
    EXPECT_TRUE(days[t].Ok) << days[t].Message;
    EXPECT_TRUE(listed[t].Ok) << listed[t].Message;
  }
  EXPECT_EQ(e.remote().size(), 1u);
  EXPECT_EQ(live.Requests("/dh/status").size(), static_cast<size_t>(kThreads));

  auto stations = core::json::Unmarshal<std::vector<market_sdk::source::StationStatus>>(
      e.Call(call("datafeed.stations", list + "}")).Value);
  ASSERT_TRUE(stations.has_value());
  ASSERT_EQ(stations->size(), 2u);
  EXPECT_GE((*stations)[0].Failures, kThreads);  // every probe, and some day queries, failed there
  EXPECT_EQ((*stations)[1].Failures, 0);
}

}  // namespace
}  // namespace ai_tools::hostapi
