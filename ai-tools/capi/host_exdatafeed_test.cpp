// The extended data feed through the built library's exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ai-tools/capi/native_host.h"
#include "core/json/decode.h"
#include "testing/fake_http_station/fake_http_station.h"

namespace ai_tools::capi::testhost {
namespace {

TEST(NativeHostExdatafeed, EveryActionIsListed) {
  auto names = core::json::Unmarshal<std::vector<std::string>>(lib().Actions(), core::json::Mode::kStrict);
  ASSERT_TRUE(names.has_value());
  // Counts the actions of the whole library, not just this feed's, so adding or removing any
  // action anywhere means changing this number.
  EXPECT_EQ(names->size(), 58u);
  for (const char* name : {"exdatafeed.quote", "exdatafeed.bars", "exdatafeed.minute", "exdatafeed.quantresearch",
                           "exdatafeed.websearch", "exdatafeed.aiqueryTables", "exdatafeed.aiquerySql",
                           "exdatafeed.aiqueryEmbed", "exdatafeed.probe"}) {
    EXPECT_NE(std::find(names->begin(), names->end(), name), names->end()) << name;
  }
}

TEST(NativeHostExdatafeed, ResearchStubAndAlias) {
  // The payload is broken JSON on purpose. Code 5 instead of 2 shows that the stub answers without
  // parsing it.
  Frame stub = lib().Call(RequestFrame("exdatafeed.quantresearch", {{"payload", "{not json"}}));
  EXPECT_FALSE(stub.Ok);
  EXPECT_EQ(stub.Code, 5);
  // The length is in bytes, so a change to the fixed text that alters it fails here.
  EXPECT_EQ(stub.Message.size(), 248u);

  fakes::FakeHttpStation st;
  // Prices are integers scaled by left_pdp: 1020 with 2 decimals is 10.2. The station dies with
  // this test, so it closes each connection rather than leave one open in a cached client.
  st.SetReply("/dh/k", {.body = R"({"left_datas":[{"time":1704153600,"open":1000,"close":1020,"high":1030,)"
                                R"("low":990,"volume":5,"money":"9999"}],"left_pdp":2})",
                        .headers = {{"Connection", "close"}}});
  const std::string payload = R"({"stations":[")" + st.BaseURL() + R"("],"security":"600000","count":50})";
  // Whole raw frames are compared, so the alias may differ in nothing. Inside a frame the value is
  // a JSON string, hence the escaped quotes searched for below.
  const std::string alias = lib().CallRaw(RequestFrame("exdatafeed.bars", {{"payload", payload}}));
  EXPECT_EQ(alias, lib().CallRaw(RequestFrame("datafeed.bars", {{"payload", payload}})));
  EXPECT_NE(alias.find(R"(\"close\":10.2)"), std::string::npos) << alias;

  Frame keyed = lib().Call(RequestFrame("exdatafeed.probe", {{"payload", R"({"route":"datafeed"})"}}));
  EXPECT_EQ(keyed.Code, 2);
}

}  // namespace
}  // namespace ai_tools::capi::testhost
