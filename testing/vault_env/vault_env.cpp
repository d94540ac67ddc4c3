/*
 * Gives a test its own vault settings and short helpers to fill the store. The constructor points
 * the vault at the temporary directory, unsets variables that could leak in from the caller's
 * shell, then clears the test hooks and the memory cache; the destructor clears them again.
 * StoreAll turns entries into requests and takes them through Load, Put and Save in that order.
 */
#include "testing/vault_env/vault_env.h"

#include "credvault/internal/vault/ledger.h"
#include "credvault/internal/vault/protect.h"
#include "credvault/internal/vault/stamp.h"
#include "credvault/internal/vault/tokens.h"

namespace credvault::vault::testing {

VaultEnv::VaultEnv() : tz_("Asia/Shanghai") {
  envs_.push_back(std::make_unique<testsupport::ScopedEnv>("RAVU_CREDVAULT_DIR", dir()));
  envs_.push_back(std::make_unique<testsupport::ScopedEnv>("RAVU_CREDVAULT_KEYFILE", keyFile()));
  for (const char* name : {"RAVU_EXCHANGE_URL", "RAVU_ISSUERS_FILE", "XDG_DATA_HOME"}) {
    envs_.push_back(std::make_unique<testsupport::ScopedEnv>(name, std::nullopt));
  }
  // A ledger entry may leave either name empty, and an empty name is no variable to unset.
  for (const Entry& e : Ledger()) {
    if (!e.Env.empty()) envs_.push_back(std::make_unique<testsupport::ScopedEnv>(e.Env, std::nullopt));
    if (!e.EnvAccount.empty()) {
      envs_.push_back(std::make_unique<testsupport::ScopedEnv>(e.EnvAccount, std::nullopt));
    }
  }
  Reset();
}

// Runs before the members are destroyed, so the hooks are cleared while the directory and
// variables still stand.
VaultEnv::~VaultEnv() { Reset(); }

void VaultEnv::Set(const std::string& name, const std::string& value) {
  // Kept in envs_, so the setting lasts as long as this object.
  envs_.push_back(std::make_unique<testsupport::ScopedEnv>(name, value));
}

void VaultEnv::Reset() {
  SetExchanger(nullptr);
  SetClockForTest(nullptr);
  SetProtectorForTest(nullptr);
  resetMemoryCacheForTest();
}

PutRequest Request(const Entered& e) {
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

bool StoreAll(const std::vector<Entered>& entries, std::string* why) {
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
  // Reached only when every Put succeeded; an earlier failure returns without saving.
  auto st = s->Save();
  if (!st && why) *why = st.error().text();
  return st.has_value();
}

}  // namespace credvault::vault::testing
