// The HTTP token exchange: the vault's Exchanger over our HTTP client, and
// Install, which every program that links the vault calls once at start-up
// (right after the version words) to make it the process-wide exchanger
// when an exchange address is configured at all.
//
// An exchange POSTs {"identity","account","password"} as JSON to the
// identity's exchange address (RAVU_EXCHANGE_URL, else the issuers table,
// read anew every time; "/exchange" is appended to an address without a
// path). Redirects are never followed, the reply is capped at 1 MiB, TLS
// peers are verified, and the password is only ever sent over https or to a
// loopback address; no error text carries the password, and addresses in
// texts have their password masked. An exchange is sent once, never
// repeated by the HTTP layer; a failure once it went out without a whole
// reply, or after a 5xx, keeps its text and kind and adds that the issuer
// may have acted on it.
//
// Thread safety: Exchange may run from several threads at once (the HTTP
// client is shared); Install replaces any earlier exchanger and should run
// before other threads use the vault.
#ifndef CREDVAULT_EXCHANGE_EXCHANGE_H_
#define CREDVAULT_EXCHANGE_EXCHANGE_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/errors/errors.h"
#include "core/http/client.h"
#include "credvault/internal/vault/tokens.h"

namespace credvault::exchange {

// The whole-request time-out of an installed exchanger.
inline constexpr std::chrono::milliseconds kExchangeTimeout{10000};
// Replies longer than this are refused.
inline constexpr size_t kMaxReplyBytes = 1 << 20;

class Exchanger final : public vault::Exchanger {
 public:
  // A fixed exchange address; empty: resolved per identity (vault::IssuerURL).
  std::string URL;
  std::shared_ptr<core::http::Client> HTTP;

  core::errors::Result<vault::ExchangeResult> Exchange(std::string_view identity, std::string_view account,
                                                       std::string_view password) override;
  // The final POST address for one identity.
  core::errors::Result<std::string> endpoint(std::string_view identity) const;
};

// Installs an Exchanger with a 10 s client and returns true, unless neither
// RAVU_EXCHANGE_URL nor the issuers table names any address (false). A
// broken table is reported on standard error as "credvault: <error>" (a
// console notice: a program failing later with that same error does not
// print it again) and nothing is installed.
bool Install();

}  // namespace credvault::exchange

#endif  // CREDVAULT_EXCHANGE_EXCHANGE_H_
