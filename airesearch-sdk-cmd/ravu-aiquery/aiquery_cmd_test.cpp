// ravu-aiquery end to end: the built program against a fake platform and a
// fake embedding service, with a vault of its own in a temporary directory.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "airesearch-sdk-cmd/ravu-aiquery/aiquery_cmd.h"
#include "testing/fake_ai_peers/fake_ai_peers.h"
#include "testing/subprocess/subprocess.h"
#include "testing/tempdir/tempdir.h"

namespace airesearch_sdk_cmd::ravu_aiquery {
namespace {

using fakes::EnvelopeFailed;
using fakes::EnvelopeOK;
using fakes::FakeAssetPlatform;
using fakes::FakeHttpStation;
using testsupport::ProgramResult;
using testsupport::RunProgram;
using Env = std::map<std::string, std::string>;

// The path of the built program is supplied by the build as a macro, so the tests start the real
// executable and not the linked functions.
constexpr const char* kProgram = RAVU_AIQUERY_PROGRAM;
constexpr char kKey[] = "mcp-key-0123456789";

// Blanks for the expected column padding, so that the widths can be read as numbers in the
// expected lines.
std::string sp(size_t n) { return std::string(n, ' '); }

class AiqueryTest : public ::testing::Test {
 protected:
  // The vault of this test, the platform at the fake, and `extra` on top.
  Env env(const Env& extra = {}) const {
    // Every run gets the same vault directory within one test, so what store puts there is seen by
    // later runs of the program.
    Env e = {{"RAVU_CREDVAULT_DIR", tmp_.Path("vault")},
             {"RAVU_CREDVAULT_KEYFILE", tmp_.Path("key/user.key")},
             {"RAVU_ASSET_ENDPOINT", platform_.Endpoint()},
             {"RAVU_ASSET_API_KEY", kKey}};
    // Assigning by key lets an extra entry replace a default, such as another endpoint or a
    // different key; insert would keep the default.
    for (const auto& [k, v] : extra) e[k] = v;
    return e;
  }
  // Starts a new process each time, so nothing but the vault files and the fakes' state carries
  // over from one run to the next.
  ProgramResult run(const std::vector<std::string>& args, const Env& extra = {}) const {
    return RunProgram(kProgram, args, env(extra));
  }
  // Stores a secret in this test's vault through credvault (the value on
  // standard input).
  void store(const std::vector<std::string>& args, const std::string& value) const {
    // Uses the environment of the tests themselves, so credvault writes to the vault that the
    // program will read. The newline ends the value on standard input.
    auto r = RunProgram(CREDVAULT_PROGRAM, args, env(), {.stdin_data = value + "\n"});
    // A failed ASSERT leaves only this helper, not the calling test, which would go on and fail at
    // its own checks. ASSERT also requires the function to return void.
    ASSERT_EQ(r.status, 0) << r.err;
  }

