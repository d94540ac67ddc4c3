// The secret store: the per-user file secrets.json in the data directory and
// its image in memory, Store. Every secret is sealed for the current user
// (seal.cpp) and kept under a name of the user's choosing, optionally
// attached to a credential identity; the default table says which secret
// answers for an identity in a given form and instance (a slot).
//
// Load reads the file anew (upgrading versions 1 to 3 in memory); the
// operations change the Store in memory only; Save replaces the file
// atomically. A caller that loads, changes and saves holds LockDataDir()
// around the whole cycle so that a concurrent writer's change is not lost.
//
// A Store is a plain value used by one thread at a time; the operations take
// no lock. Values handed out (Reveal...) belong to the caller, who should
// Wipe them after use.
#ifndef CREDVAULT_INTERNAL_VAULT_STORE_H_
#define CREDVAULT_INTERNAL_VAULT_STORE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/fields.h"
#include "core/time/time.h"
#include "credvault/internal/vault/ledger.h"

namespace credvault::vault {

inline constexpr int kStoreVersion = 4;
// The only sealing scheme: files keep the name their format prescribes.
inline constexpr std::string_view kScheme = "dpapi";

// One stored secret; the map key of Store::Secrets is its name.
struct Secret {
  std::string Identity;   // attached identity, "" = unattached
  std::string Instance;   // only together with an identity
  std::string Form;
  std::string Account;    // account half of a pair, trimmed
  std::string Principal;  // who the secret belongs to
  std::string ExpiresAt;  // minute stamp, "" = none
  std::string Note;
  std::string Scheme;     // "dpapi"
  std::string Cipher;     // the sealed value, standard Base64
  std::string SavedAt;    // minute stamp of the last sealing

  static const core::json::Fields<Secret>& JSONFields();
};

// The input of Store::Put. Empty texts keep what an existing secret has.
struct PutRequest {
  std::string Name;
  std::string Identity;
  std::string Instance;
  std::string Account;
  std::string Principal;
  bool ClearPrincipal = false;
  std::string ExpiresAt;  // from ParseExpiry
  std::string Form;       // "" = infer
  std::string Note;
  bool ClearNote = false;
  std::string Value;      // the plain value
  bool KeepValue = false; // keep the sealed value instead of sealing Value
};

// The opened default of one slot.
struct SlotDefault {
  std::string Form;
  std::string Name;
  std::string Account;
  std::string Principal;
  std::string Value;  // plain
  std::string ExpiresAt;
  bool Expired = false;
};

// One row of the listing; never holds a value.
struct Item {
  std::string Name;
  std::string Identity;
  std::string Instance;
  std::string Form;
  std::string Account;
  std::string Principal;
  std::string ExpiresAt;
  bool Expired = false;
  bool Default = false;
  std::string SavedAt;
  std::string Note;
  bool InLedger = false;

  static const core::json::Fields<Item>& JSONFields();
};

struct AccountValue {
  std::string Account;
  std::string Value;
};

struct NamedAccountValue {
  std::string Name;
  std::string Account;
  std::string Value;
};

struct Store {
  int64_t Version = kStoreVersion;
  std::map<std::string, Secret> Secrets;
  std::map<std::string, std::string> Defaults;  // slot key -> name

  static const core::json::Fields<Store>& JSONFields();

  // Writes the whole store as version 4 (the directory is created 0700, the
  // file replaced atomically and left 0600).
  core::errors::Status Save();

  // Whether the candidate is an identity: a ledger entry, the identity part
  // of a default key, or the identity of a stored secret.
  bool IsIdentity(std::string_view candidate) const;

  // Operations (see the .cpp for the rules each keeps).
  core::errors::Status Put(const PutRequest& req);
  core::errors::Status SetDefault(std::string_view identity, std::string_view name);
  core::errors::Status Remove(std::string_view name);
  core::errors::Result<std::string> Reveal(std::string_view name) const;
  core::errors::Result<AccountValue> RevealPair(std::string_view name) const;
  core::errors::Result<NamedAccountValue> RevealDefaultPair(std::string_view identity,
                                                            std::string_view form,
                                                            std::string_view instance) const;
  core::errors::Result<std::vector<SlotDefault>> RevealAll(std::string_view identity,
                                                           std::string_view instance) const;
  std::vector<Item> List() const;
  std::vector<std::string> Names(std::string_view identity) const;
  std::vector<std::string> FormsFor(std::string_view identity, std::string_view instance) const;

  // Transfer packages (transfer.cpp).
  core::errors::Result<std::string> ExportPortable(std::string_view passphrase) const;
  core::errors::Result<int> ImportPortable(std::string_view package, std::string_view passphrase,
                                           bool replace);

  // Package-internal rules, used by the operations and their tests.
  std::string freeName(std::string_view want) const;
  std::vector<std::string> namesFor(std::string_view identity, std::string_view form,
                                    std::string_view instance) const;
  void detachDefault(std::string_view name, std::string_view identity, std::string_view form,
                     std::string_view instance);
  // Opens one stored value (the only way values leave the store).
  core::errors::Result<std::string> decrypt(std::string_view name, const Secret& secret) const;
};

// secrets.json in the data directory.
core::errors::Result<std::string> StorePath();
// Reads the store; a missing file is an empty version-4 store.
core::errors::Result<Store> Load();
// Parses store text (any version); `path` names it in errors.
core::errors::Result<Store> parse(std::string_view text, std::string_view path);
// The version-4 file text of a store (indented, no trailing line feed).
core::errors::Result<std::string> encodeStore(const Store& store);

// identity "|" form, and "@" instance when there is one.
std::string DefaultKey(std::string_view identity, std::string_view form, std::string_view instance);
// The form a secret gets when none is given (may be empty).
std::string inferForm(std::string_view identity, std::string_view account, std::string_view existing);

// The closed form set, in set order; and whether a form belongs to it.
std::vector<std::string> FormNames();
bool ValidForm(std::string_view candidate);
// The rows whose principal equals the trimmed principal (all when empty).
std::vector<Item> FilterItems(const std::vector<Item>& items, std::string_view principal);

// Sealing (seal.cpp): the envelope around a value, and its removal.
core::errors::Result<std::string> seal(std::string_view plain);
core::errors::Result<std::string> unseal(std::string_view name, std::string opened);
// seal + protect + Base64: the Cipher of a value. A protection failure is
// handed to `word` so each caller words it its own way.
core::errors::Result<std::string> sealCipher(
    std::string_view plain, const std::function<core::errors::Error(const core::errors::Error&)>& word);

}  // namespace credvault::vault

#endif  // CREDVAULT_INTERNAL_VAULT_STORE_H_
