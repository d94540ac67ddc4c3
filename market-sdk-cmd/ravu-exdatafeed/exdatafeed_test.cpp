// ravu-exdatafeed end to end: the built program against fake DataHost
// stations, a fake data-asset platform and embedding service and a fake
// search gateway, with a vault of its own in a temporary directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/fake_ai_peers/fake_ai_peers.h"
#include "testing/fake_http_station/fake_http_station.h"
#include "testing/subprocess/subprocess.h"
#include "testing/tempdir/tempdir.h"

namespace market_sdk_cmd::ravu_exdatafeed {
namespace {

using fakes::EnvelopeOK;
using fakes::FakeAssetPlatform;
using fakes::FakeHttpStation;
using fakes::FakeSearchGateway;
using testsupport::ProgramResult;
using testsupport::RunProgram;
using Env = std::map<std::string, std::string>;

// The path comes from a macro that the build has to define, as do those of the other two programs
// run here.
constexpr const char* kProgram = RAVU_EXDATAFEED_PROGRAM;
// The same program with the gateway's address taken from the environment.
constexpr const char* kTestGateway = RAVU_EXDATAFEED_TESTGW_PROGRAM;
// Given both to the fake platform and to the program's environment, so the two agree unless a test
// overrides one of them.
constexpr char kAssetKey[] = "mcp-key-0123456789";
constexpr char kSearchKey[] = "search-key-0123456789";

// The page as people read it (written out here, not taken from the program).
const std::string kUsage =
    "用法：ravu-exdatafeed <路> <动作> [flags] [参数]\n"
    "\n"
    "四路能力（各连各的数据源、各用各的凭证）：\n"
    "\n"
    "  datafeed quote  <证券>                实时快照（能力一）\n"
    "  datafeed bars   [-period P] [-n 条数] <证券>   K 线\n"
    "  datafeed minute [-days N] <证券>      分时\n"
    "\n"
    "  quantresearch <任意动作>              能力二尚未落地，返回明确错误\n"
    "\n"
    "  websearch [-intent I] [-n 条数] <检索词>       在线搜索（能力三）\n"
    "\n"
    "  aiquery tables <关键词>               按关键词找表（能力四）\n"
    "  aiquery sql    <SELECT 语句>          执行只读 SELECT\n"
    "  aiquery embed  <文本>...              生成向量\n"
    "\n"
    "  probe                                 逐路探测：四路各自可达吗、凭证有效吗\n"
    "\n"
    "环境变量（plus 定位：除行情外每一路都要各自的凭证）：\n"
    "  REVUDIR_DATAHOST_BASE_URLS   行情站点地址列表\n"
    "  RAVU_SEARCH_API_KEY          在线搜索 API key（必填）\n"
    "  RAVU_SEARCH_USER_ID          搜索限流分桶标识\n"
    "  RAVU_ASSET_API_KEY           数据资产平台 X-MCP-API-KEY（必填）\n"
    "  RAVU_ASSET_ENDPOINT          平台基址，留空用阿里云实例\n"
    "  RAVU_ASSET_EMBED_ENDPOINT    文本向量化服务基址，不配则 embed 不可用\n"
    "\n"
    "单路的完整功能用各自的 CLI：ravu-datafeed / ravu-websearch / ravu-aiquery。\n";

// Shared by the route's own failure and by its line in the probe report, which must carry the same
// text.
const std::string kQuantResearch =
    "capability quantresearch is not implemented yet：它依赖的 OSS 与 ORM 数据服务尚未就绪，"
    "排期在四路的最后";
// Starts with a newline because the hint follows the client's error on a second line. Tests append
// it to the expected error or look for it at the end of the output.
const std::string kSearchHint =
    "\n提示：录入 credvault set -i search-api-key -u <用户> <名称>；"
    "或设 RAVU_SEARCH_API_KEY（令牌）与 RAVU_SEARCH_USER_ID（用户）";
const std::string kAssetHint = "\n提示：API key 从 RAVU_ASSET_API_KEY 读";

// Works on its own copy of the text and returns it, so the expected output in a test table stays a
// reusable template. The text to look for must not be empty, as an empty match would be found
// again without end.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that itself contains the pattern
  // isn't expanded a second time.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// Names the failing row in an assertion message. Each argument is followed by a blank, so
// {"datafeed", "foo"} reads "[datafeed foo ]" and an empty list reads "[]".
std::string Label(const std::vector<std::string>& args) {
  std::string s = "[";
  for (const auto& a : args) s += a + " ";
  return s + "]";
}

// GoogleTest builds a new fixture object for each test, so a test starts with an empty directory
// and with peers that have no replies set and no requests counted. The program runs as a separate
// process and learns the peers' addresses only through the environment made here.
class ExdatafeedTest : public ::testing::Test {
 protected:
  // This test's vault, the fake peers, the keys in the ledger's
  // environment fall-backs, and `extra` on top.
  Env env(const Env& extra = {}) const {
    // A complete working setup: with no overrides, each route has an address and a credential. The
    // time zone is fixed so that local times don't depend on the machine running the tests.
    Env e = {{"RAVU_CREDVAULT_DIR", tmp_.Path("vault")},
             {"RAVU_CREDVAULT_KEYFILE", tmp_.Path("key/user.key")},
             {"REVUDIR_DATAHOST_BASE_URLS", station_.BaseURL()},
             {"RAVU_ASSET_ENDPOINT", platform_.Endpoint()},
             {"RAVU_ASSET_API_KEY", kAssetKey},
             {"RAVU_SEARCH_API_KEY", kSearchKey},
             {"RAVU_SEARCH_USER_ID", "u-42"},
             {"RAVU_EXDATAFEED_TEST_SEARCH_ENDPOINT", gateway_.URL()},
             {"TZ", "Asia/Shanghai"}};
    // Assignment replaces a base value, where an insert would keep it. A row can thus blank a key
    // with an empty string, which the program treats like a missing one.
    for (const auto& [k, v] : extra) e[k] = v;
    return e;
  }
  // Runs the shipped program, whose search address is built in. Tests that expect a search request
  // to be sent need runGW instead.
  ProgramResult run(const std::vector<std::string>& args, const Env& extra = {}) const {
    return RunProgram(kProgram, args, env(extra));
  }
  // The program whose web search route reaches the fake gateway.
  ProgramResult runGW(const std::vector<std::string>& args, const Env& extra = {}) const {
    return RunProgram(kTestGateway, args, env(extra));
  }
  // Adds up the three peers of the fixture. Zero shows that a run stopped before sending anything
  // to them; peers that a test creates for itself aren't included.
  size_t PeerHits() {
    return station_.Hits() + platform_.server().Hits() + gateway_.server().Hits();
  }

