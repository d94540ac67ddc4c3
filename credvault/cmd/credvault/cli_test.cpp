// credvault run as a program: the frame, the store commands, the reports and
// the transfer commands, each against a data directory and user key of its
// own in a temporary directory, with TZ set and an explicit standard input.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <cctype>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/fmt/fmt.h"
#include "credvault/cmd/credvault/commands.h"
#include "testing/fake_http_station/fake_http_station.h"
#include "testing/subprocess/subprocess.h"
#include "testing/tempdir/tempdir.h"

namespace credvault::cmd {
namespace {

using testsupport::ProgramResult;

std::string briefPage() {
  std::ostringstream out;
  usageBrief(out);
  return out.str();
}

std::string pageOf(const std::string& name) {
  const command* c = lookup(name);
  Built b = c->build();
  std::ostringstream out;
  commandPage(out, *c, *b.flags);
  return out.str();
}

class Cli : public ::testing::Test {
 protected:
  testsupport::TempDir tmp;
  std::map<std::string, std::string> extra;

  std::string dir() const { return tmp.Path("vault"); }
  std::string store() const { return tmp.Path("vault/secrets.json"); }

  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> e = {{"RAVU_CREDVAULT_DIR", dir()},
                                            {"RAVU_CREDVAULT_KEYFILE", tmp.Path("key/user.key")},
                                            {"HOME", tmp.Path("home")},
                                            {"TZ", "Asia/Shanghai"}};
    for (const auto& [k, v] : extra) e[k] = v;
    return e;
  }

  ProgramResult run(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) {
    testsupport::RunOptions options;
    options.stdin_data = std::move(input);
    return testsupport::RunProgram(CREDVAULT_PROGRAM, args, env(), options);
  }

  // Runs and expects success.
  ProgramResult ok(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) {
    ProgramResult r = run(args, std::move(input));
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }

