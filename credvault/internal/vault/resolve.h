// Credential resolution: what is the credential of this identity (and
// instance)? The store's slot defaults come first; when nothing is stored,
// the environment variables the ledger names stand in (never for an
// instance, never when a stored value cannot be opened).
//
// Stateless: every call reads the store file and the environment afresh, so
// calls may run from any thread. A Credential carries the plain secret and
// belongs to the caller.
#ifndef CREDVAULT_INTERNAL_VAULT_RESOLVE_H_
#define CREDVAULT_INTERNAL_VAULT_RESOLVE_H_

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/writer.h"
#include "credvault/internal/vault/ledger.h"
#include "credvault/internal/vault/store.h"

namespace credvault::vault {

// Where a credential came from.
using Source = std::string;
inline constexpr std::string_view kSourceVault = "vault";
inline constexpr std::string_view kSourceEnv = "env";
inline constexpr std::string_view kSourceExchange = "exchange";

struct Credential {
  std::string Identity;
  std::string Instance;   // "" for credentials from the environment
  std::string Name;       // the store secret; "" from the environment or an exchange
  std::string Kind;       // the ledger entry's kind; "" outside the ledger
  std::string Form;
  std::string Stage;
  std::string Account;
  std::string Principal;
  std::string Value;      // the plain secret
  std::string ExpiresAt;  // minute stamp or ""
  bool Expired = false;
  std::string Source;
};

// Every configured form of the identity in the instance, one credential per
// form, forms in ascending order; never empty on success.
core::errors::Result<std::vector<Credential>> ResolveAll(std::string_view identity,
                                                         std::string_view instance);
// ResolveAll that must yield exactly one credential (else ErrAmbiguousForm).
core::errors::Result<Credential> ResolveCredential(std::string_view identity,
                                                   std::string_view instance);

// One value of the JSON object of a credential: a text or a flag.
struct PayloadValue {
  std::variant<std::string, bool> v;
  void WriteJSON(core::json::Writer& w) const;
};
// The JSON object in which the command line prints a credential.
std::map<std::string, PayloadValue> CredentialPayload(const Credential& c);

// The error for an identity with nothing usable.
core::errors::Error notConfigured(std::string_view identity, std::string_view instance,
                                  const Store& store, const std::optional<Entry>& entry);
// Wipes the values of credentials the caller is done with.
void WipeCredentials(std::vector<Credential>& creds);

}  // namespace credvault::vault

#endif  // CREDVAULT_INTERNAL_VAULT_RESOLVE_H_
