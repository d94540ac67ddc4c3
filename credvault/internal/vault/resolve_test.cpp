/*
 * Checks how a lookup decides between the store, the environment and an error. Each test sets up
 * its own VaultEnv, fills it with variables or stored secrets, and resolves by identity and
 * instance. Two tests also load the store, alter it and save it back, which works because a
 * resolve reads the file afresh. Message texts and payload JSON are compared literally, and many
 * expectations rest on ledger entries such as search-api-key, so changing those entries can break
 * tests here.
 */
#include "credvault/internal/vault/resolve.h"

#include <gtest/gtest.h>

#include "core/json/marshal.h"
#include "credvault/internal/vault/errors.h"
#include "testing/vault_env/vault_env.h"

namespace credvault::vault {
namespace {

namespace errors = core::errors;
using testing::Entered;
using testing::StoreAll;
using testing::VaultEnv;

std::string payloadJSON(const Credential& c) { return *core::json::Marshal(CredentialPayload(c), false); }

TEST(Resolve, EnvironmentStandsInWhenNothingIsStored) {
  VaultEnv env;
  // The blanks around the key are deliberate: the value must come back trimmed, as "key-1".
  env.Set("RAVU_SEARCH_API_KEY", "  key-1 ");
  auto one = ResolveCredential("search-api-key", "");
  ASSERT_TRUE(one) << one.error().text();
  EXPECT_EQ(one->Form, "token");
  EXPECT_EQ(one->Value, "key-1");
  EXPECT_EQ(one->Source, "env");
  EXPECT_EQ(one->Account, "");
  EXPECT_EQ(one->Kind, "business-token");
  EXPECT_EQ(one->Stage, "test");
  // Empty account and secret are still printed, while instance, principal and the expiry pair are
  // left out because nothing set them.
  EXPECT_EQ(payloadJSON(*one), R"({"account":"","form":"token","kind":"business-token","name":"search-api-key",)"
                               R"("secret":"","source":"env","stage":"test","value":"key-1"})");

  // The key variable is still set; adding the account variable turns the same lookup from "token"
  // into "user-token".
  env.Set("RAVU_SEARCH_USER_ID", "u-9");
  auto pair = ResolveCredential("search-api-key", "");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->Form, "user-token");
  EXPECT_EQ(pair->Account, "u-9");

  // An instance slot never falls back.
  auto inst = ResolveCredential("search-api-key", "aliyun");
  // Both variables are still set here, so the refusal is due to the instance alone.
  ASSERT_FALSE(inst);
  EXPECT_TRUE(errors::Is(inst.error(), ErrNotConfigured));
  EXPECT_EQ(inst.error().text(),
            "凭据未配置：search-api-key（实例 aliyun）\n"
            "  录入：credvault set -i search-api-key -inst aliyun <名称>\n"
            "  本槽位不走环境变量兜底");

  // White space only counts as unset.
  env.Set("RAVU_ASSET_API_KEY", " \t ");
  auto blank = ResolveCredential("ostra-mcp-key", "");
  ASSERT_FALSE(blank);
  // For the default slot the last line names the variable to set, where the instance message above
  // rules the environment out.
  EXPECT_EQ(blank.error().text(),
            "凭据未配置：ostra-mcp-key\n  录入：credvault set -i ostra-mcp-key <名称>\n  或设：RAVU_ASSET_API_KEY");
}

TEST(Resolve, StoredDefaultsComeFirst) {
  VaultEnv env;
  env.Set("RAVU_SEARCH_API_KEY", "from-env");
  // Both secrets have an account and so share one form, for which a slot holds one default. K1 is
  // that default, so a single credential comes back although two are stored, and the variable set
  // above is ignored.
  ASSERT_TRUE(StoreAll({Entered{.name = "K1", .identity = "search-api-key", .account = "alice", .value = "stored"},
                        Entered{.name = "K2", .identity = "search-api-key", .account = "bob", .value = "spare"}}));
  auto c = ResolveCredential("search-api-key", "");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Value, "stored");
  EXPECT_EQ(c->Name, "K1");
  EXPECT_EQ(c->Source, "vault");
  EXPECT_EQ(c->Account, "alice");

  // Stored secrets without any default behave as if nothing were stored.
  auto s = Load();
  // Only the defaults go; K1 and K2 remain in the store, yet the lookup now reaches the
  // environment.
  s->Defaults.clear();
  ASSERT_TRUE(s->Save());
  auto fallback = ResolveCredential("search-api-key", "");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->Source, "env");
}

