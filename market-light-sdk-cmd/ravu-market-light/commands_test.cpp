// Subprocess tests: the built program against a fake light service.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/time/format.h"
#include "core/time/time.h"
#include "core/time/zone.h"
#include "testing/fake_http_station/fake_http_station.h"
#include "testing/subprocess/subprocess.h"

namespace {

using testsupport::ProgramResult;

// First line of the page that usageText builds. The tests match the page by this line, so its
// other lines can change freely, but a new wording here must be made in both places.
const std::string kUsageHead = "用法：ravu-market-light <子命令> [flags] [参数]\n";

// Runs the built program once and hands back its status, both output streams and the elapsed time.
// env is taken by value, so the zone added here does not reach the caller's table row.
ProgramResult RunLight(const std::vector<std::string>& args, std::map<std::string, std::string> env) {
  // Bar times and bare dates are read in the machine's zone, so the expected texts hold only under
  // a fixed one. A row that sets TZ itself keeps its own value.
  if (!env.contains("TZ")) env["TZ"] = "Asia/Shanghai";
  return testsupport::RunProgram(RAVU_MARKET_LIGHT_PROGRAM, args, env);
}

// Checks start-up without any service: help and version words, the missing or malformed address,
// unknown subcommands and flag errors. The last row with an address uses port 1 on the local host,
// and the unknown name must be refused without needing an answer.
TEST(CommandLineTest, FrameWithoutAService) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string out;
    // Compared with ends_with, so an empty string matches any output. The rows that expect status
    // 2 therefore pin the status and the absence of the usage page, not the parser's wording.
    std::string errTail;  // the end of standard error
    bool usage;           // standard error begins with the usage page
  };
  // The client's own message followed by the hint that run adds. An unset address, one of blanks
  // alone and an unknown subcommand without an address all have to end in this text.
  const std::string noURL = "ravu-market-light: base URL is required\n提示：服务地址从环境变量 RAVU_MARKET_LIGHT_URL 读\n";
  // The order of checks shows in the two nosuch rows: without an address the address is reported
  // and no usage page appears, while with one the page is printed and the name is quoted. Help and
  // version succeed with no address because they are answered before the client is built.
  const Case cases[] = {
      {{}, {}, 1, "", "ravu-market-light: 缺少子命令\n", true},
      {{"help"}, {}, 0, "", "", true},
      {{"--help", "x"}, {}, 0, "", "", true},
      {{"version"}, {}, 0, "0.1.0\n", "", false},
      {{"--version", "bogus"}, {}, 0, "0.1.0\n", "", false},
      {{"health"}, {}, 1, "", noURL, false},
      {{"nosuch"}, {}, 1, "", noURL, false},
      {{"watch", "sh600519"}, {{"RAVU_MARKET_LIGHT_URL", "  "}}, 1, "", noURL, false},
      {{"health"}, {{"RAVU_MARKET_LIGHT_URL", "ftp://x"}}, 1, "",
       "ravu-market-light: base URL must be http or https, got \"ftp\"\n提示：服务地址从环境变量 RAVU_MARKET_LIGHT_URL 读\n", false},
      {{"nosuch"}, {{"RAVU_MARKET_LIGHT_URL", "http://127.0.0.1:1"}}, 1, "",
       "ravu-market-light: 不认识的子命令 \"nosuch\"\n", true},
      {{"health", "-bogus"}, {}, 2, "", "", false},
      {{"quote", "-n", "x"}, {}, 2, "", "", false},
      {{"health", "-h"}, {}, 0, "", "", false},
  };
  for (const auto& c : cases) {
    auto r = RunLight(c.args, c.env);
    // The first row has no arguments, so reading args[0] for the failure label would run past the
    // end of an empty vector.
    std::string name = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.status, c.status) << name << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << name;
    EXPECT_TRUE(r.err.ends_with(c.errTail)) << name << "\n" << r.err;
    EXPECT_EQ(r.err.starts_with(kUsageHead), c.usage) << name << "\n" << r.err;
  }
  // Checks the wording of a bad flag value separately, since the table leaves it open. No address
  // is set, which also shows that flags are parsed before the address is looked at.
  auto flagErr = RunLight({"bars", "-n", "x"}, {});
  EXPECT_NE(flagErr.err.find("invalid value \"x\" for flag -n"), std::string::npos) << flagErr.err;
}

