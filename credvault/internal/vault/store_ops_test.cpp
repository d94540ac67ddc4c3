/*
 * Exercises the operations of Store on stores built in memory, mostly through Put, and checks both
 * maps directly after each step. Each test that touches a store first creates a VaultEnv and then
 * fills the store with req and mustPut. Some tests write to Secrets or Defaults by hand to reach
 * states such as a dangling default. Error texts are compared in full, so rewording a message in
 * the operations breaks these tests.
 */
#include <gtest/gtest.h>

#include "core/json/marshal.h"
#include "core/time/format.h"
#include "credvault/internal/vault/errors.h"
#include "credvault/internal/vault/protect.h"
#include "credvault/internal/vault/stamp.h"
#include "credvault/internal/vault/store.h"
#include "testing/vault_env/vault_env.h"

namespace credvault::vault {
namespace {

namespace errors = core::errors;
using testing::VaultEnv;

// The value defaults to "v", so tests that do not care about it can still check Reveal against a
// known text.
PutRequest req(std::string name, std::string identity = "", std::string account = "", std::string value = "v") {
  return testing::Request({.name = name, .identity = identity, .account = account, .value = value});
}

// A failed ASSERT leaves only this helper; the calling test carries on after recording the
// failure.
void mustPut(Store& s, const PutRequest& r) {
  auto st = s.Put(r);
  ASSERT_TRUE(st) << r.Name << ": " << st.error().text();
}

// A protector that fails, to show that a failed Put changes nothing.
class FailingProtector : public Protector {
 public:
  // The text reappears behind the prefix Put adds, which shows that the cause is passed on.
  errors::Result<std::string> Protect(std::string_view) const override {
    return errors::Fail(errors::Error::New("no protection here"));
  }
  errors::Result<std::string> Unprotect(std::string_view) const override {
    return errors::Fail(errors::Error::New("no protection here"));
  }
};

TEST(StoreOps, PutInfersFormsAndTakesFreeSlots) {
  VaultEnv env;
  Store s;
  // The spaces around alice check trimming, and the account is what turns the inferred form into
  // user-token; T1 below has none and becomes token.
  mustPut(s, req("K1", "search-api-key", " alice "));
  EXPECT_EQ(s.Secrets["K1"].Form, "user-token");
  EXPECT_EQ(s.Secrets["K1"].Account, "alice");
  EXPECT_EQ(s.Secrets["K1"].Scheme, "dpapi");
  EXPECT_EQ(s.Defaults["search-api-key|user-token"], "K1");
  mustPut(s, req("K2", "search-api-key", "bob"));
  EXPECT_EQ(s.Defaults["search-api-key|user-token"], "K1") << "a second secret does not take the default";
  mustPut(s, req("T1", "search-api-key"));
  EXPECT_EQ(s.Secrets["T1"].Form, "token");
  EXPECT_EQ(s.Defaults["search-api-key|token"], "T1");
  mustPut(s, req("PG", "pg-ostra", "dba"));
  EXPECT_EQ(s.Secrets["PG"].Form, "account-password");
  mustPut(s, req("MINE", "my-own-slot"));
  EXPECT_EQ(s.Secrets["MINE"].Form, "token");
  mustPut(s, req("PAIR", "my-other", "u"));
  EXPECT_EQ(s.Secrets["PAIR"].Form, "account-password");
  mustPut(s, req("LOOSE"));
  EXPECT_EQ(s.Secrets["LOOSE"].Form, "token");
  // The five are user-token and token of search-api-key, plus one slot each for pg-ostra,
  // my-own-slot and my-other. K2 found its slot taken, and LOOSE has no identity and so no slot.
  EXPECT_EQ(s.Defaults.size(), 5u);
  EXPECT_EQ(*s.Reveal("K2"), "v");
}

// One row per refusal, run against a store holding just K1. A row without a kind has its text
// checked and nothing more.
TEST(StoreOps, PutRefusals) {
  VaultEnv env;
  Store s;
  mustPut(s, req("K1", "search-api-key"));
  const std::string forms = "token | user-token | account-password | dsn";
  PutRequest keep_missing = req("NEW");
  keep_missing.KeepValue = true;
  PutRequest inst_alone = req("K9");
  // Set without an identity, which Put refuses before it looks at anything stored.
  inst_alone.Instance = "aliyun";
  PutRequest bad_form = req("K9");
  bad_form.Form = "password";
  const struct {
    PutRequest r;
    std::string err;
    const errors::Kind* kind;
  } cases[] = {
      {req("  "), "名称不能为空", nullptr},
      {inst_alone, "实例只能随标识一起给：-inst 需要 -i", nullptr},
      {req("ravu-account"), R"(名称与标识重名："ravu-account" 已经是一个标识)", &ErrNameIsIdentity},
      {req("search-api-key"), R"(名称与标识重名："search-api-key" 已经是一个标识)", &ErrNameIsIdentity},
      {keep_missing, R"(库中无此密钥："NEW" 不在库里，没有可保留的值)", &ErrNoSecret},
      {req("K2", "K1"), R"(名称与标识重名："K1" 已经是一个名称，不能同时当标识)", &ErrNameIsIdentity},
      {req("PG", "pg-ostra"), "推断不出形态，请显式指定（" + forms + "）", nullptr},
      {bad_form, R"(形态 "password" 不在封闭集里（)" + forms + "）", nullptr},
  };
  for (const auto& c : cases) {
    // A fresh copy per row, so a refusal that altered the store is reported at the row that caused
    // it.
    const Store before = s;
    auto st = s.Put(c.r);
    ASSERT_FALSE(st) << c.err;
    EXPECT_EQ(st.error().text(), c.err);
    if (c.kind) {
      EXPECT_TRUE(errors::Is(st.error(), *c.kind));
    }
    EXPECT_EQ(s.Secrets.size(), before.Secrets.size());
    EXPECT_EQ(s.Defaults, before.Defaults);
  }
  // A store identity that is only the identity of a secret is refused as a name too.
  mustPut(s, req("X1", "custom-thing"));
  EXPECT_TRUE(errors::Is(s.Put(req("custom-thing")).error(), ErrNameIsIdentity));
}

TEST(StoreOps, PutWithFailingProtectionChangesNothing) {
  VaultEnv env;
  Store s;
  mustPut(s, req("K1", "search-api-key"));
  const Store before = s;
  auto old = SetProtectorForTest(std::make_shared<FailingProtector>());
  // Asks for a move to another identity, so a Put that released the old slot before sealing would
  // show up as a changed default.
  auto st = s.Put(req("K1", "ostra-mcp-key"));
  // Restored before the first ASSERT, so that a failure cannot leave the failing protector
  // installed for later tests.
  SetProtectorForTest(old);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "加密失败：no protection here");
  EXPECT_EQ(s.Secrets["K1"].Identity, "search-api-key");
  EXPECT_EQ(s.Secrets["K1"].Cipher, before.Secrets.at("K1").Cipher);
  EXPECT_EQ(s.Defaults, before.Defaults);
}

TEST(StoreOps, UpdatingKeepsWhatTheRequestLeavesEmpty) {
  VaultEnv env;
  core::time::Time t0 = core::time::Date(2025, 6, 1, 10, 0, 0, 0, core::time::Zone::Local());
  // The clock reads t0 by reference, so advancing t0 below moves the time Put sees.
  SetClockForTest([&] { return t0; });
  Store s;
  PutRequest first = req("K1", "search-api-key", "alice", "old");
  first.Principal = "p1";
  first.Note = "first note";
  first.ExpiresAt = "2026-01-01 00:00";
  first.Instance = "aliyun";
  mustPut(s, first);
  t0 = t0.Add(core::time::Duration::Hours(1));

  PutRequest keep = req("K1");
  // The request carries nothing but the name and this flag, so every field checked below must come
  // from the stored secret.
  keep.KeepValue = true;
  keep.Value = "";
  mustPut(s, keep);
  const Secret& k = s.Secrets["K1"];
  EXPECT_EQ(k.Identity, "search-api-key");
  EXPECT_EQ(k.Instance, "aliyun");
  EXPECT_EQ(k.Account, "alice");
  EXPECT_EQ(k.Principal, "p1");
  EXPECT_EQ(k.Note, "first note");
  EXPECT_EQ(k.ExpiresAt, "2026-01-01 00:00");
  EXPECT_EQ(k.SavedAt, "2025-06-01 10:00") << "keeping the value keeps its saved time";
  EXPECT_EQ(*s.Reveal("K1"), "old");

  // A new value with empty identity and account. The two flags are needed because an empty note or
  // principal would keep the old text.
  PutRequest change = req("K1", "", "", "new");
  change.ClearNote = true;
  change.ClearPrincipal = true;
  mustPut(s, change);
  EXPECT_EQ(s.Secrets["K1"].Note, "");
  EXPECT_EQ(s.Secrets["K1"].Principal, "");
  // Resealing takes the advanced clock, one hour after the first save.
  EXPECT_EQ(s.Secrets["K1"].SavedAt, "2025-06-01 11:00");
  EXPECT_EQ(*s.Reveal("K1"), "new");
}

TEST(StoreOps, MovingTheDefaultHandsTheSlotOn) {
  VaultEnv env;
  Store s;
  // K3 goes in before K2 so that insertion order and name order differ; the handover to K2 below
  // proves that the name decides.
  for (const char* n : {"K1", "K3", "K2"}) mustPut(s, req(n, "ostra-mcp-key"));
  ASSERT_EQ(s.Defaults["ostra-mcp-key|token"], "K1");
  // The identity is repeated because Put rejects an instance given without one, even for a secret
  // that already has an identity.
  PutRequest move = req("K1", "ostra-mcp-key");
  move.Instance = "aliyun";
  mustPut(s, move);
  EXPECT_EQ(s.Defaults["ostra-mcp-key|token"], "K2") << "the alphabetically first sibling";
  EXPECT_EQ(s.Defaults["ostra-mcp-key|token@aliyun"], "K1");

  ASSERT_TRUE(s.Remove("K2"));
  EXPECT_EQ(s.Defaults["ostra-mcp-key|token"], "K3");
  // K3 was the last secret in the slot, so the key itself must go rather than keep an empty name.
  ASSERT_TRUE(s.Remove("K3"));
  EXPECT_FALSE(s.Defaults.contains("ostra-mcp-key|token"));
  mustPut(s, req("K4", "ostra-mcp-key"));
  EXPECT_EQ(s.Defaults["ostra-mcp-key|token"], "K4") << "the next secret of an empty slot takes it";
  auto st = s.Remove("nope");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), R"(库中无此密钥："nope")");
}