TEST(Resolve, NotConfiguredAndNotInLedger) {
  VaultEnv env;
  // The misspelt "serch-api-key" is close enough to ledger names to get suggestions. "zz" is close
  // to none, so the hint is left out entirely rather than printed empty.
  const struct {
    std::string identity;
    const errors::Kind* kind;
    std::string text;
  } cases[] = {
      {"ravu-account", &ErrNotConfigured,
       "凭据未配置：ravu-account\n  录入：credvault set -i ravu-account <名称>\n  本条不接受环境变量"},
      {"serch-api-key", &ErrNotInLedger, R"(清单中无此凭据："serch-api-key"，近似：search-api-key、ostra-mcp-key)"},
      {"zz", &ErrNotInLedger, R"(清单中无此凭据："zz")"},
  };
  for (const auto& c : cases) {
    auto got = ResolveAll(c.identity, "");
    ASSERT_FALSE(got);
    EXPECT_TRUE(errors::Is(got.error(), *c.kind));
    EXPECT_EQ(got.error().text(), c.text);
  }
}

TEST(Resolve, StoreIdentityOutsideTheLedger) {
  VaultEnv env;
  ASSERT_TRUE(StoreAll({Entered{.name = "X1", .identity = "my-own-slot", .value = "x"}}));
  auto c = ResolveCredential("my-own-slot", "");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Kind, "");
  EXPECT_EQ(c->Stage, "");
  // The identity has a secret, but not in this instance, and no ledger entry to fall back on for
  // being known.
  auto inst = ResolveAll("my-own-slot", "other");
  ASSERT_FALSE(inst);
  EXPECT_TRUE(errors::Is(inst.error(), ErrNotConfigured)) << "a store identity is not 'not in ledger'";
}

TEST(Resolve, UndecryptableNeverFallsBack) {
  VaultEnv env;
  env.Set("RAVU_ASSET_API_KEY", "env-value");
  ASSERT_TRUE(StoreAll({Entered{.name = "K1", .identity = "ostra-mcp-key", .value = "x"}}));
  auto s = Load();
  // Replaces the sealed text with something that cannot be opened. The variable set above would
  // satisfy the lookup, so getting ErrUndecryptable shows that a damaged stored value is reported
  // and not hidden behind the environment.
  s->Secrets["K1"].Cipher = "AAAA";
  ASSERT_TRUE(s->Save());
  auto got = ResolveCredential("ostra-mcp-key", "");
  ASSERT_FALSE(got);
  EXPECT_TRUE(errors::Is(got.error(), ErrUndecryptable));
}

TEST(Resolve, SeveralFormsAreAmbiguousForOneCredential) {
  VaultEnv env;
  // The account makes U1 a "user-token", and T1 without one is a "token". U1 is listed first, yet
  // the results come in ascending order of form, so T1 leads.
  ASSERT_TRUE(StoreAll({Entered{.name = "U1", .identity = "search-api-key", .account = "alice", .value = "u"},
                        Entered{.name = "T1", .identity = "search-api-key", .value = "t"}}));
  auto all = ResolveAll("search-api-key", "");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].Form, "token");
  EXPECT_EQ((*all)[1].Form, "user-token");
  // The same state that ResolveAll returns as two credentials is an error here, and the message
  // lists the forms in the same order.
  auto one = ResolveCredential("search-api-key", "");
  ASSERT_FALSE(one);
  EXPECT_TRUE(errors::Is(one.error(), ErrAmbiguousForm));
  EXPECT_EQ(one.error().text(),
            R"(配了多种形态：标识 "search-api-key" 配了多种形态（token、user-token），请用 ResolveAll 自行选择)");
}

TEST(Resolve, PayloadOfAStoredCredential) {
  VaultEnv env;
  // The expiry lies in the past on purpose: an expired credential is still returned, only flagged.
  // The value holds <, & and > to show that they reach the JSON unescaped.
  ASSERT_TRUE(StoreAll({{.name = "K1",
                         .identity = "ostra-mcp-key",
                         .value = "v<&>",
                         .principal = "p1",
                         .expires = "2000-01-01 00:00",
                         .instance = "aliyun"}}));
  auto c = ResolveCredential("ostra-mcp-key", "aliyun");
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->Expired);
  // With expiry, instance and principal set, the optional keys appear as well, each in its sorted
  // place among the fixed ones.
  EXPECT_EQ(payloadJSON(*c),
            R"({"account":"","expired":true,"expiresAt":"2000-01-01 00:00","form":"token","instance":"aliyun",)"
            R"("kind":"business-token","name":"ostra-mcp-key","principal":"p1","secret":"K1","source":"vault",)"
            R"("stage":"test","value":"v<&>"})");
}

}  // namespace
}  // namespace credvault::vault
