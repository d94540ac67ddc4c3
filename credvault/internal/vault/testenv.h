// Test support for the vault's tests: every test runs against its own data
// directory and user key in a fresh temporary directory, in the zone
// Asia/Shanghai, with none of the ledger's environment variables set, no
// exchanger, an empty memory cache and the real clock. Use from the test's
// own thread.
#ifndef CREDVAULT_INTERNAL_VAULT_TESTENV_H_
#define CREDVAULT_INTERNAL_VAULT_TESTENV_H_

#include <memory>
#include <string>
#include <vector>

#include "core/time/tz_for_test.h"
#include "credvault/internal/vault/ledger.h"
#include "credvault/internal/vault/protect.h"
#include "credvault/internal/vault/stamp.h"
#include "credvault/internal/vault/store.h"
#include "credvault/internal/vault/tokens.h"
#include "testing/tempdir/tempdir.h"

namespace credvault::vault::testing {

class VaultEnv {
 public:
  VaultEnv() : tz_("Asia/Shanghai") {
    envs_.push_back(std::make_unique<testsupport::ScopedEnv>("RAVU_CREDVAULT_DIR", dir()));
    envs_.push_back(std::make_unique<testsupport::ScopedEnv>("RAVU_CREDVAULT_KEYFILE", keyFile()));
    for (const char* name : {"RAVU_EXCHANGE_URL", "RAVU_ISSUERS_FILE", "XDG_DATA_HOME"}) {
      envs_.push_back(std::make_unique<testsupport::ScopedEnv>(name, std::nullopt));
    }
    for (const Entry& e : Ledger()) {
      if (!e.Env.empty()) envs_.push_back(std::make_unique<testsupport::ScopedEnv>(e.Env, std::nullopt));
      if (!e.EnvAccount.empty()) {
        envs_.push_back(std::make_unique<testsupport::ScopedEnv>(e.EnvAccount, std::nullopt));
      }
    }
    Reset();
  }
  ~VaultEnv() { Reset(); }

  // The data directory (not created until something writes it).
  std::string dir() const { return tmp_.Path("vault"); }
  std::string keyFile() const { return tmp_.Path("key/user.key"); }
  std::string path(const std::string& name) const { return dir() + "/" + name; }
  const testsupport::TempDir& tmp() const { return tmp_; }

  void Set(const std::string& name, const std::string& value) {
    envs_.push_back(std::make_unique<testsupport::ScopedEnv>(name, value));
  }

 private:
  static void Reset() {
    SetExchanger(nullptr);
    SetClockForTest(nullptr);
    SetProtectorForTest(nullptr);
    resetMemoryCacheForTest();
  }

  testsupport::TempDir tmp_;
  core::time::ScopedTZ tz_;
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> envs_;
};

// What a test enters, as a PutRequest: Request({.name = "K1", .value = "v"}).
struct Entered {
  std::string name{};
  std::string identity{};
  std::string account{};
  std::string value{};
  std::string form{};
  std::string principal{};
  std::string expires{};
  std::string instance{};
};

inline PutRequest Request(const Entered& e) {
  PutRequest r;
  r.Name = e.name;
  r.Identity = e.identity;
  r.Account = e.account;
  r.Value = e.value;
  r.Form = e.form;
  r.Principal = e.principal;
  r.ExpiresAt = e.expires;
  r.Instance = e.instance;
  return r;
}

// Loads the store, puts every request, saves; false (with the error in
// `why`) on the first failure.
inline bool StoreAll(const std::vector<Entered>& entries, std::string* why = nullptr) {
  auto s = Load();
  if (!s) {
    if (why) *why = s.error().text();
    return false;
  }
  for (const auto& e : entries) {
    if (auto st = s->Put(Request(e)); !st) {
      if (why) *why = e.name + ": " + st.error().text();
      return false;
    }
  }
  auto st = s->Save();
  if (!st && why) *why = st.error().text();
  return st.has_value();
}

}  // namespace credvault::vault::testing

#endif  // CREDVAULT_INTERNAL_VAULT_TESTENV_H_
