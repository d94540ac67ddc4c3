// bars and stations end to end: the built program against fake HTTP stations.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testing/subprocess/subprocess.h"
#include "testing/fake_http_station/fake_http_station.h"
#include "market-sdk-cmd/ravu-datafeed/command_cases_test.h"

namespace market_sdk_cmd::ravu_datafeed {
namespace {

using namespace std::chrono_literals;
using fakes::FakeHttpStation;
using testsupport::RunProgram;

using testing::kProgram;
using testing::Replace;

// 2024-01-02 as a station date (midnight UTC) and 2024-01-03 03:00 UTC in
// seconds; prices at two decimals.
constexpr const char* kTwoBars =
    R"({"left_pdp":2,"left_datas":[
        {"time":1704250800,"open":1012,"high":1030,"low":1001,"close":1025,"volume":12345678,"money":"1234567891"},
        {"time":20240102,"open":1000,"high":1020,"low":990,"close":1010,"volume":100,"money":101000}]})";

// n bars one minute apart from 2024-01-02 01:30 UTC, none of them empty.
std::string MinuteBars(int n) {
  // The bars run oldest first. With 50 of them the last is 49 * 60 = 2940 seconds after the first,
  // at 02:19 UTC. At two decimals the raw 100 becomes 1, for prices and for money alike.
  std::string s = R"({"left_pdp":2,"left_datas":[)";
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += ",";
    s += R"({"time":)" + std::to_string(1704159000 + i * 60) +
         R"(,"open":100,"high":100,"low":100,"close":100,"volume":1,"money":100})";
  }
  return s + "]}";
}

// The reply lists its bars newest first and mixes two time forms, while the output must be oldest
// first in one form: the station date 20240102 becomes 1704153600. Text and JSON are checked from
// the same reply, so a difference between them comes from rendering alone.
TEST(BarsTest, AnswersAsTextAndJSON) {
  FakeHttpStation st;
  st.SetReply("/dh/k", {.body = kTwoBars});
  // The text form shortens large numbers to an exponent, so the volume 12345678 prints as
  // 1.2345678e+07, whereas the JSON below writes it in full.
  const std::string rows =
      "time\topen\thigh\tlow\tclose\tvolume\tamount\n"
      "2024-01-02 08:00\t10\t10.2\t9.9\t10.1\t100\t1010\n"
      "2024-01-03 11:00\t10.12\t10.3\t10.01\t10.25\t1.2345678e+07\t1.234567891e+07\n"
      "2 根\n";
  struct Case {
    std::vector<std::string> args;
    std::string tz;
    // SRC stands for the station's base URL, which is known only once the fake station is running.
    std::string out;
  };
  // The three spellings 600000, 600000.SH and a blank-padded sh600000 must all come out as
  // sh600000, and qfq is reported as forward. Flags are accepted with one dash or two, and with
  // the value joined by an equals sign or following as its own argument.
  const Case cases[] = {
      {{"bars", "600000"}, "Asia/Shanghai", "sh600000 day adjust=none 站点=SRC\n" + rows},
      // Bar times are written in the machine's zone.
      {{"bars", "600000"}, "America/New_York",
       "sh600000 day adjust=none 站点=SRC\n"
       "time\topen\thigh\tlow\tclose\tvolume\tamount\n"
       "2024-01-01 19:00\t10\t10.2\t9.9\t10.1\t100\t1010\n"
       "2024-01-02 22:00\t10.12\t10.3\t10.01\t10.25\t1.2345678e+07\t1.234567891e+07\n"
       "2 根\n"},
      {{"bars", "-period", "15m", "--adjust=qfq", " sh600000 "}, "Asia/Shanghai",
       "sh600000 15m adjust=forward 站点=SRC\n" + rows},
      {{"bars", "-json", "600000.SH"}, "Asia/Shanghai",
       R"({
  "status": "connected",
  "source": "SRC",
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
)"},
  };
  for (const auto& tc : cases) {
    // The zone is set for the child process alone, so the rows do not depend on the zone of the
    // machine running the tests.
    auto got = RunProgram(kProgram, tc.args,
                          {{"REVUDIR_DATAHOST_BASE_URLS", st.BaseURL()}, {"TZ", tc.tz}});
    EXPECT_EQ(got.out, Replace(tc.out, "SRC", st.BaseURL())) << tc.args.back();
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
  }
}

