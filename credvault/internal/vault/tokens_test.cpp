/*
 * Drives token retrieval end to end against a temporary vault: a test stores entries, installs a
 * fake issuer, calls Obtain, then compares the credential, the issuer's recorded calls and the
 * cache file. The exchanger and the memory cache belong to the process, not to a test, so a test
 * that counts exchanges installs its own issuer before the first Obtain. Emptying the memory cache
 * midway stands for a new process and forces the next answer to come from the file or a fresh
 * exchange. The last tests check the expiry rule, the mock prefixes and the key format directly,
 * without a vault.
 */
#include "credvault/internal/vault/tokens.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include "core/json/parse.h"
#include "core/time/format.h"
#include "credvault/internal/vault/errors.h"
#include "credvault/internal/vault/stamp.h"
#include "testing/vault_env/vault_env.h"

namespace credvault::vault {
namespace {

namespace errors = core::errors;
namespace tm = core::time;
using testing::Entered;
using testing::VaultEnv;

// ASSERT_TRUE returns from the function it stands in, so this helper must return void. A failed
// store marks the test as failed, but the caller carries on after it.
void store(const std::vector<Entered>& entries) {
  std::string why;
  ASSERT_TRUE(testing::StoreAll(entries, &why)) << why;
}

// Holds owned copies, because the string_views passed to Exchange need not outlive the call while
// the test reads the record later.
struct Call {
  std::string identity, account, password;
};

// Records each call and lets a function decide the answer. The mutex covers only the record: the
// answer runs after the lock is released, so it may block or call calls() without a deadlock, but
// must guard any state of its own when several threads exchange.
class FakeExchanger : public Exchanger {
 public:
  using Answer = std::function<errors::Result<ExchangeResult>(const Call&)>;
  explicit FakeExchanger(Answer a) : answer_(std::move(a)) {}
  errors::Result<ExchangeResult> Exchange(std::string_view identity, std::string_view account,
                                          std::string_view password) override {
    Call c{std::string(identity), std::string(account), std::string(password)};
    {
      std::lock_guard lock(mu_);
      // Recorded before the answer is computed, so refused exchanges count too;
      // FailedExchangesAreNeverCached relies on this when it expects three calls.
      calls_.push_back(c);
    }
    return answer_(c);
  }
  // Returns a copy made under the lock, so the caller can read it while other exchanges are still
  // adding records.
  std::vector<Call> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  Answer answer_;
  std::mutex mu_;
  std::vector<Call> calls_;
};

// Answers with tok-1, tok-2 and so on, which lets a test tell a cached token from a newly
// exchanged one by its value. The counter sits behind a shared_ptr because std::function copies
// its lambda, and all copies must count together. The default zero expiry stands for an issuer
// that gives none.
std::shared_ptr<FakeExchanger> issuer(tm::Time expiry = tm::Time()) {
  auto n = std::make_shared<int>(0);
  return std::make_shared<FakeExchanger>([n, expiry](const Call& c) -> errors::Result<ExchangeResult> {
    return ExchangeResult{"user-of-" + c.account, "tok-" + std::to_string(++*n), expiry};
  });
}

// The root pair that the tests expect to be exchanged when an identity has no usable token or pair
// of its own.
const Entered kRoot = Entered{.name = "R1", .identity = "ravu-account", .account = "root", .value = "root-pw"};
// Its expiry lies before every clock used here, so Obtain has to pass it over and look for a pair
// to exchange.
const Entered kExpiredToken =
    Entered{.name = "T1", .identity = "search-api-key", .value = "old-token", .expires = "2000-01-01 00:00"};

// A root pair and a working issuer are both present, so an exchange would be possible; the empty
// call list shows that the stored token wins. The absent cache file shows that stored tokens are
// not copied into the cache.
TEST(Tokens, StoredUnexpiredTokenIsReturnedAsItIs) {
  VaultEnv env;
  auto ex = issuer();
  SetExchanger(ex);
  store({Entered{.name = "K1", .identity = "search-api-key", .account = "alice", .value = "stored-tok"}, kRoot});
  auto c = Obtain("search-api-key", "");
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->Value, "stored-tok");
  EXPECT_EQ(c->Source, "vault");
  EXPECT_TRUE(ex->calls().empty());
  EXPECT_FALSE(std::filesystem::exists(env.path("token-cache.json")));
}

// With an empty vault the environment variable answers, and its form is "token", unlike an
// exchanged one, which is "user-token".
TEST(Tokens, EnvironmentTokenWhenNothingIsStored) {
  VaultEnv env;
  env.Set("RAVU_SEARCH_API_KEY", "env-tok");
  auto c = Obtain("search-api-key", "");
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->Source, "env");
  EXPECT_EQ(c->Form, "token");
}

