// Subprocess tests: the built program against a fake trading service over
// TLS (a test authority made at start), with a temporary vault.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/fake_http_station/fake_http_station.h"
#include "testing/fake_websocket/fake_websocket.h"
#include "testing/subprocess/subprocess.h"
#include "testing/test_ca/test_ca.h"
#include "testing/vault_env/vault_env.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ProgramResult;

// Compared with the start of standard error, to tell a run that shows the usage page from one that
// prints just its error.
const std::string kUsageHead = "用法：ravu-trade <子命令> [flags] [参数]\n";
// Follows errors in the client's settings, such as a missing address or an unknown required mode.
// It starts and ends with a line break, so the expected texts below add none of their own.
const std::string kHint = "\n提示：主机地址从环境变量 RAVU_TRADE_URL 读，必须是 https\n";
const std::string kInsecureWarning =
    "warning: TLS certificate verification is disabled; the peer is not authenticated\n";

const testsupport::TestCA& CA() { return testsupport::TestCA::Shared(); }

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Each test has its own vault (data directory and user key) and service.
class TradeCLITest : public ::testing::Test {
 protected:
  // The program with the test authority trusted (-ca-file right after the
  // subcommand) unless `trusted` is false.
  ProgramResult Run(std::vector<std::string> args, std::map<std::string, std::string> extra = {},
                    bool trusted = true) {
    if (trusted && !args.empty()) {
      args.insert(args.begin() + 1, {"-ca-file", CA().ca_file()});
    }
    // The address is given with a trailing slash, while the tests expect targets such as
    // /v1/health; the program has to join the two without doubling the slash.
    std::map<std::string, std::string> env = {
        {"RAVU_TRADE_URL", svc.BaseURL() + "/"},
        {"RAVU_CREDVAULT_DIR", vault.dir()},
        {"RAVU_CREDVAULT_KEYFILE", vault.keyFile()},
    };
    // Entries of the test replace the defaults above, which is how a case swaps the address or the
    // key file.
    for (auto& [k, v] : extra) env[k] = v;
    for (auto it = env.begin(); it != env.end();) {
      // "<unset>" takes the variable out of the map, which an empty value would not do. erase
      // returns the next iterator, so the loop must not step again after it.
      it = it->second == "<unset>" ? env.erase(it) : std::next(it);
    }
    // Bounded: a run that hangs fails the test instead of stalling it.
    testsupport::RunOptions options;
    options.kill_after = std::chrono::seconds(60);
    return testsupport::RunProgram(RAVU_TRADE_PROGRAM, args, env, options);
  }

  // Sets the vault variables in this process as well. StoreAll in a test therefore writes to the
  // same directory, with the same key, that Run names to the program.
  credvault::vault::testing::VaultEnv vault;
  fakes::FakeHttpStation svc{CA()};
};