// Fixture that points the program at a local fake service. GoogleTest builds a new fixture object
// for each test, so canned replies and recorded requests do not carry over from one test to the
// next.
class ServiceTest : public ::testing::Test {
 protected:
  // Runs the program against the fake service. The added slash makes the base URL end in one, and
  // the expected targets such as /v1/health show that it must not turn into a double slash.
  ProgramResult Call(const std::vector<std::string>& args) {
    return RunLight(args, {{"RAVU_MARKET_LIGHT_URL", svc.BaseURL() + "/"}});
  }
  fakes::FakeHttpStation svc;
};

// Sends each query subcommand to a canned reply and checks two things: the text printed and the
// exact request target. Replies are registered by path alone, so the query string is judged by the
// comparison in the loop, not by the fake's routing.
TEST_F(ServiceTest, TextAndJSONOutput) {
  svc.SetReply("/v1/health", {.body = R"({"status":"ok","version":"2.3"})"});
  svc.SetReply("/v1/capabilities", {.body = R"({"version":"2.3","capabilities":["bars","quote"]})"});
  svc.SetReply("/v1/classification/dimensions", {.body = R"({"dimensions":[]})"});
  // The numbers are chosen for the float format: 12345678 prints as 1.2345678e+07 and 0.00001 as
  // 1e-05, while 123456 stays plain. The time 1709256660 is 01:31 UTC on 2024-03-01, shown as
  // 09:31 in Asia/Shanghai.
  svc.SetReply("/v1/bars", {.body = R"({"status":"ok","source":"light-1","security":"sh600519",
    "period":"5m","adjust":"forward","bars":[{"time":1709256660,"open":1705.5,"high":12345678,
    "low":0.00001,"close":1700,"volume":123456,"amount":2.1e10}],"hasMoreBefore":true,"firstTime":1709256660})"});
  // Unlike a bar's time, observedAt is printed with the clock it arrived with, 01:31:05, and is
  // not moved to the local zone. The reply has no price limits, which brings out the closing line
  // that says so.
  svc.SetReply("/v1/quote", {.body = R"({"status":"ok","source":"light-1","security":"sz000001",
    "observedAt":"2024-03-01T01:31:05Z","open":10.5,"high":11,"low":10,"last":10.75,
    "prevClose":10.4,"volume":1000000,"amount":1.075e7})"});
  // The second session has null for its points. It has to be read as an empty list and printed as
  // 0 points, not rejected.
  svc.SetReply("/v1/minute", {.body = R"({"status":"ok","source":"light-1","security":"sh600519",
    "sessions":[{"tradingDay":20240229,"prevClose":1690,"points":[{"last":1}, {"last":2}]},
    {"tradingDay":20240301,"prevClose":1700.5,"points":null}]})"});
  // The first block has a parent and the second has none, and the second name holds <, & and >.
  // Text output prints the name as it is; the JSON run after the loop checks the escaped form.
  svc.SetReply("/v1/classification/blocks", {.body = R"({"dimension":"industry","blocks":[
    {"blockId":880001,"name":"白酒","dimension":"industry","level":2,"parent":880000},
    {"blockId":880002,"name":"银行<A&B>","dimension":"industry","level":1}],
    "provenance":{"source":"tdx","version":"20240301"}})"});
  svc.SetReply("/v1/classification/blocks/880001", {.body = R"({"block":{"blockId":880001,
    "name":"白酒","dimension":"industry","level":2},"securities":["sh600519","sz000858"],
    "provenance":{"source":"tdx","version":"20240301","retrieved":"2024-03-01"}})"});
  svc.SetReply("/v1/classification/securities/sh600519", {.body = R"({"security":"sh600519",
    "dimension":"industry:sw","blocks":[{"blockId":7,"name":"食品饮料","dimension":"industry","level":1}],
    "provenance":{"source":"sw","version":"1"}})"});
  // The keys are in a different order from the expected output and include asOf, which is not
  // printed. The row thus proves that the program writes its own record and does not copy the
  // reply through.
  svc.SetReply("/v1/financial", {.body = R"({"security":"sh600519","field":"eps","value":12.5,
    "reportPeriod":"2023-12-31T00:00:00+08:00","announcedAt":"2024-03-30T18:00:00+08:00","unit":"currency/share",
    "sourceUrl":"https://e.example/r?a=1&b=2","collectedAt":"2024-03-31T00:00:00Z","asOf":"2024-04-01T00:00:00Z"})"});

  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string target;  // the request the service saw
  };
  // In the bars row the request carries qfq as typed, while the heading shows forward from the
  // reply. In the quote row -json follows the security, so it is no longer a flag and is sent as
  // part of the security text. For financial, 2024-03-01 is local midnight, sent as
  // 2024-02-29T16:00:00Z.
  const Case cases[] = {
      {{"health"}, "ok 2.3\n", "/v1/health"},
      {{"health", "-json"}, "{\n  \"status\": \"ok\",\n  \"version\": \"2.3\"\n}\n", "/v1/health"},
      {{"capabilities", "ignored"}, "bars\nquote\n", "/v1/capabilities"},
      {{"dimensions"}, "\n", "/v1/classification/dimensions"},
      {{"dimensions", "-json"}, "{\n  \"dimensions\": []\n}\n", "/v1/classification/dimensions"},
      {{"bars", "-period", "5m", "-adjust", "qfq", "-n", "50", "-before", "9", "sh600519"},
       "sh600519 5m adjust=forward 站点=light-1\ntime\topen\thigh\tlow\tclose\tvolume\tamount\n"
       "2024-03-01 09:31\t1705.5\t1.2345678e+07\t1e-05\t1700\t123456\t2.1e+10\n1 根\n",
       "/v1/bars?adjust=qfq&before=9&count=50&period=5m&security=sh600519"},
      {{"quote", "sz000001"},
       "sz000001 @ 2024-03-01 01:31:05 站点=light-1\n"
       "last=10.75 open=10.5 high=11 low=10 prevClose=10.4 volume=1e+06 amount=1.075e+07\n该品种没有涨跌停价\n",
       "/v1/quote?security=sz000001"},
      {{"quote", "sh600519", "-json"}, "", "/v1/quote?security=sh600519+-json"},
      {{"minute", "-days", "2", "sh600519"},
       "sh600519 站点=light-1\n交易日 20240229 昨收=1690 2 个点\n交易日 20240301 昨收=1700.5 0 个点\n",
       "/v1/minute?days=2&security=sh600519"},
      {{"blocks", "industry"},
       "880001\tL2\t白酒\n880002\tL1\t银行<A&B>\n2 个板块 字典=tdx@20240301\n",
       "/v1/classification/blocks?dimension=industry"},
      {{"members", "880001"}, "白酒（880001）\nsh600519\nsz000858\n2 只 字典=tdx@20240301\n",
       "/v1/classification/blocks/880001"},
      {{"classify", "-dim", "industry:sw", "sh600519"}, "sh600519 在 industry:sw 维度：\n7\tL1\t食品饮料\n",
       "/v1/classification/securities/sh600519?dimension=industry%3Asw"},
      {{"financial", "-field", "eps", "-asof", "2024-03-01", "sh600519"},
       "{\n  \"security\": \"sh600519\",\n  \"field\": \"eps\",\n  \"reportPeriod\": \"2023-12-31T00:00:00+08:00\",\n"
       "  \"announcedAt\": \"2024-03-30T18:00:00+08:00\",\n  \"value\": 12.5,\n  \"unit\": \"currency/share\",\n"
       "  \"sourceUrl\": \"https://e.example/r?a=1\\u0026b=2\",\n  \"collectedAt\": \"2024-03-31T00:00:00Z\"\n}\n",
       "/v1/financial?asOf=2024-02-29T16%3A00%3A00Z&field=eps&security=sh600519"},
  };
  for (const auto& c : cases) {
    // Drops the previous row's request, so that the count of one below belongs to this run alone.
    svc.ClearRequests();
    auto r = Call(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0] << "\n" << r.err;
    // An empty expected text means that the output is not compared; such a row is there for its
    // request target.
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out) << c.args[0];
    }
    auto reqs = svc.Requests();
    // ASSERT rather than EXPECT: it leaves the test when the count is wrong, before reqs[0] could
    // read from an empty vector.
    ASSERT_EQ(reqs.size(), 1u) << c.args[0];
    EXPECT_EQ(reqs[0].target, c.target);
  }
  // -json of a list-bearing record keeps the service's shape, < > & escaped.
  auto blocks = Call({"blocks", "-json", "industry"});
  EXPECT_NE(blocks.out.find("\"name\": \"银行\\u003cA\\u0026B\\u003e\""), std::string::npos) << blocks.out;
  // An optional key that came with the reply is kept, here the parent of the first block.
  EXPECT_NE(blocks.out.find("\"parent\": 880000"), std::string::npos);
  // The provenance of this reply has no retrieved key, so the JSON must leave the key out and not
  // write it empty.
  EXPECT_EQ(blocks.out.find("\"retrieved\""), std::string::npos);
}

