/*
 * Drives the issuers table, the address lookup and the routing report inside a VaultEnv. Tests
 * write issuers.json or set variables, then check that LoadIssuers, IssuerURL and ResolveRouting
 * agree on the same state. Since the table is read anew on every call, one test can rewrite it and
 * go on. The expected rows rest on the compiled-in ledger, so a new business token there changes
 * them.
 */
#include "credvault/internal/vault/issuers.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "credvault/internal/vault/errors.h"
#include "testing/vault_env/vault_env.h"

namespace credvault::vault {
namespace {

namespace errors = core::errors;
using testing::VaultEnv;

// Takes a pointer to member, so one helper serves each string column. Row order is kept, which
// makes the comparisons check the sorting as well.
std::vector<std::string> column(const std::vector<IssuerRouting>& rows, std::string IssuerRouting::*field) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.*field);
  return out;
}

void writeTable(const VaultEnv& env, const std::string& text) { env.tmp().Write("vault/issuers.json", text); }

TEST(Issuers, NoTableAndNoEnvironment) {
  VaultEnv env;
  auto t = LoadIssuers();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Schema, "ravu.issuers.v1");
  EXPECT_TRUE(t->Issuers.empty());
  auto rows = ResolveRouting();
  // Sorted by issuer: Marndel.marketdata, Marndel.trade, Quessa.counter, then the two
  // Velquor.keyloom tokens by identity.
  EXPECT_EQ(column(rows, &IssuerRouting::Identity),
            (std::vector<std::string>{"data-service-token", "trade-relay-token", "trade-token", "ostra-mcp-key",
                                      "search-api-key"}));
  for (const auto& r : rows) {
    EXPECT_EQ(r.Err, "地址表里没有这个颁发方");
    EXPECT_EQ(r.URL, "");
  }
  auto url = IssuerURL("search-api-key");
  ASSERT_FALSE(url);
  EXPECT_TRUE(errors::Is(url.error(), ErrNoIssuerAddress));
  EXPECT_EQ(url.error().text(),
            "颁发方地址未配置：search-api-key 归 \"Velquor.keyloom\" 颁发，而 " + env.path("issuers.json") +
                " 里没有它的地址\n"
                "  写进去：{\"schema\":\"ravu.issuers.v1\",\"issuers\":{\"Velquor.keyloom\":\"https://…/exchange\"}}\n"
                "  或本地一把梭：设 RAVU_EXCHANGE_URL 指向一个颁发服务");
}