  testsupport::TempDir tmp_;
  FakeHttpStation station_;
  FakeAssetPlatform platform_{kAssetKey};
  FakeSearchGateway gateway_{kSearchKey};
};

// One run and what it should produce. The trailing members have defaults, so a row can end early.
// The error text is compared in full by some tests and as a prefix by others, so look at the loop
// before adding a row.
struct Case {
  std::vector<std::string> args;
  Env extra{};
  std::string out{};
  std::string err{};
  int status = 0;
};

// Covers what is decided before a request goes out: the route name, the version and help words,
// and missing or unknown arguments. The rows also pin the order of the checks, for example that a
// missing asset key wins over the unknown action "columns".
TEST_F(ExdatafeedTest, RoutesVersionHelpAndArgumentChecks) {
  const Case cases[] = {
      {{}, {}, "", kUsage + "ravu-exdatafeed: 缺少路名：datafeed | quantresearch | websearch | aiquery | probe\n", 1},
      {{"help"}, {}, "", kUsage, 0},
      {{"-h", "datafeed"}, {}, "", kUsage, 0},
      {{"--help"}, {}, "", kUsage, 0},
      {{"version"}, {}, "0.1.0\n", "", 0},
      {{"--version", "datafeed"}, {}, "0.1.0\n", "", 0},
      {{"-version"}, {}, "0.1.0\n", "", 0},
      {{"market"}, {}, "", kUsage + "ravu-exdatafeed: 不认识的路 \"market\"（四路：datafeed / quantresearch / websearch / aiquery）\n", 1},
      {{"Datafeed", "quote", "x"}, {}, "", kUsage + "ravu-exdatafeed: 不认识的路 \"Datafeed\"（四路：datafeed / quantresearch / websearch / aiquery）\n", 1},
      {{"quantresearch"}, {}, "", "ravu-exdatafeed: " + kQuantResearch + "\n", 1},
      {{"quantresearch", "anything", "-bogus"}, {}, "", "ravu-exdatafeed: " + kQuantResearch + "\n", 1},
      {{"datafeed"}, {}, "", "ravu-exdatafeed: datafeed 需要一个动作：quote | bars | minute\n", 1},
      {{"datafeed", "foo"}, {}, "", "ravu-exdatafeed: datafeed foo 需要一个证券代码\n", 1},
      {{"datafeed", "quote", " ", "\u3000"}, {}, "", "ravu-exdatafeed: datafeed quote 需要一个证券代码\n", 1},
      // The client is built before the action is looked at.
      {{"datafeed", "foo", "sh600000"}, {}, "", "ravu-exdatafeed: datafeed 不认识的动作 \"foo\"（quote | bars | minute）\n", 1},
      {{"datafeed", "foo", "sh600000"}, {{"REVUDIR_DATAHOST_BASE_URLS", "ftp://h"}}, "",
       "ravu-exdatafeed: DataHost station must use http, https or tcp, got \"ftp://h\"\n", 1},
      {{"websearch"}, {}, "", "ravu-exdatafeed: websearch 需要一个检索词\n", 1},
      {{"websearch", "-intent", "news", " "}, {{"RAVU_SEARCH_API_KEY", ""}}, "", "ravu-exdatafeed: websearch 需要一个检索词\n", 1},
      {{"aiquery"}, {}, "", "ravu-exdatafeed: aiquery 需要一个动作：tables | sql | embed\n", 1},
      {{"aiquery", "tables"}, {}, "", "ravu-exdatafeed: aiquery tables 需要一个关键词\n", 1},
      {{"aiquery", "sql", " "}, {}, "", "ravu-exdatafeed: aiquery sql 需要一条 SELECT 语句\n", 1},
      {{"aiquery", "embed"}, {}, "", "ravu-exdatafeed: aiquery embed 需要至少一段文本\n", 1},
      {{"aiquery", "columns", "x"}, {}, "", "ravu-exdatafeed: aiquery 不认识的动作 \"columns\"（tables | sql | embed）\n", 1},
      // Without a key the missing key is reported before anything else.
      {{"aiquery", "tables"}, {{"RAVU_ASSET_API_KEY", ""}}, "",
       "ravu-exdatafeed: aiquery: capability is not configured: an X-MCP-API-KEY is required" + kAssetHint + "\n", 1},
      {{"aiquery", "columns"}, {{"RAVU_ASSET_API_KEY", ""}}, "",
       "ravu-exdatafeed: aiquery: capability is not configured: an X-MCP-API-KEY is required" + kAssetHint + "\n", 1},
      {{"aiquery", "sql", "delete from t"}, {}, "",
       "ravu-exdatafeed: aiquery: invalid request: only a single SELECT statement is allowed, got \"delete\"\n", 1},
      {{"aiquery", "embed", "x"}, {}, "", "ravu-exdatafeed: aiquery: embedding backend is not configured\n", 1},
  };
  for (const Case& tc : cases) {
    // Standard output, standard error and status are compared exactly, so text on the wrong stream
    // fails as well.
    auto r = run(tc.args, tc.extra);
    EXPECT_EQ(r.out, tc.out) << Label(tc.args);
    EXPECT_EQ(r.err, tc.err) << Label(tc.args);
    EXPECT_EQ(r.status, tc.status) << Label(tc.args);
  }
  // Checked once after the loop and so covers every row: not one of them may have reached a peer.
  EXPECT_EQ(PeerHits(), 0u);
}

// The flag parser ends the process itself, so these runs give status 2 and lack the
// "ravu-exdatafeed:" prefix that failed routes have.
TEST_F(ExdatafeedTest, FlagErrorsEndWithStatusTwo) {
  struct FlagCase {
    std::vector<std::string> args;
    std::string message;  // the parser's line
    std::string set;      // the set's name in its usage
  };
  // The values sit just past the limits. 4294967346 is 2^32 + 50, whose low 32 bits are 50, a
  // count the client would accept, so cutting it would go unnoticed. 4294967296 would become 0,
  // and 9223372036854775808 is one more than a signed 64-bit number can hold.
  const FlagCase cases[] = {
      // Counts that do not fit 32 bits are refused, not cut to their low bits.
      {{"datafeed", "bars", "-n", "4294967346", "sh600000"},
       "invalid value \"4294967346\" for flag -n: value out of range", "datafeed bars"},
      {{"datafeed", "minute", "-days", "4294967296", "sh600000"},
       "invalid value \"4294967296\" for flag -days: value out of range", "datafeed minute"},
      {{"datafeed", "minute", "-days", "-1", "sh600000"},
       "invalid value \"-1\" for flag -days: parse error", "datafeed minute"},
      {{"datafeed", "quote", "-timeout", "soon", "sh600000"},
       "invalid value \"soon\" for flag -timeout: parse error", "datafeed quote"},
      {{"datafeed", "quote", "-json", "sh600000"}, "flag provided but not defined: -json",
       "datafeed quote"},
      {{"websearch", "-n", "1.5", "x"}, "invalid value \"1.5\" for flag -n: parse error",
       "websearch"},
      {{"websearch", "-n", "9223372036854775808", "x"},
       "invalid value \"9223372036854775808\" for flag -n: value out of range", "websearch"},
      {{"aiquery", "tables", "-table", "t", "x"}, "flag provided but not defined: -table",
       "aiquery tables"},
      {{"probe", "-timeout"}, "flag needs an argument: -timeout", "probe"},
  };
  for (const FlagCase& tc : cases) {
    auto r = run(tc.args);
    EXPECT_EQ(r.status, 2) << Label(tc.args);
    EXPECT_EQ(r.out, "") << Label(tc.args);
    // Only the first two lines are compared: the parser's message and the heading with the name of
    // the flag set. The flag list below them is sampled separately further down.
    EXPECT_TRUE(r.err.starts_with(tc.message + "\nUsage of " + tc.set + ":\n")) << r.err;
  }
  // Each set lists its own flags with their defaults.
  auto h = run({"datafeed", "bars", "-h"});
  // Asking for help counts as success, unlike a refused flag, though the list goes to standard
  // error in both cases.
  EXPECT_EQ(h.status, 0);
  // The bars set is expected to list -days too, because the actions of this route share one set of
  // flags.
  for (const char* want : {"Usage of datafeed bars:", "-adjust string", "复权方式（bars）",
                           "(default \"none\")", "-days uint", "-n uint",
                           "返回条数，0 用服务端默认（bars）", "(default \"day\")", "(default 30s)"}) {
    EXPECT_NE(h.err.find(want), std::string::npos) << want << "\n" << h.err;
  }
  h = run({"websearch", "-help"});
  EXPECT_EQ(h.status, 0);
  for (const char* want : {"Usage of websearch:", "news | research_report | policy | paper | docs",
                           "返回条数 1..10，留空用服务端默认", "(default 20s)"}) {
    EXPECT_NE(h.err.find(want), std::string::npos) << want << "\n" << h.err;
  }
  h = run({"probe", "-h"});
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.err.find("每一路的探测超时 (default 15s)"), std::string::npos) << h.err;
  EXPECT_EQ(PeerHits(), 0u);
}

// Prices are whole numbers with left_pdp decimal places: 1010 with 2 places is 10.10. Money is
// scaled the same way, 101000 becoming 1010, while volume is taken as it is. The day 20240102
// comes out as 1704153600, midnight UTC of that date.
const char kTwoBars[] =
    R"({"left_pdp":2,"left_datas":[)"
    R"({"time":20240102,"open":1000,"close":1010,"low":990,"high":1020,"volume":100,"money":101000},)"
    R"({"time":20240103,"open":1010,"close":1025,"low":1001,"high":1030,"volume":200,"money":205000}]})";

// Follows one query of each action both ways: the exact body sent to the station and the exact
// JSON printed from its reply.
TEST_F(ExdatafeedTest, DatafeedWritesSnapshotsAsJSON) {
  // The reply leaves out most fields, and the snapshot prints those as 0. The price 1012 with pdp
  // 2 becomes 10.12.
  station_.SetReply("/dh/s", {.body = R"({"time":1704159000,"pdp":2,"now":1012,"preclose":1000})"});
  // Here now and prev_close are scaled by left_pdp, but avg_price already is a decimal number and
  // passes through as 10.05.
  station_.SetReply(
      "/dh/m",
      {.body = R"({"left_pdp":2,"left_datas":[{"tradingday":20240102,"prev_close":1000,"datas":[)"
               R"({"time":1704159000,"now":1012,"volume":300,"avg_price":10.05}]}]})"});
  station_.SetReply("/dh/k", {.body = kTwoBars});
  // The path selects which recorded requests to look at, and the body is compared as text, so the
  // order of its keys counts.
  struct RouteCase {
    std::vector<std::string> args;
    std::string path, body, out;
  };
  // The bare code 600000 is expected to reach the station as sh600000. SRC stands for the
  // station's address, which is known only while the test runs. In the bars row "qfq" is sent as
  // adjust 1 and printed as "forward", and the blanks around the code are trimmed away.
  const RouteCase cases[] = {
      {{"datafeed", "quote", "600000"}, "/dh/s", R"({"sec":"sh600000"})", R"({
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
  "amount": 0
}
)"},
      {{"datafeed", "minute", "-days", "3", "600000"}, "/dh/m",
       R"({"left_begin":0,"left_day_count":3,"left_end":0,"right_begin":0,"right_end":0,"sec":"sh600000"})",
       R"({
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
          "volume": 300,
          "amount": 0,
          "averagePrice": 10.05,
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
      {{"datafeed", "bars", "-period", "week", "-n", "100", "-adjust", "qfq", " sh600000 "},
       "/dh/k",
       R"({"adjust":1,"adjust_time":0,"freq_multiple":1,"frequency":3,"left_count":100,)"
       R"("left_time":0,"right_count":0,"right_end":10596207065000,"right_time":0,"sec":"sh600000"})",
       R"({
  "status": "connected",
  "source": "SRC",
  "security": "sh600000",
  "period": "week",
  "adjust": "forward",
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
      "time": 1704240000,
      "open": 10.1,
      "high": 10.3,
      "low": 10.01,
      "close": 10.25,
      "volume": 200,
      "amount": 2050
    }
  ],
  "hasMoreBefore": false,
  "firstTime": 1704153600,
  "endTime": 1704240000
}
)"},
  };
  for (const RouteCase& tc : cases) {
    // Forgets the requests of the row before, so that the count below belongs to this run alone.
    station_.ClearRequests();
    auto r = run(tc.args);
    EXPECT_EQ(r.status, 0) << Label(tc.args) << r.err;
    EXPECT_EQ(r.err, "") << Label(tc.args);
    EXPECT_EQ(r.out, Replace(tc.out, "SRC", station_.BaseURL())) << Label(tc.args);
    auto reqs = station_.Requests(tc.path);
    // Stops the test on a wrong count, because the next line reads the first element and would be
    // out of bounds on an empty list.
    ASSERT_EQ(reqs.size(), 1u) << Label(tc.args);
    EXPECT_EQ(reqs[0].body, tc.body) << Label(tc.args);
  }

  // Defaults: a day period, no adjustment, the client's count.
  station_.ClearRequests();
  auto r = run({"datafeed", "bars", "600000"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(station_.Requests("/dh/k").size(), 1u);
  // The program passes a count of 0, and the client turns it into the 300 seen here as left_count.
  // Frequency 2 is the day period, against 3 for the week above.
  EXPECT_EQ(station_.Requests("/dh/k")[0].body,
            R"({"adjust":0,"adjust_time":0,"freq_multiple":1,"frequency":2,"left_count":300,)"
            R"("left_time":0,"right_count":0,"right_end":10596207065000,"right_time":0,"sec":"sh600000"})");
}

// Errors from the client reach the user behind the program's name and without further wrapping.
TEST_F(ExdatafeedTest, DatafeedFailuresCarryTheClientsTexts) {
  // An address that refuses connections, for the case where no station answers at all.
  const std::string closed = FakeHttpStation::ClosedURL();
  station_.SetReply("/dh/s", {.status = 500, .headers = {{"X-Err", "boom"}}});
  const Case cases[] = {
      {{"datafeed", "bars", "-n", "10", "sh600000"}, {}, "",
       "ravu-exdatafeed: bar count must be between 50 and 1024\n", 1},
      {{"datafeed", "bars", "-period", "2m", "sh600000"}, {}, "",
       "ravu-exdatafeed: unsupported bar period \"2m\"\n", 1},
      {{"datafeed", "quote", "x"}, {}, "", "ravu-exdatafeed: invalid quote query: ", 1},
      {{"datafeed", "minute", "sh600000"}, {{"REVUDIR_DATAHOST_BASE_URLS", closed}}, "",
       "ravu-exdatafeed: all DataHost endpoints failed: ", 1},
      {{"datafeed", "quote", "sh600000"}, {}, "", "ravu-exdatafeed: all DataHost endpoints failed: ", 1},
  };
  for (const Case& tc : cases) {
    auto r = run(tc.args, tc.extra);
    EXPECT_EQ(r.status, tc.status) << Label(tc.args);
    EXPECT_EQ(r.out, "") << Label(tc.args);
    // Only the start is compared, as the rest of a connection error depends on the address and the
    // system.
    EXPECT_TRUE(r.err.starts_with(tc.err)) << Label(tc.args) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n")) << Label(tc.args);
    // The first newline must also be the last character, so the message is exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
  // A count of 10 and the period "2m" are turned down by the client before a bar request goes out.
  EXPECT_EQ(station_.Hits("/dh/k"), 0u);
  // The one hit is the query answered with status 500, so that failure isn't tried again. The
  // invalid security "x" never got as far as the station.
  EXPECT_EQ(station_.Hits("/dh/s"), 1u);
}

// The keys here are the gateway's own; the program prints the same values under different names,
// such as PublishedAt for published_at. The meta part has no reason for a degraded result, so that
// field is expected to be empty.
const char kResults[] = R"({"results":[
    {"title":"宁德时代扩产","source":"交易所","published_at":"2024-05-06","url":"https://x/1.pdf",
     "file_type":"pdf","snippet":"新增产能","source_type":"announcement","confidence":0.75,
     "can_fetch_fulltext":true}],
  "meta":{"provider":"p1","cache":"miss","request_id":"rid-9"}})";

