// The station subcommands end to end: the built program against fake
// stations, in text and JSON form, with their argument checks and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "market-sdk-cmd/ravu-datafeed/command_cases_test.h"
#include "testing/fake_http_station/fake_http_station.h"
#include "testing/fake_tcp_station/fake_tcp_station.h"
#include "testing/proto_builder/proto_builder.h"
#include "testing/subprocess/subprocess.h"

namespace market_sdk_cmd::ravu_datafeed {
namespace {

using fakes::FakeHttpStation;
using testing::Case;
using testing::kProgram;
using testing::Replace;
using testing::RunCases;
using testsupport::RunProgram;

// One station answering every query of these subcommands. 1704159000 is
// 2024-01-02 09:30:00 at +08:00.
void ServeEverything(FakeHttpStation& st) {
  // The integer prices are scaled by "pdp": with 2 decimals, 1012 stands for 10.12 and 1000 for
  // 10. The quote fields left out here are expected as 0 in the output.
  st.SetReply("/dh/s",
              {.body = R"({"time":1704159000,"pdp":2,"now":1012,"preclose":1000,"uplimit":1100})"});
  // The two points are sent in reverse, 09:31 before 09:30, while the tests expect them in time
  // order. The volume of 12345678 is large enough to show the exponent form in text and plain
  // digits in JSON.
  st.SetReply(
      "/dh/m",
      {.body = R"({"left_pdp":2,"left_datas":[{"tradingday":20240102,"prev_close":1000,"datas":[)"
               R"({"time":1704159060,"now":1010,"volume":300,"avg_price":10.06},)"
               R"({"time":1704159000,"now":1012,"volume":12345678,"avg_price":10.05}]}]})"});
  // Times are in milliseconds here, and the second one is a quoted string, so both spellings of a
  // number must be accepted. The half second of the first trade shows only in the JSON output.
  st.SetReply(
      "/dh/t",
      {.body = R"({"pdp":2,"datas":[{"time":1704159000500,"price":1012,"volume":300,"ntype":1},)"
               R"({"time":"1704159001000","price":1010,"volume":100,"ntype":2}]})"});
  // 1704158700000 ms is 300 seconds before 1704159000, which gives 09:25:00. The missing sell side
  // is expected as 0.
  st.SetReply(
      "/dh/a",
      {.body =
           R"({"pdp":2,"datas":[{"time":1704158700000,"price":1012,"volume":300,"buyv":20}]})"});
  // The money is scaled like the price: 123456789 with two decimals is 1234567.89. It is quoted as
  // well, unlike the volumes beside it.
  st.SetReply(
      "/dh/p",
      {.body =
           R"({"pdp":2,"datas":[{"price":1012,"nbuy":1234567,"nsell":20,"money":"123456789"}]})"});
  // Only the super order is given, so the large, medium and small groups must come out as zeros.
  // The expected output takes "ask" as buy and "bid" as sell.
  st.SetReply(
      "/dh/scf",
      {.body = R"({"realcol":[{"bs_super_order":{"ask":5,"bid":3},"real_amount":8}],)"
               R"("hisdatas":[{"bs_money":1.5,"intia_money":2,"amount":3,"date":20240102}]})"});
  // Column form: entry i of every array belongs to the same security. These prices are already
  // decimal and no "pdp" is sent. The blank after sz000001 must be gone from the printed code.
  st.SetReply("/dh/scm",
              {.body = R"({"sec":["sh600000","sz000001 "],"time":[1704159000,1704159000],)"
                       R"("open":[10.5,9.25],"now":[10.75,9.5],"high":[11,9.75],"low":[10.25,9],)"
                       R"("volume":[12345678,100],"money":[1e8,950],"up_limit":[11.55,10.18],)"
                       R"("down_limit":[9.45,8.33],"prev_close":[10.5,9.25]})"});
  st.SetReply("/dh/rcm",
              {.body = R"({"sec":["sh600000"],"time":[1704159000],"zsj":[10],"price":[10.12],)"
                       R"("sf":[1.2],"accer":[0.1],"lb":[1.5],"zf":[2]})"});
  st.SetReply("/dh/tradingday", {.body = R"({"date":[20240105]})"});
  st.SetReply("/dh/tradingtime", {.body = R"({"time":["1704159000"]})"});
  // The markets come as sz, sh, bj, one day is a string, and bj has day 0. The status test expects
  // sh before sz and no line for bj.
  st.SetReply(
      "/dh/status",
      {.body = R"({"datas":[{"market":"sz","tradingday":20240102},)"
               R"({"market":"sh","tradingday":"20240103"},{"market":"bj","tradingday":0}]})"});
  st.SetReply("/dh/si", {.body = R"({"timestamp":1704159000123})"});
}

TEST(StationCommandsTest, SingleSecurityText) {
  FakeHttpStation st;
  ServeEverything(st);
  // Each case holds the arguments, the expected standard output, and optionally the expected error
  // output, the exit status and the time zone of the run.
  const Case cases[] = {
      {{"minute", "600000"},
       "sh600000 状态=ok 站点=SRC\n"
       "-- 交易日 20240102：2 分钟\n"
       "09:30\t10.12\t均=10.05\t量=1.2345678e+07\n"
       "09:31\t10.1\t均=10.06\t量=300\n"},
      // Times are written in the zone they carry: the machine's.
      {{"minute", "600000"},
       "sh600000 状态=ok 站点=SRC\n"
       "-- 交易日 20240102：2 分钟\n"
       "01:30\t10.12\t均=10.05\t量=1.2345678e+07\n"
       "01:31\t10.1\t均=10.06\t量=300\n",
       "",
       0,
       "UTC"},
      {{"trades", "-n", "3", "600000"},
       "09:30:00\t10.12\t量=300\t方向=1\n"
       "09:30:01\t10.1\t量=100\t方向=2\n"
       "2 笔（站点 SRC）\n"},
      {{"auction", "sh600000"},
       "09:25:00\t价=10.12\t匹配量=300\t买剩=20\t卖剩=0\n1 档（站点 SRC）\n"},
      {{"pricedist", "600000"},
       "价 10.12    主买=1234567    主卖=20         未知=0          额=1.23456789e+06\n"
       "1 档（站点 SRC）\n"},
  };
  RunCases(st, cases);
}

TEST(StationCommandsTest, SingleSecurityJSON) {
  FakeHttpStation st;
  ServeEverything(st);
  // Last 1012 and previous close 1000 become 10.12 and 10, and observedAt is the station's own
  // time. The same string serves the runs with and without -json.
  const std::string quote = R"({
  "status": "ok",
  "source": "SRC",
  "security": "sh600000",
  "observedAt": "2024-01-02T09:30:00+08:00",
  "open": 0,
  "high": 0,
  "low": 0,
  "last": 10.12,
  "prevClose": 10,
  "volume": 0,
  "amount": 0,
  "upLimit": 11
}
)";
  // The history date 20240102 is expected as midnight at +08:00. The case runs in a New York zone,
  // where a conversion through the machine's zone would show another offset.
  const std::string flow = R"({
  "status": "connected",
  "source": "SRC",
  "security": "sh600000",
  "realtime": [
    {
      "super": {
        "buy": 5,
        "sell": 3
      },
      "large": {
        "buy": 0,
        "sell": 0
      },
      "medium": {
        "buy": 0,
        "sell": 0
      },
      "small": {
        "buy": 0,
        "sell": 0
      },
      "totalAmount": 8
    }
  ],
  "history": [
    {
      "date": "2024-01-02T00:00:00+08:00",
      "buySellMoney": 1.5,
      "initiativeMoney": 2,
      "totalAmount": 3
    }
  ]
}
)";
  const Case cases[] = {
      // Always JSON, -json or not; capital-flow dates at +08:00 on any machine.
      {{"quote", "600000"}, quote},
      {{"quote", "-json", "600000"}, quote},
      {{"capitalflow", "600000"}, flow, "", 0, "America/New_York"},
      {{"minute", "-json", "600000"}, R"({
  "status": "ok",
  "source": "SRC",
  "security": "sh600000",
  "sessions": [
    {
      "tradingDay": 20240102,
      "prevClose": 10,
      "points": [
        {
          "time": "2024-01-02T09:30:00+08:00",
          "last": 10.12,
          "volume": 12345678,
          "amount": 0,
          "averagePrice": 10.05,
          "trades": 0,
          "buyVolume": 0,
          "sellVolume": 0,
          "openInterest": 0,
          "iopv": 0
        },
        {
          "time": "2024-01-02T09:31:00+08:00",
          "last": 10.1,
          "volume": 300,
          "amount": 0,
          "averagePrice": 10.06,
          "trades": 0,
          "buyVolume": 0,
          "sellVolume": 0,
          "openInterest": 0,
          "iopv": 0
        }
      ]
    }
  ]
}
)"},
      {{"trades", "-json", "-n", "2", "600000"}, R"({
  "status": "connected",
  "source": "SRC",
  "security": "sh600000",
  "trades": [
    {
      "time": "2024-01-02T09:30:00.5+08:00",
      "price": 10.12,
      "volume": 300,
      "numTrades": 0,
      "money": 0,
      "direction": 1
    },
    {
      "time": "2024-01-02T09:30:01+08:00",
      "price": 10.1,
      "volume": 100,
      "numTrades": 0,
      "money": 0,
      "direction": 2
    }
  ]
}
)"},
      {{"auction", "-json", "600000"}, R"({
  "status": "connected",
  "source": "SRC",
  "security": "sh600000",
  "entries": [
    {
      "time": "2024-01-02T09:25:00+08:00",
      "price": 10.12,
      "volume": 300,
      "buyRemain": 20,
      "sellRemain": 0
    }
  ]
}
)"},
      {{"pricedist", "-json", "600000"}, R"({
  "status": "connected",
  "source": "SRC",
  "security": "sh600000",
  "levels": [
    {
      "price": 10.12,
      "buyVolume": 1234567,
      "sellVolume": 20,
      "unknownVolume": 0,
      "money": 1234567.89
    }
  ]
}
)"},
  };
  RunCases(st, cases);
}