TEST(StoreOps, SetDefault) {
  VaultEnv env;
  Store s;
  mustPut(s, req("K1", "search-api-key"));
  mustPut(s, req("K2", "search-api-key"));
  // Stored without an identity, so its form is inferred as token.
  mustPut(s, req("PG1"));
  ASSERT_TRUE(s.SetDefault("search-api-key", "K2"));
  EXPECT_EQ(s.Defaults["search-api-key|token"], "K2");
  // Attaching does not infer the form again: PG1 keeps token, although Put could not infer any
  // form for pg-ostra without an account.
  ASSERT_TRUE(s.SetDefault("pg-ostra", "PG1"));
  EXPECT_EQ(s.Secrets["PG1"].Identity, "pg-ostra");
  EXPECT_EQ(s.Defaults["pg-ostra|token"], "PG1");
  // Moving K2 away hands search-api-key's slot to K1.
  ASSERT_TRUE(s.SetDefault("ostra-mcp-key", "K2"));
  EXPECT_EQ(s.Defaults["search-api-key|token"], "K1");
  EXPECT_EQ(s.Defaults["ostra-mcp-key|token"], "K2");
  // K1 is a stored name, so it is refused as an identity before K2 is even looked up.
  auto a = s.SetDefault("K1", "K2");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text(), R"(名称与标识重名："K1" 是一个名称，不是标识)");
  auto b = s.SetDefault("search-api-key", "nope");
  ASSERT_FALSE(b);
  EXPECT_TRUE(errors::Is(b.error(), ErrNoSecret));
}