// Goes through one good search in full, then through refusals made before sending, a key the
// gateway rejects, and a gateway that can't be reached.
TEST_F(ExdatafeedTest, WebsearchWritesTheResultAsJSON) {
  gateway_.SetReply({.body = kResults});
  auto r = runGW({"websearch", "-intent", "news", "-n", "3", "宁德时代", " 产能 "});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, R"({
  "Evidence": [
    {
      "Title": "宁德时代扩产",
      "Source": "交易所",
      "PublishedAt": "2024-05-06",
      "URL": "https://x/1.pdf",
      "FileType": "pdf",
      "Snippet": "新增产能",
      "SourceType": "announcement",
      "Confidence": 0.75,
      "CanFetchFulltext": true
    }
  ],
  "Meta": {
    "Provider": "p1",
    "Cache": "miss",
    "RequestID": "rid-9",
    "DegradedReason": ""
  },
  "Degraded": false
}
)");
  auto reqs = gateway_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The words arrive as one query with a single blank between them and none at the ends, though
  // the second argument was given with blanks on both sides.
  EXPECT_EQ(reqs[0].body, R"({"intent":"news","max_results":3,"query":"宁德时代 产能"})");
  // The user ID travels in a header of its own and the key as a bearer token; neither belongs in
  // the body.
  EXPECT_EQ(reqs[0].Header("x-ravu-user-id"), "u-42");
  EXPECT_EQ(reqs[0].Header("authorization"), std::string("Bearer ") + kSearchKey);

  // The good search above would otherwise be counted in the zero expected after the loop.
  gateway_.server().ClearRequests();
  const Case failures[] = {
      // Refused before anything is sent.
      {{"websearch", "-n", "11", "ab"}, {}, "",
       "ravu-exdatafeed: websearch: invalid query: max results must be 1..10, got 11", 1},
      {{"websearch", "-intent", "blog", "ab"}, {}, "", "ravu-exdatafeed: websearch: invalid query: ", 1},
      {{"websearch", "ab"}, {{"RAVU_SEARCH_API_KEY", ""}}, "",
       "ravu-exdatafeed: websearch: capability is not configured: ", 1},
      {{"websearch", "ab"}, {{"RAVU_SEARCH_USER_ID", ""}}, "",
       "ravu-exdatafeed: websearch: capability is not configured: ", 1},
  };
  for (const Case& tc : failures) {
    auto f = runGW(tc.args, tc.extra);
    EXPECT_EQ(f.status, tc.status) << Label(tc.args);
    EXPECT_EQ(f.out, "");
    EXPECT_TRUE(f.err.starts_with(tc.err)) << f.err;
    // Relies on the rows: those with an override are the ones that blank the key or the user. A
    // new row that overrides something else would need its own flag.
    const bool notConfigured = !tc.extra.empty();
    // Comparing two truth values checks both directions: the hint must be there when the client
    // isn't configured and absent for an invalid query.
    EXPECT_EQ(f.err.ends_with(kSearchHint + "\n"), notConfigured) << f.err;
  }
  EXPECT_EQ(gateway_.server().Hits(), 0u);

  // A wrong key: the gateway's failure as it is, the key never shown.
  auto bad = runGW({"websearch", "ab"}, {{"RAVU_SEARCH_API_KEY", "wrong-key-987654321"}});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.starts_with("ravu-exdatafeed: websearch: unauthorized")) << bad.err;
  // The key that was sent must not turn up in the error text. The hint is missing as well, because
  // a rejected key is still a configured one.
  EXPECT_EQ(bad.err.find("wrong-key-987654321"), std::string::npos) << bad.err;
  EXPECT_EQ(bad.err.find("提示"), std::string::npos) << bad.err;

  // The path is added because the error quotes the full address that was posted to, and the prefix
  // below compares it.
  const std::string closed = FakeHttpStation::ClosedURL() + "/api/internal/ravu_search";
  auto gone = runGW({"websearch", "ab"}, {{"RAVU_EXDATAFEED_TEST_SEARCH_ENDPOINT", closed}});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.out, "");
  EXPECT_TRUE(gone.err.starts_with("ravu-exdatafeed: websearch: upstream failure: Post \"" + closed +
                                   "\": "))
      << gone.err;
}