// Puts escape sequences and line breaks into fields of the reply. In text output they must come
// out as visible characters, so a reply can neither clear the screen, set the window title nor add
// a line of its own.
TEST_F(ServiceTest, ServiceTextCannotDriveTheTerminal) {
  svc.SetReply("/v1/health", {.body = R"({"status":"ok\u001b[2J","version":"2.3\r\nforged line"})"});
  svc.SetReply("/v1/classification/blocks", {.body = R"({"dimension":"industry","blocks":[
    {"blockId":1,"name":"白酒\u001b]0;owned\u0007","dimension":"industry","level":1}],
    "provenance":{"source":"tdx\n","version":"1"}})"});
  auto health = Call({"health"});
  // The C++ literal doubles each backslash, so the program prints a backslash followed by x1b, r
  // or n. The final line feed is the program's own and stays real.
  EXPECT_EQ(health.out, "ok\\x1b[2J 2.3\\r\\nforged line\n");
  auto blocks = Call({"blocks", "industry"});
  EXPECT_EQ(blocks.out, "1\tL1\t白酒\\x1b]0;owned\\x07\n1 个板块 字典=tdx\\n@1\n");
  // JSON keeps the text itself.
  auto json = Call({"health", "-json"});
  EXPECT_NE(json.out.find("\"ok\\u001b[2J\""), std::string::npos) << json.out;
}

