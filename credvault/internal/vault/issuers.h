// The issuers table: a per-user JSON file (written by hand or by tools
// outside the system) that maps each issuer named in the ledger to the
// address of its token exchange service, plus an optional default address;
// the routing rules that turn a ledger identity into an exchange address;
// and the routing report over every business token of the ledger.
//
// Nothing is cached: the table and RAVU_EXCHANGE_URL are read anew on every
// call, so an edited table takes effect at the next exchange. Every function
// is safe from any thread.
#ifndef CREDVAULT_INTERNAL_VAULT_ISSUERS_H_
#define CREDVAULT_INTERNAL_VAULT_ISSUERS_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/fields.h"

namespace credvault::vault {

inline constexpr std::string_view kIssuersSchema = "ravu.issuers.v1";
inline constexpr std::string_view kExchangeURLEnv = "RAVU_EXCHANGE_URL";
inline constexpr std::string_view kIssuersFileEnv = "RAVU_ISSUERS_FILE";

struct IssuerConfig {
  std::string Schema;
  std::map<std::string, std::string> Issuers;  // issuer name -> exchange address
  std::string Default;

  static const core::json::Fields<IssuerConfig>& JSONFields();
};

// One row of the routing report. Its JSON keys are the field names.
struct IssuerRouting {
  std::string Identity;
  std::string Issuer;
  std::string URL;     // "" when unresolved
  std::string Source;  // "env:RAVU_EXCHANGE_URL", "file" or "file:default"
  std::string Err;     // why the row is unresolved

  static const core::json::Fields<IssuerRouting>& JSONFields();
};

// RAVU_ISSUERS_FILE, else issuers.json in the data directory.
core::errors::Result<std::string> IssuersPath();
// Reads and checks the table; a missing file is an empty table.
core::errors::Result<IssuerConfig> LoadIssuers();
// The issuer the identity's ledger entry names.
core::errors::Result<std::string> IssuerOf(std::string_view identity);
// The exchange address of one identity: RAVU_EXCHANGE_URL, else the table's
// address of its issuer, else the table's default.
core::errors::Result<std::string> IssuerURL(std::string_view identity);
// One row per business token of the ledger, sorted by issuer then identity.
std::vector<IssuerRouting> ResolveRouting();

}  // namespace credvault::vault

#endif  // CREDVAULT_INTERNAL_VAULT_ISSUERS_H_
