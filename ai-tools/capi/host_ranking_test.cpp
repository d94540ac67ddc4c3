// The ranking and column-mode actions through the built library's exports,
// against fake stations on 127.0.0.1 over both transports.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ai-tools/capi/native_host.h"
#include "testing/fake_http_station/fake_http_station.h"
#include "testing/fake_tcp_station/fake_tcp_station.h"
#include "testing/proto_builder/proto_builder.h"

namespace ai_tools::capi::testhost {
namespace {

using testsupport::Msg;

// The own text is pasted in verbatim after the station list, so it must hold at least one JSON
// member: with address A and "blockId":1 the result is {"stations":["A"],"blockId":1}. An empty
// own would leave a trailing comma.
std::string on(const std::string& address, const std::string& own) {
  return R"({"stations":[")" + address + R"("],)" + own + "}";
}

// Checks for presence alone: further actions in the list do not fail this test.
TEST(NativeHostRanking, EveryActionIsListed) {
  auto names = core::json::Unmarshal<std::vector<std::string>>(lib().Actions());
  ASSERT_TRUE(names);
  for (const char* want : {"datafeed.rank", "datafeed.capitalGame", "datafeed.replay", "datafeed.rangeRank",
                           "datafeed.blockData", "datafeed.capitalFlowTop", "datafeed.indexOverview",
                           "datafeed.realData", "datafeed.snapshotColumns", "datafeed.rankColumns"}) {
    EXPECT_NE(std::find(names->begin(), names->end(), want), names->end()) << want;
  }
}

// The library's clients live as long as the process and keep their
// connections open; a station stopped under them waits out its keep-alive.
// This one is never stopped.
fakes::FakeHttpStation& station() {
  // Allocated on first use and held by a static pointer, so no destructor runs at process exit and
  // the open connections are never waited for.
  static auto* st = new fakes::FakeHttpStation();
  return *st;
}

TEST(NativeHostRanking, OverHttp) {
  fakes::FakeHttpStation& st = station();
  // The row has just a code and one value. The answer expected below also carries suspended true
  // and startIndex 0, neither of which is in this reply.
  st.SetReply("/dh/r", {.body = R"({"datas":[{"sec":"sh600000","fdatas":[1.5]}]})"});
  st.SetReply("/dh/scm", {.body = R"({"sec":["sh600000"],"time":[1],"open":[1],"now":[1],"high":[1],)"
                                  R"("low":[1],"volume":[1],"money":[1],"up_limit":[1],"down_limit":[1],)"
                                  R"("prev_close":[1]})"});
  const std::string src = st.BaseURL();

  Frame rank = lib().Call(RequestFrame("datafeed.rank", {{"payload", on(src, R"("blockId":1)")}}));
  ASSERT_TRUE(rank.Ok) << rank.Message;
  EXPECT_EQ(rank.Value, R"({"function":"rank","layout":"rank","rows":[{"security":"sh600000","values":[1.5],)"
                        R"("suspended":true}],"source":")" + src + R"(","startIndex":0})");

  // The bare code 600000 must come back as sh600000. The station's reply names that one security,
  // so sz000001, asked for but not answered, has to turn up under rejected.
  Frame cols = lib().Call(
      RequestFrame("datafeed.snapshotColumns", {{"payload", on(src, R"("securities":["600000","sz000001"])")}}));
  ASSERT_TRUE(cols.Ok) << cols.Message;
  // Compared by prefix, because the row goes on with its column values.
  EXPECT_TRUE(cols.Value.starts_with(R"({"rejected":["sz000001"],"rows":[{"security":"sh600000",)")) << cols.Value;

  // An empty message means that just the code is compared, as for the window of 9.
  struct Case {
    const char* fn;
    std::string payload;
    int code;
    std::string message;
  } cases[] = {
      {"datafeed.replay", on(src, R"("blockId":1,"replayTime":"2024-01-02","mode":"day")"), 5,
       "mode 只认 tick | minute，收到 \"day\"（日回放服务端答 415，不提供）"},
      {"datafeed.blockData", on(src, R"("columnIds":[1])"), 2, "缺少 blockId"},
      {"datafeed.rankColumns", on(src, R"("security":"600000","blockId":1)"), 7,
       "security and block id are mutually exclusive"},
      {"datafeed.capitalFlowTop", on(src, R"("window":9)"), 2, ""},
  };
  for (const auto& c : cases) {
    Frame f = lib().Call(RequestFrame(c.fn, {{"payload", c.payload}}));
    EXPECT_FALSE(f.Ok) << c.fn;
    EXPECT_EQ(f.Code, c.code) << c.fn << ": " << f.Message;
    if (!c.message.empty()) {
      EXPECT_EQ(f.Message, c.message) << c.fn;
    }
    // A refused call must leave no partial result behind for the host to read.
    EXPECT_EQ(f.Value, "") << c.fn;
  }
  // No request on this path may have reached the shared station, so the bad window was refused
  // before anything was sent.
  EXPECT_EQ(st.Requests("/dh/cf").size(), 0u);
}

TEST(NativeHostRanking, OverTcp) {
  fakes::FakeTcpStation st;
  // The two packed floats answer the two columns in the order the request below names them.
  st.SetReply("/dh/bd", fakes::TcpReply{.frames = {fakes::TcpFrame{
                            .body = Msg().Sub(1, Msg().Str(2, "sh600000").PackedF32(3, {10.5f, 3})).bytes}}});
  st.SetReply("/dh/i", fakes::TcpReply{.frames = {fakes::TcpFrame{
                           .body = Msg().Sub(1, Msg().Str(1, "sh000001").F32(2, 3000.5f).U(6, 100)).bytes}}});
  const std::string address = "tcp://" + st.Address();

  // The column ids are deliberately not ascending. The answer has to repeat them as [20,1] beside
  // values [10.5,3], so that the value at an index belongs to the id at the same index.
  Frame bd = lib().Call(
      RequestFrame("datafeed.blockData", {{"payload", on(address, R"("blockId":5,"columnIds":[20,1])")}}));
  ASSERT_TRUE(bd.Ok) << bd.Message;
  EXPECT_EQ(bd.Value, R"({"function":"bd","layout":"requested","rows":[{"security":"sh600000","values":[10.5,3]}],)"
                      R"("source":")" + address + R"(","startIndex":0,"columnIds":[20,1]})");

  // The station answers for sh000001 alone. The bare 399001 must be completed to sz399001 and then
  // listed as missing, while the call as a whole still succeeds.
  Frame index = lib().Call(
      RequestFrame("datafeed.indexOverview", {{"payload", on(address, R"("securities":["sh000001","399001"])")}}));
  ASSERT_TRUE(index.Ok) << index.Message;
  EXPECT_NE(index.Value.find(R"("missing":["sz399001"])"), std::string::npos) << index.Value;
  // Both securities have to travel in one request, not one request each.
  EXPECT_EQ(st.Requests("/dh/i").size(), 1u);
}

}  // namespace
}  // namespace ai_tools::capi::testhost