// Each bad command line must end with status 1, one exact error line and empty standard output,
// and without a request. No replies are registered, as none should be needed.
TEST_F(ServiceTest, ArgumentErrorsSendNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The large numbers sit one past a limit: 4294967296 is 2^32 and 9223372036854775808 is 2^63.
  // Both fit the flag's own type, so the subcommand has to refuse them. Several arguments are
  // joined by a blank, which is why members 1 2 quotes "1 2". A -date given to trading-day is
  // taken as a flag and leaves the argument empty.
  const Case cases[] = {
      {{"bars"}, "bars 需要一个证券代码"},
      {{"bars", "-n", "-1", "sh600519"}, "-n 不能为负"},
      {{"bars", "-n", "4294967296", "sh600519"}, "-n 4294967296 超出范围（最大 4294967295）"},
      {{"bars", "sh600519"}, "invalid bar query: count is required"},
      {{"quote", " "}, "quote 需要一个证券代码"},
      {{"minute"}, "minute 需要一个证券代码"},
      {{"minute", "-days", "4294967296", "x"}, "-days 4294967296 超出范围（最大 4294967295）"},
      {{"watch"}, "watch 需要至少一个证券代码"},
      {{"blocks"}, "blocks 需要一个维度名（先用 dimensions 看有哪些）"},
      {{"members"}, "members 需要一个板块 ID"},
      {{"members", "abc"}, "板块 ID 要是正整数，收到 \"abc\""},
      {{"members", "0"}, "板块 ID 要是正整数，收到 \"0\""},
      {{"members", "4294967296"}, "板块 ID 要是正整数，收到 \"4294967296\""},
      {{"members", "1", "2"}, "板块 ID 要是正整数，收到 \"1 2\""},
      {{"classify"}, "classify 需要一个证券代码"},
      {{"financial"}, "financial 需要一个证券代码"},
      {{"financial", "-asof", "2024-03-01", "sh600519"}, "financial 必须给 -field"},
      {{"financial", "-field", "eps", "sh600519"}, "financial 必须给 -asof（观测时刻决定当时能看到哪一期）"},
      {{"financial", "-field", "eps", "-asof", "2024/03/01", "x"},
       "-asof 要是 YYYY-MM-DD 或 RFC3339 时刻，收到 \"2024/03/01\""},
      {{"search", "-n", "5"}, "search 需要一个关键词"},
      {{"search", "-start", "-1", "gz"}, "invalid reference query: offset must not be negative"},
      {{"dividends"}, "dividends 需要一个证券代码"},
      {{"dividends", "-from", "2024-1-05", "x"}, "-from 要是 YYYY-MM-DD，收到 \"2024-1-05\""},
      // The date is read as typed: blanks around it are not part of a date.
      {{"dividends", "-to", " 2024-01-05", "x"}, "-to 要是 YYYY-MM-DD，收到 \" 2024-01-05\""},
      {{"dividends", "-from", "2024-06-30", "-to", "2024-01-01", "x"},
       "invalid reference query: from must not be after to"},
      {{"sharechange", "-asof", "2024-01-05"}, "sharechange 需要一个证券代码"},
      {{"sharechange", "x"}, "sharechange 必须给 -asof：问「现在」和问「去年三月」是两个不同的问题"},
      {{"sharechange", "-asof", "2024/03/01", "x"}, "-asof 要是 YYYY-MM-DD，收到 \"2024/03/01\""},
      {{"trading-day", "-date", "2024-06-15"}, "trading-day 需要一个日期（YYYY-MM-DD）"},
      {{"calendar", "-days", "9223372036854775808"},
       "-days 9223372036854775808 超出范围（最大 9223372036854775807）"},
  };
  for (const auto& c : cases) {
    auto r = Call(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    // The whole of standard error is compared, so a usage page printed along with the message
    // would fail the row.
    EXPECT_EQ(r.err, "ravu-market-light: " + c.err + "\n");
    EXPECT_EQ(r.out, "");
  }
  // Counted once after the loop: a single request from any row makes it fail.
  EXPECT_EQ(svc.Hits(), 0u);
}

// The reference subcommands print the service's answer as JSON, -json or
// not, in the records' own key order with every key they declare.
TEST_F(ServiceTest, ReferenceAnswersAreJSON) {
  // The score key is not part of the expected output, so keys the record does not declare are
  // dropped. The empty searchedKinds has to stay an empty list.
  svc.SetReply("/v1/reference/securities", {.body = R"({"query":"银行","generation":"20240105",
    "sourceFile":"CodeTable.db3","searchedFields":["code","name"],"searchedKinds":[],"offset":10,
    "limit":5,"hasMore":true,"items":[{"kind":"security","code":"600000","name":"浦发<银行>",
    "market":"sh","matchedField":"name","matchedValue":"浦发银行","score":3}]})"});
  // The first action has a stockDividendRatio of 0 and the second has none. Zero must be printed
  // and a missing ratio left out, so the two cannot be merged into one default value.
  svc.SetReply("/v1/reference/corporate-actions", {.body = R"({"security":"sh600519",
    "generation":"20240105","sourceFile":"xrxd.db3","actions":[{"effectiveDate":"2024-01-05T00:00:00Z",
    "sourceType":2,"stockDividendRatio":0,"allotmentRatio":0.3,"allotmentPriceRaw":1250,
    "description":"配股"},{"effectiveDate":"2023-06-30T00:00:00Z","sourceType":1,
    "ratioBasis":"per_10_shares","cashDividendRatio":25.911}]})"});
  svc.SetReply("/v1/reference/share-changes", {.body = R"({"security":"sh600519","generation":"20240105",
    "sourceFile":"xrxd.db3","asOf":"2024-01-05T00:00:00+08:00","effectiveDate":"2024-01-05T00:00:00Z",
    "sourceType":3,"totalShares":1256197900})"});
  svc.SetReply("/v1/reference/trading-day", {.body = R"({"date":"2024-06-15","isTrading":false,
    "previous":"2024-06-14","next":"2024-06-17"})"});
  svc.SetReply("/v1/reference/trading-calendar", {.body = R"({"generation":"20240105",
    "sourceFile":"notrade_day.txt","timezone":"Asia/Shanghai","from":"2024-06-05","to":"2024-06-25",
    "nonTradingDates":["2024-06-15"]})"});

  const std::string search = R"({
  "query": "银行",
  "generation": "20240105",
  "sourceFile": "CodeTable.db3",
  "searchedFields": [
    "code",
    "name"
  ],
  "searchedKinds": [],
  "offset": 10,
  "limit": 5,
  "hasMore": true,
  "items": [
    {
      "kind": "security",
      "code": "600000",
      "name": "浦发\u003c银行\u003e",
      "market": "sh",
      "matchedField": "name",
      "matchedValue": "浦发银行"
    }
  ]
}
)";
  const std::string calendar = R"({
  "generation": "20240105",
  "sourceFile": "notrade_day.txt",
  "timezone": "Asia/Shanghai",
  "from": "2024-06-05",
  "to": "2024-06-25",
  "nonTradingDates": [
    "2024-06-15"
  ]
}
)";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string target;
  };
  // Zero numbers and blank filters are left out of the query: -n 0 with -kinds " " sends q alone.
  // Other text goes out as typed and is only URL-encoded, so "security, block" keeps its blank and
  // " 15 June " keeps both outer ones.
  const Case cases[] = {
      {{"search", "-n", "5", "-start", "10", "-kinds", "security, block", "浦发", "银行"}, search,
       "/v1/reference/securities?kinds=security%2C+block&limit=5&offset=10&q=%E6%B5%A6%E5%8F%91+%E9%93%B6%E8%A1%8C"},
      {{"search", "-json", "-n", "0", "-kinds", " ", "gz"}, search, "/v1/reference/securities?q=gz"},
      {{"dividends", "-from", "2023-01-01", "-to", "2024-06-30", "sh600519"}, R"({
  "security": "sh600519",
  "generation": "20240105",
  "sourceFile": "xrxd.db3",
  "actions": [
    {
      "effectiveDate": "2024-01-05T00:00:00Z",
      "sourceType": 2,
      "stockDividendRatio": 0,
      "allotmentRatio": 0.3,
      "allotmentPriceRaw": 1250,
      "description": "配股"
    },
    {
      "effectiveDate": "2023-06-30T00:00:00Z",
      "sourceType": 1,
      "ratioBasis": "per_10_shares",
      "cashDividendRatio": 25.911
    }
  ]
}
)",
       "/v1/reference/corporate-actions?from=2023-01-01&security=sh600519&to=2024-06-30"},
      {{"dividends", "-to", "2024-06-30", "sh600519"}, "",
       "/v1/reference/corporate-actions?security=sh600519&to=2024-06-30"},
      {{"sharechange", "-asof", "2024-01-05", "sh600519"}, R"({
  "security": "sh600519",
  "generation": "20240105",
  "sourceFile": "xrxd.db3",
  "asOf": "2024-01-05T00:00:00+08:00",
  "effectiveDate": "2024-01-05T00:00:00Z",
  "sourceType": 3,
  "totalShares": 1256197900
}
)",
       "/v1/reference/share-changes?asOf=2024-01-05&security=sh600519"},
      // The date is the service's to judge; keys the reply left out are written empty.
      {{"trading-day", "2024/06/15"}, R"({
  "generation": "",
  "sourceFile": "",
  "date": "2024-06-15",
  "isTrading": false,
  "previous": "2024-06-14",
  "next": "2024-06-17"
}
)",
       "/v1/reference/trading-day?date=2024%2F06%2F15"},
      {{"calendar", "-date", "2024-06-15", "-days", "10", "ignored"}, calendar,
       "/v1/reference/trading-calendar?anchor=2024-06-15&days=10"},
      {{"calendar", "-date", " 15 June ", "-days", "0"}, calendar,
       "/v1/reference/trading-calendar?anchor=+15+June+"},
  };
  for (const auto& c : cases) {
    svc.ClearRequests();
    auto r = Call(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0] << "\n" << r.err;
    // Nothing may appear on standard error here, so a notice printed on success fails the row.
    EXPECT_EQ(r.err, "");
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out) << c.args[0];
    }
    auto reqs = svc.Requests();
    ASSERT_EQ(reqs.size(), 1u) << c.args[0];
    EXPECT_EQ(reqs[0].target, c.target);
  }

  // Without -date the anchor is today in the machine's zone (the child runs
  // under Asia/Shanghai, UTC+8 all year).
  const auto today = [] {
    return core::time::Now().In(core::time::Zone::Fixed(8 * 3600, "CST")).Format("2006-01-02");
  };
  // The date is taken before and after the run, because midnight may pass in between. If the run
  // starts late on the 15th and ends on the 16th, either anchor is right.
  const std::string before = today();
  svc.ClearRequests();
  auto r = Call({"calendar"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string after = today();
  auto reqs = svc.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].target == "/v1/reference/trading-calendar?anchor=" + before ||
              reqs[0].target == "/v1/reference/trading-calendar?anchor=" + after)
      << reqs[0].target;
}

// Covers an error answer and a reply that does not come in time. In both cases the program must
// end with status 1 and name the cause.
TEST_F(ServiceTest, ServiceFailuresAreReportedUnchanged) {
  svc.SetReply("/v1/quote", {.status = 503, .body = R"({"code":"upstream_down","message":"try later"})"});
  auto r = Call({"quote", "sh600519"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ravu-market-light: data service 503 upstream_down: try later\n");

  // The reply is held past every limit and bound here (less when the service stops).
  svc.SetReply("/v1/health", {.body = "{\"status\":", .delay = std::chrono::minutes(1)});
  // With 200ms the one-shot deadline is 5.2 s, so the client's own time-out comes first. The
  // Client.Timeout text checked below shows which of the two limits ended the call.
  auto slow = Call({"health", "-timeout", "200ms"});
  EXPECT_EQ(slow.status, 1);
  EXPECT_NE(slow.err.find("Client.Timeout"), std::string::npos) << slow.err;
  // Far past the time-out however loaded the machine: only a hang takes this long.
  EXPECT_LT(slow.elapsed, std::chrono::seconds(30));
}

}  // namespace