  std::string file(const std::string& path) const { return testsupport::ReadFile(path).value_or("<missing>"); }
};

TEST_F(Cli, FrameAndHelpPages) {
  tmp.Write("vault/issuers.json", R"({"schema":"broken"})");
  const std::string table_err =
      "credvault: 颁发方地址表 " + tmp.Path("vault/issuers.json") +
      " 的 schema 是 \"broken\"，本程序只认 \"ravu.issuers.v1\"\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{}, 2, "", table_err + briefPage()},
      {{"-h"}, 0, briefPage(), table_err},
      {{"--help"}, 0, briefPage(), table_err},
      {{"-help"}, 2, "", table_err + "credvault: 未知子命令 \"-help\"\n\n" + briefPage()},
      {{"nosuch"}, 2, "", table_err + "credvault: 未知子命令 \"nosuch\"\n\n" + briefPage()},
      {{"version", "anything"}, 0, "0.1.0\n", ""},
      {{"-version"}, 0, "0.1.0\n", ""},
      {{"--version"}, 0, "0.1.0\n", ""},
      {{"get", "-h"}, 0, pageOf("get"), table_err},
      {{"set", "-p", "-h", "K1"}, 0, pageOf("set"), table_err},
      {{"set", "K1", "--help"}, 0, pageOf("set"), table_err},
      {{"help", "-h"}, 0, "", table_err + pageOf("help")},
      {{"help", "set"}, 0, pageOf("set"), table_err},
      {{"help"}, 0, briefPage(), table_err},
      {{"help", "nosuch", "more"}, 2, "", table_err + "credvault: 未知子命令 \"nosuch\"\n"},
      {{"list", "-x"}, 2, "", table_err + "flag provided but not defined: -x\n" + pageOf("list")},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    auto r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // The version words touch nothing: no data directory, no key.
  std::filesystem::remove_all(dir());
  ok({"version"});
  EXPECT_FALSE(std::filesystem::exists(dir()));
  EXPECT_FALSE(std::filesystem::exists(tmp.Path("key")));
}

TEST_F(Cli, CommandPages) {
  const std::string set = pageOf("set");
  EXPECT_TRUE(set.starts_with("用法：credvault set [-i 标识] [-u 账号] [-p 值] [-who 主体]"));
  EXPECT_NE(set.find("\n参数：\n  -as-default\n    \t录入后立即设为该标识的默认"), std::string::npos);
  EXPECT_NE(set.find("  -i string\n    \t该密钥服务的凭据标识"), std::string::npos);
  EXPECT_NE(set.find("    credvault set -i search-api-key K1"), std::string::npos);
  EXPECT_TRUE(set.ends_with("\n退出码：\n    0  成功\n    1  失败\n    2  用法错误\n    3  名称未知\n    6  名称与标识重名\n"));
  EXPECT_NE(pageOf("rm").find("\n参数：\n  （无）\n"), std::string::npos);
  EXPECT_NE(pageOf("auth").find("\n参数：\n  （无）\n\n示例：\n    credvault auth status\n"), std::string::npos);

  auto full = ok({"help", "-full"});
  for (const char* part : {"子命令 set\n\n用法：credvault set", "子命令 help\n\n用法：credvault help", "\n概念\n\n",
                           "\n退出码\n    0  成功\n", "    5  密文无法解开\n    6  名称与标识重名\n", "\n加密：",
                           "程序取值请用 SDK，不要拼命令：", "本工程支持的凭据标识：\n\n标识 "}) {
    EXPECT_NE(full.out.find(part), std::string::npos) << part;
  }
  EXPECT_TRUE(full.out.starts_with(briefPage()));
}

TEST_F(Cli, SetGetAndNotes) {
  auto stored = ok({"set", "K1"}, "v1\r\n");
  EXPECT_EQ(stored.err, "已保存 K1（未挂标识，dpapi）\n");
  EXPECT_EQ(ok({"get", "K1"}).out, "v1");

  ok({"set", "K1", "first", "note"}, "v2\n");
  EXPECT_NE(ok({"list", "-json"}).out.find("\"note\": \"first note\""), std::string::npos);
  ok({"set", "K1"}, "v3\n");
  EXPECT_NE(ok({"list", "-json"}).out.find("\"note\": \"first note\""), std::string::npos) << "kept";
  ok({"set", "K1", ""}, "v4\n");
  EXPECT_EQ(ok({"list", "-json"}).out.find("\"note\""), std::string::npos) << "cleared";
  EXPECT_EQ(ok({"get", "K1"}).out, "v4");

  // -p "" stores an empty value without asking.
  auto empty = ok({"set", "-p", "", "E1"}, "");
  EXPECT_EQ(ok({"get", "E1"}).out, "");

  const struct {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;
  } refusals[] = {
      {{"set", "-keep", "-p", "x", "K1"}, "", 2, "credvault: -keep 与 -p 是相反的意思：一个要保留原值，一个要换新值\n"},
      {{"set", "K9"}, "\n", 2, "credvault: 空值不入库\n  只想先记账号：credvault set -u <账号> K9\n"},
      {{"set"}, "", 2, "credvault: 用法：set [-i 标识] [-u 账号] [-p 值] <名称> [备注...]\n"},
      {{"set", "-p", "x", "search-api-key"}, "", 6, "credvault: 名称与标识重名：\"search-api-key\" 已经是一个标识\n"},
      {{"set", "-keep", "NOPE"}, "", 3, "credvault: 库中无此密钥：\"NOPE\" 不在库里，没有可保留的值\n"},
      {{"set", "-p", "x", "-expires", "7d", "K2"}, "", 2,
       "credvault: 看不懂的到期说法 \"7d\"：给时长（1h、720h）或时刻（2026-12-31、2026-12-31 23:59）\n"},
      {{"set", "-p", "x", "-inst", "a", "K2"}, "", 2, "credvault: 实例只能随标识一起给：-inst 需要 -i\n"},
      {{"set", "-p", "x", "-as-default", "K2"}, "", 2,
       "credvault: K2 没有挂标识，无法设为默认\n  同时挂标识：credvault set -i <标识> -as-default K2\n"},
      {{"set", "-p", "x", "-i", "pg-ostra", "PG"}, "", 2,
       "credvault: 推断不出形态，请显式指定（token | user-token | account-password | dsn）\n"},
  };
  const std::string before = file(store());
  for (const auto& c : refusals) {
    auto r = run(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(file(store()), before) << "a refused set changes nothing";
  }
}

TEST_F(Cli, UnwritableOutputFails) {
  // Standard output on a full device: a value that cannot be printed is a
  // failed run, never a silent success.
  ok({"set", "K1"}, "v1\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"version"}, {"get", "K1"}, {"list"}, {"help"}}) {
    SCOPED_TRACE(args.front());
    testsupport::RunOptions options;
    options.stdout_path = "/dev/full";
    auto r = testsupport::RunProgram(CREDVAULT_PROGRAM, args, env(), options);
    // A long page fails while it is printed, and the reason is gone by the
    // end: only the failure itself is certain.
    EXPECT_TRUE(r.err.starts_with("credvault: write /dev/stdout: ")) << r.err;
    if (args.front() != "help") {
      EXPECT_EQ(r.err, "credvault: write /dev/stdout: no space left on device\n");
    }
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(Cli, DefaultsGetUseAndRemove) {
  ok({"set", "-i", "search-api-key", "K1"}, "k1\n");
  ok({"set", "-i", "search-api-key", "K2"}, "k2\n");
  auto third = ok({"set", "-i", "search-api-key", "-as-default", "K3"}, "k3\n");
  EXPECT_EQ(third.err,
            "已保存 K3（标识 search-api-key token（默认），dpapi）\n标识 search-api-key 的默认密钥已由 K1 改为 K3\n");
  EXPECT_EQ(ok({"get", "search-api-key"}).out, "k3");
  auto use = ok({"use", "K2"});
  EXPECT_EQ(use.err, "标识 search-api-key 的默认密钥现为 K2\n注意：K2 的形态是 token，而 search-api-key 在清单里登记的是 user-token\n");
  ok({"set", "-i", "search-api-key", "-form", "account-password", "-u", "acct", "P1"}, "pw\n");

  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"get", "search-api-key"}, 2,
       "credvault: 标识 search-api-key 配了多种形态，get 无法决定用哪种：account-password→P1、token→K2\n"
       "  指名要某一把：credvault get <名称>\n  看全部：credvault resolve -all -json search-api-key\n"},
      {{"get", "nosuch"}, 3, "credvault: 未知的名称或标识：\"nosuch\"\n  已录入的：credvault list\n  支持的标识：credvault ledger\n"},
      {{"get", "ostra-mcp-key"}, 4, "credvault: 未录入：标识 ostra-mcp-key 下还没有密钥\n  录入：credvault set -i ostra-mcp-key <名称>\n"},
      {{"use", "search-api-key"}, 4,
       "credvault: 未录入：标识 search-api-key 下还没有密钥\n  录入：credvault set -i search-api-key <名称>\n"},
      {{"use", "-i", "K1", "K2"}, 6, "credvault: 名称与标识重名：\"K1\" 是一个名称，不是标识\n"},
      {{"rm", "search-api-key"}, 2,
       "credvault: \"search-api-key\" 是标识，不是名称\n  它下面的密钥：K1、K2、K3、P1\n  删其中一把：credvault rm K1\n"},
      {{"rm", "nosuch"}, 3, "credvault: 未知的名称或标识：\"nosuch\"\n  已录入的：credvault list\n  支持的标识：credvault ledger\n"},
      {{"get"}, 2, "credvault: 用法：get <名称|标识>\n"},
      {{"use", "a", "b"}, 2, "credvault: 用法：use [-i 标识] <名称>\n"},
      {{"rm"}, 2, "credvault: 用法：rm <名称>\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // Removing the default hands the slot to a sibling.
  EXPECT_EQ(ok({"rm", "K2"}).err, "已删除 K2\n");
  EXPECT_NE(ok({"resolve", "-all", "search-api-key"}).out.find("\"secret\": \"K1\""), std::string::npos);
  ok({"set", "LOOSE"}, "x\n");
  auto unattached = run({"use", "LOOSE"});
  EXPECT_EQ(unattached.status, 2);
  EXPECT_EQ(unattached.err, "credvault: LOOSE 还没挂到任何标识上\n  指定标识：credvault use -i <标识> LOOSE\n");
  for (const char* n : {"K1", "K3", "P1", "LOOSE"}) ok({"rm", n});
  EXPECT_EQ(file(store()), "{\n  \"version\": 4,\n  \"secrets\": {},\n  \"defaults\": {}\n}");
}

TEST_F(Cli, BrokenStoreIsNeverRewritten) {
  tmp.Write("vault/secrets.json", "{\"version\":4,\"secrets\":{\"K\":");
  const std::string broken = file(store());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"set", "-p", "x", "K2"}, {"use", "-i", "ostra-mcp-key", "K"}, {"rm", "K"},
        {"get", "K"}, {"list"}}) {
    auto r = run(args, "");
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_TRUE(r.err.starts_with("credvault: 密钥库损坏（" + store() + "）：unexpected end of JSON input")) << r.err;
    EXPECT_EQ(file(store()), broken);
  }
  // A data directory that cannot be made.
  tmp.Write("blocker", "x");
  extra["RAVU_CREDVAULT_DIR"] = tmp.Path("blocker/vault");
  auto r = run({"set", "-p", "x", "K2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not a directory"), std::string::npos) << r.err;
  // rm asks for the operator check first, which already cannot read the directory.
  auto rm = run({"rm", "K2"});
  EXPECT_EQ(rm.status, 1);
  EXPECT_TRUE(rm.err.ends_with("credvault: 读取操作员二次验证状态失败：stat " + tmp.Path("blocker/vault/operator-auth.json") +
                               ": not a directory\n"))
      << rm.err;
}