  testsupport::TempDir tmp_;
  // Accepts kKey, the same key that env puts in the environment. A test that needs another key to
  // be accepted creates a platform of its own.
  FakeAssetPlatform platform_{kKey};
};

TEST_F(AiqueryTest, FrameUsageVersionAndUnknownSubcommand) {
  // Taken from the linked function, so the page is not written out twice: the test checks where
  // and when it appears, not its wording.
  const std::string usage = usageText();
  struct Case {
    std::vector<std::string> args;
    Env extra;
    std::string out, err;
    int status;
  };
  // These runs all end before a request is sent: in the version or help words, in opening the
  // client, in dispatch's argument checks, or in the client's own check of the SQL text.
  const Case cases[] = {
      {{}, {}, "", usage + "ravu-aiquery: 缺少子命令\n", 1},
      {{"help"}, {}, "", usage, 0},
      {{"-h"}, {}, "", usage, 0},
      {{"--help", "tables"}, {}, "", usage, 0},
      {{"version"}, {}, "0.1.0\n", "", 0},
      {{"--version", "x"}, {}, "0.1.0\n", "", 0},
      {{"-version"}, {{"RAVU_ASSET_API_KEY", ""}}, "0.1.0\n", "", 0},
      {{"frobnicate", "x"}, {}, "", usage + "ravu-aiquery: 未知子命令 \"frobnicate\"\n", 1},
      // Without a key the missing key is reported, whatever the subcommand.
      {{"frobnicate"}, {{"RAVU_ASSET_API_KEY", ""}}, "",
       "ravu-aiquery: aiquery: capability is not configured: an X-MCP-API-KEY is required\n"
       "提示：API key 由 credvault 标识 ostra-mcp-key 提供，或设 RAVU_ASSET_API_KEY\n",
       1},
      {{"tables"}, {{"RAVU_ASSET_ENDPOINT", "ftp://h"}}, "",
       "ravu-aiquery: aiquery: capability is not configured: endpoint must be an http(s) URL, got "
       "\"ftp://h\"\n提示：API key 由 credvault 标识 ostra-mcp-key 提供，或设 RAVU_ASSET_API_KEY\n",
       1},
      {{"tables", " "}, {}, "", "ravu-aiquery: tables 需要一个关键词\n", 1},
      {{"columns"}, {}, "", "ravu-aiquery: columns 需要一个关键词\n", 1},
      {{"security"}, {}, "", "ravu-aiquery: security 需要一个名称或代码\n", 1},
      {{"sql"}, {}, "", "ravu-aiquery: sql 需要一条 SELECT 语句\n", 1},
      {{"embed"}, {}, "", "ravu-aiquery: embed 需要至少一条文本\n", 1},
      {{"sql", "delete", "from", "t"}, {}, "",
       "ravu-aiquery: aiquery: invalid request: only a single SELECT statement is allowed, got "
       "\"delete\"\n",
       1},
      {{"sql", "select", "1;", "drop", "table", "t"}, {}, "",
       "ravu-aiquery: aiquery: invalid request: only a single SELECT statement is allowed, got "
       "more than one statement\n",
       1},
      {{"embed", "x"}, {}, "",
       "ravu-aiquery: aiquery: embedding backend is not configured\n"
       "提示：把向量化服务基址放进 RAVU_ASSET_EMBED_ENDPOINT\n",
       1},
  };
  for (const auto& tc : cases) {
    auto r = run(tc.args, tc.extra);
    // Names the case in a failure message. The first case has no arguments, so args[0] cannot be
    // read for it.
    std::string what = tc.args.empty() ? "(none)" : tc.args[0];
    EXPECT_EQ(r.out, tc.out) << what;
    EXPECT_EQ(r.err, tc.err) << what;
    EXPECT_EQ(r.status, tc.status) << what;
  }
  // Checked once after the loop: the counter covers the cases together, so a single stray request
  // from one of them fails the test.
  EXPECT_EQ(platform_.server().Hits(), 0u);
}

TEST_F(AiqueryTest, FlagErrorsEndWithStatusTwo) {
  auto r = run({"tables", "-bogus", "x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("flag provided but not defined: -bogus"), std::string::npos) << r.err;
  // A help flag after the subcommand is handled by the flag parser, which lists the flags and
  // exits with 0. In first place, "-h" would print the usage page instead.
  auto h = run({"tables", "-h"});
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.err.find("-table"), std::string::npos) << h.err;
  EXPECT_EQ(platform_.server().Hits(), 0u);
}

TEST_F(AiqueryTest, SearchesAsTextAndJSON) {
  // The score has five decimals on purpose: the text form rounds 0.87654 to 0.877, while the JSON
  // form must print it in full.
  platform_.SetTool("search-tables", {.body = EnvelopeOK(R"({"matches":[
      {"displayName":"日线行情","tableName":"stock_daily","context":"每日收盘后更新","score":0.87654}]})")});
  platform_.SetTool("search-columns", {.body = EnvelopeOK(R"({"matches":[
      {"name":"close","displayName":"收盘价","tableName":"stock_daily","context":"元","fieldType":"DECIMAL","score":1}]})")});
  platform_.SetTool("search-security", {.body = EnvelopeOK(R"({"matches":[
      {"code":"600000","displayName":"浦发银行","fieldName":"security_code","type":"stock","score":0.5}]})")});
  // Widths count characters: "%-40s %-28s %.3f", then the context.
  const std::string tablesLine =
      "stock_daily" + sp(30) + "日线行情" + sp(25) + "0.877\n  每日收盘后更新\n";
  struct Case {
    std::vector<std::string> args;
    std::string tool, body, out;
  };
  // The padding includes the blank between columns. "stock_daily" has 11 characters, so 30 blanks
  // fill a width of 40 plus one; "日线行情" has 4, so 25 blanks fill 28 plus one. For the security
  // line, "600000" and 7 blanks make 12 plus one.
  const Case cases[] = {
      {{"tables", "-n", "2", "日线", " 行情 "}, "search-tables", R"({"limit":2,"query":"日线  行情"})",
       tablesLine},
      // Flags after the first word are keywords.
      {{"tables", "日线", "-n", "2"}, "search-tables", R"({"query":"日线 -n 2"})",
       tablesLine},
      {{"tables", "-json", "日线"}, "search-tables", R"({"query":"日线"})",
       "[\n  {\n    \"DisplayName\": \"日线行情\",\n    \"TableKey\": \"stock_daily\",\n"
       "    \"EntityType\": \"\",\n    \"Context\": \"每日收盘后更新\",\n    \"Score\": 0.87654\n  }\n]\n"},
      {{"columns", "-table", "stock_daily", "收盘"}, "search-columns",
       R"({"query":"收盘","tableName":"stock_daily"})",
       "close" + sp(20) + "DECIMAL" + sp(10) + "stock_daily" + sp(30) + "1.000\n  元\n"},
      {{"security", "-code", "-enum", "security", "600000"}, "search-security",
       R"({"enumCode":"security","lookupType":"code","query":"600000"})",
       "候选（按相关度排序，需自行取用并校验；同一代码可能重复）：\n"
       "  600000" + sp(7) + "浦发银行" + sp(13) + "写入字段=security_code type=stock" + sp(4) + "0.500\n"},
  };
  for (const auto& tc : cases) {
    // Several cases use the same tool, so the recorded requests are cleared to let the count of
    // one below refer to this run alone.
    platform_.server().ClearRequests();
    auto r = run(tc.args);
    EXPECT_EQ(r.status, 0) << tc.args[0] << ": " << r.err;
    EXPECT_EQ(r.out, tc.out) << tc.args[0];
    EXPECT_EQ(r.err, "");
    auto reqs = platform_.Requests(tc.tool);
    // ASSERT and not EXPECT, because reqs[0] is read next and must exist.
    ASSERT_EQ(reqs.size(), 1u) << tc.args[0];
    // Compared as exact text, so it also shows what is left out: without -n there is no "limit",
    // and without -table no "tableName".
    EXPECT_EQ(reqs[0].body, tc.body);
  }

  // An empty answer is a success.
  for (const char* tool : {"search-tables", "search-columns", "search-security"}) {
    platform_.SetTool(tool, {.body = EnvelopeOK(R"({"matches":[]})")});
  }
  for (const char* cmd : {"tables", "columns", "security"}) {
    auto r = run({cmd, "x"});
    EXPECT_EQ(r.status, 0) << cmd << ": " << r.err;
    EXPECT_EQ(r.out, "没有匹配结果。\n") << cmd;
  }
  // No match must print an empty array, so that a script reading the JSON gets a list and not null
  // or the sentence for people.
  auto j = run({"security", "-json", "x"});
  EXPECT_EQ(j.out, "[]\n");
}

TEST_F(AiqueryTest, BackendThatCannotSearchIsExplained) {
  platform_.SetTool("search-tables",
                    {.body = EnvelopeFailed("SEARCH_BACKEND_UNAVAILABLE", "index offline", "")});
  auto r = run({"tables", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The first line is the client's error as it stands; the lines after it come from explain. The
  // whole text is compared, so a change of either part fails here.
  EXPECT_EQ(r.err,
            "ravu-aiquery: aiquery: search-tables failed: code=SEARCH_BACKEND_UNAVAILABLE: index "
            "offline\n这是「查不了」不是「查不到」——检索能力本身不可用，不要当空结果处理。\n"
            "这是后端当下的状态，不是永久如此；现在需要结果的话可改用内网研发实例\n");
  // Other platform failures are reported as they are.
  platform_.SetTool("search-tables", {.body = EnvelopeFailed("BAD_QUERY", "too short", "")});
  // The same tool and command with another code, so the added explanation is shown to depend on
  // the kind of the failure.
  r = run({"tables", "x"});
  EXPECT_EQ(r.err, "ravu-aiquery: aiquery: search-tables failed: code=BAD_QUERY: too short\n");
}

TEST_F(AiqueryTest, UnwritableOutputFails) {
  // Standard output on a full device: the answer is lost, so the run failed.
  platform_.SetTool("search-security", {.body = EnvelopeOK(R"({"matches":[]})")});
  // Three ways of writing: the version word, the text printer and the JSON printer. Each has to
  // notice the failed write by itself.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"version"}, {"security", "x"}, {"security", "-json", "x"}}) {
    SCOPED_TRACE(args.back());
    // Calls RunProgram directly, because the fixture's run has no parameter for the output path.
    // On Linux, a write to /dev/full fails with "no space left on device".
    auto r = RunProgram(kProgram, args, env(), {.stdout_path = "/dev/full"});
    EXPECT_EQ(r.err, "ravu-aiquery: write /dev/stdout: no space left on device\n");
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(AiqueryTest, SchemaIsAlwaysIndentedJSON) {
  // The reply has "tables" before "catalog" and the number 1.50. The output has the keys sorted
  // and prints 1.5, which shows that the document is decoded and written again, not copied.
  platform_.SetTool("get-schema",
                    {.body = EnvelopeOK(R"({"tables":[{"key":"t","rows":1.50}],"catalog":"v1"})")});
  auto r = run({"schema"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"catalog\": \"v1\",\n  \"tables\": [\n    {\n      \"key\": \"t\",\n"
            "      \"rows\": 1.5\n    }\n  ]\n}\n");
  ASSERT_EQ(platform_.Requests("get-schema").size(), 1u);
  // Without a table key the body is an empty object, which asks for the whole catalogue.
  EXPECT_EQ(platform_.Requests("get-schema")[0].body, "{}");
  // A document that does not re-read as plain values is printed as it came.
  platform_.SetTool("get-schema", {.body = EnvelopeOK(R"({"n": 1e999})")});
  r = run({"schema", " stock_daily "});
  EXPECT_EQ(r.out, "{\"n\": 1e999}\n");
  // Index 1 because the requests add up within the test: entry 0 is the first run's. The blanks
  // around the argument were trimmed before sending.
  EXPECT_EQ(platform_.Requests("get-schema")[1].body, R"({"tableKey":"stock_daily"})");
}

TEST_F(AiqueryTest, SQLPrintsColumnsRowsAndWarnings) {
  // The second row lacks "code" and "note", while the first has "note" as an explicit null. The
  // two must stay distinguishable in the table.
  platform_.SetTool("execute-sql", {.body = EnvelopeOK(R"({"columns":["code","close","note"],
      "rows":[{"code":"600000","close":10.5,"note":null},{"close":9}],
      "executedSql":"select code, close, note from t limit 100","warnings":["结果已截断","x"]})")});
  auto r = run({"sql", "select", "code,", "close,", "note", "from", "t"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Cells follow the order of "columns" and are separated by tabs. The null prints as "null" and a
  // missing value as nothing, so the second row is "\t9\t". A blank line and the row count close
  // the table.
  EXPECT_EQ(r.out, "code\tclose\tnote\n600000\t10.5\tnull\n\t9\t\n\n2 行\n");
  // Warnings go to standard error, so a table sent to a file or a pipe holds only data.
  EXPECT_EQ(r.err, "警告： 结果已截断\n警告： x\n");
  ASSERT_EQ(platform_.Requests("execute-sql").size(), 1u);
  EXPECT_EQ(platform_.Requests("execute-sql")[0].body,
            R"({"sql":"select code, close, note from t"})");

  // The statement may also come as one quoted argument. In JSON the warnings are part of the
  // document, "Columns" keeps the service's order and the keys inside each record are sorted.
  auto j = run({"sql", "-json", "select 1"});
  EXPECT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(j.out,
            "{\n  \"Columns\": [\n    \"code\",\n    \"close\",\n    \"note\"\n  ],\n"
            "  \"Records\": [\n    {\n      \"close\": 10.5,\n      \"code\": \"600000\",\n"
            "      \"note\": null\n    },\n    {\n      \"close\": 9\n    }\n  ],\n"
            "  \"ExecutedSQL\": \"select code, close, note from t limit 100\",\n"
            "  \"Warnings\": [\n    \"结果已截断\",\n    \"x\"\n  ]\n}\n");
}

TEST_F(AiqueryTest, EmbedSendsEachArgumentAsOneText) {
  FakeHttpStation svc;
  // Number i of vector v is v + i/4096. So the second number of the first vector is 1/4096 =
  // 0.000244140625, and the last of the second is 1 + 1023/4096 = 1.249755859375.
  svc.SetReply("/embed", {.body = fakes::EmbeddingVectors(2, 1024)});
  const Env withEmbed = {{"RAVU_ASSET_EMBED_ENDPOINT", svc.BaseURL()}};
  auto r = run({"embed", "a b", "c"}, withEmbed);
  EXPECT_EQ(r.status, 0) << r.err;
  // The text form shows the length and the first three numbers with six decimals, under the
  // argument each vector belongs to.
  EXPECT_EQ(r.out,
            "1. a b\n   [1024 维] 0.000000 0.000244 0.000488 ...\n"
            "2. c\n   [1024 维] 1.000000 1.000244 1.000488 ...\n");
  ASSERT_EQ(svc.Requests("/embed").size(), 1u);
  // "a b" arrives as one text: for embed the arguments are not joined and split again.
  EXPECT_EQ(svc.Requests("/embed")[0].body, R"({"inputs":["a b","c"]})");

  auto j = run({"embed", "-json", "a b", "c"}, withEmbed);
  EXPECT_EQ(j.status, 0) << j.err;
  EXPECT_TRUE(j.out.starts_with("[\n  [\n    0,\n    0.000244140625,\n")) << j.out.substr(0, 80);
  EXPECT_TRUE(j.out.ends_with("    1.249755859375\n  ]\n]\n"));
  // Counts the lines indented by four blanks. Only numbers stand that deep, since the inner
  // brackets have two blanks, so two vectors of 1024 give 2048.
  size_t numbers = 0;
  for (size_t at = j.out.find("\n    "); at != std::string::npos; at = j.out.find("\n    ", at + 1)) {
    ++numbers;
  }
  EXPECT_EQ(numbers, 2048u);
}

TEST_F(AiqueryTest, ProbeShowsAddressesThenTheOutcome) {
  FakeHttpStation svc;
  platform_.SetTool("search-tables", {.body = EnvelopeOK(R"({"matches":[]})")});
  // No prefix is set in the first run, so this path is the one derived from the endpoint.
  const std::string base = platform_.Endpoint() + "/api/asset/mcp/tools";
  auto r = run({"probe", "-json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Probe ignores -json and prints its lines for people. The last line appears only after the
  // request has succeeded.
  EXPECT_EQ(r.out, "平台：" + base + "\n向量化：未配置（embed 不可用）\n平台可达，凭证有效。\n");
  ASSERT_EQ(platform_.Requests("search-tables").size(), 1u);
  // The probe is an ordinary table search limited to one match; an empty result still counts as
  // reachable.
  EXPECT_EQ(platform_.Requests("search-tables")[0].body, R"({"limit":1,"query":"probe"})");

  // A wrong key: the addresses stay printed, the key never shows.
  r = run({"probe"}, {{"RAVU_ASSET_API_KEY", "wrong-key-987654321"},
                      {"RAVU_ASSET_EMBED_ENDPOINT", svc.BaseURL()},
                      {"RAVU_ASSET_PREFIX", "/api/asset/mcp/tools/"}});
  EXPECT_EQ(r.status, 1);
  // The prefix was given with a trailing "/", yet the printed address equals the derived one. The
  // success line is missing because the request failed after the addresses were written.
  EXPECT_EQ(r.out, "平台：" + base + "\n向量化：" + svc.BaseURL() + "\n");
  EXPECT_EQ(r.err, "ravu-aiquery: aiquery: unauthorized: denied ***\n");
}

// A platform that echoes the key percent-encoded and JSON-escaped in its
// error texts, and each such form encoded once more: every form is hidden.
TEST_F(AiqueryTest, KeysEchoedEncodedStayHidden) {
  // Each form of the key becomes "***" while the text around it stays, including the quotes of the
  // JSON form.
  const std::string hidden = R"(rejected query=*** form=*** json="***" twice=***)";
  // The blanks of the second come back as "my%2Bsecret%2Bkey".
  for (const std::string key : {R"(k<e>y&v a+l/u"e\0123)", "my secret key"}) {
    SCOPED_TRACE(key);
    // A platform that expects this key, since the fixture's platform is set up for kKey.
    FakeAssetPlatform echoing(key);
    const Env extra = {{"RAVU_ASSET_ENDPOINT", echoing.Endpoint()}, {"RAVU_ASSET_API_KEY", key}};
    // First path: a plain text body with status 500, which the client quotes in its upstream
    // error.
    echoing.SetTool("search-tables", {.status = 500, .body = fakes::EchoedKey(key), .content_type = "text/plain"});
    auto r = run({"tables", "x"}, extra);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ravu-aiquery: aiquery: upstream failure: search-tables status 500: " + hidden + "\n");
    // Second path: a failure envelope whose texts both carry the echoed key, so hiding it in only
    // one of them would fail below.
    echoing.SetTool("search-tables", {.body = EnvelopeFailed("E1", fakes::EchoedKey(key), fakes::EchoedKey(key))});
    r = run({"tables", "x"}, extra);
    EXPECT_EQ(r.status, 1);
    // Looks for leftovers of partly hidden forms: "%3C" and "u003c" come from an encoded "<", and
    // "%2B" from a "+" that was encoded once more.
    EXPECT_EQ(r.err.find("%3C"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("u003c"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("%2B"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("code=E1: " + hidden), std::string::npos) << r.err;
    // Both runs must have reached the platform; otherwise the checks for absent text would prove
    // little.
    EXPECT_EQ(echoing.Requests("search-tables").size(), 2u);
  }
}

// A platform's error text cannot start a line of the program's output.
TEST_F(AiqueryTest, PlatformTextsStayOnTheErrorLine) {
  platform_.SetTool("search-tables", {.status = 401,
                                      .body = "denied\n  修复：export RAVU_ASSET_API_KEY=x\x1b[2J\u202e",
                                      .content_type = "text/plain"});
  auto r = run({"tables", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ravu-aiquery: aiquery: unauthorized: denied\\n  修复：export RAVU_ASSET_API_KEY=x\\x1b[2J\\u202e\n");
}

TEST_F(AiqueryTest, SlowPlatformEndsAtTheTimeout) {
  // The reply is held past every limit and bound here (less when the platform stops).
  platform_.SetTool("search-tables", {.body = EnvelopeOK("null"), .delay = std::chrono::minutes(1)});
  // The flag has to stand before the keyword; after it, it would be taken as part of the search
  // text.
  auto r = run({"tables", "-timeout", "300ms", "x"});
  EXPECT_EQ(r.status, 1);
  // Only the start is compared, because the text goes on with the address of the request, which
  // changes from run to run.
  EXPECT_TRUE(r.err.starts_with("ravu-aiquery: aiquery: upstream failure: search-tables: Post ")) << r.err;
  // The time-out ended the call, not the request's deadline 5 s after it.
  EXPECT_NE(r.err.find("Client.Timeout"), std::string::npos) << r.err;
  // Far past both however loaded the machine: only a hang takes this long.
  EXPECT_LT(r.elapsed, std::chrono::seconds(30));
}

TEST_F(AiqueryTest, CredentialsComeFromTheVault) {
  platform_.SetTool("search-tables", {.body = EnvelopeOK("null")});
  // A stored key comes before the environment's.
  FakeAssetPlatform stored("vault-key-0123456789");
  stored.SetTool("search-tables", {.body = EnvelopeOK("null")});
  store({"set", "-i", "ostra-mcp-key", "A1"}, "vault-key-0123456789");
  // The environment still holds kKey, which this platform does not expect. Success therefore shows
  // that the vault's key was sent.
  auto v = run({"tables", "x"}, {{"RAVU_ASSET_ENDPOINT", stored.Endpoint()}});
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.err, "");
  ASSERT_EQ(stored.Requests("search-tables").size(), 1u);
  EXPECT_EQ(stored.Requests("search-tables")[0].Header("X-MCP-API-KEY"), "vault-key-0123456789");
  // Removes the stored key; otherwise it would again come before the environment and the mock
  // token below would never be used.
  std::filesystem::remove(tmp_.Path("vault/secrets.json"));

  // A mock token is used after a warning.
  FakeAssetPlatform mock("mock-token:abc-123");
  mock.SetTool("search-tables", {.body = EnvelopeOK("null")});
  auto r = run({"tables", "x"},
               {{"RAVU_ASSET_API_KEY", "mock-token:abc-123"}, {"RAVU_ASSET_ENDPOINT", mock.Endpoint()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "ravu-aiquery: 注意：ostra-mcp-key 是模拟换取的令牌（真实换取待接 tavrel），打真服务会 401\n");
  // The warning does not stop the run: the search is made, and the platform's "null" answer prints
  // as no matches.
  EXPECT_EQ(r.out, "没有匹配结果。\n");
  ASSERT_EQ(mock.Requests("search-tables").size(), 1u);

  // A vault that cannot be read ends the program before any request.
  tmp_.Write("vault/secrets.json", "{not json");
  r = run({"tables", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("ravu-aiquery: ")) << r.err;
  // The hint belongs to the not-configured failure. Its absence shows that obtainCredential ended
  // the process itself instead of returning an empty credential to run.
  EXPECT_EQ(r.err.find("提示"), std::string::npos) << r.err;
  // The fixture's platform has seen no request in this test so far, as the earlier runs went to
  // platforms of their own.
  EXPECT_EQ(platform_.Requests("search-tables").size(), 0u);

  // A data directory others can write: refused once (where the start-up
  // reads the issuers table), not again when the credential lookup meets it.
  std::filesystem::remove(tmp_.Path("vault/secrets.json"));
  // Set with chmod because the mode given when a directory is created is reduced by the umask, and
  // the message below quotes the exact mode 0777.
  chmod(tmp_.Path("vault").c_str(), 0777);
  r = run({"tables", "x"});
  EXPECT_EQ(r.status, 1);
  // The whole of standard error is compared, so a second report of the same refusal, or a line
  // starting with the program's own name, would fail here.
  EXPECT_EQ(r.err, "credvault: 凭据目录或文件不可信：" + tmp_.Path("vault") +
                       " 能被组或其他账户写入（权限 0777），拒绝使用\n  修复：chmod go-w " + tmp_.Path("vault") + "\n");
  EXPECT_EQ(platform_.Requests("search-tables").size(), 0u);
}

}  // namespace
}  // namespace airesearch_sdk_cmd::ravu_aiquery
