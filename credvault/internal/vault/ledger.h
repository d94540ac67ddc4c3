// The credential ledger: the fixed list of credential identities the system
// knows (what each is, its shape, who issues it, which environment variables
// may stand in for it and what it is for). The document is compiled into
// every program that links the vault and parsed once, on first use; it is
// only read afterwards, so every function here is safe from any thread.
// Ledger() hands out copies.
#ifndef CREDVAULT_INTERNAL_VAULT_LEDGER_H_
#define CREDVAULT_INTERNAL_VAULT_LEDGER_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/fields.h"

namespace credvault::vault {

// Closed sets, kept as texts so that values written by others survive.
using Form = std::string;   // "token", "user-token", "account-password", "dsn"
using Kind = std::string;   // "credential", "business-token"
using Stage = std::string;  // "test", "mock", "prod"
using Scope = std::string;  // "internal", "external"

inline constexpr std::string_view kFormToken = "token";
inline constexpr std::string_view kFormUserToken = "user-token";
inline constexpr std::string_view kFormAccountPassword = "account-password";
inline constexpr std::string_view kFormDSN = "dsn";

inline constexpr std::string_view kKindCredential = "credential";
inline constexpr std::string_view kKindBusinessToken = "business-token";

inline constexpr std::string_view kStageTest = "test";
inline constexpr std::string_view kStageMock = "mock";
inline constexpr std::string_view kStageProd = "prod";

// The root credential whose account and password are exchanged for tokens.
inline constexpr std::string_view kRootIdentity = "ravu-account";

// One identity of the ledger.
struct Entry {
  std::string Name;       // unique, compared exactly
  std::string Kind;       // credential | business-token
  std::string Issuer;     // business tokens: "platform.service"
  std::string AppliesTo;  // credentials: the system it applies to
  std::string Form;       // the declared form
  std::string Stage;      // copied into every Credential of the identity
  std::string Env;        // variable standing in when nothing is stored; "" = none
  std::string EnvAccount; // variable for the account half of that fall-back
  std::string Scope;      // internal | external
  bool Required = false;  // informational
  std::vector<std::string> Users;
  std::string Purpose;

  static const core::json::Fields<Entry>& JSONFields();
};

// The whole list in ledger order (a copy the caller may change).
std::vector<Entry> Ledger();
// The entry named exactly `name`, or none.
std::optional<Entry> LookupEntry(std::string_view name);
// The entries of one scope in their order; all of them for an empty scope.
std::vector<Entry> FilterLedger(const std::vector<Entry>& entries, std::string_view scope);

// The compiled-in document, as embedded (Windows line ends).
std::string_view ledgerJSON();
// Names of the entries that resemble `name`, in ledger order: an entry whose
// lower-cased name contains the lower-cased name or is contained in it, or
// that contains one of its "-"/"_"-separated parts longer than two bytes.
std::vector<std::string> suggest(std::string_view name);

}  // namespace credvault::vault

#endif  // CREDVAULT_INTERNAL_VAULT_LEDGER_H_