TEST(BarsTest, FlagsReachTheRequestAndContinuationHint) {
  FakeHttpStation st;
  // The reply holds exactly as many bars as are asked for below, which is what makes older bars
  // seem possible and brings out the hint.
  st.SetReply("/dh/k", {.body = MinuteBars(50)});
  // 0x32 is 50, so the count may be written in hexadecimal. The -before value is in seconds and
  // must reach the station in milliseconds, as 1704200000000.
  auto got = RunProgram(kProgram, {"bars", "-n", "0x32", "-before", "1704200000", "-period", "1m", "sz000001"},
                        {{"REVUDIR_DATAHOST_BASE_URLS", st.BaseURL()}, {"TZ", "UTC"}});
  ASSERT_EQ(got.status, 0) << got.err;
  // Asserted rather than expected, because the next check indexes the first request.
  ASSERT_EQ(st.Requests("/dh/k").size(), 1u);
  // The whole body is compared as text, so a change in key order or number format fails here as
  // well as a wrong value.
  EXPECT_EQ(st.Requests("/dh/k")[0].body,
            R"({"adjust":0,"adjust_time":0,"freq_multiple":1,"frequency":1,"left_count":50,)"
            R"("left_time":1704200000000,"right_count":0,"right_end":10596207065000,)"
            R"("right_time":0,"sec":"sz000001"})");
  EXPECT_TRUE(got.out.starts_with("sz000001 1m adjust=none 站点=" + st.BaseURL() + "\n"));
  EXPECT_TRUE(got.out.ends_with(
      "2024-01-02 02:19\t1\t1\t1\t1\t1\t1\n"
      "50 根，更早的可能还有（-before 1704159000 继续向前）\n"))
      << got.out;
  // Fewer bars than asked for: no hint.
  st.SetReply("/dh/k", {.body = MinuteBars(49)});
  got = RunProgram(kProgram, {"bars", "-n", "50", "sz000001"},
                   {{"REVUDIR_DATAHOST_BASE_URLS", st.BaseURL()}, {"TZ", "UTC"}});
  EXPECT_TRUE(got.out.ends_with("\t1\n49 根\n")) << got.out;
  // A first bar at time 0 leaves no key to continue from: no hint either.
  std::string zero_first = MinuteBars(50);
  // Replaces the ten digits of the first bar's time only; the other 49 bars keep theirs. The count
  // is still the full 50, so the zero time alone must suppress the hint.
  zero_first.replace(zero_first.find("1704159000"), 10, "0");
  st.SetReply("/dh/k", {.body = zero_first});
  got = RunProgram(kProgram, {"bars", "-n", "50", "sz000001"},
                   {{"REVUDIR_DATAHOST_BASE_URLS", st.BaseURL()}, {"TZ", "UTC"}});
  EXPECT_TRUE(got.out.find("\n1970-01-01 00:00\t1\t") != std::string::npos) << got.out;
  EXPECT_TRUE(got.out.ends_with("\t1\n50 根\n")) << got.out;
  // -json=false is text; an empty answer is zero rows.
  st.SetReply("/dh/k", {.body = R"({"left_datas":[]})"});
  // The zone is left unset because no row carries a time. The header and the count line are still
  // printed, and the exit is expected to be quiet about having no bars.
  got = RunProgram(kProgram, {"bars", "-json=false", "sz000001"},
                   {{"REVUDIR_DATAHOST_BASE_URLS", st.BaseURL()}});
  EXPECT_EQ(got.out, "sz000001 day adjust=none 站点=" + st.BaseURL() +
                         "\ntime\topen\thigh\tlow\tclose\tvolume\tamount\n0 根\n");
}

