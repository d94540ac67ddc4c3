// FetchBars against fake DataHost stations on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "revudir-sdk/engineapi/engineapi.h"
#include "testing/fake_http_station/fake_http_station.h"

namespace revudir_sdk::engineapi {
namespace {

using namespace std::chrono_literals;
using fakes::FakeHttpStation;

constexpr const char* kEnvList = "REVUDIR_DATAHOST_BASE_URLS";
constexpr const char* kEnvOne = "REVUDIR_DATAHOST_BASE_URL";

// One bar in the station's form: prices in hundredths.
const char* kReply =
    R"({"left_datas":[{"time":1704153600,"open":1000,"close":1020,"high":1030,"low":990,"volume":5,"money":"9999"}],)"
    R"("left_pdp":2})";

std::string snapshotFor(const std::string& source, const std::string& period) {
  return R"({"status":"connected","source":")" + source + R"(","security":"sh600000","period":")" + period +
         R"(","adjust":"none","bars":[{"time":1704153600,"open":10,"high":10.3,"low":9.9,"close":10.2,)"
         R"("volume":5,"amount":99.99}],"hasMoreBefore":false,"firstTime":1704153600,"endTime":1704153600})";
}

// Every test runs with the environment naming a station of its own (or one
// that refuses), so no request ever leaves this machine.
class FetchBarsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {kEnvList, kEnvOne}) {
      const char* v = std::getenv(name);
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
    setenv(kEnvList, env_.BaseURL().c_str(), 1);
    unsetenv(kEnvOne);
    env_.SetReply("/dh/k", {.body = kReply});
    station_.SetReply("/dh/k", {.body = kReply});
  }
  void TearDown() override {
    const char* names[] = {kEnvList, kEnvOne};
    for (size_t i = 0; i < 2; ++i) {
      if (saved_[i]) {
        setenv(names[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(names[i]);
      }
    }
  }

  std::vector<std::optional<std::string>> saved_;
  FakeHttpStation env_;
  FakeHttpStation station_;
  Engine engine_;
};

TEST_F(FetchBarsTest, Answers) {
  const std::string st = station_.BaseURL();
  const std::string stations = R"("stations":[")" + st + R"("])";
  FakeHttpStation failing;
  failing.SetReply("/dh/k", {.status = 500, .body = "boom"});
  struct Case {
    std::string request;
    Code code;
    std::string message;  // a prefix when it ends in "..."
    std::string json;
    std::string asked;  // the station that must have been asked: "st", "env" or ""
  };
  const std::string prefix = "fetch request is not valid JSON: ";
  const Case cases[] = {
      {"{" + stations + R"(,"security":"600000","period":"5m","count":50,"before":1700000000})", Code::OK, "",
       snapshotFor(st, "5m"), "st"},
      // Keys in any letter case; undeclared keys ignored; a time-out far past
      // the clock's range is no deadline in the past.
      {R"({"STATIONS":[")" + st +
           R"("],"Security":"600000","extra":{"a":[1]},"timeoutSeconds":9223372036854775807})",
       Code::OK, "", snapshotFor(st, "day"), "st"},
      // No stations of its own: the environment's.
      {R"({"stations":[],"security":"600000"})", Code::OK, "", snapshotFor(env_.BaseURL(), "day"), "env"},
      {R"({"stations":null,"security":"600000","timeoutSeconds":-5})", Code::OK, "",
       snapshotFor(env_.BaseURL(), "day"), "env"},
      // Bad input.
      {"", Code::BadInput, prefix + "unexpected end of JSON input", "", ""},
      {"[]", Code::BadInput, prefix + "json: cannot unmarshal array into value of type object", "", ""},
      {R"({"security":"600000","count":-1})", Code::BadInput,
       prefix + "json: cannot unmarshal number -1 into field count of type uint32", "", ""},
      {R"({"security":"600000","count":4294967296})", Code::BadInput,
       prefix + "json: cannot unmarshal number 4294967296 into field count of type uint32", "", ""},
      {R"({"security":"600000","before":1e3})", Code::BadInput,
       prefix + "json: cannot unmarshal number 1e3 into field before of type uint64", "", ""},
      {R"({"security":"600000","timeoutSeconds":"5"})", Code::BadInput,
       prefix + "json: cannot unmarshal string into field timeoutSeconds of type int64", "", ""},
      {"{" + stations + "}", Code::BadInput, "security is required", "", ""},
      {"{" + stations + R"(,"security":" \t\u3000"})", Code::BadInput, "security is required", "", ""},
      {R"({"stations":["ftp://h:1"],"security":"600000"})", Code::BadInput,
       "DataHost station must use http, https or tcp, got \"ftp://h:1\"", "", ""},
      {R"({"stations":[" "],"security":"600000"})", Code::BadInput, "at least one DataHost HTTP URL is required",
       "", ""},
      // The client's own refusals and failures.
      {"{" + stations + R"(,"security":"600000","count":10})", Code::Failed,
       "bar count must be between 50 and 1024", "", ""},
      {"{" + stations + R"(,"security":"600000","period":"2m"})", Code::Failed,
       "unsupported bar period \"2m\"", "", ""},
      {R"({"stations":[")" + failing.BaseURL() + R"("],"security":"600000"})", Code::Failed,
       "all DataHost endpoints failed: ...", "", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.request);
    station_.ClearRequests();
    env_.ClearRequests();
    Answer<std::string> got = engine_.FetchBars(tc.request);
    EXPECT_EQ(got.Code, tc.code);
    if (tc.message.ends_with("...")) {
      EXPECT_TRUE(got.Message.starts_with(tc.message.substr(0, tc.message.size() - 3))) << got.Message;
    } else {
      EXPECT_EQ(got.Message, tc.message);
    }
    EXPECT_EQ(got.Value, tc.json);
    EXPECT_EQ(station_.Hits(), tc.asked == "st" ? 1u : 0u);
    EXPECT_EQ(env_.Hits(), tc.asked == "env" ? 1u : 0u);
  }
}