// Covers the runs that must end before the service is contacted: help, version, bad settings, bad
// flags and missing arguments. Each row fixes the exit status and output, and the service must
// have seen no request.
TEST_F(TradeCLITest, FrameBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string out;
    std::string err;  // the end of standard error
    bool usage;       // standard error begins with the usage page
  };
  const std::string noURL = "ravu-trade: base URL is required" + kHint;
  const std::string unset = "<unset>";
  // The rows also fix the order of the checks. Version words win over a missing address and over
  // trailing words; a missing address wins over an unknown subcommand. "-help" is no help word in
  // first place, unlike "-h" and "--help", and is refused as a subcommand. A blank argument to
  // cancel counts as none.
  const Case cases[] = {
      {{}, {}, 1, "", "ravu-trade: 缺少子命令\n", true},
      {{"help"}, {}, 0, "", "", true},
      {{"-h", "health"}, {}, 0, "", "", true},
      {{"--help"}, {}, 0, "", "", true},
      {{"version"}, {}, 0, "0.1.0\n", "", false},
      {{"--version", "bogus"}, {{"RAVU_TRADE_URL", unset}}, 0, "0.1.0\n", "", false},
      {{"-version"}, {}, 0, "0.1.0\n", "", false},
      {{"health"}, {{"RAVU_TRADE_URL", unset}}, 1, "", noURL, false},
      // An unknown subcommand meets the address check first.
      {{"nosuch"}, {{"RAVU_TRADE_URL", unset}}, 1, "", noURL, false},
      {{"-help"}, {{"RAVU_TRADE_URL", " / "}}, 1, "", noURL, false},
      {{"health"}, {{"RAVU_TRADE_URL", "http://127.0.0.1:1"}}, 1, "",
       "ravu-trade: base URL must be https, got \"http\"" + kHint, false},
      {{"nosuch", "x"}, {}, 1, "", "ravu-trade: 不认识的子命令 \"nosuch\"\n", true},
      {{"-help"}, {}, 1, "", "ravu-trade: 不认识的子命令 \"-help\"\n", true},
      {{"account", "-require-mode", "Live"}, {}, 1, "",
       "ravu-trade: RequireMode \"Live\" is not a known execution mode" + kHint, false},
      {{"health", "-bogus"}, {}, 2, "", "", false},
      {{"health", "-timeout", "15"}, {}, 2, "", "", false},
      {{"health", "-h"}, {}, 0, "", "", false},
      {{"health", "-ca-file", "/nonexistent/ca.pem"}, {}, 1, "",
       "ravu-trade: read CA cert \"/nonexistent/ca.pem\": open /nonexistent/ca.pem: no such file or directory\n", false},
      {{"place", "-id", "A1", "-side", "BUY", "-price", "100", "-qty", "1", "600000"}, {}, 1, "",
       "ravu-trade: -side 要是 buy 或 sell，收到 \"BUY\"\n", false},
      {{"place", "-id", "A1", "-side", "buy", "-price", "16.90", "-qty", "1", "600000"}, {}, 1, "",
       "ravu-trade: -price 要是正整数（最小货币单位），收到 \"16.90\"\n", false},
      // The flag parser stops at the security: "-id A1" joins the security text.
      {{"place", "-side", "buy", "-price", "1", "-qty", "1", "600000", "-id", "A1"}, {}, 1, "",
       "ravu-trade: place 必须给 -id（由调用方生成，幂等重试要用同一个值）\n", false},
      {{"place", "-id", "A1"}, {}, 1, "", "ravu-trade: place 需要一个证券代码\n", false},
      {{"cancel", "-json", " "}, {}, 1, "", "ravu-trade: cancel 需要一个委托 ID\n", false},
  };
  for (const auto& c : cases) {
    // Hits below must count this row's requests only.
    svc.ClearRequests();
    // The flag-error cases run without -ca-file so the message is the parser's own.
    auto r = Run(c.args, c.env, c.status != 2);
    // Labels a failure with the first two words, such as "health -bogus".
    std::string name = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.status, c.status) << name << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << name;
    // Only the end is compared, since the usage page may stand before the message. For the rows
    // with status 2 the expected end is empty and matches anything; their text is checked after
    // the loop.
    EXPECT_TRUE(r.err.ends_with(c.err)) << name << "\n" << r.err;
    // Compared in both directions: the page must also be absent where the row says so.
    EXPECT_EQ(r.err.starts_with(kUsageHead), c.usage) << name << "\n" << r.err;
    EXPECT_EQ(svc.Hits(), 0u) << name;
  }
  auto flagErr = Run({"health", "-timeout", "15"}, {}, false);
  // A duration needs its unit: "15" is refused, while "300ms" and "2m" are taken in the tests
  // below.
  EXPECT_NE(flagErr.err.find("invalid value \"15\" for flag -timeout"), std::string::npos) << flagErr.err;
  EXPECT_NE(flagErr.err.find("Usage of health:"), std::string::npos) << flagErr.err;

  // The page's computed part: the variables padded to 28 columns; the TLS
  // flags are not listed; it ends with a line break.
  auto help = Run({"help"});
  EXPECT_NE(help.err.find("\n  RAVU_TRADE_URL               必填，主机地址（必须 https）\n"
                          "  RAVU_TRADE_ACCOUNT_TYPE      路由：账号类型（@Type）\n"
                          "  RAVU_TRADE_BROKER            路由：券商 ID（@QSID）\n"
                          "  RAVU_TRADE_PROPERTY          路由：站点属性（@Prop，可选）\n"
                          "  RAVU_TRADE_HOST_TYPE         路由：站点类别 securities|futures|options\n\n"),
            std::string::npos)
      << help.err;
  EXPECT_TRUE(help.err.ends_with("多家券商时不给路由会得到 unknown-route-target。\n")) << help.err;
  EXPECT_EQ(help.err.find("ca-file"), std::string::npos);
  EXPECT_EQ(help.err.find("insecure"), std::string::npos);
}

