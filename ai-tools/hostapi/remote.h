// What the actions that reach a remote service share: the cache of opened
// clients, the deadline of one call, the credential lookup and the hiding of
// secrets in error texts (every value used for the service, UsedSecrets).
//
// Cache: clients are filed under (domain, endpoint text, credential
// fingerprint), the texts compared byte for byte. The fingerprint numbers
// the key and account the client was opened with ("" for services that
// take no credential), so a rotated key opens a fresh client instead of
// sending the old one for the rest of the process; the secret itself is
// not kept in the cache's keys. A cached client is never closed,
// replaced or evicted; a failed opening stores nothing.
//
// Thread-safety: every function here may run from any number of threads.
// Open may run the opener of one key on several threads at once; the first
// client stored stays and is handed to all of them, the others are dropped.
#ifndef AI_TOOLS_HOSTAPI_REMOTE_H_
#define AI_TOOLS_HOSTAPI_REMOTE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <typeindex>
#include <utility>
#include <vector>

#include "ai-tools/hostapi/hostapi.h"
#include "core/console/console.h"
#include "core/time/duration.h"
#include "credvault/secrets/secrets.h"

namespace ai_tools::hostapi {

class RemoteCache {
 public:
  template <class C>
  using Opener = std::function<std::pair<std::shared_ptr<C>, Failure>()>;

  // The client filed under the key, else the one the opener builds (stored
  // unless another call stored one first, which then wins). An opener's
  // failure comes back unchanged and is not cached.
  template <class C>
  std::pair<std::shared_ptr<C>, Failure> Open(std::string_view domain, std::string_view endpoint,
                                              std::string_view fingerprint, const Opener<C>& opener) {
    if (auto hit = find(domain, endpoint, fingerprint, typeid(C))) return {std::static_pointer_cast<C>(hit), {}};
    auto [client, failure] = opener();
    if (!failure.OK()) return {nullptr, std::move(failure)};
    auto kept = insert(domain, endpoint, fingerprint, typeid(C), std::move(client));
    return {std::static_pointer_cast<C>(kept), {}};
  }

  size_t size() const;

 private:
  using Key = std::tuple<std::string, std::string, std::string>;
  struct Entry {
    std::type_index type;
    std::shared_ptr<void> client;
  };

  std::shared_ptr<void> find(std::string_view domain, std::string_view endpoint, std::string_view fingerprint,
                             std::type_index type) const;
  std::shared_ptr<void> insert(std::string_view domain, std::string_view endpoint, std::string_view fingerprint,
                               std::type_index type, std::shared_ptr<void> client);

  mutable std::shared_mutex mu_;
  std::map<Key, Entry, std::less<>> entries_;
};

// The cache fingerprint of a credential: the same text for the same key
// and account, another for any other pair, and never the key itself.
std::string Fingerprint(std::string_view key, std::string_view account);

// The time-out of one remote call: timeoutMs milliseconds when above 0, else
// `fallback`; saturates rather than wraps. The call runs under
// core::console::RequestDeadline of it (5 s more, released when the handler
// returns):
//   core::console::RequestDeadline deadline(CallTimeout(p.TimeoutMs, kDataTimeout));
core::time::Duration CallTimeout(int64_t timeoutMs, std::chrono::milliseconds fallback);

// The default time-outs of the remote actions.
inline constexpr std::chrono::milliseconds kDataTimeout{30'000};
inline constexpr std::chrono::milliseconds kSearchTimeout{20'000};

// The credential of `identity` (no instance) through the vault's facade,
// on every call. The vault's token exchanger is installed at the first
// lookup of the process, once, whatever its outcome. Failures, all code 6:
// not configured or not in the ledger, any other vault failure (its text),
// a value blank after trimming.
std::pair<credvault::secrets::Credential, Failure> ObtainCredential(std::string_view identity);

// The failure (or success) of an obtained credential, as ObtainCredential
// reports it.
Failure CheckCredential(std::string_view identity,
                        const core::errors::Result<credvault::secrets::Credential>& obtained);

// The text with every secret of 8 bytes or more (after trimming white
// space) replaced by "***" wherever it occurs, verbatim, percent-encoded or
// JSON-escaped (core::text::Redact); shorter secrets stay.
std::string Redact(std::string text, std::initializer_list<std::string_view> secrets);

// Every credential value the process has used for each service, so that
// the service's error texts hide all of them, not only the current call's:
// a peer may echo a key an earlier call sent. Values are kept for the life
// of the process, as the clients opened with them are.
class UsedSecrets {
 public:
  // Records `secret` as used for `domain`.
  void Use(std::string_view domain, std::string_view secret);
  // The text with every secret used for `domain` hidden (Redact), longest
  // first so that a secret inside a longer one cannot leave part of it.
  std::string Hide(std::string_view domain, std::string text) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<std::string>, std::less<>> used_;
};

}  // namespace ai_tools::hostapi

#endif  // AI_TOOLS_HOSTAPI_REMOTE_H_