TEST(StationCommandsTest, ColumnModeAndCalendar) {
  FakeHttpStation st;
  ServeEverything(st);
  // One entry from each column makes one object. The short column names map to the keys in this
  // order: "zsj" to prevBase, "sf" to changePercent, "accer" to speed, "lb" to volumeRatio and
  // "zf" to amplitude.
  const std::string rank = R"([
  {
    "security": "sh600000",
    "timeUnix": 1704159000,
    "prevBase": 10,
    "price": 10.12,
    "changePercent": 1.2,
    "speed": 0.1,
    "volumeRatio": 1.5,
    "amplitude": 2
  }
]
)";
  // The station sends the same two rows whatever is asked. So 899050 is reported as refused
  // because no row carries it, under its completed name bj899050, while a request for sz000001
  // alone still prints both rows: unrequested rows are not filtered out.
  const Case cases[] = {
      {{"snapshotcm", "600000", "sz000001", "899050"},
       "{sh600000 1704159000 10.5 10.75 11 10.25 1.2345678e+07 1e+08 11.55 9.45 10.5}\n"
       "{sz000001 1704159000 9.25 9.5 9.75 9 100 950 10.18 8.33 9.25}\n"
       "被拒绝：bj899050\n"},
      // Every code answered: no refusal line.
      {{"snapshotcm", "sz000001"},
       "{sh600000 1704159000 10.5 10.75 11 10.25 1.2345678e+07 1e+08 11.55 9.45 10.5}\n"
       "{sz000001 1704159000 9.25 9.5 9.75 9 100 950 10.18 8.33 9.25}\n"},
      {{"snapshotcm", "-json", "sh600000"}, R"({
  "rejected": null,
  "rows": [
    {
      "security": "sh600000",
      "timeUnix": 1704159000,
      "open": 10.5,
      "last": 10.75,
      "high": 11,
      "low": 10.25,
      "volume": 12345678,
      "money": 100000000,
      "upLimit": 11.55,
      "downLimit": 9.45,
      "prevClose": 10.5
    },
    {
      "security": "sz000001",
      "timeUnix": 1704159000,
      "open": 9.25,
      "last": 9.5,
      "high": 9.75,
      "low": 9,
      "volume": 100,
      "money": 950,
      "upLimit": 10.18,
      "downLimit": 8.33,
      "prevClose": 9.25
    }
  ]
}
)"},
      {{"rankcm", "600000"}, rank},
      {{"rankcm", "-json", "-block", "0x10"}, rank},
      // Always text; the answered day is midnight UTC, written as such.
      {{"tradingday", "-offset", "1", "sh600000"}, "sh600000 偏移 +1 个交易日 → 2024-01-05\n"},
      {{"tradingday", "-json", "sh600000"},
       "sh600000 偏移 +0 个交易日 → 2024-01-05\n",
       "",
       0,
       "America/New_York"},
      {{"tradingtime", "-offset", "30", "-date", "not read", "600000"},
       "600000 偏移 +30 个交易分钟 → 2024-01-02 09:30:00\n"},
      {{"tradingtime", "-json", "-offset", "-5", "600000"},
       "600000 偏移 -5 个交易分钟 → 2024-01-02 01:30:00\n",
       "",
       0,
       "UTC"},
  };
  RunCases(st, cases);
  // What the flags put into the requests.
  auto sent = [&](const std::string& path) {
    // Gives the body of the latest request to a path, or an empty string if there was none. The
    // checks therefore depend on which case ran last, so a case added at the end of the list can
    // change what they see.
    auto reqs = st.Requests(path);
    return reqs.empty() ? std::string() : reqs.back().body;
  };
  // Comes from the last rankcm case, where -block 0x10 is read as hexadecimal 16. With a block id
  // no security is sent at all.
  EXPECT_EQ(sent("/dh/rcm"), R"({"data":[{"block_id":16,"zsmin":0}]})");
  // The code goes out as typed, without a market prefix, and the start time is empty.
  EXPECT_EQ(sent("/dh/tradingtime"), R"({"data":[{"offset":-5,"sec":"600000","start_time":""}]})");
  // The start date in the local zone; the argument text trimmed.
  const Case backwards[] = {
      {{"tradingday", "-date", "2024-01-02 23:30:00", "-offset", "-16384", " sz000001 "},
       "sz000001 偏移 -16384 个交易日 → 2024-01-05\n"}};
  // -16384 is the furthest offset accepted; the failure test shows 16385 being refused. The blanks
  // around the code must vanish from both the printed line and the request.
  RunCases(st, backwards);
  // Only the day of the -date value is sent; its 23:30 is dropped.
  EXPECT_EQ(sent("/dh/tradingday"),
            R"({"data":[{"offset":-16384,"sec":"sz000001","start_date":"20240102"}]})");
  // These runs exist for the requests they leave behind. Only the exit status is checked in the
  // loop, and the bodies are compared after it.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"trades", "-n", "0x10", "-to", "2024-01-02T10:00:00", "600000"},
        {"minute", "-days", "3", "600000"},
        {"capitalflow", "-days", "127", "600000"}}) {
    // The zone matters for -to, which carries none itself: 10:00 in Shanghai is 1704160800
    // seconds, half an hour after 1704159000, and the request holds it in milliseconds.
    auto got = RunProgram(kProgram, args,
                          {{"REVUDIR_DATAHOST_BASE_URLS", st.BaseURL()}, {"TZ", "Asia/Shanghai"}});
    EXPECT_EQ(got.status, 0) << args[0] << ": " << got.err;
  }
  // -n 0x10 arrives as a count of 16. Unlike tradingtime, this request carries the code with its
  // market prefix.
  EXPECT_EQ(sent("/dh/t"),
            R"({"count":16,"end_time":1704160800000,"fillSS":0,"left_time":0,"sec":"sh600000"})");
  EXPECT_EQ(
      sent("/dh/m"),
      R"({"left_begin":0,"left_day_count":3,"left_end":0,"right_begin":0,"right_end":0,"sec":"sh600000"})");
  // 127 is the largest number of days the query accepts, so this is the upper edge; 128 appears
  // among the failures.
  EXPECT_EQ(sent("/dh/scf"), R"({"range":127,"sec":"sh600000"})");
}