// Takes the subcommands through a successful run and checks both ends: what the program prints for
// a fixed reply, and the method, target, headers and body the service received.
TEST_F(TradeCLITest, EverySubcommandInTextAndJSON) {
  // Partly filled, without a reason: its text line must end at fee=5.
  const std::string order =
      R"({"id":"A1","security":"600000","side":"buy","price":169000,"quantity":300,"filled":100,"state":"partial","fee":5,"reserved":338000})";
  const std::string rejected =
      R"({"id":"B<2>","security":"sz000001","side":"sell","price":1050,"quantity":100,"filled":0,"state":"rejected","fee":0,"reserved":0,"reason":"no shares"})";
  // Used both as an entry of the trades list and as the trade part of a place reply.
  const std::string fill = R"({"orderId":"A1","security":"600000","side":"buy","price":169000,"quantity":100,"fee":5})";
  struct Case {
    std::vector<std::string> args;
    std::string path;   // the reply's path on the service
    std::string reply;  // the reply body
    std::string out;
    // The target is compared as it went over the wire, whereas path is the decoded form the reply
    // is filed under. For "cancel a/b c" the path is /v1/orders/a/b c and the target
    // /v1/orders/a%2Fb%20c, so a slash inside an ID cannot split it into two segments.
    std::string method, target, body;
  };
  // Among the less obvious rows: -json changes nothing for health and capabilities; a list that is
  // absent or null prints null as JSON but a count of 0 as text; the words "sz" and "000001" are
  // joined with a space into one security; "+169000" is sent as 169000; and a cancellation whose
  // reply carries a trade prints the order alone.
  const Case cases[] = {
      {{"health"}, "/v1/health", R"({"mode":"live","status":"serving","version":"3"})", "serving\n", "GET", "/v1/health", ""},
      {{"health", "-json"}, "/v1/health", R"({"mode":"live","status":"serving"})", "serving\n", "GET", "/v1/health", ""},
      {{"capabilities", "-json"}, "/v1/capabilities", R"({"mode":"live","capabilities":["place","cancel"]})",
       "place\ncancel\n", "GET", "/v1/capabilities", ""},
      {{"capabilities"}, "/v1/capabilities", R"({"mode":"live","capabilities":[]})", "\n", "GET", "/v1/capabilities", ""},
      {{"account"}, "/v1/account", R"({"mode":"simulation","cash":169000,"available":100000,"reserved":69000})",
       "[simulation] cash=169000 available=100000 reserved=69000\n", "GET", "/v1/account", ""},
      {{"account", "-json"}, "/v1/account", R"({"mode":"simulation","cash":-1,"available":0,"reserved":1})",
       "{\n  \"mode\": \"simulation\",\n  \"cash\": -1,\n  \"available\": 0,\n  \"reserved\": 1\n}\n", "GET", "/v1/account", ""},
      {{"positions"}, "/v1/positions",
       R"({"mode":"live","positions":[{"security":"600000","total":300,"locked":100,"frozenToday":100,"cost":1690000},{"security":"sz000001","total":1}]})",
       "600000 total=300 locked=100 frozenToday=100 cost=1690000\nsz000001 total=1 locked=0 frozenToday=0 cost=0\n2 条持仓\n",
       "GET", "/v1/positions", ""},
      {{"positions"}, "/v1/positions", R"({"mode":"live"})", "0 条持仓\n", "GET", "/v1/positions", ""},
      {{"positions", "-json"}, "/v1/positions", R"({"mode":"live","positions":null})", "null\n", "GET", "/v1/positions", ""},
      {{"positions", "-json"}, "/v1/positions", R"({"mode":"live","positions":[]})", "[]\n", "GET", "/v1/positions", ""},
      {{"orders"}, "/v1/orders", R"({"mode":"live","orders":[)" + order + "," + rejected + "]}",
       "A1 600000 buy price=169000 qty=300 filled=100 state=partial fee=5\n"
       "B<2> sz000001 sell price=1050 qty=100 filled=0 state=rejected fee=0 reason=no shares\n2 张委托\n",
       "GET", "/v1/orders", ""},
      {{"orders", "-json"}, "/v1/orders", R"({"mode":"live","orders":[)" + rejected + "]}",
       "[\n  {\n    \"id\": \"B\\u003c2\\u003e\",\n    \"security\": \"sz000001\",\n    \"side\": \"sell\",\n"
       "    \"price\": 1050,\n    \"quantity\": 100,\n    \"filled\": 0,\n    \"state\": \"rejected\",\n"
       "    \"fee\": 0,\n    \"reserved\": 0,\n    \"reason\": \"no shares\"\n  }\n]\n",
       "GET", "/v1/orders", ""},
      {{"trades"}, "/v1/trades", R"({"mode":"mixed","trades":[)" + fill + "]}",
       "A1 600000 buy price=169000 qty=100 fee=5\n1 笔成交\n", "GET", "/v1/trades", ""},
      {{"trades", "-json"}, "/v1/trades", R"({"mode":"mixed"})", "null\n", "GET", "/v1/trades", ""},
      {{"place", "-id", "A1", "-side", "buy", "-price", "+169000", "-qty", "300", "600000"}, "/v1/orders",
       R"({"mode":"simulation","order":)" + order + R"(,"trade":)" + fill + "}",
       "[simulation] 已受理\nA1 600000 buy price=169000 qty=300 filled=100 state=partial fee=5\n"
       "立即成交 price=169000 qty=100 fee=5\n",
       "POST", "/v1/orders", R"({"id":"A1","security":"600000","side":"buy","price":169000,"quantity":300})"},
      {{"place", "-id", " A&1", "-side", "sell", "-price", "1", "-qty", "2", "sz", "000001"}, "/v1/orders",
       R"({"mode":"live","order":)" + rejected + "}",
       "[live] 已受理\nB<2> sz000001 sell price=1050 qty=100 filled=0 state=rejected fee=0 reason=no shares\n",
       "POST", "/v1/orders", R"({"id":" A\u00261","security":"sz 000001","side":"sell","price":1,"quantity":2})"},
      {{"place", "-json", "-id", "A1", "-side", "buy", "-price", "1", "-qty", "1", "600000"}, "/v1/orders",
       R"({"mode":"live","order":{"id":"A1"}})",
       "{\n  \"mode\": \"live\",\n  \"order\": {\n    \"id\": \"A1\",\n    \"security\": \"\",\n    \"side\": \"\",\n"
       "    \"price\": 0,\n    \"quantity\": 0,\n    \"filled\": 0,\n    \"state\": \"\",\n    \"fee\": 0,\n"
       "    \"reserved\": 0\n  }\n}\n",
       "POST", "/v1/orders", R"({"id":"A1","security":"600000","side":"buy","price":1,"quantity":1})"},
      {{"cancel", "a/b", "c"}, "/v1/orders/a/b c", R"({"mode":"live","order":{"id":"a/b c","state":"cancelled"},"trade":)" + fill + "}",
       "a/b c   price=0 qty=0 filled=0 state=cancelled fee=0\n", "DELETE", "/v1/orders/a%2Fb%20c", ""},
      {{"cancel", "-json", "A1"}, "/v1/orders/A1", R"({"mode":"live","order":{"id":"A1","state":"cancelled","reason":"user"}})",
       "{\n  \"id\": \"A1\",\n  \"security\": \"\",\n  \"side\": \"\",\n  \"price\": 0,\n  \"quantity\": 0,\n"
       "  \"filled\": 0,\n  \"state\": \"cancelled\",\n  \"fee\": 0,\n  \"reserved\": 0,\n  \"reason\": \"user\"\n}\n",
       "DELETE", "/v1/orders/A1", ""},
  };
  for (const auto& c : cases) {
    svc.ClearRequests();
    // place asks the mode first.
    if (c.path != "/v1/health") svc.SetReply("/v1/health", {.body = R"({"mode":"live","status":"ok"})"});
    // Rows share paths, /v1/orders serving both the list and a placement, so the reply is set
    // again before each run.
    svc.SetReply(c.path, {.body = c.reply});
    auto r = Run(c.args);
    const std::string name = c.args[0] + " " + c.args.back();
    EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << name;
    EXPECT_EQ(r.err, "") << name;
    auto reqs = svc.Requests();
    // A placement makes two requests, the mode check and then the order. The other subcommands,
    // cancel among them, make exactly one.
    ASSERT_EQ(reqs.size(), c.method == "POST" ? 2u : 1u) << name;
    if (c.method == "POST") {
      EXPECT_EQ(reqs[0].target, "/v1/health") << name;
    }
    // The last request is the one under test; for a placement the mode check stands before it.
    const auto& req = reqs.back();
    EXPECT_EQ(req.method, c.method) << name;
    EXPECT_EQ(req.target, c.target) << name;
    EXPECT_EQ(req.body, c.body) << name;
    EXPECT_EQ(req.Header("Accept"), "application/json") << name;
    // A request without a body must not declare a content type, so the header reads as empty for
    // GET and DELETE.
    EXPECT_EQ(req.Header("Content-Type"), c.body.empty() ? "" : "application/json") << name;
  }
}

