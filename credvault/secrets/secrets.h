// The small public face of the credential vault for programs other than
// credvault: obtain a business token, resolve a credential, tell a mock
// token, install an exchanger. Each call forwards to the vault unchanged;
// ErrNotConfigured and ErrNotInLedger are the vault's very kinds, so a
// caller can recognise a credential that is merely not configured and carry
// on without it.
//
// Thread safety: as the vault operations (Obtain and ResolveCredential may be
// called from any thread; install the exchanger before they run). A
// Credential carries the plain secret: wipe it (Wipe) when done.
#ifndef CREDVAULT_SECRETS_SECRETS_H_
#define CREDVAULT_SECRETS_SECRETS_H_

#include <memory>
#include <string>
#include <string_view>

#include "core/errors/errors.h"
#include "credvault/internal/vault/errors.h"
#include "credvault/internal/vault/resolve.h"
#include "credvault/internal/vault/tokens.h"

namespace credvault::secrets {

using Credential = vault::Credential;
using Exchanger = vault::Exchanger;

inline const core::errors::Kind& ErrNotConfigured = vault::ErrNotConfigured;
inline const core::errors::Kind& ErrNotInLedger = vault::ErrNotInLedger;

core::errors::Result<Credential> Obtain(std::string_view identity, std::string_view instance);
core::errors::Result<Credential> ResolveCredential(std::string_view identity, std::string_view instance);
bool IsMockToken(std::string_view value);
// Overwrites a secret the caller is done with (a Credential's Value, a
// header made from it) and empties it.
void Wipe(std::string& secret);
void SetExchanger(std::shared_ptr<Exchanger> next);

}  // namespace credvault::secrets

#endif  // CREDVAULT_SECRETS_SECRETS_H_
