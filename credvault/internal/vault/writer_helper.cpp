// Test helper for the vault's crash and concurrency tests (not installed).
//
//   vault_writer_helper save-loop        saves two alternating stores forever
//   vault_writer_helper put NAME VALUE   adds one secret under the data
//                                        directory lock, holding it a while
//
// The data directory and key come from the environment, as for any program.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/fmt/fmt.h"
#include "credvault/internal/vault/files.h"
#include "credvault/internal/vault/store.h"

namespace vault = credvault::vault;

namespace {

// The two stores save-loop alternates between; the test knows them too.
vault::Store generation(int g) {
  vault::Store s;
  for (int i = 0; i < 400; ++i) {
    vault::Secret secret;
    secret.Form = "token";
    secret.Scheme = "dpapi";
    secret.Cipher = "AAAA";
    secret.SavedAt = "2025-01-01 00:00";
    secret.Note = std::string(256, static_cast<char>('a' + g)) + std::to_string(i);
    s.Secrets[core::fmt::Sprintf("K%04d", i)] = secret;
  }
  return s;
}

int fail(const core::errors::Error& e) {
  std::fprintf(stderr, "%s\n", e.text().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "save-loop") {
    vault::Store stores[2] = {generation(0), generation(1)};
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (int i = 0;; i = 1 - i) {
      if (auto st = stores[i].Save(); !st) return fail(st.error());
    }
  }
  if (mode == "put" && argc == 4) {
    auto lock = vault::LockDataDir();
    if (!lock) return fail(lock.error());
    auto store = vault::Load();
    if (!store) return fail(store.error());
    // Hold the lock long enough for the other writers to pile up behind it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    vault::PutRequest req;
    req.Name = argv[2];
    req.Value = argv[3];
    if (auto st = store->Put(req); !st) return fail(st.error());
    if (auto st = store->Save(); !st) return fail(st.error());
    return 0;
  }
  std::fputs("usage: vault_writer_helper save-loop | put NAME VALUE\n", stderr);
  return 2;
}