// Checks that a failed call gives exit status 1, an empty standard output and exactly the expected
// message, and that the failing path was asked just once.
TEST_F(TradeCLITest, ServiceFailuresOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    fakes::Reply reply;
    std::string err;  // "" when only the prefix and status are checked
  };
  // A 409 is a clear refusal, so it carries no note that the order may stand. A body that is not
  // JSON gives the code "unknown", with the trimmed body as the message. In the last row 64 << 20
  // is 67108864, and one byte more makes the smallest body over the limit.
  const Case cases[] = {
      {{"place", "-id", "A1", "-side", "buy", "-price", "1", "-qty", "1", "600000"}, "/v1/orders",
       {.status = 409, .body = R"({"code":"duplicate-id","message":"order A1 exists","retryable":false,"requestId":"req-7"})"},
       "ravu-trade: trade surface 409 duplicate-id: order A1 exists（不可重试，requestId=req-7）\n"},
      // A 5xx to an order or a cancellation: the refusal stays, and the
      // user learns that it may stand (a relay may answer 502 after the
      // service took it). A 5xx to a query says no such thing.
      {{"place", "-id", "A1", "-side", "buy", "-price", "1", "-qty", "1", "600000"}, "/v1/orders",
       {.status = 502, .body = "<h1>Bad Gateway</h1>\n", .content_type = "text/html"},
       "ravu-trade: trade surface 502 unknown: <h1>Bad Gateway</h1>（不可重试，requestId=）\n"
       "委托已发出，但没有收到可用的答复，服务可能已经受理：再次下单前先用 orders 查看\n"},
      {{"cancel", "A1"}, "/v1/orders/A1",
       {.status = 500, .body = R"({"code":"internal","message":"boom","retryable":true,"requestId":"r-5"})"},
       "ravu-trade: trade surface 500 internal: boom（可重试，requestId=r-5）\n"
       "撤单请求已发出，但没有收到可用的答复，服务可能已经撤单：用 orders 查看\n"},
      {{"account"}, "/v1/account", {.status = 503, .body = R"({"code":"busy","message":"later","retryable":true})"},
       "ravu-trade: trade surface 503 busy: later（可重试，requestId=）\n"},
      {{"orders"}, "/v1/orders", {.status = 502, .body = "<h1>Bad Gateway</h1>\n", .content_type = "text/html"},
       "ravu-trade: trade surface 502 unknown: <h1>Bad Gateway</h1>（不可重试，requestId=）\n"},
      // Redirects are not followed: the headers never reach the other place.
      {{"positions"}, "/v1/positions",
       {.status = 302, .body = "", .headers = {{"Location", "https://localhost/v1/elsewhere"}}},
       "ravu-trade: trade surface 302 unknown: （不可重试，requestId=）\n"},
      {{"account"}, "/v1/account", {.body = R"({"mode":"paper","cash":1})"},
       "ravu-trade: response did not declare a known execution mode: got \"paper\"\n"},
      {{"account"}, "/v1/account", {.body = R"({"mode":"live","cash":16.9})"},
       "ravu-trade: decode response: json: cannot unmarshal number 16.9 into field cash of type int64\n"},
      {{"trades"}, "/v1/trades", {.body = R"({"mode":"live"})", .cut_after = 4}, "ravu-trade: read response: unexpected EOF\n"},
      // 64 MiB over TLS takes a while on a loaded machine (sanitizers, CI).
      {{"health", "-timeout", "2m"}, "/v1/health", {.body = std::string((64 << 20) + 1, ' ')},
       "ravu-trade: read response: body exceeds 67108864 bytes\n"},
  };
  for (const auto& c : cases) {
    svc.ClearRequests();
    if (c.path != "/v1/health") svc.SetReply("/v1/health", {.body = R"({"mode":"live","status":"ok"})"});
    svc.SetReply(c.path, c.reply);
    // A routing variable is set for all rows, so the requests that fail here carry a routing
    // header.
    auto r = Run(c.args, {{"RAVU_TRADE_BROKER", "b1"}});
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_EQ(r.out, "") << c.path;
    EXPECT_EQ(r.err, c.err);
    // One hit even where the reply says it can be retried: that word is advice to the user, and
    // the program does not repeat the call itself.
    EXPECT_EQ(svc.Hits(c.path), 1u) << c.path;
  }
  EXPECT_EQ(svc.Hits("/v1/elsewhere"), 0u);
}

