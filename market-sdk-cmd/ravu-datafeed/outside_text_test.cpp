// Names a station or a generation directory sends back, shown by the
// one-shot subcommands: the text lines and the error line show them escaped,
// so only the program's own line breaks start a line; JSON output is as the
// writer makes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "market-sdk-cmd/ravu-datafeed/command_cases_test.h"
#include "testing/fake_http_station/fake_http_station.h"
#include "testing/fake_tcp_station/fake_tcp_station.h"
#include "testing/generation/generation.h"
#include "testing/proto_builder/proto_builder.h"
#include "testing/subprocess/subprocess.h"

namespace market_sdk_cmd::ravu_datafeed {
namespace {

using testing::kOdd;
using testing::kOddShown;
using testing::kProgram;
using testsupport::Msg;

// A TCP station whose market status names one market with kOdd.
void ServeOddMarkets(fakes::FakeTcpStation& st) {
  Msg odd, sh, body;
  odd.Str(1, kOdd).U(2, 20240102);
  sh.Str(1, "sh").U(2, 20240103);
  body.Sub(1, odd).Sub(1, sh);
  st.SetReply("/dh/status", fakes::TcpReply{.frames = {fakes::TcpFrame{.body = body.bytes}}});
}

TEST(OutsideTextTest, StationAndGenerationNames) {
  fakes::FakeTcpStation tcp;
  ServeOddMarkets(tcp);
  const std::string tcp_url = "tcp://" + tcp.Address();

  // A real-data series whose code comes with kOdd and whose bars lack their
  // price precision: the refusal names the series. JSON carries the
  // controls as escapes, and its reader takes the byte that is no UTF-8 for
  // U+FFFD.
  fakes::FakeHttpStation http;
  http.SetReply("/dh/rd",
                {.body = R"({"col":[{"sec":"x\n伪造\r\u001b[31m\u202e\u2066\u2028\u2029\u007f\u0085)"
                         "\xff"
                         R"(","datas":[{"time":1704159000000,"open":1}]}]})"});
  const std::string shown(kOddShown);
  const std::string shown_from_json = shown.substr(0, shown.size() - 4) + "\uFFFD";

  testsupport::GenerationRoot cache;
  testsupport::Generation g;
  g.files["a.txt"] = std::string("abc");
  cache.Publish(kOdd, g);

  const struct {
    std::string station;
    std::vector<std::string> args;
    std::string out;
    bool then_time;  // the output line goes on with a publication time
    std::string err;
    int status;
  } cases[] = {
      {tcp_url, {"status"}, "sh       交易日 20240103\n" + shown + " 交易日 20240102\n", false, "", 0},
      {http.BaseURL(), {"realdata", "-block", "1", "-daily"}, "", false,
       "ravu-datafeed: series " + shown_from_json +
           ": station returned data without a price precision (pdp); scaling cannot be guessed\n",
       1},
      {tcp_url, {"generation", "-cache", cache.root()},
       "代次 " + shown + " 站点=" + tcp_url + " 文件=1 字节=3 发布于 20", true, "", 0},
  };
  for (const auto& c : cases) {
    auto got = testsupport::RunProgram(
        kProgram, c.args, {{"REVUDIR_DATAHOST_BASE_URLS", c.station}, {"TZ", "Asia/Shanghai"}});
    if (c.then_time) {
      EXPECT_TRUE(got.out.starts_with(c.out)) << got.out;
      EXPECT_EQ(got.out.find('\n'), got.out.size() - 1) << got.out;
    } else {
      EXPECT_EQ(got.out, c.out) << c.args[0];
    }
    EXPECT_EQ(got.err, c.err) << c.args[0];
    EXPECT_EQ(got.status, c.status) << c.args[0];
  }
}

// The JSON form carries the same names in JSON's own escapes.
TEST(OutsideTextTest, JSONFormKeepsItsEscapes) {
  fakes::FakeTcpStation tcp;
  ServeOddMarkets(tcp);
  auto got = testsupport::RunProgram(kProgram, {"status", "-json"},
                                     {{"REVUDIR_DATAHOST_BASE_URLS", "tcp://" + tcp.Address()}});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out,
            "[\n  {\n    \"Market\": \"sh\",\n    \"TradingDay\": 20240103\n  },\n"
            "  {\n    \"Market\": \"x\\n伪造\\r\\u001b[31m\u202e\u2066\\u2028\\u2029\x7f\xc2\x85\\ufffd\",\n"
            "    \"TradingDay\": 20240102\n  }\n]\n");
}

}  // namespace
}  // namespace market_sdk_cmd::ravu_datafeed
