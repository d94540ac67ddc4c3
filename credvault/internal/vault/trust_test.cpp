// The vault acts only on what its owner controls: a data directory or a file
// that another account owns or can write is refused before anything is read
// from it, and nothing is sent to an issuer.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "credvault/internal/vault/files.h"
#include "credvault/internal/vault/issuers.h"
#include "credvault/internal/vault/operator_auth.h"
#include "credvault/internal/vault/tokens.h"
#include "testing/vault_env/vault_env.h"

namespace credvault::vault {
namespace {

namespace errors = core::errors;
using testing::VaultEnv;

// Takes the issuer's place: it hands out a fixed token and counts how often it was asked, so the
// test can tell that a refusal came before any exchange.
class CountingExchanger : public Exchanger {
 public:
  errors::Result<ExchangeResult> Exchange(std::string_view, std::string_view, std::string_view) override {
    ++calls;
    return ExchangeResult{"u", "tok", core::time::Time()};
  }
  int calls = 0;
};

// The first failure among the calls a program makes on the vault's files.
std::optional<errors::Error> firstFailure() {
  // Returns at the first error, so a spoiled file is reported by the earliest call that looks at
  // it.
  if (auto s = Load(); !s) return s.error();
  if (auto t = LoadIssuers(); !t) return t.error();
  if (auto on = OperatorAuthEnabled(); !on) return on.error();
  // The passphrase has to match the verifier the test writes to operator-auth.json, because a
  // mismatch would count as a failure even with everything in order.
  if (auto v = VerifyOperatorAuth("abcdefghijkl"); !v) return v.error();
  // The one call here that asks for a token and so can end in an exchange. It comes last, after
  // the files have been looked at by the others.
  if (auto c = Obtain("search-api-key", ""); !c) return c.error();
  return std::nullopt;
}

// Runs a table of cases against one data directory. Each case spoils one thing, expects the first
// failure to name the path, the reason and the remedy, then mends it and expects no failure.
TEST(Trust, DirectoriesAndFilesOthersControlAreRefused) {
  VaultEnv env;
  ASSERT_TRUE(testing::StoreAll({{.name = "R1", .identity = "ravu-account", .account = "root", .value = "pw"}}));
  env.tmp().Write("vault/operator-auth.json",
                  R"({"version":1,"kdf":"pbkdf2-hmac-sha256","iterations":100000,"salt":"AAECAwQFBgcICQoLDA0ODw==",)"
                  R"("verifier":"V5/Ln3VP199yFUUSGMjqkMN1/bhBQrEOXipX1ua+MGM="})");
  env.tmp().Write("vault/issuers.json", R"({"default":"http://127.0.0.1:9"})");
  env.tmp().Write("vault/token-cache.json", R"({"version":1,"tokens":{}})");
  // Lies outside the data directory; it matters only once RAVU_ISSUERS_FILE points to it, in the
  // last cases.
  const std::string outside = env.tmp().Write("etc/issuers.json", R"({"default":"http://127.0.0.1:9"})");
  auto ex = std::make_shared<CountingExchanger>();
  SetExchanger(ex);
  // Everything in order: the exchange runs once and its token is cached.
  ASSERT_FALSE(firstFailure());
  ASSERT_EQ(ex->calls, 1);

  // A case must undo all that it spoils, because the next one starts from the same directory. The
  // fix is the remedy the error is expected to print, not something the test runs.
  struct Case {
    std::string what;
    std::string path;
    std::function<void()> spoil, mend;
    std::string why;  // after the path
    std::string fix;
  };
  const std::string dir = env.dir();
  // Path and mode are captured by value, as the closure runs in the loop below, long after the
  // temporary string from env.path is gone.
  auto mode = [](const std::string& p, mode_t m) { return [p, m] { chmod(p.c_str(), m); }; };
  // Only write access counts: 0770, 0664 and 0620 have the group's write bit (0020), 0602 has the
  // one for others (0002), and 0666 has both. Being readable is no ground for refusal, since the
  // issuers table is mended to 0644.
  std::vector<Case> cases = {
      {"data directory writable by its group", dir, mode(dir, 0770), mode(dir, 0700),
       "能被组或其他账户写入（权限 0770）", "chmod go-w " + dir},
      {"store writable by others", env.path("secrets.json"), mode(env.path("secrets.json"), 0602),
       mode(env.path("secrets.json"), 0600), "能被组或其他账户写入（权限 0602）",
       "chmod go-w " + env.path("secrets.json")},
      {"issuers table writable by its group", env.path("issuers.json"), mode(env.path("issuers.json"), 0664),
       mode(env.path("issuers.json"), 0644), "能被组或其他账户写入（权限 0664）",
       "chmod go-w " + env.path("issuers.json")},
      {"operator verifier writable by others", env.path("operator-auth.json"),
       mode(env.path("operator-auth.json"), 0666), mode(env.path("operator-auth.json"), 0600),
       "能被组或其他账户写入（权限 0666）", "chmod go-w " + env.path("operator-auth.json")},
      {"token cache writable by its group", env.path("token-cache.json"), mode(env.path("token-cache.json"), 0620),
       mode(env.path("token-cache.json"), 0600), "能被组或其他账户写入（权限 0620）",
       "chmod go-w " + env.path("token-cache.json")},
  };
  // A data directory that is a symbolic link: the text names the link and
  // its target, and the mend never acts through the link on another
  // account's directory.
  const std::string real = (std::filesystem::canonical(env.tmp().path()) / "real-vault").string();
  // Moves the directory away, puts a link in its place and then spoils the target. The step is a
  // parameter and is copied into the closure; dir and real are locals of the test that last until
  // the loop is over, so references are enough.
  auto linked = [&](std::function<void()> spoil_real) {
    return [&, spoil_real] {
      std::filesystem::rename(dir, real);
      std::filesystem::create_symlink(real, dir);
      spoil_real();
    };
  };
  // The reverse, in an order that matters: the target is mended first, then remove deletes the
  // link itself and not what it points to, and only then is the name free for the directory to
  // move back.
  auto unlinked = [&](std::function<void()> mend_real) {
    return [&, mend_real] {
      mend_real();
      std::filesystem::remove(dir);
      std::filesystem::rename(real, dir);
    };
  };
  // The remedy names the real directory, because that is where the mode has to change.
  cases.push_back({"data directory a link to a directory writable by others", dir, linked(mode(real, 0777)),
                   unlinked(mode(real, 0700)),
                   "是符号链接，它指向的 " + real + " 能被组或其他账户写入（权限 0777）", "chmod go-w " + real});
  // Giving a file to another account takes root, so these cases are left out for an ordinary user.
  // The uid 54321 just has to differ from the current one.
  if (geteuid() == 0) {
    const std::string uid = std::to_string(geteuid());
    cases.push_back({"data directory a link to another account's directory", dir,
                     linked([&] { (void)chown(real.c_str(), 54321, 54321); }),
                     unlinked([&] { (void)chown(real.c_str(), 0, 0); }),
                     "是符号链接，它指向的 " + real + " 的属主是 uid 54321 而不是当前用户（uid " + uid + "）",
                     "rm " + dir});
    // Another account's directory or file is not the user's to chown: the
    // mend is a place of their own, or the owner.
    const std::string elsewhere = "设 RAVU_CREDVAULT_DIR 指向属于自己的目录，或请属主（uid 54321）把它交给你";
    auto owner = [](const std::string& p, uid_t u) { return [p, u] { (void)chown(p.c_str(), u, u); }; };
    cases.push_back({"data directory owned by another account", dir, owner(dir, 54321), owner(dir, 0),
                     "的属主是 uid 54321 而不是当前用户（uid " + uid + "）", elsewhere});
    cases.push_back({"store owned by another account", env.path("secrets.json"), owner(env.path("secrets.json"), 54321),
                     owner(env.path("secrets.json"), 0), "的属主是 uid 54321 而不是当前用户（uid " + uid + "）",
                     elsewhere});
    // Two faults at once: the text joins both reasons, but the remedy is the one for ownership, as
    // a chmod would not settle who owns the file.
    cases.push_back({"issuers table owned by another account and writable by others", env.path("issuers.json"),
                     [&] {
                       (void)chown(env.path("issuers.json").c_str(), 54321, 54321);
                       chmod(env.path("issuers.json").c_str(), 0666);
                     },
                     [&] {
                       (void)chown(env.path("issuers.json").c_str(), 0, 0);
                       chmod(env.path("issuers.json").c_str(), 0644);
                     },
                     "的属主是 uid 54321 而不是当前用户（uid " + uid + "），且能被组或其他账户写入（权限 0666）",
                     elsewhere});
  }
  // Last: these leave the table named by the environment.
  cases.push_back({"issuers table named by the environment, writable by others", outside,
       [&] {
         // The mend for this case restores only the mode, so the variable stays set from here on.
         env.Set("RAVU_ISSUERS_FILE", outside);
         chmod(outside.c_str(), 0646);
       },
       mode(outside, 0644), "能被组或其他账户写入（权限 0646）", "chmod go-w " + outside});
  if (geteuid() == 0) {
    // Sets no variable itself and depends on the case before it having pointed the vault to this
    // file.
    cases.push_back({"issuers table named by the environment, owned by another account", outside,
                     [&] { (void)chown(outside.c_str(), 54321, 54321); }, [&] { (void)chown(outside.c_str(), 0, 0); },
                     "的属主是 uid 54321 而不是当前用户（uid 0）",
                     "设 RAVU_ISSUERS_FILE 指向属于自己的文件，或请属主（uid 54321）把它交给你"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    // Drops the token kept in memory by the last successful run; with it, Obtain could answer
    // without looking at the files again.
    resetMemoryCacheForTest();
    auto err = firstFailure();
    ASSERT_TRUE(err);
    EXPECT_TRUE(errors::Is(*err, ErrUntrusted)) << err->text();
    EXPECT_EQ(err->text(), "凭据目录或文件不可信：" + c.path + " " + c.why + "，拒绝使用\n  修复：" + c.fix);
    // Still the single exchange from before the loop, so the mended runs too must have been served
    // from the token cache.
    EXPECT_EQ(ex->calls, 1) << "nothing may be sent";
    c.mend();
    // An incomplete mend is caught here, under the name of its own case, and not as a puzzling
    // failure in the next.
    ASSERT_FALSE(firstFailure());
  }
}

}  // namespace
}  // namespace credvault::vault