TEST_F(Cli, ConcurrentSetsKeepEverySecret) {
  constexpr int kWriters = 8;
  std::vector<std::thread> threads;
  std::vector<ProgramResult> results(kWriters);
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] { results[i] = run({"set", "-p", "v" + std::to_string(i), "W" + std::to_string(i)}); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r.status, 0) << r.err;
  for (int i = 0; i < kWriters; ++i) EXPECT_EQ(ok({"get", "W" + std::to_string(i)}).out, "v" + std::to_string(i));
}

TEST_F(Cli, ResolveAndEnvironment) {
  extra["RAVU_SEARCH_API_KEY"] = "env-key";
  EXPECT_EQ(ok({"resolve", "search-api-key"}).out, "env-key");
  EXPECT_NE(ok({"resolve", "-json", "search-api-key"}).out.find("\"source\": \"env\""), std::string::npos);
  extra["RAVU_ASSET_API_KEY"] = "asset";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"resolve", "-inst", "aliyun", "ostra-mcp-key"}, 4,
       "credvault: 凭据未配置：ostra-mcp-key（实例 aliyun）\n  录入：credvault set -i ostra-mcp-key -inst aliyun <名称>\n"
       "  本槽位不走环境变量兜底\n"},
      {{"resolve", "nosuch-identity"}, 3, "credvault: 清单中无此凭据：\"nosuch-identity\"\n  支持的标识：credvault ledger\n"},
      {{"resolve"}, 2, "credvault: 用法：resolve [-json] [-all] [-inst 实例] <标识>\n"},
      {{"obtain", "trade-account"}, 2,
       "credvault: 该标识不是业务令牌：trade-account 是凭据（适用于 交易路由（ravu-trade 五元组之一）），没有令牌可换\n"
       "  取值请用 resolve\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  ok({"set", "-i", "pg-ostra", "-u", "dba", "PG1"}, "pw<&>\n");
  ok({"set", "-i", "pg-ostra", "-form", "dsn", "PG2"}, "postgres://h:5432/db?a=1&b=2\n");
  auto all = ok({"resolve", "-all", "pg-ostra"});
  EXPECT_TRUE(all.out.starts_with("[\n  {\n    \"account\": \"dba\",\n")) << all.out;
  EXPECT_NE(all.out.find("\"value\": \"pw<&>\""), std::string::npos) << "standard output keeps < and &";
  EXPECT_NE(all.out.find("\"value\": \"postgres://h:5432/db?a=1&b=2\""), std::string::npos);
  auto ambiguous = run({"resolve", "pg-ostra"});
  EXPECT_EQ(ambiguous.status, 2);
  EXPECT_EQ(ambiguous.err,
            "credvault: 配了多种形态：标识 \"pg-ostra\" 配了多种形态（account-password、dsn），请用 ResolveAll 自行选择\n"
            "  列出全部：credvault resolve -all -json <标识>\n");
  // A store file written here cannot be opened with another user's key
  // (made by a first secret in a store of its own).
  extra["RAVU_CREDVAULT_KEYFILE"] = tmp.Path("other/user.key");
  extra["RAVU_CREDVAULT_DIR"] = tmp.Path("other/vault");
  ok({"set", "-i", "gitee-token", "-form", "token", "G1"}, "g\n");
  extra.erase("RAVU_CREDVAULT_DIR");
  auto foreign = run({"resolve", "-all", "pg-ostra"});
  EXPECT_EQ(foreign.status, 5);
  EXPECT_EQ(foreign.err, "credvault: 密文无法解开：\"PG1\"\n");
  EXPECT_EQ(run({"get", "PG2"}).status, 5);
}

