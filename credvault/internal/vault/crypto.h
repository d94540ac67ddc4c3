// The vault's cryptographic building blocks, over OpenSSL: the secure random
// source, PBKDF2-HMAC-SHA256 (the key derivation of transfer packages and of
// the operator passphrase), AES-256-GCM, and the hygiene helpers for plain
// secrets (wiping, constant-time comparison).
//
// Stateless; every function is safe to call from any thread.
#ifndef CREDVAULT_INTERNAL_VAULT_CRYPTO_H_
#define CREDVAULT_INTERNAL_VAULT_CRYPTO_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors/errors.h"

namespace credvault::vault {

inline constexpr size_t kGCMNonceBytes = 12;
inline constexpr size_t kGCMTagBytes = 16;
inline constexpr size_t kAES256KeyBytes = 32;

// The key derivation shared by the operator passphrase and transfer
// packages: PBKDF2-HMAC-SHA256 over a passphrase of at least 12 characters
// with a 16-byte salt; 600000 iterations when written, 100000 to 2000000
// accepted when read.
inline constexpr size_t kMinPassphraseRunes = 12;
inline constexpr size_t kKDFSaltBytes = 16;
inline constexpr int64_t kKDFIterations = 600000;
inline constexpr int64_t kMinKDFIterations = 100000;
inline constexpr int64_t kMaxKDFIterations = 2000000;
inline constexpr std::string_view kKDFName = "pbkdf2-hmac-sha256";

// n bytes from the cryptographically secure random source.
core::errors::Result<std::string> RandomBytes(size_t n);

// PBKDF2 (RFC 8018) with HMAC-SHA-256, the password as HMAC key; an
// iteration count below 1 acts as 1.
std::string Pbkdf2SHA256(std::string_view password, std::string_view salt, int64_t iterations,
                         size_t length);

// AES-256-GCM with a 12-byte nonce; the result is the ciphertext followed by
// the 16-byte tag. Key and nonce of the wrong size are an error.
core::errors::Result<std::string> SealGCM(std::string_view key, std::string_view nonce,
                                          std::string_view plain, std::string_view aad);
// The inverse; any authentication failure reads "message authentication failed".
core::errors::Result<std::string> OpenGCM(std::string_view key, std::string_view nonce,
                                          std::string_view sealed, std::string_view aad);

// Overwrites the bytes (the optimiser cannot drop it) and empties the text.
void Wipe(std::string& s);

// Compares in time that depends on the lengths only, never on where the
// bytes first differ.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// Wipes a local secret when the scope ends, whatever path leaves it.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& s) : s_(s) {}
  ~WipeOnExit() { Wipe(s_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& s_;
};

}  // namespace credvault::vault

#endif  // CREDVAULT_INTERNAL_VAULT_CRYPTO_H_