// Follows one token through its three sources. The value stays tok-1 and the call count stays 1
// throughout; a second exchange would show as tok-2.
TEST(Tokens, ExchangeThenMemoryThenFile) {
  VaultEnv env;
  auto ex = issuer(tm::Date(2099, 1, 1, 0, 0, 0, 0, tm::Zone::UTC()));
  SetExchanger(ex);
  store({kExpiredToken, kRoot});
  auto c = Obtain("search-api-key", "");
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->Form, "user-token");
  EXPECT_EQ(c->Source, "exchange");
  EXPECT_EQ(c->Value, "tok-1");
  EXPECT_EQ(c->Account, "user-of-root");
  EXPECT_EQ(c->Kind, "business-token");
  EXPECT_EQ(c->Stage, "test");
  // Midnight UTC comes back as 08:00, so this expectation needs the local zone of the test
  // environment to be eight hours ahead of UTC.
  EXPECT_EQ(c->ExpiresAt, "2099-01-01 08:00");
  // An exchanged token belongs to no stored entry, so it carries no name, although the root entry
  // R1 paid for it.
  EXPECT_EQ(c->Name, "");
  ASSERT_EQ(ex->calls().size(), 1u);
  EXPECT_EQ(ex->calls()[0].identity, "search-api-key");
  EXPECT_EQ(ex->calls()[0].account, "root");
  EXPECT_EQ(ex->calls()[0].password, "root-pw");

  auto again = Obtain("search-api-key", "");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Value, "tok-1");
  EXPECT_EQ(ex->calls().size(), 1u) << "answered from memory";

  // Without this the next call would again be answered from memory and the file would go untested.
  resetMemoryCacheForTest();  // as a new process
  auto from_file = Obtain("search-api-key", "");
  ASSERT_TRUE(from_file);
  EXPECT_EQ(from_file->Value, "tok-1");
  EXPECT_EQ(from_file->Kind, "business-token");
  EXPECT_EQ(ex->calls().size(), 1u) << "answered from the file";

  auto text = *testsupport::ReadFile(env.path("token-cache.json"));
  EXPECT_EQ(text.find("tok-1"), std::string::npos) << "the file never holds the plain token";
  // The two bars in the key enclose the empty instance. There is no principal line between account
  // and scheme because kRoot has no principal and empty fields are left out.
  EXPECT_TRUE(
      text.starts_with("{\n  \"version\": 1,\n  \"tokens\": {\n    \"search-api-key||root\": {\n"
                       "      \"account\": \"user-of-root\",\n      \"scheme\": \"dpapi\",\n"))
      << text;
  EXPECT_NE(text.find("\"expiresAt\": \"2099-01-01 08:00\",\n      \"cachedAt\": \""), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(env.path("token-cache.json").c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Tokens, CacheFileTextIsExact) {
  VaultEnv env;
  const tm::Time now = tm::Date(2026, 3, 1, 10, 0, 0, 0, tm::Zone::Local());
  SetClockForTest([now] { return now; });
  store({{.name = "R1", .identity = "ravu-account", .account = "root", .value = "root-pw", .principal = "p<1>"}});
  SetExchanger(issuer(tm::Date(2099, 1, 1, 8, 0, 0, 0, tm::Zone::Local())));
  ASSERT_TRUE(Obtain("search-api-key", ""));
  // The second issuer gives no expiry, so the ostra-mcp-key entry must lack the expiresAt line. It
  // is obtained last yet expected first, since the entries are a std::map ordered by key.
  SetExchanger(issuer());
  ASSERT_TRUE(Obtain("ostra-mcp-key", ""));

  const std::string text = *testsupport::ReadFile(env.path("token-cache.json"));
  auto doc = core::json::Parse(text);
  ASSERT_TRUE(doc) << text;
  // The sealed text cannot be written down in advance, so it is read back from the file and
  // spliced into the expected text; everything around it is still compared exactly.
  auto cipher = [&](const char* key) {
    return std::string(doc->root().Find("tokens")->Find(key)->Find("cipher")->string_value());
  };
  EXPECT_EQ(text,
            "{\n"
            "  \"version\": 1,\n"
            "  \"tokens\": {\n"
            "    \"ostra-mcp-key||root\": {\n"
            "      \"account\": \"user-of-root\",\n"
            "      \"principal\": \"p\\u003c1\\u003e\",\n"
            "      \"scheme\": \"dpapi\",\n"
            "      \"cipher\": \"" + cipher("ostra-mcp-key||root") + "\",\n"
            "      \"cachedAt\": \"2026-03-01 10:00\"\n"
            "    },\n"
            "    \"search-api-key||root\": {\n"
            "      \"account\": \"user-of-root\",\n"
            "      \"principal\": \"p\\u003c1\\u003e\",\n"
            "      \"scheme\": \"dpapi\",\n"
            "      \"cipher\": \"" + cipher("search-api-key||root") + "\",\n"
            "      \"expiresAt\": \"2099-01-01 08:00\",\n"
            "      \"cachedAt\": \"2026-03-01 10:00\"\n"
            "    }\n"
            "  }\n"
            "}");
}

// The issuer's 30 seconds fall short of the 60 seconds of kCacheSlack. The caller still gets the
// token once, but it must not be reused from memory or file, so the second call yields tok-2.
TEST(Tokens, ShortLivedTokensAreNotReused) {
  VaultEnv env;
  const tm::Time now = tm::Date(2026, 3, 1, 10, 0, 0, 0, tm::Zone::Local());
  SetClockForTest([now] { return now; });
  SetExchanger(issuer(now.Add(tm::Duration::Seconds(30))));
  store({kExpiredToken, kRoot});
  auto first = Obtain("search-api-key", "");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Value, "tok-1");
  auto file = readCacheFile();
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->Tokens.empty()) << "pruned in the same write";
  auto second = Obtain("search-api-key", "");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Value, "tok-2");
}

