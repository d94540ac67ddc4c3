// Protection of sealed values for the current user on this machine: bytes
// in, bytes out, failure reported. Only the same user (holding the same
// per-user key) can undo it; a value protected for another user or with
// another key fails to open.
//
// The protector is an interface so that the platform layer stays in one
// file (protect_linux.cpp: a per-user AES-256-GCM key in a file outside the
// vault directory) and tests can put a failing one in. The process-wide
// protector may be read from any thread; replace it only in tests, before
// other threads use the vault.
#ifndef CREDVAULT_INTERNAL_VAULT_PROTECT_H_
#define CREDVAULT_INTERNAL_VAULT_PROTECT_H_

#include <memory>
#include <string>
#include <string_view>

#include "core/errors/errors.h"

namespace credvault::vault {

class Protector {
 public:
  virtual ~Protector() = default;
  virtual core::errors::Result<std::string> Protect(std::string_view plain) const = 0;
  virtual core::errors::Result<std::string> Unprotect(std::string_view blob) const = 0;
};

inline constexpr std::string_view kKeyFileEnv = "RAVU_CREDVAULT_KEYFILE";

// Matches every failure that comes from the user key itself (missing,
// refused, unreadable) rather than from the data being opened.
inline const core::errors::Kind ErrUserKey{"本机用户密钥不可用"};

// The per-user key file: RAVU_CREDVAULT_KEYFILE (absolute), else
// $XDG_DATA_HOME/ravu/credvault-user.key, else
// .local/share/ravu/credvault-user.key under the account's home directory
// from the user database (not $HOME).
core::errors::Result<std::string> UserKeyPath();

// The protector over the user key file. Protect creates the key (32 random
// bytes, mode 0600, directory 0700) on first use, but only while the store
// holds no sealed value: beside sealed values a missing key is an error that
// names its path and the ways out. Unprotect never creates one. A key that
// is not a regular file or of the wrong size is refused at once (a FIFO
// there never blocks); so is one that is a symbolic link, belongs to
// another account or that others can read or write, and a key whose
// directory another account owns or can write, each with ErrUntrusted and
// its mend (CheckTrustedPath).
std::shared_ptr<const Protector> UserKeyProtector();

// The process-wide protector (UserKeyProtector unless a test replaced it).
std::shared_ptr<const Protector> CurrentProtector();
// Installs another protector (null restores the user key); returns the old one.
std::shared_ptr<const Protector> SetProtectorForTest(std::shared_ptr<const Protector> next);

// CurrentProtector()->Protect / Unprotect.
core::errors::Result<std::string> protect(std::string_view plain);
core::errors::Result<std::string> unprotect(std::string_view blob);

}  // namespace credvault::vault

#endif  // CREDVAULT_INTERNAL_VAULT_PROTECT_H_