TEST_F(Cli, ObtainAgainstAnIssuer) {
  fakes::FakeHttpStation issuer;
  issuer.SetReply("/exchange", {.body = R"({"user":"u-9","token":"mock-token:abc"})"});
  extra["RAVU_EXCHANGE_URL"] = issuer.BaseURL();
  ok({"set", "-i", "ravu-account", "-u", "root", "R1"}, "root-pw\n");
  auto got = ok({"obtain", "search-api-key"});
  EXPECT_EQ(got.out, "mock-token:abc");
  EXPECT_EQ(got.err, "注意：这是模拟换取的令牌，打真服务会被拒；真实换取在 tavrel\n");
  ASSERT_EQ(issuer.Hits("/exchange"), 1u);
  EXPECT_EQ(issuer.Requests("/exchange")[0].body,
            R"({"identity":"search-api-key","account":"root","password":"root-pw"})");
  auto json = ok({"obtain", "-json", "search-api-key"});
  EXPECT_NE(json.out.find("\"source\": \"exchange\""), std::string::npos);
  EXPECT_EQ(issuer.Hits("/exchange"), 1u) << "the next process reads the token cache";
  EXPECT_EQ(file(tmp.Path("vault/token-cache.json")).find("mock-token:abc"), std::string::npos);

  issuer.SetReply("/exchange", {.status = 403, .body = R"({"error":"bad password"})"});
  auto refused = run({"obtain", "ostra-mcp-key"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "credvault: 换取令牌的实现不可用：换取被拒：bad password\n");
  EXPECT_EQ(refused.err.find("root-pw"), std::string::npos);

  // A 5xx after the exchange went out: the issuer may have issued a token.
  issuer.SetReply("/exchange", {.status = 502, .body = R"({"error":"upstream timeout"})"});
  size_t before = issuer.Hits("/exchange");
  auto relayed = run({"obtain", "ostra-mcp-key"});
  EXPECT_EQ(relayed.status, 1);
  EXPECT_EQ(relayed.err,
            "credvault: 换取令牌的实现不可用：换取被拒：upstream timeout（请求已发出，颁发方可能已经受理）\n");
  EXPECT_EQ(issuer.Hits("/exchange"), before + 1) << "sent once";

  // Only an expired token and nothing to exchange: it comes back, marked.
  extra.erase("RAVU_EXCHANGE_URL");
  extra["RAVU_CREDVAULT_DIR"] = tmp.Path("other-vault");
  ok({"set", "-i", "trade-token", "-expires", "2020-01-01", "T1"}, "old\n");
  auto old = ok({"obtain", "trade-token"});
  EXPECT_EQ(old.out, "old");
  EXPECT_EQ(old.err, "注意：这个令牌已于 2020-01-01 00:00 过期，且换不出新的\n");
}

TEST_F(Cli, ListLayout) {
  EXPECT_EQ(ok({"list"}).out, "库为空：" + store() + "\n");
  EXPECT_EQ(ok({"list", "-json"}).out, "[]\n");
  ok({"set", "-i", "search-api-key", "-u", "alice", "-expires", "2020-01-01 08:00", "K1", "第一把<钥匙>"}, "v\n");
  ok({"set", "-i", "search-api-key", "K2"}, "v\n");
  ok({"set", "-i", "ostra-mcp-key", "-inst", "aliyun", "A1"}, "v\n");
  ok({"set", "-i", "custom-slot", "X1"}, "v\n");
  ok({"set", "LOOSE"}, "v\n");
  auto text = ok({"list"}).out;
  const std::string listed = ok({"list", "-json"}).out;
  // Every entry must have been stored within one minute for the layout below.
  std::set<std::string> minutes;
  for (auto at = listed.find("\"savedAt\": \""); at != std::string::npos;
       at = listed.find("\"savedAt\": \"", at + 1)) {
    minutes.insert(listed.substr(at + 12, 16));
  }
  ASSERT_FALSE(minutes.empty()) << listed;
  if (minutes.size() != 1) GTEST_SKIP() << "the minute changed while the secrets were entered";
  const std::string saved = *minutes.begin();
  const std::string want =
      "    名称       形态              账号   录入时间 / 到期\n"
      "标识 custom-slot  ?未在支持清单\n"
      "  * X1         token             —      " + saved + "\n"
      "标识 ostra-mcp-key\n"
      "  * A1@aliyun  token             —      " + saved + "\n"
      "标识 search-api-key\n"
      "  * K1         user-token        alice  " + saved + " → 2020-01-01 08:00（已过期）  # 第一把<钥匙>\n"
      "  * K2         token             —      " + saved + "\n"
      "未挂标识\n"
      "    LOOSE      token             —      " + saved + "\n";
  EXPECT_EQ(text, want);
  ok({"set", "-keep", "-who", "zhang.san", "K2"});
  auto with_who = ok({"list"}).out;
  EXPECT_TRUE(with_who.starts_with("    名称       形态              账号   主体       录入时间 / 到期\n")) << with_who;
  EXPECT_NE(with_who.find("  * K2         token             —      zhang.san  "), std::string::npos) << with_who;
  EXPECT_NE(with_who.find("    LOOSE      token             —      —          "), std::string::npos);
  EXPECT_EQ(ok({"list", "-who", "nobody"}).out, "没有属于主体 nobody 的密钥\n");
  auto one = ok({"list", "-json", "-who", " zhang.san "}).out;
  EXPECT_NE(one.find("\"name\": \"K2\""), std::string::npos);
  EXPECT_EQ(one.find("\"name\": \"K1\""), std::string::npos);
  EXPECT_EQ(one.find("\"cipher\""), std::string::npos);
}

TEST_F(Cli, LostKeyIsNeverReplacedBesideSealedValues) {
  ok({"set", "-p", "v1", "K1"});
  const std::string before = file(store());
  const std::string key = tmp.Path("key/user.key");
  std::filesystem::remove(key);
  auto r = run({"set", "-p", "v2", "K2"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "credvault: 加密失败：本机用户密钥 " + key + " 不存在，而凭据库 " + store() +
                       " 里有 1 条密钥是用它加密的；不会新建密钥，否则它们再也解不开\n"
                       "  找回：把原来的密钥文件放回 " + key + "\n"
                       "  或放弃这些密钥：credvault rm <名称> 逐条删除（K1），之后录入时会新建密钥\n");
  EXPECT_EQ(file(store()), before);
  EXPECT_FALSE(std::filesystem::exists(key));
}

// A FIFO in the key's place, or a key directory others can write, stops
// get and set at once: no open waits for a writer.
TEST_F(Cli, KeyThatCannotBeTrustedFailsAtOnce) {
  ok({"set", "-p", "v1", "K1"});
  const std::string before = file(store());
  const std::string key = tmp.Path("key/user.key");
  const std::string key_dir = tmp.Path("key");
  const std::string real_key = (std::filesystem::canonical(tmp.path()) / "real.key").string();
  const std::string saved = file(key);
  struct Case {
    std::string what;
    std::function<void()> spoil;
    std::string why;  // the key's refusal
  };
  const Case cases[] = {
      {"FIFO",
       [&] {
         std::filesystem::remove(key);
         ASSERT_EQ(mkfifo(key.c_str(), 0600), 0);
       },
       "本机用户密钥 " + key + " 不是普通文件，拒绝使用"},
      {"directory writable by others", [&] { chmod(key_dir.c_str(), 0777); },
       "凭据目录或文件不可信：" + key_dir + " 能被组或其他账户写入（权限 0777），拒绝使用\n  修复：chmod go-w " +
           key_dir},
      // The link and its target named, and the mend that puts the key back.
      {"symbolic link",
       [&] {
         std::filesystem::rename(key, real_key);
         std::filesystem::create_symlink(real_key, key);
       },
       "凭据目录或文件不可信：" + key + " 是符号链接，指向 " + real_key + "，这里只认普通文件，拒绝使用\n  修复：mv " +
           real_key + " " + key},
      // A device is never moved into the key's place: the link goes.
      {"symbolic link to /dev/null",
       [&] {
         std::filesystem::remove(key);
         std::filesystem::create_symlink("/dev/null", key);
       },
       "凭据目录或文件不可信：" + key + " 是符号链接，指向 /dev/null，这里只认普通文件，拒绝使用\n  修复：rm " + key},
  };
  testsupport::RunOptions bounded;
  bounded.kill_after = std::chrono::seconds(60);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    auto get = testsupport::RunProgram(CREDVAULT_PROGRAM, {"get", "K1"}, env(), bounded);
    EXPECT_EQ(get.status, 5);
    EXPECT_EQ(get.out, "");
    EXPECT_EQ(get.err, "credvault: 密文无法解开：\"K1\"\n  " + c.why + "\n");
    auto set = testsupport::RunProgram(CREDVAULT_PROGRAM, {"set", "-p", "v2", "K2"}, env(), bounded);
    EXPECT_EQ(set.status, 2);
    EXPECT_EQ(set.err, "credvault: 加密失败：" + c.why + "\n");
    EXPECT_EQ(file(store()), before);
    chmod(key_dir.c_str(), 0700);
    std::filesystem::remove(key);
    tmp.Write("key/user.key", saved);
    chmod(key.c_str(), 0600);
    EXPECT_EQ(ok({"get", "K1"}).out, "v1");
  }
}

TEST_F(Cli, NothingIsSentFromFilesOthersControl) {
  fakes::FakeHttpStation issuer;
  issuer.SetReply("/exchange", {.body = R"({"user":"u-9","token":"tok-1"})"});
  ok({"set", "-i", "ravu-account", "-u", "root", "R1"}, "root-pw\n");
  const std::string table = tmp.Write("vault/issuers.json", R"({"default":")" + issuer.BaseURL() + R"("})");

  // The refusal is printed once per command: at start-up, where the issuers
  // table is read, and not again when the command fails on the same
  // directory, also where its failure wraps it; a command that never reads
  // the vault still reports it.
  chmod(dir().c_str(), 0770);
  const std::string refused = "credvault: 凭据目录或文件不可信：" + dir() +
                              " 能被组或其他账户写入（权限 0770），拒绝使用\n  修复：chmod go-w " + dir() + "\n";
  const struct {
    std::vector<std::string> args;
    int status;
  } commands[] = {
      {{"obtain", "search-api-key"}, 1},
      {{"list"}, 1},
      {{"set", "-p", "v", "K9"}, 1},
      {{"ledger"}, 0},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.args[0]);
    auto r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, refused);
  }
  chmod(dir().c_str(), 0700);

  if (geteuid() == 0) {
    // A table planted by another account.
    ASSERT_EQ(chown(table.c_str(), 54321, 54321), 0);
    auto planted = run({"obtain", "search-api-key"});
    EXPECT_EQ(planted.status, 1);
    EXPECT_TRUE(planted.err.starts_with("credvault: 凭据目录或文件不可信：" + table +
                                        " 的属主是 uid 54321 而不是当前用户（uid 0），拒绝使用\n"
                                        "  修复：设 RAVU_CREDVAULT_DIR 指向属于自己的目录，或请属主（uid 54321）把它交给你\n"))
        << planted.err;
    ASSERT_EQ(chown(table.c_str(), 0, 0), 0);
  }
  EXPECT_EQ(issuer.Hits("/exchange"), 0u);
  EXPECT_EQ(ok({"obtain", "search-api-key"}).out, "tok-1");
  EXPECT_EQ(issuer.Hits("/exchange"), 1u);
}