// Covers the three actions against working peers, then a platform that can't be reached and one
// that answers too late.
TEST_F(ExdatafeedTest, AIQueryWritesRecordsAsJSONAndEmbeddingLengths) {
  platform_.SetTool("search-tables", {.body = EnvelopeOK(R"({"matches":[
      {"displayName":"日线行情","tableName":"stock_daily","context":"每日更新","score":0.5}]})")});
  platform_.SetTool("execute-sql", {.body = EnvelopeOK(R"({"columns":["code","close"],
      "rows":[{"code":"600000","close":10.5}],"executedSql":"select code, close from t limit 100",
      "warnings":["结果已截断"]})")});
  auto t = run({"aiquery", "tables", "-n", "2", "日线", "行情"});
  EXPECT_EQ(t.status, 0) << t.err;
  EXPECT_EQ(t.err, "");
  EXPECT_EQ(t.out,
            "[\n  {\n    \"DisplayName\": \"日线行情\",\n    \"TableKey\": \"stock_daily\",\n"
            "    \"EntityType\": \"\",\n    \"Context\": \"每日更新\",\n    \"Score\": 0.5\n  }\n]\n");
  ASSERT_EQ(platform_.Requests("search-tables").size(), 1u);
  // Separate words become one query joined by a blank, and -n is sent as the limit.
  EXPECT_EQ(platform_.Requests("search-tables")[0].body, R"({"limit":2,"query":"日线 行情"})");
  EXPECT_EQ(platform_.Requests("search-tables")[0].Header("X-MCP-API-KEY"), kAssetKey);

  // The warnings are part of the JSON, not lines on standard error.
  auto s = run({"aiquery", "sql", "select", "code,", "close", "from", "t"});
  // The statement may be typed without quotes: the six arguments are joined back into "select
  // code, close from t", as the request body below confirms.
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.err, "");
  // Columns keep the order of the reply, while the fields inside a record are printed by name, so
  // "close" comes before "code" there.
  EXPECT_EQ(s.out, R"({
  "Columns": [
    "code",
    "close"
  ],
  "Records": [
    {
      "close": 10.5,
      "code": "600000"
    }
  ],
  "ExecutedSQL": "select code, close from t limit 100",
  "Warnings": [
    "结果已截断"
  ]
}
)");
  ASSERT_EQ(platform_.Requests("execute-sql").size(), 1u);
  EXPECT_EQ(platform_.Requests("execute-sql")[0].body, R"({"sql":"select code, close from t"})");

  // A server of its own for embeddings, as the fixture sets no address for them. It returns two
  // vectors of 1024 numbers to match the two texts sent.
  FakeHttpStation embedder;
  embedder.SetReply("/embed", {.body = fakes::EmbeddingVectors(2, 1024)});
  auto e = run({"aiquery", "embed", "a", "b c"}, {{"RAVU_ASSET_EMBED_ENDPOINT", embedder.BaseURL()}});
  EXPECT_EQ(e.status, 0) << e.err;
  // Index and length are printed, not the vectors themselves.
  EXPECT_EQ(e.out, "0: 1024 维\n1: 1024 维\n");
  ASSERT_EQ(embedder.Requests("/embed").size(), 1u);
  EXPECT_EQ(embedder.Requests("/embed")[0].body, R"({"inputs":["a","b c"]})");

  // An unreachable platform and one that is too slow fail with the client's texts.
  auto gone = run({"aiquery", "tables", "x"}, {{"RAVU_ASSET_ENDPOINT", FakeHttpStation::ClosedURL()}});
  EXPECT_EQ(gone.status, 1);
  EXPECT_TRUE(gone.err.starts_with("ravu-exdatafeed: aiquery: upstream failure: search-tables: Post "))
      << gone.err;
  // Its reply is held past every limit and bound here (less when the platform stops).
  platform_.SetTool("search-tables", {.body = EnvelopeOK("null"), .delay = std::chrono::minutes(1)});
  // The reply is held for a minute, so a limit of 300 ms is bound to pass first.
  auto slow = run({"aiquery", "tables", "-timeout", "300ms", "x"});
  EXPECT_EQ(slow.status, 1);
  EXPECT_TRUE(slow.err.starts_with("ravu-exdatafeed: aiquery: upstream failure: search-tables: Post "))
      << slow.err;
  // The time-out ended the call, not the request's deadline 5 s after it.
  EXPECT_NE(slow.err.find("Client.Timeout"), std::string::npos) << slow.err;
  // Far past both however loaded the machine: only a hang takes this long.
  EXPECT_LT(slow.elapsed, std::chrono::seconds(30));
}