TEST(StationCommandsTest, StationsStatusAndClock) {
  FakeHttpStation st;
  ServeEverything(st);
  // The word after status -json is ignored rather than refused.
  const Case cases[] = {
      {{"status"}, "sh       交易日 20240103\nsz       交易日 20240102\n"},
      {{"status", "-json", "ignored"}, R"([
  {
    "Market": "sh",
    "TradingDay": 20240103
  },
  {
    "Market": "sz",
    "TradingDay": 20240102
  }
]
)"},
  };
  RunCases(st, cases);

  // The clock's uncertainty and local arrival vary from run to run.
  auto text = RunProgram(kProgram, {"clock"},
                         {{"REVUDIR_DATAHOST_BASE_URLS", st.BaseURL()}, {"TZ", "Asia/Shanghai"}});
  // Stops the test here on failure, because the substr calls below rely on the output having the
  // expected shape.
  ASSERT_EQ(text.status, 0) << text.err;
  const std::string head = "服务器时刻 2024-01-02 09:30:00 ±";
  const std::string mid = "ms（本地收到于 ";
  ASSERT_TRUE(text.out.starts_with(head)) << text.out;
  size_t at = text.out.find(mid);
  ASSERT_NE(at, std::string::npos) << text.out;
  // Reads the digits between the two fixed pieces of text. The value itself is not predictable,
  // but the uncertainty must never be reported as zero.
  EXPECT_GT(std::stoi(text.out.substr(head.size(), at - head.size())), 0);
  std::string observed = text.out.substr(at + mid.size());
  // Compares byte counts, with the sample string standing for the shape: 12 bytes of time, 3 for
  // the full-width bracket in UTF-8 and 1 for the newline. The index checks that follow need this
  // length.
  ASSERT_EQ(observed.size(), std::string("HH:MM:SS.mmm）\n").size()) << observed;
  EXPECT_EQ(observed[2], ':');
  EXPECT_EQ(observed[8], '.');
  EXPECT_TRUE(observed.ends_with("）\n"));

  auto json = RunProgram(kProgram, {"clock", "-json"},
                         {{"REVUDIR_DATAHOST_BASE_URLS", st.BaseURL()}, {"TZ", "UTC"}});
  ASSERT_EQ(json.status, 0) << json.err;
  // The .123 comes from the station's 1704159000123 ms; the text form above drops it. In UTC the
  // hour is 01 and the times end in Z.
  EXPECT_TRUE(
      json.out.starts_with("{\n  \"Now\": \"2024-01-02T01:30:00.123Z\",\n"
                           "  \"UncertaintyMS\": "))
      << json.out;
  EXPECT_NE(json.out.find(",\n  \"ObservedAt\": \"20"), std::string::npos) << json.out;
  EXPECT_TRUE(json.out.ends_with("Z\"\n}\n")) << json.out;
}