TEST(StoreOps, RevealAllAndDefaults) {
  VaultEnv env;
  Store s;
  mustPut(s, req("U1", "search-api-key", "alice", "tok"));
  mustPut(s, req("T1", "search-api-key", "", "plain"));
  // Written straight into the map, past Put, to get a secret that has long expired.
  s.Secrets["T1"].ExpiresAt = "2000-01-01 00:00";
  auto all = s.RevealAll("search-api-key", "");
  ASSERT_TRUE(all) << all.error().text();
  ASSERT_EQ(all->size(), 2u);
  // "token" sorts before "user-token", although U1 was stored first.
  EXPECT_EQ((*all)[0].Form, "token");
  // An expired secret is still returned; the flag leaves the decision to the caller.
  EXPECT_TRUE((*all)[0].Expired);
  EXPECT_EQ((*all)[1].Form, "user-token");
  EXPECT_EQ((*all)[1].Account, "alice");
  EXPECT_EQ((*all)[1].Value, "tok");

  const struct {
    std::string identity, instance, err;
  } cases[] = {
      {"nobody", "", R"(库中无此密钥：标识 "nobody" 下没有密钥)"},
      {"search-api-key", "aliyun", R"(库中无此密钥：标识 "search-api-key" 实例 "aliyun" 下没有密钥)"},
  };
  for (const auto& c : cases) {
    auto got = s.RevealAll(c.identity, c.instance);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.err);
  }
  // Secrets without a default in any slot.
  s.Defaults.clear();
  // Both forms still have secrets, but each is skipped for want of a default, so the result is
  // empty and gets a message of its own.
  auto none = s.RevealAll("search-api-key", "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), R"(库中无此密钥：标识 "search-api-key" 下没有可用的默认)");
  // A default naming a missing secret is an inconsistency, not a missing secret.
  s.Defaults["search-api-key|token"] = "GONE";
  // The token form comes first alphabetically, so the dangling default is met before user-token,
  // which has no default at this point.
  auto broken = s.RevealAll("search-api-key", "");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text(), R"(库不一致：标识 "search-api-key" 的 token 默认指向不存在的名称 "GONE")");
  EXPECT_FALSE(errors::Is(broken.error(), ErrNoSecret));
  // A value that cannot be opened ends the call.
  s.Defaults["search-api-key|token"] = "T1";
  s.Secrets["T1"].Cipher = "AAAA";
  auto bad = s.RevealAll("search-api-key", "");
  ASSERT_FALSE(bad);
  // Being of another kind than ErrNoSecret is what makes RevealAll stop here instead of skipping
  // the form.
  EXPECT_TRUE(errors::Is(bad.error(), ErrUndecryptable));
}