TEST(Tokens, TokenWithoutExpiryLivesTwelveHours) {
  VaultEnv env;
  tm::Time now = tm::Date(2026, 3, 1, 10, 0, 0, 0, tm::Zone::Local());
  // Captures now by reference, so the later assignments move the vault's clock; a copy would
  // freeze it at 10:00.
  SetClockForTest([&now] { return now; });
  SetExchanger(issuer());
  store({kExpiredToken, kRoot});
  ASSERT_EQ(Obtain("search-api-key", "")->Value, "tok-1");
  EXPECT_EQ(Obtain("search-api-key", "")->ExpiresAt, "");
  // Leaves the token 11 h 59 min old, one minute inside kCacheMaxAge. The two minutes added
  // further down make it 12 h 01 min, just past the limit.
  now = now.Add(tm::Duration::Hours(12) - tm::Duration::Minutes(1));
  resetMemoryCacheForTest();
  EXPECT_EQ(Obtain("search-api-key", "")->Value, "tok-1");
  now = now.Add(tm::Duration::Minutes(2));
  // The memory cache is not emptied before this call, so neither memory nor file may answer with
  // the aged token.
  EXPECT_EQ(Obtain("search-api-key", "")->Value, "tok-2");
}

// 09:00 at nine hours ahead of UTC is 00:00 UTC, which is 08:00 in the environment's local zone.
// Storing the issuer's wall clock unchanged would give 09:00 and extend the token by an hour.
TEST(Tokens, IssuerExpiryInAnotherZoneIsStoredAsLocalTime) {
  VaultEnv env;
  auto tokyo = tm::Zone::Fixed(9 * 3600, "");
  SetExchanger(issuer(tm::Date(2099, 1, 1, 9, 0, 0, 0, tokyo)));
  store({kExpiredToken, kRoot});
  EXPECT_EQ(Obtain("search-api-key", "")->ExpiresAt, "2099-01-01 08:00");
}