TEST(StationCommandsTest, Probe) {
  FakeHttpStation live;
  // An empty object is enough: a station that answers without any market still counts as
  // reachable.
  live.SetReply("/dh/status", {.body = "{}"});
  const std::string dead = FakeHttpStation::ClosedURL();
  const std::string tcp_only = "tcp://" + fakes::FakeTcpStation::ClosedAddress();
  auto run = [](const std::string& stations, std::vector<std::string> args) {
    return RunProgram(kProgram, args, {{"REVUDIR_DATAHOST_BASE_URLS", stations}});
  };
  // Repeats the %-40s padding of probeText. The size test keeps the unsigned subtraction from
  // wrapping for an address longer than 40 characters, which is printed unpadded.
  auto padded = [](const std::string& address) {
    return address + std::string(address.size() < 40 ? 40 - address.size() : 0, ' ');
  };

  // One line per probed station in configured order; TCP stations are not
  // probed; -period is read by nobody here.
  auto text = run(dead + ";" + tcp_only + ";" + live.BaseURL(), {"probe", "-period", "week"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  auto nl = text.out.find('\n');
  ASSERT_NE(nl, std::string::npos);
  // Only the start of the message is compared, since the words after the URL come from the failed
  // connection and can differ between machines.
  EXPECT_TRUE(text.out.starts_with(padded(dead) + " 失败：Post \"" + dead + "/dh/status\": "))
      << text.out;
  std::string second = text.out.substr(nl + 1);
  EXPECT_TRUE(second.starts_with(padded(live.BaseURL()) + " 可达 ")) << second;
  // The time is rounded to whole milliseconds, so a very quick answer may print as 0s instead of a
  // number with ms.
  EXPECT_TRUE(second.ends_with("ms\n") || second.ends_with("s\n")) << second;
  EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 2);

  // No station reachable: the lines, then the failure; as JSON, success.
  auto none = run(dead, {"probe"});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(none.out.starts_with(padded(dead) + " 失败：")) << none.out;
  EXPECT_EQ(none.err, "ravu-datafeed: 没有可达的站点\n");
  // With only a TCP station nothing is probed, so there are no lines at all, yet the verdict is
  // the same failure as for a dead station.
  auto only_tcp = run(tcp_only, {"probe"});
  EXPECT_EQ(only_tcp.status, 1);
  EXPECT_EQ(only_tcp.out, "");
  EXPECT_EQ(only_tcp.err, "ravu-datafeed: 没有可达的站点\n");

  auto json = run(dead, {"probe", "-json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(
      json.out.starts_with("[\n  {\n    \"Address\": \"" + dead + "\",\n    \"Duration\": "))
      << json.out;
  EXPECT_NE(json.out.find(",\n    \"Error\": \"Post \\\"" + dead + "/dh/status\\\": "),
            std::string::npos)
      << json.out;
  EXPECT_TRUE(json.out.ends_with("\"\n  }\n]\n")) << json.out;
  // The same empty list in JSON must be [] and not null, and it is a success.
  auto empty_json = run(tcp_only, {"probe", "-json"});
  EXPECT_EQ(empty_json.status, 0);
  EXPECT_EQ(empty_json.out, "[]\n");
}

TEST(StationCommandsTest, ChecksAndFailures) {
  FakeHttpStation st;
  ServeEverything(st);
  // Replaces the good auction reply set just above, so this must come after ServeEverything. The
  // expected message carries the status, the X-Err header and the body.
  st.SetReply("/dh/a", {.status = 503, .body = "later", .headers = {{"X-Err", "busy"}}});
  // A price without "pdp" has no known scale. The client must fail rather than print 1 as if it
  // were the price.
  st.SetReply("/dh/p", {.body = R"({"datas":[{"price":1}]})"});
  const std::string bad_when =
      "ravu-datafeed: 日期/时刻不合法 \"2024-13-01\"（要 YYYY-MM-DD 或 YYYY-MM-DDTHH:MM:SS）\n";
  // Every case expects empty standard output and exit status 1. The numbers sit just past a limit:
  // 4294967296 is one more than 32 bits hold, 2049 one more than the trades limit, 128 and 16385
  // one more than the limits on days and offset.
  const Case cases[] = {
      {{"quote"}, "", "ravu-datafeed: quote 需要一个证券代码\n", 1},
      {{"quote", "100001"},
       "",
       "ravu-datafeed: invalid quote query: cannot infer exchange for security 100001\n",
       1},
      {{"minute", " "}, "", "ravu-datafeed: minute 需要一个证券代码\n", 1},
      {{"minute", "-days", "4294967296", "600000"},
       "",
       "ravu-datafeed: -days 4294967296 超出范围（最大 4294967295）\n",
       1},
      {{"trades"}, "", "ravu-datafeed: trades 需要一个证券代码\n", 1},
      {{"trades", "600000"},
       "",
       "ravu-datafeed: trades 需要 -n（条数必填：0 在线上的含义是「不限条数」，不给默认）\n",
       1},
      {{"trades", "-n", "4294967297", "600000"},
       "",
       "ravu-datafeed: -n 4294967297 超出范围（最大 4294967295）\n",
       1},
      {{"trades", "-n", "2049", "600000"},
       "",
       "ravu-datafeed: invalid trades query: count must be 1..2048, got 2049\n",
       1},
      {{"trades", "-n", "5", "-to", "2024-13-01", "600000"}, "", bad_when, 1},
      {{"auction"}, "", "ravu-datafeed: auction 需要一个证券代码\n", 1},
      {{"auction", "600000"},
       "",
       "ravu-datafeed: all DataHost endpoints failed: SRC: status 503: busy（响应体：later）\n",
       1},
      {{"pricedist"}, "", "ravu-datafeed: pricedist 需要一个证券代码\n", 1},
      {{"pricedist", "600000"},
       "",
       "ravu-datafeed: station returned data without a price precision (pdp); scaling cannot be "
       "guessed\n",
       1},
      {{"capitalflow"}, "", "ravu-datafeed: capitalflow 需要一个证券代码\n", 1},
      {{"capitalflow", "-days", "128", "600000"},
       "",
       "ravu-datafeed: invalid capital flow query: days must be at most 127, got 128\n",
       1},
      {{"snapshotcm"}, "", "ravu-datafeed: snapshotcm 需要至少一个证券代码\n", 1},
      {{"snapshotcm", "600000", "IF2406"},
       "",
       "ravu-datafeed: futures contract IF2406 requires an explicit market prefix\n",
       1},
      {{"rankcm"}, "", "ravu-datafeed: a security or a block id is required\n", 1},
      {{"rankcm", "-block", "7", "600000"},
       "",
       "ravu-datafeed: security and block id are mutually exclusive\n",
       1},
      {{"rankcm", "-block", "0x100000001"},
       "",
       "ravu-datafeed: -block 4294967297 超出范围（最大 4294967295）\n",
       1},
      {{"tradingday"},
       "",
       "ravu-datafeed: tradingday 需要一个证券代码（日历按品种，不同市场不同）\n",
       1},
      {{"tradingday", "-date", "2024-13-01", "sh600000"}, "", bad_when, 1},
      {{"tradingday", "-offset", "16385", "sh600000"},
       "",
       "ravu-datafeed: offset 16385 exceeds the server bound 16384\n",
       1},
      {{"tradingtime"}, "", "ravu-datafeed: tradingtime 需要一个证券代码\n", 1},
      {{"tradingtime", "sh"},
       "",
       "ravu-datafeed: security \"sh\" is too short: the station would silently answer with "
       "sh600000's calendar instead of failing\n",
       1},
  };
  RunCases(st, cases);

  // The frame's subcommands check their argument before the station list;
  // the others build the client first.
  auto env_bad = [](std::vector<std::string> args) {
    // The ftp scheme is refused when the client is built, so the error that appears tells which
    // check came first.
    return RunProgram(kProgram, args, {{"REVUDIR_DATAHOST_BASE_URLS", "ftp://h:1"}});
  };
  const std::string bad_station =
      "ravu-datafeed: DataHost station must use http, https or tcp, got \"ftp://h:1\"\n";
  // Here the missing code wins over the bad station list, so no client was built yet.
  for (const char* cmd : {"quote", "minute"}) {
    auto got = env_bad({cmd});
    EXPECT_EQ(got.err, "ravu-datafeed: " + std::string(cmd) + " 需要一个证券代码\n");
  }
  // These run without arguments too, but the station error wins, even for those that need a code.
  // Moving an argument check in front of the client would break this.
  for (const char* cmd : {"trades", "auction", "pricedist", "capitalflow", "snapshotcm", "rankcm",
                          "tradingday", "tradingtime", "clock", "status", "probe"}) {
    auto got = env_bad({cmd});
    EXPECT_EQ(got.err, bad_station) << cmd;
    EXPECT_EQ(got.status, 1) << cmd;
  }
}

// The same subcommand against a binary station: the request goes out over
// the sealed protocol and the answer prints as over HTTP.
TEST(StationCommandsTest, OverATcpStation) {
  using testsupport::Msg;
  fakes::FakeTcpStation tcp;
  Msg first, second;
  // Field 1 holds the time in milliseconds, 2 the scaled price, 3 the volume and 6 the direction,
  // the same two trades as in the JSON reply.
  first.U(1, 1704159000500).I(2, 1012).I(3, 300).U(6, 1);
  second.U(1, 1704159001000).I(2, 1010).I(3, 100).U(6, 2);
  // Both trades are repeated under field 1 of the outer message, and its field 2 is the price
  // precision. With 2 decimals, 1012 prints as 10.12, just as over HTTP.
  tcp.SetReply("/dh/t",
               fakes::TcpReply{.frames = {fakes::TcpFrame{
                                   .body = Msg().Sub(1, first).Sub(1, second).U(2, 2).bytes}}});
  const std::string address = "tcp://" + tcp.Address();
  auto got = RunProgram(kProgram, {"trades", "-n", "3", "600000"},
                        {{"REVUDIR_DATAHOST_BASE_URLS", address}, {"TZ", "Asia/Shanghai"}});
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out,
            "09:30:00\t10.12\t量=300\t方向=1\n09:30:01\t10.1\t量=100\t方向=2\n2 笔（站点 " +
                address + "）\n");
  // One run must make exactly one request; a repeated query would print the same text and go
  // unnoticed otherwise.
  EXPECT_EQ(tcp.Requests("/dh/t").size(), 1u);
}

}  // namespace
}  // namespace market_sdk_cmd::ravu_datafeed
