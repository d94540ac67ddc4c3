/*
 * Passes the few vault calls that other programs need straight on to the vault, with no state or
 * checks of its own; the exchanger pointer is moved along, so no extra owner remains here.
 */
#include "credvault/secrets/secrets.h"

#include "credvault/internal/vault/crypto.h"

namespace credvault::secrets {

core::errors::Result<Credential> Obtain(std::string_view identity, std::string_view instance) {
  return vault::Obtain(identity, instance);
}

core::errors::Result<Credential> ResolveCredential(std::string_view identity, std::string_view instance) {
  return vault::ResolveCredential(identity, instance);
}

bool IsMockToken(std::string_view value) { return vault::IsMockToken(value); }

void Wipe(std::string& secret) { vault::Wipe(secret); }

void SetExchanger(std::shared_ptr<Exchanger> next) { vault::SetExchanger(std::move(next)); }

}  // namespace credvault::secrets