TEST(StoreOps, ListOrderAndFilter) {
  VaultEnv env;
  Store s;
  mustPut(s, req("Z-loose"));
  mustPut(s, req("B2", "search-api-key"));
  // Stored after B2 and therefore not the default; it must be listed second in its slot although
  // A2 sorts before B2.
  mustPut(s, req("A2", "search-api-key"));
  PutRequest inst = req("C1", "search-api-key");
  inst.Instance = "aliyun";
  inst.Principal = "p1";
  mustPut(s, inst);
  mustPut(s, req("X1", "custom"));
  mustPut(s, req("A-loose"));
  s.Secrets["A-loose"].ExpiresAt = "2000-01-01 00:00";
  auto items = s.List();
  std::vector<std::string> names;
  for (const auto& it : items) names.push_back(it.Name);
  // X1 leads because "custom" sorts before "search-api-key". B2 precedes A2 as the default, C1
  // follows because its instance is not empty, and the unattached names close the list in name
  // order.
  EXPECT_EQ(names, (std::vector<std::string>{"X1", "B2", "A2", "C1", "A-loose", "Z-loose"}));
  EXPECT_TRUE(items[1].Default);
  EXPECT_FALSE(items[2].Default);
  EXPECT_TRUE(items[1].InLedger);
  // X1 has an identity, but one that exists only because a secret uses it.
  EXPECT_FALSE(items[0].InLedger);
  EXPECT_TRUE(items[4].Expired);
  // The padded argument still matches the stored "p1"; a blank one, below, means no filter.
  auto p1 = FilterItems(items, " p1 ");
  ASSERT_EQ(p1.size(), 1u);
  EXPECT_EQ(p1[0].Name, "C1");
  EXPECT_EQ(FilterItems(items, "  ").size(), items.size());
  // Plain name order without regard to defaults, and C1 is included although it sits at another
  // instance.
  EXPECT_EQ(s.Names("search-api-key"), (std::vector<std::string>{"A2", "B2", "C1"}));
  EXPECT_EQ(s.FormsFor("search-api-key", ""), (std::vector<std::string>{"token"}));
}