TEST_F(FetchBarsTest, QueryReachesTheStationUnchanged) {
  auto got = engine_.FetchBars(R"({"stations":[")" + station_.BaseURL() +
                               R"("],"security":"sz000001","period":"week","adjust":"qfq","count":1024,)"
                               R"("before":1700000000000})");
  ASSERT_EQ(got.Code, Code::OK) << got.Message;
  auto asked = station_.Requests("/dh/k");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].body,
            R"({"adjust":1,"adjust_time":0,"freq_multiple":1,"frequency":3,"left_count":1024,)"
            R"("left_time":1700000000000,"right_count":0,"right_end":10596207065000,"right_time":0,)"
            R"("sec":"sz000001"})");
}

TEST_F(FetchBarsTest, TimeOutCoversTheWholeFetch) {
  // Two silent stations (their replies held past every limit here, less
  // when they stop): the 1 s deadline ends the fetch during the first, long
  // before either station's own HTTP time-out.
  FakeHttpStation slow1, slow2;
  slow1.SetReply("/dh/k", {.body = kReply, .delay = 1min});
  slow2.SetReply("/dh/k", {.body = kReply, .delay = 1min});
  const auto start = std::chrono::steady_clock::now();
  auto got = engine_.FetchBars(R"({"stations":[")" + slow1.BaseURL() + R"(",")" + slow2.BaseURL() +
                               R"("],"security":"600000","timeoutSeconds":1})");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(got.Code, Code::Failed);
  EXPECT_EQ(got.Message, "context deadline exceeded");
  EXPECT_TRUE(got.Value.empty());
  EXPECT_GE(took, 900ms);
  // Below the first station's own 5 s time-out, with seconds to spare for a
  // loaded machine.
  EXPECT_LT(took, 4500ms);
  EXPECT_EQ(slow2.Hits(), 0u);
}

}  // namespace
}  // namespace revudir_sdk::engineapi