// Moves through three states of the vault in turn: a stored key, no stored secrets, and a file
// that can't be parsed. The order matters, since the steps share one directory.
TEST_F(ExdatafeedTest, CredentialsComeFromTheVault) {
  // A stored key comes before the environment's.
  auto st = RunProgram(CREDVAULT_PROGRAM, {"set", "-i", "ostra-mcp-key", "A1"}, env(),
                       {.stdin_data = std::string("vault-key-0123456789\n")});
  // The rest depends on the key being stored, so a failure here ends the test.
  ASSERT_EQ(st.status, 0) << st.err;
  // Expects the stored key, while the environment still holds a different one. The query can
  // succeed only if the vault's key is the one sent.
  FakeAssetPlatform stored("vault-key-0123456789");
  stored.SetTool("search-tables", {.body = EnvelopeOK("null")});
  auto v = run({"aiquery", "tables", "x"}, {{"RAVU_ASSET_ENDPOINT", stored.Endpoint()}});
  EXPECT_EQ(v.status, 0) << v.err;
  // A null payload is printed as an empty list, not as null.
  EXPECT_EQ(v.out, "[]\n");
  ASSERT_EQ(stored.Requests("search-tables").size(), 1u);
  EXPECT_EQ(stored.Requests("search-tables")[0].Header("X-MCP-API-KEY"), "vault-key-0123456789");
  // Removes the stored secrets so that the next step falls back to the environment.
  std::filesystem::remove(tmp_.Path("vault/secrets.json"));

  // A mock token is used after a warning.
  FakeSearchGateway mock("mock-token:abc-123");
  mock.SetReply({.body = kResults});
  auto m = runGW({"websearch", "ab"}, {{"RAVU_SEARCH_API_KEY", "mock-token:abc-123"},
                                      {"RAVU_EXDATAFEED_TEST_SEARCH_ENDPOINT", mock.URL()}});
  EXPECT_EQ(m.status, 0) << m.err;
  // The warning goes to standard error and leaves the status at 0, and the request is still made.
  EXPECT_EQ(m.err,
            "ravu-exdatafeed: 注意：search-api-key 是模拟换取的令牌（真实换取待接 tavrel），打真服务会 401\n");
  EXPECT_EQ(mock.Requests().size(), 1u);

  // A vault that cannot be read ends the program before any request, without a hint.
  tmp_.Write("vault/secrets.json", "{not json");
  // Both routes that need a credential are tried, as each opens its client in its own function.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"aiquery", "tables", "x"}, {"websearch", "ab"}}) {
    auto r = runGW(args);
    EXPECT_EQ(r.status, 1) << Label(args);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("ravu-exdatafeed: ")) << r.err;
    EXPECT_EQ(r.err.find("提示"), std::string::npos) << r.err;
  }
  // Holds for the whole test: the successful calls above went to the local peers, which this sum
  // leaves out.
  EXPECT_EQ(PeerHits(), 0u);
}

