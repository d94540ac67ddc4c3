// Test support for the tests of the vault and of the programs that use it:
// every test runs against its own data directory and user key in a fresh
// temporary directory, in the zone Asia/Shanghai, with none of the ledger's
// environment variables set, no exchanger, an empty memory cache and the
// real clock. Use from the test's own thread.
#ifndef TESTING_VAULT_ENV_VAULT_ENV_H_
#define TESTING_VAULT_ENV_VAULT_ENV_H_

#include <memory>
#include <string>
#include <vector>

#include "core/time/tz_for_test.h"
#include "credvault/internal/vault/store.h"
#include "testing/tempdir/tempdir.h"

namespace credvault::vault::testing {

class VaultEnv {
 public:
  VaultEnv();
  ~VaultEnv();

  // The data directory (not created until something writes it).
  std::string dir() const { return tmp_.Path("vault"); }
  std::string keyFile() const { return tmp_.Path("key/user.key"); }
  std::string path(const std::string& name) const { return dir() + "/" + name; }
  const testsupport::TempDir& tmp() const { return tmp_; }

  void Set(const std::string& name, const std::string& value);

 private:
  static void Reset();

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

PutRequest Request(const Entered& e);

// Loads the store, puts every request, saves; false (with the error in
// `why`) on the first failure.
bool StoreAll(const std::vector<Entered>& entries, std::string* why = nullptr);

}  // namespace credvault::vault::testing

#endif  // TESTING_VAULT_ENV_VAULT_ENV_H_