// Each row must end with status 1, an empty stdout and one prefixed line on stderr. The rows cover
// arguments refused before a request, a bad station list, a list in which no station answers, and
// a deadline that runs out.
TEST(BarsTest, Failures) {
  FakeHttpStation ok;
  ok.SetReply("/dh/k", {.body = kTwoBars});
  FakeHttpStation bad_gateway;
  // There is no body, so the message has to come from the header, which is form-decoded: the plus
  // turns into a blank and %3A into a colon, giving "a b:c".
  bad_gateway.SetReply("/dh/k", {.status = 502, .headers = {{"X-Err", "a+b%3Ac"}}});
  FakeHttpStation broken;
  broken.SetReply("/dh/k", {.status = 500, .body = "boom"});
  // Its reply is held past every limit and bound here (less when it stops).
  FakeHttpStation slow;
  slow.SetReply("/dh/k", {.body = kTwoBars, .delay = 1min});
  const std::string closed = FakeHttpStation::ClosedURL();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string stations;
    std::string err;
    // False in all the rows: bad input must be stopped before the network, and an expired deadline
    // must not move on to the healthy station listed second.
    bool reaches_ok;  // whether the healthy station is asked
  };
  const Case cases[] = {
      // Flags after the security are part of it.
      {"flags after the security", {"bars", "sh600000", "-n", "10"}, ok.BaseURL(),
       "security must be a six-digit stock code or a market-prefixed futures contract", false},
      {"count below the client's range", {"bars", "-n", "10", "sh600000"}, ok.BaseURL(),
       "bar count must be between 50 and 1024", false},
      {"count beyond 32 bits", {"bars", "-n", "4294967346", "sh600000"}, ok.BaseURL(),
       "-n 4294967346 超出范围（最大 4294967295）", false},
      {"bad period", {"bars", "-period", "2m", "sh600000"}, ok.BaseURL(),
       "unsupported bar period \"2m\"", false},
      {"bad adjustment", {"bars", "-adjust", "up", "sh600000"}, ok.BaseURL(),
       "unsupported adjustment \"up\"", false},
      {"bad station list", {"bars", "sh600000"}, "ftp://127.0.0.1:1",
       "DataHost station must use http, https or tcp, got \"ftp://127.0.0.1:1\"", false},
      {"all stations failing", {"bars", "sh600000"},
       bad_gateway.BaseURL() + ";" + broken.BaseURL() + "," + closed,
       "all DataHost endpoints failed: " + bad_gateway.BaseURL() + ": status 502: a b:c; " +
           broken.BaseURL() + ": status 500: boom; " + closed + ": Post \"" + closed +
           "/dh/k\": dial tcp " + closed.substr(7) + ": connect: connection refused",
       false},
      // -timeout -4.7s leaves a one-shot deadline of 300 ms.
      {"time-out", {"bars", "-timeout", "-4.7s", "sh600000"}, slow.BaseURL() + "," + ok.BaseURL(),
       "context deadline exceeded", false},
  };
  for (const auto& tc : cases) {
    // The healthy station is shared by the rows, so its record is emptied first; otherwise a
    // request from an earlier row would count against this one.
    ok.ClearRequests();
    auto got = RunProgram(kProgram, tc.args, {{"REVUDIR_DATAHOST_BASE_URLS", tc.stations}});
    EXPECT_EQ(got.out, "") << tc.name;
    EXPECT_EQ(got.err, "ravu-datafeed: " + tc.err + "\n") << tc.name;
    EXPECT_EQ(got.status, 1) << tc.name;
    EXPECT_EQ(ok.Hits() > 0, tc.reaches_ok) << tc.name;
    // Far past the 300 ms deadline however loaded the machine: only a hang
    // takes this long.
    EXPECT_LT(got.elapsed, 20s) << tc.name;
  }
}

// The failing station comes first in the list, so success depends on moving to the second one. The
// heading must then name the station that answered, not the first one configured.
TEST(BarsTest, FailoverNamesTheAnsweringStation) {
  FakeHttpStation broken;
  broken.SetReply("/dh/k", {.status = 500, .body = "boom"});
  FakeHttpStation ok;
  ok.SetReply("/dh/k", {.body = kTwoBars});
  auto got = RunProgram(kProgram, {"bars", "600000"},
                        {{"REVUDIR_DATAHOST_BASE_URLS", broken.BaseURL() + "," + ok.BaseURL()},
                         {"TZ", "UTC"}});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_TRUE(got.out.starts_with("sh600000 day adjust=none 站点=" + ok.BaseURL() + "\n"))
      << got.out;
  // One hit shows that the 500 reply was not retried on the same station before moving on.
  EXPECT_EQ(broken.Hits("/dh/k"), 1u);
}

TEST(StationsTest, TextAndJSONWithoutARequest) {
  FakeHttpStation st;
  // The blanks around the separator and the trailing slash are deliberate: the listing below must
  // show both addresses without them.
  const std::string list = st.BaseURL() + "/ ; tcp://127.0.0.1:7795";
  auto text = RunProgram(kProgram, {"stations"}, {{"REVUDIR_DATAHOST_BASE_URLS", list}});
  EXPECT_EQ(text.status, 0) << text.err;
  // The second station has no mark: its line ends with a blank.
  const std::string http = st.BaseURL();
  // Pads the address to the 40-column width; a 22-character URL gets 18 blanks. The subtraction is
  // unsigned, so the URL must not be longer than 40 characters.
  EXPECT_EQ(text.out, http + std::string(40 - http.size(), ' ') +
                          " standby      失败=0 默认\n"
                          "tcp://127.0.0.1:7795                     standby      失败=0 \n");
  // Uses the variable for a single station, unlike the list above; that one station becomes the
  // default.
  auto json = RunProgram(kProgram, {"stations", "-json"},
                         {{"REVUDIR_DATAHOST_BASE_URL", "tcp://127.0.0.1:7795"}});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, R"([
  {
    "name": "tcp://127.0.0.1:7795",
    "address": "tcp://127.0.0.1:7795",
    "transport": "tcp",
    "enabled": true,
    "default": true,
    "state": "standby",
    "lastRoundTripNs": 0,
    "measured": false,
    "failures": 0,
    "active": false
  }
]
)");
  // Listing reports configured state without contacting a station, which is why the stations stay
  // on standby with no measured round trip.
  EXPECT_EQ(st.Hits(), 0u);
}

}  // namespace
}  // namespace market_sdk_cmd::ravu_datafeed