// The blocks share one vault and build on each other: entries stored in one are still there in the
// next. No exchanger is installed anywhere in this test.
TEST(Tokens, RefusalsAndFallbacks) {
  VaultEnv env;
  const std::string root_hint = "  或录根凭据供换取：credvault set -i ravu-account <名称>";
  {
    // No exchanger: the pair cannot be used, and the expired token is not used instead.
    store({kExpiredToken, kRoot});
    auto c = Obtain("search-api-key", "");
    ASSERT_FALSE(c);
    EXPECT_TRUE(errors::Is(c.error(), ErrExchangeUnavailable));
    EXPECT_TRUE(
        c.error().text().starts_with("换取令牌的实现不可用：search-api-key 需要拿账号密码换令牌，但本进程没挂换取实现\n"
                                     "  接真实颁发方：启动时调 secrets.SetExchanger\n  本地模拟："))
        << c.error().text();
  }
  {
    // Nothing is stored for this identity itself. The error is "exchange unavailable" and not "not
    // configured" because the root pair from the first block was found and only the exchange was
    // lacking.
    auto c = Obtain("data-service-token", "");
    ASSERT_FALSE(c);
    EXPECT_TRUE(errors::Is(c.error(), ErrExchangeUnavailable)) << "the root account is exchanged";
  }
  {
    // An account identity has no token to obtain even though a pair is stored for it, so the error
    // points to resolve.
    store({Entered{.name = "TA", .identity = "trade-account", .account = "acct", .value = "pw"}});
    auto c = Obtain("trade-account", "");
    ASSERT_FALSE(c);
    EXPECT_TRUE(errors::Is(c.error(), ErrNotExchangeable));
    EXPECT_EQ(c.error().text(),
              "该标识不是业务令牌：trade-account 是凭据（适用于 交易路由（ravu-trade 五元组之一）），没有令牌可换\n"
              "  取值请用 resolve");
  }
  {
    // A live token is handed out even for an identity that cannot be exchanged. Storing G1 again
    // with a past expiry then shows that no exchange is tried, in spite of the stored root pair.
    store({Entered{.name = "G1", .identity = "gitee-token", .value = "gitee-live", .form = "token"}});
    auto c = Obtain("gitee-token", "");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Value, "gitee-live");
    store({Entered{.name = "G1",
                   .identity = "gitee-token",
                   .value = "gitee-old",
                   .form = "token",
                   .expires = "2000-01-01 00:00"}});
    auto old = Obtain("gitee-token", "");
    ASSERT_FALSE(old);
    EXPECT_TRUE(errors::Is(old.error(), ErrNotExchangeable));
  }
  {
    auto c = Obtain("pypi-token", "");
    ASSERT_FALSE(c);
    EXPECT_TRUE(errors::Is(c.error(), ErrNotExchangeable)) << "replaces the not-configured error";
  }
}