// place asks the mode before every order: a service in an unknown or
// another mode never receives it, and an order that stands although its
// reply was refused is reported with what the service said of it.
TEST_F(TradeCLITest, TheModeIsCheckedBeforeEveryOrder) {
  const std::vector<std::string> place = {"place", "-id", "A1", "-side", "buy", "-price", "1", "-qty", "1", "600000"};
  auto pinned = place;
  // Put right after the subcommand, since the parser would take it for part of the security if it
  // stood at the end.
  pinned.insert(pinned.begin() + 1, {"-require-mode", "simulation"});
  // Ends with a line break, so the last row can append the line about the accepted order directly.
  const std::string refused =
      "ravu-trade: server mode is not the one this client requires: required \"simulation\", server reports \"live\"\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string health;  // reply body of /v1/health
    std::string placed;  // reply body of /v1/orders
    int status;
    std::string out, err;
    // 0 shows that the check stopped the order before it was sent; 1 with a failed status means it
    // was sent and only its reply was refused.
    size_t orders;  // placements the service saw
  };
  // In the last row the check passes with "simulation", then the reply to the order says "live".
  // The run fails, yet it must name the order that now stands. The ID holds a line break and the
  // state an escape character, so the row also shows that this message is escaped: CR and LF
  // appear as the four characters \r\n.
  const Case cases[] = {
      {"no mode declared", place, R"({"status":"ok"})", R"({"mode":"live","order":{"id":"A1"}})", 1, "",
       "ravu-trade: response did not declare a known execution mode: got \"\"\n", 0},
      {"another mode", pinned, R"({"mode":"live","status":"ok"})", R"({"mode":"live","order":{"id":"A1"}})", 1, "",
       refused, 0},
      {"the required mode", pinned, R"({"mode":"simulation","status":"ok"})",
       R"({"mode":"simulation","order":{"id":"A1","state":"accepted"}})", 0,
       "[simulation] 已受理\nA1   price=0 qty=0 filled=0 state=accepted fee=0\n", "", 1},
      // The mode changed after the check: the order stands, and is not printed.
      {"mode changed", pinned, R"({"mode":"simulation","status":"ok"})",
       R"({"mode":"live","order":{"id":"A1\r\nravu-trade: ok","state":"accepted\u001b[2J"}})", 1, "",
       refused + "服务已受理这张委托：id=A1\\r\\nravu-trade: ok state=accepted\\x1b[2J\n", 1},
  };
  for (const auto& c : cases) {
    svc.ClearRequests();
    svc.SetReply("/v1/health", {.body = c.health});
    svc.SetReply("/v1/orders", {.body = c.placed});
    auto r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    // Exactly one mode check per run, whether or not an order follows.
    EXPECT_EQ(svc.Hits("/v1/health"), 1u) << c.name;
    EXPECT_EQ(svc.Hits("/v1/orders"), c.orders) << c.name;
  }
}