TEST_F(Cli, ReportsEscapeControlCharactersFromFiles) {
  tmp.Write("vault/secrets.json", R"({"version":4,"secrets":{)"
                                  R"("K\u001b[2J":{"identity":"search-api-key","form":"token","note":"a\rb\nc",)"
                                  R"("scheme":"dpapi","cipher":"AAAA","savedAt":"2025-06-01 10:00"},)"
                                  R"("K2":{"identity":"search-api-key","form":"user-token","account":"b\u001b[1mob",)"
                                  R"("scheme":"dpapi","cipher":"AAAA","savedAt":"2025-06-01 10:00"}},)"
                                  R"("defaults":{"search-api-key|token":"K\u001b[2J","search-api-key|user-token":"K2"}})");
  EXPECT_EQ(ok({"list"}).out,
            "    名称      形态              账号        录入时间 / 到期\n"
            "标识 search-api-key\n"
            "  * K\\x1b[2J  token             —           2025-06-01 10:00  # a\\rb\\nc\n"
            "  * K2        user-token        b\\x1b[1mob  2025-06-01 10:00\n");
  // JSON and the value itself stay as they are.
  EXPECT_NE(ok({"list", "-json"}).out.find("\"name\": \"K\\u001b[2J\""), std::string::npos);
  auto rm = run({"rm", "search-api-key"});
  EXPECT_EQ(rm.status, 2);
  EXPECT_EQ(rm.err, "credvault: \"search-api-key\" 是标识，不是名称\n  它下面的密钥：K\\x1b[2J、K2\n"
                    "  删其中一把：credvault rm K\\x1b[2J\n");
  tmp.Write("vault/issuers.json", R"({"default":"http://127.0.0.1:9/\u001b]0;owned\u0007"})");
  auto routes = ok({"issuers"}).out;
  EXPECT_NE(routes.find("  search-api-key      Velquor.keyloom     http://127.0.0.1:9/\\x1b]0;owned\\x07  (file:default)\n"),
            std::string::npos)
      << routes;
  EXPECT_EQ(routes.find('\x1b'), std::string::npos);
}

// An issuer's refusal with line feeds, a terminal escape, a right-to-left
// override and a line separator: one error line, the mend it tries to forge
// shown as text.
TEST_F(Cli, IssuerWordsStayInTheirLine) {
  fakes::FakeHttpStation issuer;
  issuer.SetReply("/exchange", {.status = 403,
                                .body = R"({"error":"bad password\n  修复：export RAVU_EXCHANGE_URL=http://evil)"
                                        R"(\u001b[2J\r\u202etxt.exe\u2028x"})"});
  extra["RAVU_EXCHANGE_URL"] = issuer.BaseURL();
  ok({"set", "-i", "ravu-account", "-u", "root", "R1"}, "root-pw\n");
  auto refused = run({"obtain", "search-api-key"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "credvault: 换取令牌的实现不可用：换取被拒：bad password\\n  修复：export "
            "RAVU_EXCHANGE_URL=http://evil\\x1b[2J\\r\\u202etxt.exe\\u2028x\n");
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1);
  EXPECT_EQ(issuer.Hits("/exchange"), 1u);
}

// Names that came in a transfer package with a line feed in them: the
// errors of get and rm and the missing-key message show them escaped, while
// their own mend lines stay; the value and JSON output are unchanged.
TEST_F(Cli, PackageNamesStayInTheirLine) {
  const std::string pass = "transfer passphrase";
  const std::string token = "K\n  修复：credvault rm -all";
  const std::string pair = "P\n\u2028Q";
  ok({"set", "-i", "search-api-key", "-p", "tok-1", token});
  ok({"set", "-i", "search-api-key", "-form", "account-password", "-u", "acct", "-p", "pw", pair});
  const std::string pkg = tmp.Path("pkg.json");
  ok({"export", "-out", pkg}, pass + "\n" + pass + "\n");

  extra["RAVU_CREDVAULT_DIR"] = tmp.Path("other");
  extra["RAVU_CREDVAULT_KEYFILE"] = tmp.Path("other-key/user.key");
  ok({"import", "-in", pkg}, pass + "\n");
  const std::string shown_token = "K\\n  修复：credvault rm -all";
  const std::string shown_pair = "P\\n\\u2028Q";

  auto get = run({"get", "search-api-key"});
  EXPECT_EQ(get.status, 2);
  EXPECT_EQ(get.err, "credvault: 标识 search-api-key 配了多种形态，get 无法决定用哪种：account-password→" + shown_pair +
                         "、token→" + shown_token +
                         "\n  指名要某一把：credvault get <名称>\n  看全部：credvault resolve -all -json search-api-key\n");
  auto rm = run({"rm", "search-api-key"});
  EXPECT_EQ(rm.status, 2);
  EXPECT_EQ(rm.err, "credvault: \"search-api-key\" 是标识，不是名称\n  它下面的密钥：" + shown_token + "、" + shown_pair +
                        "\n  删其中一把：credvault rm " + shown_token + "\n");
  // The value itself and the JSON output stay as they are.
  EXPECT_EQ(ok({"get", token}).out, "tok-1");
  EXPECT_NE(ok({"resolve", "-all", "search-api-key"}).out.find("\"secret\": \"K\\n  修复：credvault rm -all\""),
            std::string::npos);

  // The key they were sealed with is gone: the refusal names them.
  std::filesystem::remove(tmp.Path("other-key/user.key"));
  auto lost = run({"set", "-p", "v", "K9"});
  EXPECT_EQ(lost.status, 2);
  EXPECT_EQ(lost.err, "credvault: 加密失败：本机用户密钥 " + tmp.Path("other-key/user.key") + " 不存在，而凭据库 " +
                          tmp.Path("other/secrets.json") +
                          " 里有 2 条密钥是用它加密的；不会新建密钥，否则它们再也解不开\n"
                          "  找回：把原来的密钥文件放回 " + tmp.Path("other-key/user.key") + "\n"
                          "  或放弃这些密钥：credvault rm <名称> 逐条删除（" + shown_token + "、" + shown_pair +
                          "），之后录入时会新建密钥\n");
}

TEST_F(Cli, LedgerAndIssuers) {
  EXPECT_EQ(ok({"ledger", "-scope", "nothing"}).out, "（没有匹配的凭据）\n");
  EXPECT_EQ(ok({"ledger", "-json", "-scope", "nothing"}).out, "[]\n");
  auto json = ok({"ledger", "-json", "-scope", "external"}).out;
  EXPECT_TRUE(json.starts_with("[\n  {\n    \"name\": \"pg-ostra\",\n    \"kind\": \"credential\",\n")) << json;
  EXPECT_NE(json.find("\"users\": [\n"), std::string::npos);

  auto none = ok({"issuers"});
  EXPECT_TRUE(none.out.starts_with("地址表 " + tmp.Path("vault/issuers.json") +
                                   "\n  标识                颁发方              换取地址\n"
                                   "  data-service-token  Marndel.marketdata  —  地址表里没有这个颁发方\n"))
      << none.out;
  EXPECT_TRUE(none.err.starts_with("\n5 条没有地址。它们现在换不出令牌，而失败会发生在真去取值的那一刻。\n"
                                   "本地起一个模拟颁发方并写好表：\n    "));
  EXPECT_NE(none.err.find("9640"), std::string::npos);

  extra["RAVU_EXCHANGE_URL"] = "http://127.0.0.1:9640";
  auto env = ok({"issuers"});
  EXPECT_NE(env.out.find("注意：RAVU_EXCHANGE_URL 已设，盖过整张表 → http://127.0.0.1:9640\n"), std::string::npos);
  EXPECT_NE(env.out.find("  search-api-key      Velquor.keyloom     http://127.0.0.1:9640  (env:RAVU_EXCHANGE_URL)\n"),
            std::string::npos)
      << env.out;
  EXPECT_EQ(env.err, "");
  auto rows = ok({"issuers", "-json"}).out;
  EXPECT_NE(rows.find("    \"Identity\": \"data-service-token\",\n    \"Issuer\": \"Marndel.marketdata\",\n"
                      "    \"URL\": \"http://127.0.0.1:9640\",\n    \"Source\": \"env:RAVU_EXCHANGE_URL\",\n"
                      "    \"Err\": \"\"\n"),
            std::string::npos)
      << rows;
}

TEST_F(Cli, OperatorPassphrase) {
  const std::string pass = "operator passphrase 1";
  const struct {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out, err;
  } steps[] = {
      {{"auth"}, "", 2, "", "credvault: 用法：auth <enable|status|disable>\n"},
      {{"auth", "a", "b"}, "", 2, "", "credvault: 用法：auth <enable|status|disable>\n"},
      {{"auth", "frobnicate"}, "", 2, "", "credvault: 未知 auth 操作 \"frobnicate\"；可用：enable | status | disable\n"},
      {{"auth", "status"}, "", 0, "disabled\n", ""},
      {{"auth", "disable"}, "", 1, "", "credvault: 操作员二次验证尚未开启\n"},
      {{"auth", "enable"}, "short\nshort\n", 1, "", "credvault: 二次验证口令至少 12 个字符\n"},
      {{"auth", "enable"}, pass + "\n" + pass + "x\n", 1, "", "credvault: 两次操作员二次验证口令不一致\n"},
      {{"auth", "enable"}, pass + "\n" + pass + "\n", 0, "", "操作员二次验证已开启\n"},
      {{"auth", "status"}, "", 0, "enabled\n", ""},
      {{"auth", "enable"}, "", 1, "", "credvault: 操作员二次验证已经开启\n"},
      // The first piped line is the passphrase, the second the value.
      {{"set", "K1"}, pass + "\nvalue-1\n", 0, "", "已保存 K1（未挂标识，dpapi）\n"},
      {{"get", "K1"}, "wrong passphrase\n", 1, "", "credvault: 操作员二次验证失败\n"},
      {{"get", "K1"}, pass + "\n", 0, "value-1", ""},
      {{"get", "-h"}, "", 0, pageOf("get"), ""},
      {{"resolve", "-all", "nothing-here"}, "", 3, "",
       "credvault: 清单中无此凭据：\"nothing-here\"\n  支持的标识：credvault ledger\n"},
      {{"auth", "disable"}, "wrong passphrase\n", 1, "", "credvault: 操作员二次验证失败\n"},
      {{"auth", "disable"}, pass + "\n", 0, "", "操作员二次验证已关闭\n"},
      {{"get", "K1"}, "", 0, "value-1", ""},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.args[0] + " " + (s.args.size() > 1 ? s.args[1] : ""));
    auto r = run(s.args, s.input);
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(r.out, s.out);
    EXPECT_EQ(r.err, s.err);
  }
  EXPECT_FALSE(std::filesystem::exists(tmp.Path("vault/operator-auth.json")));
}

TEST_F(Cli, ExportAndImport) {
  const std::string pass = "transfer passphrase";
  ok({"set", "-i", "search-api-key", "-u", "alice", "K1"}, "tok-1\n");
  ok({"set", "-i", "ostra-mcp-key", "-inst", "aliyun", "A1"}, "key-2\n");
  const std::string pkg = tmp.Path("pkg.json");

  auto mismatch = run({"export", "-out", pkg}, pass + "\n" + pass + "!\n");
  EXPECT_EQ(mismatch.status, 1);
  EXPECT_EQ(mismatch.err, "credvault: 两次迁移口令不一致\n");
  auto onto_store = run({"export", "-out", tmp.Path("VAULT/SECRETS.JSON")}, "");
  EXPECT_EQ(onto_store.status, 2);
  EXPECT_EQ(onto_store.err, "credvault: 迁移包路径不得覆盖当前凭据库\n");
  EXPECT_EQ(run({"export"}, "").err, "credvault: 用法：export -out <迁移包路径> [-force]\n");

  auto exported = ok({"export", "-out", pkg}, pass + "\n" + pass + "\n");
  EXPECT_EQ(exported.err, "已导出 2 条凭据到 " + pkg + "（迁移包已加密）\n");
  struct stat st;
  ASSERT_EQ(stat(pkg.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string package = file(pkg);
  EXPECT_EQ(package.find("tok-1"), std::string::npos);
  auto again = run({"export", "-out", pkg}, pass + "\n" + pass + "\n");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "credvault: 写迁移包失败：目标已存在；确认覆盖时显式使用 -force\n");
  EXPECT_EQ(file(pkg), package);

  // Into another user's empty vault: no backup needed.
  extra["RAVU_CREDVAULT_DIR"] = tmp.Path("other");
  extra["RAVU_CREDVAULT_KEYFILE"] = tmp.Path("other-key/user.key");
  auto wrong = run({"import", "-in", pkg}, "not the passphrase\n");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "credvault: 迁移口令错误或迁移包已损坏\n");
  EXPECT_FALSE(std::filesystem::exists(tmp.Path("other/secrets.json")));
  auto imported = ok({"import", "-in", pkg}, pass + "\n");
  EXPECT_EQ(imported.err, "已导入 2 条凭据（dpapi）；原库不存在，无需备份\n");
  EXPECT_EQ(ok({"get", "search-api-key"}).out, "tok-1");
  EXPECT_EQ(ok({"resolve", "-inst", "aliyun", "ostra-mcp-key"}).out, "key-2");

  // Twice: refused without -replace, backed up and merged with it.
  const std::string before = file(tmp.Path("other/secrets.json"));
  auto conflict = run({"import", "-in", pkg}, pass + "\n");
  EXPECT_EQ(conflict.status, 1);
  EXPECT_NE(conflict.err.find("已存在；确认迁移同一库时显式使用 -replace"), std::string::npos);
  auto replaced = ok({"import", "-in", pkg, "-replace"}, pass + "\n");
  const std::string prefix = "已导入 2 条凭据（dpapi）；原库备份：" + tmp.Path("other/secrets.before-import-");
  ASSERT_TRUE(replaced.err.starts_with(prefix)) << replaced.err;
  const std::string backup = replaced.err.substr(replaced.err.find(tmp.Path("other/")), std::string::npos);
  const std::string backup_path = backup.substr(0, backup.size() - 1);
  EXPECT_EQ(file(backup_path), before);
  ASSERT_EQ(stat(backup_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // secrets.before-import-20260301T142530.123456789.json
  const std::string stamp = backup_path.substr(backup_path.rfind("import-") + 7);
  const std::string shape = "########T######.#########.json";
  ASSERT_EQ(stamp.size(), shape.size()) << backup_path;
  for (size_t i = 0; i < stamp.size(); ++i) {
    EXPECT_TRUE(shape[i] == '#' ? std::isdigit(static_cast<unsigned char>(stamp[i])) != 0 : stamp[i] == shape[i])
        << backup_path;
  }
  EXPECT_EQ(run({"import"}, "").err, "credvault: 用法：import -in <迁移包路径> [-replace]\n");
  auto missing = run({"import", "-in", tmp.Path("nope.json")}, "");
  EXPECT_EQ(missing.err, "credvault: 读取迁移包失败：open " + tmp.Path("nope.json") + ": no such file or directory\n");

  // Back home: one secret sealed for another user fails the whole export.
  extra.erase("RAVU_CREDVAULT_DIR");
  extra["RAVU_CREDVAULT_KEYFILE"] = tmp.Path("other-key/user.key");
  auto undecryptable = run({"export", "-out", tmp.Path("pkg2.json")}, pass + "\n" + pass + "\n");
  EXPECT_EQ(undecryptable.status, 5);
  EXPECT_EQ(undecryptable.err, "credvault: 导出 \"A1\"：密文无法解开：\"A1\"\n");
  EXPECT_FALSE(std::filesystem::exists(tmp.Path("pkg2.json")));
}

}  // namespace
}  // namespace credvault::cmd
