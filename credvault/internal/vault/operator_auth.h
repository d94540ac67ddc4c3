// The operator passphrase: an optional second check for the person at the
// console. Once enabled, credvault asks for it before the commands that
// reveal, change, export or import secrets. Only a salted PBKDF2-HMAC-SHA256
// verifier is stored (operator-auth.json in the data directory), never the
// passphrase; the state is the file's existence.
//
// Stateless; safe from any thread. Enabling creates the file atomically and
// refuses when one exists, also against a concurrent enabler.
#ifndef CREDVAULT_INTERNAL_VAULT_OPERATOR_AUTH_H_
#define CREDVAULT_INTERNAL_VAULT_OPERATOR_AUTH_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors/errors.h"
#include "core/json/fields.h"

namespace credvault::vault {

struct operatorAuthRecord {
  int64_t Version = 0;
  std::string KDF;
  int64_t Iterations = 0;
  std::string Salt;      // standard Base64 of 16 bytes
  std::string Verifier;  // standard Base64 of 32 bytes

  static const core::json::Fields<operatorAuthRecord>& JSONFields();
};

core::errors::Result<std::string> operatorAuthPath();
// Whether the verifier file exists (whatever it holds).
core::errors::Result<bool> OperatorAuthEnabled();
// Stores a verifier of a new passphrase; refuses when one is stored.
core::errors::Status EnableOperatorAuth(std::string_view passphrase);
// Success when the passphrase matches, or when no verifier is stored.
core::errors::Status VerifyOperatorAuth(std::string_view passphrase);
// Verifies, then deletes the verifier.
core::errors::Status DisableOperatorAuth(std::string_view passphrase);

}  // namespace credvault::vault

#endif  // CREDVAULT_INTERNAL_VAULT_OPERATOR_AUTH_H_