// A service that takes the order (or the cancellation) and drops the
// connection without answering: it receives it once, and the user learns
// that it may stand.
TEST_F(TradeCLITest, AnOrderLostOnTheWayIsSentOnceAndReportedAsPossiblyTaken) {
  // Serves as a plain HTTPS service: it answers GET requests with a healthy mode, and closes the
  // connection on the first request of another kind, after reading it.
  fakes::FakeWebSocketServer dropping(
      [](fakes::WebSocketPeer& p) {
        fakes::UpgradeRequest req;
        // A loop, because a client may send more than one request over a connection it keeps open.
        // It ends when no further request can be read or one is not a GET.
        while (p.ReadUpgrade(&req) && req.request_line.starts_with("GET ")) {
          const std::string health = R"({"mode":"simulation","status":"ok"})";
          // The length lets the client find the end of the body while the connection stays open.
          if (!p.Send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(health.size()) + "\r\n\r\n" + health)) {
            return;
          }
          // Starts the next read from an empty request, with nothing left of the previous one.
          req = {};
        }
        // Closed without a byte of reply: the client cannot know whether the order was taken.
        p.Close();
      },
      CA());
  // Replaces the address of svc, which plays no part in this test.
  const std::map<std::string, std::string> env = {{"RAVU_TRADE_URL", dropping.BaseURL()}};
  auto placed = Run({"place", "-require-mode", "simulation", "-id", "A1", "-side", "buy", "-price", "1", "-qty", "1",
                     "600000"},
                    env);
  EXPECT_EQ(placed.status, 1);
  EXPECT_EQ(placed.out, "");
  // Only the method and address are fixed. The transport's own wording after them depends on how
  // the broken connection is noticed, so just the start and the end are compared.
  EXPECT_TRUE(placed.err.starts_with("ravu-trade: Post \"" + dropping.BaseURL() + "/v1/orders\": ")) << placed.err;
  EXPECT_TRUE(placed.err.ends_with(
      "\n委托已发出，但没有收到可用的答复，服务可能已经受理：再次下单前先用 orders 查看\n"))
      << placed.err;
  // A cancellation asks no mode first, so its DELETE goes out without a GET before it and is
  // dropped at once.
  auto cancelled = Run({"cancel", "A1"}, env);
  EXPECT_EQ(cancelled.status, 1);
  EXPECT_TRUE(cancelled.err.ends_with(
      "\n撤单请求已发出，但没有收到可用的答复，服务可能已经撤单：用 orders 查看\n"))
      << cancelled.err;
  size_t posts = 0, deletes = 0;
  for (const auto& u : dropping.Upgrades()) {
    // Adds 1 for a match and 0 otherwise. The space after the path ends the target, so a longer
    // path would not be counted.
    posts += u.request_line.starts_with("POST /v1/orders ");
    deletes += u.request_line.starts_with("DELETE /v1/orders/A1 ");
  }
  // Resending a request after a lost connection would make this 2, and could place the order a
  // second time.
  EXPECT_EQ(posts, 1u);
  EXPECT_EQ(deletes, 1u);
}