// An issuer is installed but there is no pair to give it, so the error is about configuration. The
// first message also names the set command and the environment variable; once a dsn entry is
// stored, the message says instead that nothing usable was found and keeps only the root hint.
TEST(Tokens, NothingStoredAndNoRoot) {
  VaultEnv env;
  SetExchanger(issuer());
  auto c = Obtain("ostra-mcp-key", "");
  ASSERT_FALSE(c);
  EXPECT_TRUE(errors::Is(c.error(), ErrNotConfigured));
  EXPECT_EQ(c.error().text(),
            "凭据未配置：ostra-mcp-key\n  录入：credvault set -i ostra-mcp-key <名称>\n  或设：RAVU_ASSET_API_KEY\n"
            "  或录根凭据供换取：credvault set -i ravu-account <名称>");
  // A stored dsn is passed over: nothing usable either, but ResolveAll succeeded.
  store({Entered{.name = "D1", .identity = "ostra-mcp-key", .value = "dsn-value", .form = "dsn"}});
  auto d = Obtain("ostra-mcp-key", "");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(),
            "凭据未配置：ostra-mcp-key 下没有可用的业务令牌\n  或录根凭据供换取：credvault set -i ravu-account <名称>");
}

// Checks which pair is chosen through the account the issuer sees. The expired token's principal
// restricts the roots: with p1, R2 beats R3 by name although it is stored later, a root without a
// principal still serves, and a root of p2 does not.
TEST(Tokens, WhichAccountIsExchanged) {
  const struct {
    std::string what;
    std::vector<Entered> stored;
    std::string want_account;  // empty: no exchange, the expired token comes back
  } cases[] = {
      {"the identity's own pair before the root",
       {Entered{.name = "OWN",
                .identity = "search-api-key",
                .account = "own-acct",
                .value = "own-pw",
                .form = "account-password"},
        kRoot},
       "own-acct"},
      {"a root of the same principal, lowest name first, before the default root",
       {Entered{.name = "T1",
                .identity = "search-api-key",
                .value = "old",
                .principal = "p1",
                .expires = "2000-01-01 00:00"},
        kRoot, Entered{.name = "R3", .identity = "ravu-account", .account = "p1-b", .value = "pw", .principal = "p1"},
        Entered{.name = "R2", .identity = "ravu-account", .account = "p1-a", .value = "pw", .principal = "p1"}},
       "p1-a"},
      {"the default root when its principal is empty",
       {Entered{.name = "T1",
                .identity = "search-api-key",
                .value = "old",
                .principal = "p1",
                .expires = "2000-01-01 00:00"},
        kRoot},
       "root"},
      {"a default root of another principal is not used",
       {Entered{.name = "T1",
                .identity = "search-api-key",
                .value = "old",
                .principal = "p1",
                .expires = "2000-01-01 00:00"},
        Entered{.name = "R9", .identity = "ravu-account", .account = "p2-root", .value = "pw", .principal = "p2"}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Created inside the loop so that each case starts from an empty vault; entries left from an
    // earlier case would change the choice.
    VaultEnv env;
    auto ex = issuer();
    SetExchanger(ex);
    store(c.stored);
    auto got = Obtain("search-api-key", "");
    ASSERT_TRUE(got) << got.error().text();
    // When no pair fits, Obtain succeeds with the old token marked Expired. This differs from
    // RefusalsAndFallbacks, where a pair exists but no exchanger does, and the result is an error.
    if (c.want_account.empty()) {
      EXPECT_TRUE(ex->calls().empty());
      EXPECT_TRUE(got->Expired);
      EXPECT_EQ(got->Value, "old");
    } else {
      ASSERT_EQ(ex->calls().size(), 1u);
      EXPECT_EQ(ex->calls()[0].account, c.want_account);
    }
  }
}

// The issuer refuses first, then gives a token that is a single space, then a real one. A blank
// token must count as no token. Three calls in all show that neither failure was remembered.
TEST(Tokens, FailedExchangesAreNeverCached) {
  VaultEnv env;
  int n = 0;
  auto ex = std::make_shared<FakeExchanger>([&n](const Call&) -> errors::Result<ExchangeResult> {
    ++n;
    if (n == 1) return errors::Fail(errors::Error::New("换取被拒：bad password"));
    if (n == 2) return ExchangeResult{"u", " ", tm::Time()};
    return ExchangeResult{"u", "tok-ok", tm::Time()};
  });
  SetExchanger(ex);
  store({kRoot});
  auto refused = Obtain("search-api-key", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "换取令牌的实现不可用：换取被拒：bad password");
  auto empty = Obtain("search-api-key", "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "换取令牌的实现不可用：颁发服务没有给令牌");
  EXPECT_FALSE(std::filesystem::exists(env.path("token-cache.json")));
  auto ok = Obtain("search-api-key", "");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Value, "tok-ok");
  EXPECT_EQ(ex->calls().size(), 3u);
}

// Each damaged file must lead to exactly one new exchange and be replaced by a file with one good
// entry, never to an error for the caller.
TEST(Tokens, UnusableCacheEntriesAreMisses) {
  VaultEnv env;
  auto ex = issuer();
  SetExchanger(ex);
  store({kRoot});
  ASSERT_TRUE(Obtain("search-api-key", ""));
  const std::string path = env.path("token-cache.json");
  const std::string good = *testsupport::ReadFile(path);
  // Returns a copy of the good text with the first occurrence of from replaced. The text has to
  // occur: otherwise find gives npos and replace throws.
  auto spoil = [&](std::string from, std::string to) {
    std::string t = good;
    auto at = t.find(from);
    t.replace(at, from.size(), to);
    return t;
  };
  // The 11 skips the characters of "cipher": " including the quotes and the space, so the position
  // is the first character of the sealed value.
  auto cipher_at = good.find("\"cipher\": \"") + 11;
  const std::string cipher = good.substr(cipher_at, good.find('"', cipher_at) - cipher_at);
  // An unknown scheme, text that is not base64, valid base64 that decodes to three bytes which
  // cannot be unsealed, and a file that is not JSON.
  const std::string variants[] = {
      spoil("\"scheme\": \"dpapi\"", "\"scheme\": \"x\""),
      spoil(cipher, "not base64"),
      spoil(cipher, "AAAA"),
      "{broken",
  };
  size_t calls = ex->calls().size();
  for (const auto& text : variants) {
    env.tmp().Write("vault/token-cache.json", text);
    // Otherwise memory would still answer with the good token and the damaged file would not be
    // read.
    resetMemoryCacheForTest();
    auto c = Obtain("search-api-key", "");
    ASSERT_TRUE(c) << text;
    EXPECT_EQ(ex->calls().size(), ++calls) << text;
    auto file = readCacheFile();
    ASSERT_TRUE(file) << "a broken file is replaced";
    EXPECT_EQ(file->Tokens.size(), 1u);
  }
}

TEST(Tokens, Usable) {
  // The expiry strings carry no zone and are read as local time, so the zone is pinned before now
  // is built.
  tm::ScopedTZ tz("Asia/Shanghai");
  const tm::Time now = tm::Date(2026, 3, 1, 10, 0, 0, 0, tm::Zone::Local());
  const tm::Time cached = now.Add(tm::Duration::Hours(-1));
  const struct {
    std::string expires;
    tm::Time cached_at;
    bool want;
  } cases[] = {
      {"2026-03-01 10:02", tm::Time(), true},
      {"2026-03-01 10:01", tm::Time(), false},  // exactly the slack is not enough
      {"2026-03-01 09:00", cached, false},
      {"garbage", cached, false},
      {"", cached, true},
      {"", now.Add(tm::Duration::Hours(-12)), false},
      {"", tm::Time(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(usable(c.expires, c.cached_at, now), c.want) << c.expires;
}

// The mock texts count only at the very start of the value. The key keeps both bars when the
// instance is empty, so the account cannot slip into the instance's place.
TEST(Tokens, MockTokens) {
  EXPECT_TRUE(IsMockToken("wsl-mock-abc"));
  EXPECT_TRUE(IsMockToken("mock-token:1"));
  EXPECT_FALSE(IsMockToken("real-wsl-mock-abc"));
  EXPECT_FALSE(IsMockToken("xmock-token:"));
  EXPECT_FALSE(IsMockToken(""));
  EXPECT_EQ(cacheKey("i", "", "a"), "i||a");
}

}  // namespace
}  // namespace credvault::vault