TEST(Issuers, TableEntriesAndDefault) {
  VaultEnv env;
  // One table covers several allowances: the empty schema passes, the unknown key "note" is
  // ignored, and blanks after the first address and around the default are trimmed. Neither
  // Marndel issuer is listed, so the first two rows fall to the default.
  writeTable(env, R"({"schema":"","issuers":{"Velquor.keyloom":"https://k.example/ ","Quessa.counter":"http://127.0.0.1:9640"},"default":"  http://127.0.0.1:9641  ","note":"ignored"})");
  auto rows = ResolveRouting();
  EXPECT_EQ(column(rows, &IssuerRouting::URL),
            (std::vector<std::string>{"http://127.0.0.1:9641", "http://127.0.0.1:9641", "http://127.0.0.1:9640",
                                      "https://k.example/", "https://k.example/"}));
  EXPECT_EQ(column(rows, &IssuerRouting::Source),
            (std::vector<std::string>{"file:default", "file:default", "file", "file", "file"}));
  EXPECT_EQ(*IssuerURL("ostra-mcp-key"), "https://k.example/");
  EXPECT_EQ(*IssuerURL("data-service-token"), "http://127.0.0.1:9641");
}

TEST(Issuers, EnvironmentOverridesEvenABrokenTable) {
  VaultEnv env;
  // This text cannot be parsed, yet no row may show the error while the override is set.
  writeTable(env, "{broken");
  env.Set("RAVU_EXCHANGE_URL", " http://127.0.0.1:9640 ");
  for (const auto& r : ResolveRouting()) {
    EXPECT_EQ(r.URL, "http://127.0.0.1:9640");
    EXPECT_EQ(r.Source, "env:RAVU_EXCHANGE_URL");
    EXPECT_EQ(r.Err, "");
  }
  // The override answers before any ledger lookup, so an unknown identity succeeds here.
  EXPECT_EQ(*IssuerURL("not-in-any-ledger"), "http://127.0.0.1:9640");
}

TEST(Issuers, BrokenTables) {
  VaultEnv env;
  const std::string path = env.path("issuers.json");
  // The address cases show that the prefix test runs on the raw text: a leading space or an
  // upper-case scheme is refused, though a trailing space is accepted and trimmed later.
  const struct {
    std::string text, err;
  } cases[] = {
      {R"({"schema":"ravu.issuers.v2"})",
       "颁发方地址表 " + path + R"( 的 schema 是 "ravu.issuers.v2"，本程序只认 "ravu.issuers.v1")"},
      {R"({"issuers":{"Velquor.keyloom":" https://k.example"}})",
       "颁发方地址表 " + path + R"(："Velquor.keyloom" 的地址 " https://k.example" 不是 http/https 绝对地址)"},
      {R"({"issuers":{"Velquor.keyloom":"HTTPS://k.example"}})",
       "颁发方地址表 " + path + R"(："Velquor.keyloom" 的地址 "HTTPS://k.example" 不是 http/https 绝对地址)"},
      {"{broken", "解析颁发方地址表 " + path + "：invalid character 'b' looking for beginning of object key string"},
      {R"({"issuers":{"a":1}})", "解析颁发方地址表 " + path + "：json: cannot unmarshal number 1 into field issuers of type string"},
      {"{} {}", "解析颁发方地址表 " + path + "：invalid character '{' after top-level value"},
  };
  for (const auto& c : cases) {
    writeTable(env, c.text);
    auto t = LoadIssuers();
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error().text(), c.err);
    // A load error reaches the rows and IssuerURL without further wrapping, so all three calls
    // must give one text.
    for (const auto& r : ResolveRouting()) EXPECT_EQ(r.Err, c.err);
    auto url = IssuerURL("search-api-key");
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().text(), c.err);
  }
  // A JSON null leaves the table as it was constructed; its empty schema passes the check.
  writeTable(env, "null");
  EXPECT_TRUE(LoadIssuers());
  std::filesystem::remove(path);
  // The file has to go first, since a directory cannot take its name. Reading a directory is not
  // ErrNotExist, so it must surface as an error instead of an empty table.
  std::filesystem::create_directory(path);
  auto dir = LoadIssuers();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().text(), "读颁发方地址表 " + path + "：read " + path + ": is a directory");
}

TEST(Issuers, IssuerOfAndTheTablePath) {
  VaultEnv env;
  EXPECT_EQ(*IssuerOf("trade-token"), "Quessa.counter");
  // trade-account is in the ledger but is a credential, so its error differs from that of the
  // unknown name below.
  auto cred = IssuerOf("trade-account");
  ASSERT_FALSE(cred);
  EXPECT_TRUE(errors::Is(cred.error(), ErrNotExchangeable));
  EXPECT_EQ(cred.error().text(), "该标识不是业务令牌：trade-account 是凭据（适用于 交易路由（ravu-trade 五元组之一）），没有颁发方");
  auto none = IssuerOf("nosuch");
  ASSERT_FALSE(none);
  EXPECT_TRUE(errors::Is(none.error(), ErrNotInLedger));
  EXPECT_EQ(none.error().text(), "清单中无此凭据：nosuch");

  EXPECT_EQ(*IssuersPath(), env.path("issuers.json"));
  // Blanks around the value are dropped, and a relative path is accepted here, unlike for the data
  // directory below.
  env.Set("RAVU_ISSUERS_FILE", " elsewhere/table.json ");
  EXPECT_EQ(*IssuersPath(), "elsewhere/table.json");
  // An empty value counts as unset, which lets the call reach the failing data directory.
  env.Set("RAVU_ISSUERS_FILE", "");
  env.Set("RAVU_CREDVAULT_DIR", "relative");
  EXPECT_EQ(IssuersPath().error().text(), "找不到用户目录：RAVU_CREDVAULT_DIR 必须是绝对路径");
}

}  // namespace
}  // namespace credvault::vault