TEST(StoreOps, ItemJSONKeysInOrderWithEmptiesLeftOut) {
  // Filled by position, so reordering the fields of Item silently shifts these values or stops the
  // test from compiling.
  const std::vector<Item> items = {
      {"K1", "search-api-key", "aliyun", "user-token", "alice", "p1", "2000-01-01 00:00", true, true,
       "2025-06-01 10:00", "n<1>", true},
      {"L", "", "", "token", "", "", "", false, false, "2025-06-01 10:01", "", false},
  };
  // With HTML escaping off, the note's angle brackets must come out unchanged. The second row
  // shows which keys remain when nearly everything is empty.
  EXPECT_EQ(*core::json::Marshal(items, /*escape_html=*/false),
            R"([{"name":"K1","identity":"search-api-key","instance":"aliyun","form":"user-token",)"
            R"("account":"alice","principal":"p1","expiresAt":"2000-01-01 00:00","expired":true,)"
            R"("default":true,"savedAt":"2025-06-01 10:00","note":"n<1>","inLedger":true},)"
            R"({"name":"L","form":"token","default":false,"savedAt":"2025-06-01 10:01","inLedger":false}])");
}

TEST(StoreOps, FreeNamesAndIdentities) {
  VaultEnv env;
  Store s;
  mustPut(s, req("mine"));
  mustPut(s, req("mine-2"));
  // Makes legacy an identity through a default key alone, with no secret attached to it.
  s.Defaults["legacy|token"] = "mine";
  EXPECT_EQ(s.freeName("fresh"), "fresh");
  // "mine" and "mine-2" are both taken, so the count goes on to 3.
  EXPECT_EQ(s.freeName("mine"), "mine-3");
  // No secret or default here mentions trade-token, yet it is avoided as a name because it is
  // already an identity.
  EXPECT_EQ(s.freeName("trade-token"), "trade-token-2");
  EXPECT_EQ(s.freeName("legacy"), "legacy-2");
  EXPECT_TRUE(s.IsIdentity("legacy"));
  EXPECT_FALSE(s.IsIdentity("mine"));
  EXPECT_EQ(DefaultKey("search-api-key", "user-token", ""), "search-api-key|user-token");
  EXPECT_EQ(DefaultKey("i", "token", "x"), "i|token@x");
  EXPECT_EQ(inferForm("pg-ostra", "", ""), "");
  EXPECT_EQ(inferForm("pg-ostra", "", "dsn"), "dsn");
  // A blank account counts as none; otherwise the form would be user-token, as for K1 with alice
  // in the first test.
  EXPECT_EQ(inferForm("search-api-key", " ", ""), "token");
}

}  // namespace
}  // namespace credvault::vault
