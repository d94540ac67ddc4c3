// ravu-websearch end to end: the built program against a fake gateway, with
// a vault of its own in a temporary directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "airesearch-sdk-cmd/ravu-websearch/websearch_cmd.h"
#include "testing/fake_ai_peers/fake_ai_peers.h"
#include "testing/subprocess/subprocess.h"
#include "testing/tempdir/tempdir.h"

namespace airesearch_sdk_cmd::ravu_websearch {
namespace {

using fakes::FakeSearchGateway;
using testsupport::ProgramResult;
using testsupport::RunProgram;
using Env = std::map<std::string, std::string>;

constexpr const char* kProgram = RAVU_WEBSEARCH_PROGRAM;
constexpr char kKey[] = "search-key-0123456789";
constexpr char kEmpty[] = R"({"results":[],"meta":{"provider":"p","cache":"miss","request_id":"r"}})";

class WebsearchTest : public ::testing::Test {
 protected:
  Env env(const Env& extra = {}) const {
    Env e = {{"RAVU_CREDVAULT_DIR", tmp_.Path("vault")},
             {"RAVU_CREDVAULT_KEYFILE", tmp_.Path("key/user.key")},
             {"RAVU_SEARCH_API_KEY", kKey},
             {"RAVU_SEARCH_USER_ID", "u-42"}};
    for (const auto& [k, v] : extra) e[k] = v;
    return e;
  }
  // The gateway's address first, then the arguments.
  ProgramResult run(const std::vector<std::string>& args, const Env& extra = {}) const {
    std::vector<std::string> all = {"-endpoint", gateway_.URL()};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(kProgram, all, env(extra));
  }
  // Stores a secret in this test's vault through credvault (the value on
  // standard input).
  void store(const std::vector<std::string>& args, const std::string& value) const {
    auto r = RunProgram(CREDVAULT_PROGRAM, args, env(), {.stdin_data = value + "\n"});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  testsupport::TempDir tmp_;
  FakeSearchGateway gateway_{kKey};
};

TEST_F(WebsearchTest, UsageVersionAndMissingWords) {
  auto none = run({});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_TRUE(none.err.starts_with("用法：ravu-websearch [flags] <检索词>\n\n环境变量：\n"
                                   "  RAVU_SEARCH_API_KEY  必填，keyloom API key\n"
                                   "  RAVU_SEARCH_USER_ID  限流分桶标识（也可用 -user）\n\nflags：\n"))
      << none.err;
  EXPECT_TRUE(none.err.ends_with("ravu-websearch: 缺少检索词\n")) << none.err;
  for (const char* flag : {"-endpoint", "-intent", "-market", "-time-range", "-pdf", "-n", "-user",
                           "-group", "-request-id", "-json", "-timeout", "请求超时",
                           "news | research_report | policy | paper | docs", "(default 20s)"}) {
    EXPECT_NE(none.err.find(flag), std::string::npos) << flag;
  }
  auto blank = run({" ", "\u3000"});
  EXPECT_EQ(blank.status, 1);
  EXPECT_TRUE(blank.err.ends_with("ravu-websearch: 缺少检索词\n"));

  auto help = RunProgram(kProgram, {"-h"}, env());
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.err.starts_with("用法：ravu-websearch")) << help.err;
  auto version = RunProgram(kProgram, {"version", "x"}, env());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "0.1.0\n");
  auto bad = run({"-bogus", "x"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("flag provided but not defined: -bogus"), std::string::npos);
  EXPECT_EQ(gateway_.server().Hits(), 0u);
}

TEST_F(WebsearchTest, RendersEvidenceForAPerson) {
  gateway_.SetReply({.body = R"({"results":[
      {"title":"宁德时代扩产","source":"交易所","published_at":"2024-05-06","url":"https://x/1.pdf",
       "file_type":"pdf","snippet":"新增产能 100GWh","source_type":"announcement","confidence":0.756,
       "can_fetch_fulltext":true},
      {"title":"行业周报","url":"https://y/2","file_type":"html","confidence":0.5}],
    "meta":{"provider":"p1","cache":"stale","request_id":"rid-9","degraded_reason":"provider timeout"}})"});
  auto r = run({"-intent", "news", "-n", "2", "-pdf", "宁德时代", "-market", "CN"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "⚠ 结果来自过期缓存（provider 当时失败）：provider timeout\n\n"
            "1. 宁德时代扩产\n   https://x/1.pdf\n"
            "   [交易所 | 2024-05-06 | announcement | pdf | heur=0.76 | 可取全文]\n"
            "   新增产能 100GWh\n\n"
            "2. 行业周报\n   https://y/2\n   [heur=0.50 | 不可取全文]\n\n"
            "provider=p1 cache=stale request_id=rid-9\n");
  auto reqs = gateway_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Flags after the first word are search words.
  EXPECT_EQ(reqs[0].body,
            R"({"intent":"news","max_results":2,"query":"宁德时代 -market CN","require_pdf":true})");
  EXPECT_EQ(reqs[0].Header("x-ravu-user-id"), "u-42");
  EXPECT_EQ(reqs[0].Header("authorization"), std::string("Bearer ") + kKey);
}

TEST_F(WebsearchTest, PageTextCannotDriveTheTerminal) {
  gateway_.SetReply({.body = R"({"results":[
      {"title":"标题\u001b[2J\r\n2. 伪造的结果","url":"https://x/1\u0007","source":"源\u001b]0;t\u0007",
       "snippet":"第一行\n第二行","confidence":0.5}],
    "meta":{"provider":"p\u009b31m","cache":"miss","request_id":"r"}})"});
  auto r = run({"宁德时代"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "1. 标题\\x1b[2J\\r\\n2. 伪造的结果\n   https://x/1\\x07\n"
            "   [源\\x1b]0;t\\x07 | heur=0.50 | 不可取全文]\n"
            "   第一行\\n第二行\n\n"
            "provider=p\\u009b31m cache=miss request_id=r\n");
  // JSON keeps the text itself.
  auto json = run({"-json", "宁德时代"});
  EXPECT_NE(json.out.find(R"("Title": "标题\u001b[2J\r\n2. 伪造的结果")"), std::string::npos) << json.out;
}

TEST_F(WebsearchTest, JSONOutputAndAnEmptyResult) {
  gateway_.SetReply({.body = kEmpty});
  auto text = run({"ab"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "没有匹配结果。\nprovider=p cache=miss request_id=r\n");
  auto j = run({"-json", "ab"});
  EXPECT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(j.out,
            "{\n  \"Evidence\": [],\n  \"Meta\": {\n    \"Provider\": \"p\",\n    \"Cache\": \"miss\",\n"
            "    \"RequestID\": \"r\",\n    \"DegradedReason\": \"\"\n  },\n  \"Degraded\": false\n}\n");
}

TEST_F(WebsearchTest, UserFromTheFlagOrTheCredential) {
  gateway_.SetReply({.body = kEmpty});
  auto byFlag = run({"-user", "flag-user", "-group", "g-1", "-request-id", "t-1", "ab"},
                    {{"RAVU_SEARCH_USER_ID", ""}});
  EXPECT_EQ(byFlag.status, 0) << byFlag.err;
  ASSERT_EQ(gateway_.Requests().size(), 1u);
  EXPECT_EQ(gateway_.Requests()[0].Header("x-ravu-user-id"), "flag-user");
  EXPECT_EQ(gateway_.Requests()[0].Header("x-ravu-group-id"), "g-1");
  EXPECT_EQ(gateway_.Requests()[0].Header("x-ravu-request-id"), "t-1");

  const std::string hint =
      "\n提示：录入 credvault set -i search-api-key -u <用户> <名称>；或设 RAVU_SEARCH_API_KEY（令牌）"
      "与 RAVU_SEARCH_USER_ID（用户），用户也可用 -user 传\n";
  auto noUser = run({"ab"}, {{"RAVU_SEARCH_USER_ID", ""}});
  EXPECT_EQ(noUser.status, 1);
  EXPECT_EQ(noUser.err, "ravu-websearch: websearch: capability is not configured: a stable UserID "
                        "is required for rate-limit bucketing" + hint);
  auto noKey = run({"-user", "u", "ab"}, {{"RAVU_SEARCH_API_KEY", ""}});
  EXPECT_EQ(noKey.status, 1);
  EXPECT_EQ(noKey.err,
            "ravu-websearch: websearch: capability is not configured: an API key is required" + hint);
  EXPECT_EQ(gateway_.Requests().size(), 1u);
}

TEST_F(WebsearchTest, RateLimitsAndRefusedFilters) {
  gateway_.SetReply({.status = 429, .body = R"({"error":"slow down"})",
                     .headers = {{"Retry-After", "30"}}});
  auto r = run({"ab"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ravu-websearch: websearch: rate limited (retry after 30s): slow down（建议等待 30s 后重试）\n");
  gateway_.SetReply({.status = 429, .body = "busy", .headers = {{"Retry-After", "soon"}}});
  r = run({"ab"});
  EXPECT_EQ(r.err, "ravu-websearch: websearch: rate limited: busy\n");

  gateway_.server().ClearRequests();
  r = run({"-intent", "NEWS", "ab"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ravu-websearch: websearch: invalid query: unknown intent \"NEWS\" (the server would "
            "silently fall back to \"docs\")\n");
  EXPECT_EQ(gateway_.server().Hits(), 0u);
}

// A gateway that echoes the key percent-encoded and JSON-escaped in its
// error texts: every form is hidden.
TEST_F(WebsearchTest, KeysEchoedEncodedStayHidden) {
  const std::string key = R"(k<e>y&v a+l/u"e\0123)";
  FakeSearchGateway echoing(key);
  echoing.SetReply({.status = 502, .body = fakes::EchoedKey(key), .content_type = "text/plain"});
  auto r = RunProgram(kProgram, {"-endpoint", echoing.URL(), "ab"}, env({{"RAVU_SEARCH_API_KEY", key}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, R"(ravu-websearch: websearch: upstream failure: status 502: rejected query=*** form=*** json="***" twice=***)"
                   "\n");
  ASSERT_EQ(echoing.Requests().size(), 1u);
  EXPECT_EQ(echoing.Requests()[0].Header("authorization"), "Bearer " + key);
}

// A gateway's message cannot start a line of the program's output.
TEST_F(WebsearchTest, GatewayTextsStayOnTheErrorLine) {
  gateway_.SetReply({.status = 502, .body = "busy\r\n  修复：\u2028retry", .content_type = "text/plain"});
  auto r = run({"ab"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ravu-websearch: websearch: upstream failure: status 502: busy\\r\\n  修复：\\u2028retry\n");
}

TEST_F(WebsearchTest, CredentialsComeFromTheVault) {
  // A stored user token comes before the environment: its value is the key,
  // its account the user.
  FakeSearchGateway stored("vault-token-0123456789");
  stored.SetReply({.body = kEmpty});
  store({"set", "-i", "search-api-key", "-u", "alice", "K1"}, "vault-token-0123456789");
  auto v = RunProgram(kProgram, {"-endpoint", stored.URL(), "ab"}, env());
  EXPECT_EQ(v.status, 0) << v.err;
  auto w = RunProgram(kProgram, {"-endpoint", stored.URL(), "-user", "bob", "ab"}, env());
  EXPECT_EQ(w.status, 0) << w.err;
  auto reqs = stored.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Header("authorization"), "Bearer vault-token-0123456789");
  EXPECT_EQ(reqs[0].Header("x-ravu-user-id"), "alice");
  EXPECT_EQ(reqs[1].Header("x-ravu-user-id"), "bob");
  std::filesystem::remove(tmp_.Path("vault/secrets.json"));

  // A mock token is used after a warning; the key never shows in errors.
  FakeSearchGateway mock("wsl-mock-token-1");
  mock.SetReply({.status = 500, .body = "upstream said wsl-mock-token-1"});
  auto r = RunProgram(kProgram, {"-endpoint", mock.URL(), "ab"},
                      env({{"RAVU_SEARCH_API_KEY", "wsl-mock-token-1"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ravu-websearch: 注意：search-api-key 是模拟换取的令牌（真实换取待接 tavrel），打真服务会 401\n"
            "ravu-websearch: websearch: upstream failure: status 500: upstream said ***\n");
  ASSERT_EQ(mock.Requests().size(), 1u);

  tmp_.Write("vault/secrets.json", "{not json");
  r = run({"ab"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("ravu-websearch: ")) << r.err;
  EXPECT_EQ(r.err.find("提示"), std::string::npos) << r.err;
  EXPECT_EQ(gateway_.server().Hits(), 0u);
}

TEST_F(WebsearchTest, UnwritableOutputFails) {
  // Standard output on a full device: the answer is lost, so the run failed.
  gateway_.SetReply({.body = R"({"results":[{"title":"t","url":"https://x/1"}]})"});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"version"}, {"-endpoint", gateway_.URL(), "ab"},
        {"-endpoint", gateway_.URL(), "-json", "ab"}}) {
    SCOPED_TRACE(args.back());
    auto r = RunProgram(kProgram, args, env(), {.stdout_path = "/dev/full"});
    EXPECT_EQ(r.err, "ravu-websearch: write /dev/stdout: no space left on device\n");
    EXPECT_EQ(r.status, 1);
  }
}

}  // namespace
}  // namespace airesearch_sdk_cmd::ravu_websearch
