// The client cache, call deadlines, credential lookup and redaction.
#include "ai-tools/hostapi/remote.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "testing/vault_env/vault_env.h"

namespace ai_tools::hostapi {
namespace {

using namespace std::chrono_literals;

struct FakeClient {
  std::string endpoint;
};

// Builds an opener that counts its runs. The count goes up before the failure is looked at, so
// failed openings are counted too. The endpoint and the failure are copied into the lambda, but
// runs is kept as a pointer and must outlive the opener.
RemoteCache::Opener<FakeClient> opener(std::string endpoint, std::atomic<int>* runs, Failure fail = {}) {
  return [endpoint, runs, fail]() -> std::pair<std::shared_ptr<FakeClient>, Failure> {
    ++*runs;
    if (!fail.OK()) return {nullptr, fail};
    return {std::make_shared<FakeClient>(FakeClient{endpoint}), {}};
  };
}

TEST(RemoteCache, KeysAreComparedByteForByte) {
  RemoteCache cache;
  std::atomic<int> runs = 0;
  auto [a, fa] = cache.Open<FakeClient>("aiquery", "http://h:1|p|", "", opener("a", &runs));
  ASSERT_TRUE(fa.OK());
  // This opener would build a client named "x". A cache hit never runs it, which the equal pointer
  // and the unchanged count show together.
  auto [again, fagain] = cache.Open<FakeClient>("aiquery", "http://h:1|p|", "", opener("x", &runs));
  ASSERT_TRUE(fagain.OK());
  EXPECT_EQ(again, a);
  EXPECT_EQ(runs, 1);
  // A trailing "/", another domain, another credential, the empty endpoint:
  // each a client of its own.
  auto [slash, f1] = cache.Open<FakeClient>("aiquery", "http://h:1/|p|", "", opener("b", &runs));
  auto [other, f2] = cache.Open<FakeClient>("websearch", "http://h:1|p|", "", opener("c", &runs));
  // The third argument is the credential's part of the key: domain and endpoint are those of the
  // first client, so only the fingerprint separates the two.
  auto [rotated, f3] = cache.Open<FakeClient>("aiquery", "http://h:1|p|", Fingerprint("k2", ""), opener("d", &runs));
  auto [empty, f4] = cache.Open<FakeClient>("datafeed", "", "", opener("e", &runs));
  // One run for the first client and one for each of the four variants; the repeated opening added
  // none.
  EXPECT_EQ(runs, 5);
  EXPECT_EQ(cache.size(), 5u);
  for (const auto& c : {slash, other, rotated, empty}) EXPECT_NE(c, a);
}

TEST(RemoteCache, FailedOpeningsAreNotKept) {
  RemoteCache cache;
  std::atomic<int> runs = 0;
  auto [none, failed] =
      cache.Open<FakeClient>("websearch", "", "", opener("", &runs, {kCredential, "凭据 search-api-key 取到的是空值"}));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(failed.Code, kCredential);
  EXPECT_EQ(failed.Message, "凭据 search-api-key 取到的是空值");
  EXPECT_EQ(cache.size(), 0u);
  // The same three key parts as the failed opening. Had the failure been stored, this opener would
  // not run and runs would stay at 1 instead of reaching 2.
  auto [client, ok] = cache.Open<FakeClient>("websearch", "", "", opener("fixed", &runs));
  ASSERT_TRUE(ok.OK());
  EXPECT_EQ(client->endpoint, "fixed");
  EXPECT_EQ(runs, 2);
}

TEST(RemoteCache, FingerprintsSeparateCredentialsWithoutHoldingThem) {
  const std::string f = Fingerprint("secret-key-1", "user");
  EXPECT_EQ(f.find("secret"), std::string::npos);
  EXPECT_EQ(f.find("user"), std::string::npos);
  // Equal credentials must give equal fingerprints, or the cache would open a new client for an
  // unchanged key.
  EXPECT_EQ(f, Fingerprint("secret-key-1", "user"));
  EXPECT_NE(f, Fingerprint("secret-key-2", "user"));
  EXPECT_NE(f, Fingerprint("secret-key-1", "other"));
  // The separator keeps ("ab","c") and ("a","bc") apart.
  EXPECT_NE(Fingerprint("ab", "c"), Fingerprint("a", "bc"));
}

TEST(CallTimeout, DeadlinesAddFiveSeconds) {
  struct Case {
    int64_t ms;
    std::chrono::milliseconds fallback;
    std::chrono::milliseconds want;
  };
  // The wanted deadline is the given time, or the fallback when that is zero or negative, plus 5
  // s. So 0 with the search fallback gives 20 s + 5 s = 25 s, and 1 ms gives 5001 ms.
  const Case cases[] = {
      {0, kDataTimeout, 35s}, {-5, kDataTimeout, 35s}, {0, kSearchTimeout, 25s}, {1000, kDataTimeout, 6s},
      {1, kSearchTimeout, 5001ms},
  };
  for (const Case& tc : cases) {
    // Declared outside the inner block so that this copy of the context outlives the deadline
    // object. It shows that destroying the deadline ends the context, even though its time is
    // seconds away.
    core::context::Context kept;
    {
      // The exact start of the deadline cannot be seen from here, so it is bracketed: it must lie
      // between before + want and after + want, however slowly the machine runs.
      auto before = core::context::Clock::now();
      core::console::RequestDeadline deadline(CallTimeout(tc.ms, tc.fallback));
      auto after = core::context::Clock::now();
      kept = deadline.ctx();
      ASSERT_TRUE(kept.Deadline().has_value());
      EXPECT_GE(*kept.Deadline(), before + tc.want) << tc.ms;
      EXPECT_LE(*kept.Deadline(), after + tc.want) << tc.ms;
      EXPECT_FALSE(kept.Err().has_value()) << tc.ms;
    }
    EXPECT_TRUE(kept.Err().has_value()) << tc.ms;
  }
  // A time-out beyond the clock's range is far in the future, not past.
  core::console::RequestDeadline huge(CallTimeout(std::numeric_limits<int64_t>::max(), kDataTimeout));
  EXPECT_FALSE(huge.ctx().Err().has_value());
  // The bound is about a hundred years. Adding 5 s to the largest int64_t without a limit would
  // overflow, and a wrapped sum would fail this check or the one before it.
  EXPECT_GT(*huge.ctx().Deadline(), core::context::Clock::now() + 24h * 365 * 100);
}

TEST(Redact, HidesSecretsOfEightBytesOrMore) {
  struct Case {
    std::string text;
    std::vector<std::string> secrets;
    std::string want;
  };
  // A secret is trimmed before it is measured and matched, so " 12345678\n" hides "12345678".
  // Sixteen "a" hold the eight-byte secret twice and give two "***". In the last row "ab<cd>1" has
  // seven bytes, one too few, so its encoded form stays as well.
  const Case cases[] = {
      {"key 1234567 refused", {"1234567"}, "key 1234567 refused"},
      {"key 12345678 refused 12345678", {"12345678"}, "key *** refused ***"},
      {"key 12345678 refused", {" 12345678\n"}, "key *** refused"},
      {"a=abcdefgh b=ijklmnop", {"abcdefgh", "ijklmnop"}, "a=*** b=***"},
      {"aaaaaaaaaaaaaaaa", {"aaaaaaaa"}, "******"},
      {"nothing here", {"", "   ", "abcdefghij"}, "nothing here"},
      // Echoed percent-encoded or JSON-escaped: hidden the same way.
      {"k=ab%3Ccd%3Eef+gh&j=\"ab\\u003ccd\\u003eef gh\"", {"ab<cd>ef gh"}, "k=***&j=\"***\""},
      {"k=ab%3ccd%3e1", {"ab<cd>1"}, "k=ab%3ccd%3e1"},
  };
  for (const Case& tc : cases) {
    std::string got = tc.text;
    // The secrets are applied one call at a time, each on the result of the call before, so a
    // "***" already written must survive the later passes.
    for (const auto& s : tc.secrets) got = Redact(got, {s});
    EXPECT_EQ(got, tc.want) << tc.text;
  }
  // Here both secrets go into a single call, which must give the same kind of result as the
  // chained calls above.
  EXPECT_EQ(Redact("x=abcdefgh y=ijklmnop", {"abcdefgh", "ijklmnop"}), "x=*** y=***");
}

TEST(Credential, LookupOutcomes) {
  credvault::vault::testing::VaultEnv env;
  auto [none, missing] = ObtainCredential("search-api-key");
  EXPECT_EQ(missing.Code, kCredential);
  EXPECT_EQ(missing.Message, "凭据 search-api-key 未配置：用 credvault 录入，或配它在支持清单里登记的环境变量");
  // An identity that the ledger does not know gives the same code and wording as a known one
  // without a value; only the name in the text differs.
  auto [unknown, notInLedger] = ObtainCredential("no-such-identity");
  EXPECT_EQ(notInLedger.Code, kCredential);
  EXPECT_EQ(notInLedger.Message,
            "凭据 no-such-identity 未配置：用 credvault 录入，或配它在支持清单里登记的环境变量");

  // Set after the first lookup has failed, so the lookup below also shows that the earlier failure
  // was not remembered.
  env.Set("RAVU_SEARCH_API_KEY", "search-key-0001");
  env.Set("RAVU_SEARCH_USER_ID", "u-7");
  auto [cred, ok] = ObtainCredential("search-api-key");
  ASSERT_TRUE(ok.OK()) << ok.Message;
  EXPECT_EQ(cred.Value, "search-key-0001");
  EXPECT_EQ(cred.Account, "u-7");


  // A credential whose value is blank is refused, not passed on.
  for (const char* value : {"", " \t\u3000"}) {
    credvault::secrets::Credential blank;
    blank.Identity = "ostra-mcp-key";
    blank.Value = value;
    // The check is called directly with a hand-made credential, so no vault is involved. The
    // ideographic space U+3000 counts as blank, just like the ASCII blank and tab.
    Failure empty = CheckCredential("ostra-mcp-key", blank);
    EXPECT_EQ(empty.Code, kCredential);
    EXPECT_EQ(empty.Message, "凭据 ostra-mcp-key 取到的是空值");
  }
}

TEST(Credential, OtherVaultFailuresPassTheirText) {
  credvault::vault::testing::VaultEnv env;
  // A store that cannot be read is a vault failure of its own kind.
  std::filesystem::create_directories(env.dir());
  // Malformed JSON makes the store exist but fail to parse, which differs from a store that has no
  // entry.
  std::ofstream(env.path("secrets.json")) << "{broken";
  auto [cred, failed] = ObtainCredential("search-api-key");
  EXPECT_EQ(failed.Code, kCredential);
  // The messages for a missing or blank credential start with this prefix. Its absence shows that
  // the vault's own text came through, while the code is still kCredential.
  EXPECT_FALSE(failed.Message.starts_with("凭据 ")) << failed.Message;
  EXPECT_NE(failed.Message, "");
}

}  // namespace
}  // namespace ai_tools::hostapi