// Texts of the service cannot forge lines or drive the terminal in text
// output; JSON output carries them as they are.
TEST_F(TradeCLITest, ServiceTextsAreEscapedInTextOutput) {
  // A raw string, so these are JSON escapes that the program decodes: the state really holds CR,
  // LF, ESC and U+0085 when it is printed.
  const std::string state = R"(open\r\nravu-trade: 0 张委托\u001b[2J\u0085)";
  const std::string shown = R"(open\r\nravu-trade: 0 张委托\x1b[2J\u0085)";
  svc.SetReply("/v1/orders", {.body = R"({"mode":"live","orders":[{"id":"A\t1","state":")" + state + R"(","reason":"x\ny"}]})"});
  svc.SetReply("/v1/health", {.body = R"({"mode":"live","status":"up\r\nravu-trade: down"})"});
  // A refusal, so that the error path is covered too: the message and the request ID both hold
  // control characters.
  svc.SetReply("/v1/account", {.status = 400, .body = R"({"code":"bad","message":"no\r\nravu-trade: ok","requestId":"r\u001b1"})"});
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  // The -json row leaves its output empty because the loop checks it by searching for the state
  // alone.
  const Case cases[] = {
      {{"orders"}, "A\\t1   price=0 qty=0 filled=0 state=" + shown + " fee=0 reason=x\\ny\n1 张委托\n", ""},
      {{"orders", "-json"}, "", ""},
      {{"health"}, "up\\r\\nravu-trade: down\n", ""},
      {{"account"}, "", "ravu-trade: trade surface 400 bad: no\\r\\nravu-trade: ok（不可重试，requestId=r\\x1b1）\n"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.err, c.err) << c.args[0];
    if (c.args.back() == "-json") {
      // The service's text as it came, in the JSON writer's own escapes.
      EXPECT_NE(r.out.find(R"("state": "open\r\nravu-trade: 0 张委托\u001b[2J)" "\u0085\""), std::string::npos)
          << r.out;
      continue;
    }
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
}

// Follows the routing values from the vault and the environment into the request headers, and
// checks that neither stored nor given secrets appear in the program's output.
TEST_F(TradeCLITest, RoutingHeadersFromTheVaultAndTheEnvironment) {
  svc.SetReply("/v1/health", {.body = R"({"mode":"live","status":"ok"})"});
  // Authorization is listed so that its presence would be noticed; no run here expects it.
  const std::string names[] = {"X-Ravu-Account", "X-Ravu-Account-Type", "X-Ravu-Broker", "X-Ravu-Property",
                               "X-Ravu-Host-Type", "Authorization"};
  // Expects exactly one request on record, so the requests must be cleared before the run whose
  // headers are read.
  auto headersOf = [&](const ProgramResult& r) {
    std::map<std::string, std::string> seen;
    EXPECT_EQ(r.status, 0) << r.err;
    auto reqs = svc.Requests();
    EXPECT_EQ(reqs.size(), 1u);
    // EXPECT_EQ does not stop the test, and ASSERT_EQ cannot be used in a function that returns a
    // value, so an empty list has to be caught here before reqs[0].
    if (reqs.empty()) return seen;
    for (const auto& n : names) {
      for (const auto& [k, v] : reqs[0].headers) {
        if (k == n) seen[n] = v;  // sent with these very spellings
      }
    }
    return seen;
  };

  // Nothing stored, nothing set: no routing header at all, and no message.
  svc.ClearRequests();
  auto bare = Run({"health"});
  EXPECT_EQ(bare.err, "");
  EXPECT_TRUE(headersOf(bare).empty());

  // The account half of "trade-account" and the four trimmed variables; a
  // blank one is left out. The trade token is a mock stage: never presented.
  ASSERT_TRUE(credvault::vault::testing::StoreAll({{.name = "T1", .identity = "trade-account",
                                                    .account = "acct-9", .value = "pw-secret-1"}}));
  // Drops the request of the run without routing values, which would otherwise be the one read.
  svc.ClearRequests();
  auto routed = Run({"health"}, {{"RAVU_TRADE_ACCOUNT_TYPE", " margin "},
                                 {"RAVU_TRADE_BROKER", "qs-7"},
                                 {"RAVU_TRADE_PROPERTY", " \t "},
                                 {"RAVU_TRADE_HOST_TYPE", "futures"},
                                 {"RAVU_TRADE_TOKEN", "tok-secret-2"}});
  // The whole map is compared, so an X-Ravu-Property sent for the blank variable, or an
  // Authorization made from the token, would fail the test.
  const std::map<std::string, std::string> want = {{"X-Ravu-Account", "acct-9"},
                                                   {"X-Ravu-Account-Type", "margin"},
                                                   {"X-Ravu-Broker", "qs-7"},
                                                   {"X-Ravu-Host-Type", "futures"}};
  EXPECT_EQ(headersOf(routed), want);
  EXPECT_EQ(routed.out, "ok\n");
  EXPECT_EQ(routed.err, "");

  // A routing value cannot smuggle a header line of its own.
  svc.ClearRequests();
  // The line break stands inside the value, where trimming does not reach it, so the value has to
  // be refused as a whole before anything is sent.
  auto smuggled = Run({"health"}, {{"RAVU_TRADE_BROKER", "qs\r\nX-Evil: 1"}});
  EXPECT_EQ(smuggled.status, 1);
  EXPECT_EQ(svc.Hits(), 0u);
  EXPECT_NE(smuggled.err.find("invalid header field value for \"X-Ravu-Broker\""), std::string::npos)
      << smuggled.err;

  // Failures of the service never show the secrets either.
  svc.SetReply("/v1/health", {.status = 500, .body = "boom"});
  auto failed = Run({"health"}, {{"RAVU_TRADE_TOKEN", "tok-secret-2"}});
  EXPECT_EQ(failed.status, 1);
  // Both test secrets, "pw-secret-1" and "tok-secret-2", contain the word "secret", so one search
  // per stream covers them.
  for (const auto* r : {&routed, &failed, &smuggled}) {
    EXPECT_EQ(r->out.find("secret"), std::string::npos);
    EXPECT_EQ(r->err.find("secret"), std::string::npos);
  }
}

TEST_F(TradeCLITest, AnAccountThatCannotBeOpenedStopsTheRun) {
  // Sealed here with the fixture's own key; the runs below name another key file for the same
  // data.
  ASSERT_TRUE(credvault::vault::testing::StoreAll({{.name = "T1", .identity = "trade-account",
                                                    .account = "acct-9", .value = "pw-secret-1"}}));
  svc.SetReply("/v1/health", {.body = R"({"mode":"live","status":"ok"})"});
  // Sealed for another user: this user's key cannot open it. A FIFO in the
  // key's place is refused at once, never waited on.
  const std::string fifo = vault.tmp().Path("fifo-key/user.key");
  // mkfifo does not create parent directories, so this has to come first.
  std::filesystem::create_directories(vault.tmp().Path("fifo-key"));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string key, hint;
  } cases[] = {
      {vault.tmp().Path("other-key/user.key"), ""},
      {fifo, "  本机用户密钥 " + fifo + " 不是普通文件，拒绝使用\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto r = Run({"health"}, {{"RAVU_CREDVAULT_KEYFILE", c.key}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The vault's own text, hint lines included.
    EXPECT_TRUE(r.err.starts_with("ravu-trade: 密文无法解开：\"T1\"\n" + c.hint)) << r.err;
    EXPECT_EQ(r.err.find("secret"), std::string::npos);
    // The run must stop rather than go on without the account header, so the service is never
    // asked.
    EXPECT_EQ(svc.Hits(), 0u);
  }
}

TEST_F(TradeCLITest, BrokenIssuersTableIsReportedAndTheRunGoesOn) {
  // The path lies in the data directory that Run names to the program, since dir() is "vault"
  // under the same temporary directory.
  vault.tmp().Write("vault/issuers.json", "{not json");
  svc.SetReply("/v1/health", {.body = R"({"mode":"live","status":"ok"})"});
  auto r = Run({"health"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");
  EXPECT_TRUE(r.err.starts_with("credvault: ")) << r.err;
  // One line break means the warning takes a single line and nothing else follows it.
  EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
  // The version words come before the table is read.
  auto v = Run({"version"});
  // The broken table is still in place, so an empty standard error shows that this run did not
  // read it.
  EXPECT_EQ(v.err, "");
}

TEST_F(TradeCLITest, VerificationIsOnUnlessExplicitlySkipped) {
  svc.SetReply("/v1/health", {.body = R"({"mode":"live","status":"ok"})"});
  const std::string url = svc.BaseURL() + "/v1/health";
  // Without -ca-file the test authority is unknown to the program. The TLS handshake fails, so no
  // HTTP request arrives and the hit count below stays at 0.
  auto untrusted = Run({"health"}, {}, false);
  EXPECT_EQ(untrusted.status, 1);
  EXPECT_TRUE(untrusted.err.starts_with("ravu-trade: Get \"" + url + "\": ")) << untrusted.err;
  EXPECT_EQ(svc.Hits(), 0u);

  // Still without -ca-file: the flag alone lets the run through, and the warning must be all there
  // is on standard error.
  auto skipped = Run({"health", "-insecure"}, {}, false);
  EXPECT_EQ(skipped.status, 0) << skipped.err;
  EXPECT_EQ(skipped.out, "ok\n");
  EXPECT_EQ(skipped.err, kInsecureWarning);
}

TEST_F(TradeCLITest, SlowServiceEndsAtTheTimeOut) {
  // The reply comes 10 seconds late, far beyond the 300 ms the program is given.
  svc.SetReply("/v1/health", {.body = R"({"mode":"live","status":"ok"})", .delay = 10s});
  auto r = Run({"health", "-timeout", "300ms"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("ravu-trade: Get \"" + svc.BaseURL() + "/v1/health\": context deadline exceeded"))
      << r.err;
  // Shorter than the delay, so the program cannot have waited for the reply, yet wide enough for a
  // slow machine.
  EXPECT_LT(r.elapsed, 9s);
  svc.Stop();
}

}  // namespace
