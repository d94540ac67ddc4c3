/*
 * Pins the content of the compiled-in ledger and the behaviour of the functions that query it. The
 * tests work on copies, so a change made in one cannot reach another. Names, order, counts and
 * JSON keys are spelled out, so an edit to the embedded document usually needs a matching edit
 * here.
 */
#include "credvault/internal/vault/ledger.h"

#include <gtest/gtest.h>

#include "core/json/marshal.h"

namespace credvault::vault {
namespace {

TEST(Ledger, TheElevenEntriesInOrder) {
  const struct {
    const char *name, *kind, *issuer, *applies, *form, *stage, *env, *env_account, *scope;
    bool required;
  } want[] = {
      {"ravu-account", "credential", "", "澄衡星账号体系", "account-password", "", "", "", "internal", true},
      {"search-api-key", "business-token", "Velquor.keyloom", "", "user-token", "test", "RAVU_SEARCH_API_KEY",
       "RAVU_SEARCH_USER_ID", "internal", true},
      {"ostra-mcp-key", "business-token", "Velquor.keyloom", "", "token", "test", "RAVU_ASSET_API_KEY", "",
       "internal", true},
      {"data-service-token", "business-token", "Marndel.marketdata", "", "token", "mock",
       "RAVU_DATA_SERVICE_TOKEN", "", "internal", false},
      {"trade-relay-token", "business-token", "Marndel.trade", "", "token", "mock", "RAVU_TRADE_RELAY_TOKEN", "",
       "internal", false},
      {"trade-token", "business-token", "Quessa.counter", "", "token", "mock", "RAVU_TRADE_TOKEN", "", "internal",
       false},
      {"trade-account", "credential", "", "交易路由（ravu-trade 五元组之一）", "account-password", "", "", "",
       "internal", false},
      {"pg-ostra", "credential", "", "ostra PostgreSQL", "account-password", "", "", "", "external", true},
      {"gitee-token", "credential", "", "Gitee（代码仓推送与 Release 发布物上传）", "token", "", "RAVU_GITEE_TOKEN",
       "", "internal", false},
      {"pypi-token", "credential", "", "PyPI（Python wheel 发布）", "token", "", "RAVU_PYPI_TOKEN", "", "internal",
       false},
      {"npm-token", "credential", "", "npm 公共仓库（Node.js 载体发布）", "token", "", "RAVU_NPM_TOKEN", "",
       "internal", false},
  };
  auto entries = Ledger();
  // Has to stop the test on a mismatch, because the loop below uses one index for both lists.
  ASSERT_EQ(entries.size(), std::size(want));
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(e.Name, want[i].name);
    EXPECT_EQ(e.Kind, want[i].kind);
    EXPECT_EQ(e.Issuer, want[i].issuer);
    EXPECT_EQ(e.AppliesTo, want[i].applies);
    EXPECT_EQ(e.Form, want[i].form);
    EXPECT_EQ(e.Stage, want[i].stage);
    EXPECT_EQ(e.Env, want[i].env);
    EXPECT_EQ(e.EnvAccount, want[i].env_account);
    EXPECT_EQ(e.Scope, want[i].scope);
    EXPECT_EQ(e.Required, want[i].required);
    // Users and purpose only have to be present; their wording can change without touching this
    // table.
    EXPECT_FALSE(e.Users.empty());
    EXPECT_FALSE(e.Purpose.empty());
  }
}

TEST(Ledger, EmbeddedDocumentUsesWindowsLineEnds) {
  std::string_view doc = ledgerJSON();
  // Also pins that the document starts with the brace, with no byte order mark, and that the
  // schema is its first key.
  EXPECT_TRUE(doc.starts_with("{\r\n  \"schema\": \"ravu/secret-ledger@2\",\r\n"));
  for (size_t i = 0; i < doc.size(); ++i) {
    if (doc[i] == '\n') {
      // The test on i comes first so that a line feed at the very start does not read before the
      // document.
      ASSERT_TRUE(i > 0 && doc[i - 1] == '\r') << "bare line feed at " << i;
    }
  }
}

TEST(Ledger, LookupIsExactAndLedgerHandsOutCopies) {
  EXPECT_TRUE(LookupEntry("search-api-key"));
  EXPECT_FALSE(LookupEntry("Search-API-Key"));
  // No entry has an empty name, so an exact lookup finds none, whereas suggest returns all entries
  // for the same input.
  EXPECT_FALSE(LookupEntry(""));
  auto copy = Ledger();
  copy[0].Name = "changed";
  EXPECT_EQ(Ledger()[0].Name, "ravu-account");
}

TEST(Ledger, FilterByScope) {
  auto external = FilterLedger(Ledger(), "external");
  ASSERT_EQ(external.size(), 1u);
  EXPECT_EQ(external[0].Name, "pg-ostra");
  // An empty scope means no filtering, while an unknown one gives an empty list and no error.
  EXPECT_EQ(FilterLedger(Ledger(), "").size(), 11u);
  EXPECT_TRUE(FilterLedger(Ledger(), "nothing").empty());
}

TEST(Ledger, Suggestions) {
  // In "serch-api-key" the misspelt part hits nothing, but "api" and "key" still find two entries.
  // "TRADE_Account" is lowered to "trade_account", whose underscore prevents a whole match with
  // trade-account; its parts "trade" and "account" then bring in four names. "zz" shows that there
  // is no fall-back list.
  const struct {
    std::string name;
    std::vector<std::string> want;
  } cases[] = {
      {"search-key", {"search-api-key", "ostra-mcp-key"}},
      {"serch-api-key", {"search-api-key", "ostra-mcp-key"}},
      {"token",
       {"data-service-token", "trade-relay-token", "trade-token", "gitee-token", "pypi-token", "npm-token"}},
      {"zz", {}},
      {"TRADE_Account", {"ravu-account", "trade-relay-token", "trade-token", "trade-account"}},
      {"",
       {"ravu-account", "search-api-key", "ostra-mcp-key", "data-service-token", "trade-relay-token",
        "trade-token", "trade-account", "pg-ostra", "gitee-token", "pypi-token", "npm-token"}},
  };
  for (const auto& c : cases) EXPECT_EQ(suggest(c.name), c.want) << c.name;
}

TEST(Ledger, EntryJSONKeysInOrderWithEmptiesLeftOut) {
  auto e = LookupEntry("trade-account");
  ASSERT_TRUE(e);
  // Replaced in the local copy, so the whole JSON text can be compared without depending on the
  // ledger's wording.
  e->Users = {"a"};
  e->Purpose = "p<&>";
  // With escaping off, "p<&>" must come out as it went in. Issuer, stage and envAccount are empty
  // and vanish, but env stays as "" because its field is not marked OmitEmpty.
  auto text = core::json::Marshal(*e, /*escape_html=*/false);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"name":"trade-account","kind":"credential","appliesTo":"交易路由（ravu-trade 五元组之一）",)"
            R"("form":"account-password","env":"","scope":"internal","required":false,"users":["a"],)"
            R"("purpose":"p<&>"})");
  auto s = LookupEntry("search-api-key");
  auto full = core::json::Marshal(*s);
  ASSERT_TRUE(full);
  // Looks for a middle stretch only, which checks the order of the optional keys when they are
  // filled and leaves users and purpose out of it.
  EXPECT_NE(full->find(R"("issuer":"Velquor.keyloom","form":"user-token","stage":"test",)"
                       R"("env":"RAVU_SEARCH_API_KEY","envAccount":"RAVU_SEARCH_USER_ID","scope":"internal")"),
            std::string::npos);
}

}  // namespace
}  // namespace credvault::vault