// The probe prints one line per route in a fixed order and ends with 0 even when routes fail. Only
// a vault that can't be read changes the status.
TEST_F(ExdatafeedTest, ProbeReportsEveryRouteAndEndsWithZero) {
  station_.SetReply("/dh/status", {.body = "{}"});
  gateway_.SetReply({.body = kResults});
  platform_.SetTool("search-tables", {.body = EnvelopeOK(R"({"matches":[]})")});
  // This route fails in every probe, so its line is shared by all the expected reports. Names are
  // padded to 15 characters: the 13 of quantresearch are followed by two blanks.
  const std::string quant = "✗ quantresearch  " + kQuantResearch + "\n";
  // Words after "probe" are ignored rather than refused.
  auto ok = runGW({"probe", "ignored", "words"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(ok.out, "✓ datafeed       可达\n" + quant + "✓ websearch      可达\n✓ aiquery        可达\n");
  EXPECT_EQ(station_.Requests("/dh/status").size(), 1u);
  EXPECT_EQ(station_.Requests("/dh/status")[0].body, "{}");
  // A single request to each peer is enough; the probe doesn't repeat itself.
  EXPECT_EQ(gateway_.Requests().size(), 1u);
  EXPECT_EQ(platform_.Requests("search-tables").size(), 1u);

  // Failing routes never stop the later ones, and the probe still ends with 0.
  const Case cases[] = {
      // TCP stations are not probed.
      {{"probe"},
       {{"REVUDIR_DATAHOST_BASE_URLS", "tcp://127.0.0.1:1"}, {"RAVU_SEARCH_API_KEY", ""},
        {"RAVU_ASSET_API_KEY", "wrong-key-987654321"}},
       "✗ datafeed       全部 0 个站点都不可达\n" + quant +
           "✗ websearch      websearch: capability is not configured: an API key is required" +
           kSearchHint + "\n✗ aiquery        aiquery: unauthorized: denied ***\n"},
      // A time-out the reachable routes never come near, however loaded the machine.
      {{"probe", "-timeout", "20s"},
       {{"REVUDIR_DATAHOST_BASE_URLS", FakeHttpStation::ClosedURL()}, {"RAVU_ASSET_API_KEY", ""}},
       "✗ datafeed       全部 1 个站点都不可达\n" + quant + "✓ websearch      可达\n" +
           "✗ aiquery        aiquery: capability is not configured: an X-MCP-API-KEY is required" +
           kAssetHint + "\n"},
      {{"probe"}, {{"REVUDIR_DATAHOST_BASE_URLS", "ftp://h"}},
       "✗ datafeed       DataHost station must use http, https or tcp, got \"ftp://h\"\n" + quant +
           "✓ websearch      可达\n✓ aiquery        可达\n"},
  };
  for (const Case& tc : cases) {
    auto r = runGW(tc.args, tc.extra);
    EXPECT_EQ(r.status, 0) << Label(tc.args) << r.err;
    EXPECT_EQ(r.err, "") << Label(tc.args);
    // The datafeed line counts only the stations it tried: the tcp address gives 0 and the closed
    // http address gives 1. An address with an unusable scheme shows the client's error instead.
    EXPECT_EQ(r.out, tc.out) << Label(tc.args);
    // The report shows a mask where the platform's answer concerned the key, and this makes sure
    // the key itself isn't printed.
    EXPECT_EQ(r.out.find("wrong-key-987654321"), std::string::npos);
  }

  // A vault failure ends the probe with 1 after the lines already printed.
  tmp_.Write("vault/secrets.json", "{not json");
  auto broken = runGW({"probe"});
  EXPECT_EQ(broken.status, 1);
  // The first two routes need no credential, so their lines are out before the search route reads
  // the vault and ends the program.
  EXPECT_EQ(broken.out, "✓ datafeed       可达\n" + quant);
  EXPECT_TRUE(broken.err.starts_with("ravu-exdatafeed: ")) << broken.err;
}

}  // namespace
}  // namespace market_sdk_cmd::ravu_exdatafeed
