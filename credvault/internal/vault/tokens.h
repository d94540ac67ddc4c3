// Business tokens: Obtain gives a program the token it should present for an
// identity. A stored, unexpired token is returned as it is; otherwise an
// account and password are exchanged with the identity's issuer through the
// process-wide Exchanger, and the result is kept in a token cache in memory
// and in token-cache.json (sealed like the store), so that the next call in
// this process or another needs no exchange.
//
// Thread safety: Obtain may be called from any number of threads. The memory
// cache has one lock; concurrent exchanges for the same identity, instance
// and account collapse into one (single flight). The cache file is rewritten
// under the data directory lock; when the lock cannot be had within a short
// wait the file write is skipped (the token is exchanged again later).
#ifndef CREDVAULT_INTERNAL_VAULT_TOKENS_H_
#define CREDVAULT_INTERNAL_VAULT_TOKENS_H_

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/errors/errors.h"
#include "core/json/fields.h"
#include "core/time/duration.h"
#include "core/time/time.h"
#include "credvault/internal/vault/resolve.h"

namespace credvault::vault {

// What an issuer hands out.
struct ExchangeResult {
  std::string User;
  std::string Token;
  core::time::Time ExpiresAt;  // the zero Time when the issuer gives none
};

// The pluggable token exchange. Exchange may be called from several threads
// at once (never twice at a time for one cache key of one process).
class Exchanger {
 public:
  virtual ~Exchanger() = default;
  virtual core::errors::Result<ExchangeResult> Exchange(std::string_view identity,
                                                        std::string_view account,
                                                        std::string_view password) = 0;
};

// Makes `next` the process-wide exchanger, replacing any earlier one.
void SetExchanger(std::shared_ptr<Exchanger> next);

core::errors::Result<Credential> Obtain(std::string_view identity, std::string_view instance);

// True when the value begins with a prefix a mock issuer hands out.
bool IsMockToken(std::string_view value);

// A token must stay valid this long beyond now; a token without expiry lives
// this long from caching.
inline constexpr core::time::Duration kCacheSlack = core::time::Duration::Seconds(60);
inline constexpr core::time::Duration kCacheMaxAge = core::time::Duration::Hours(12);

// token-cache.json.
struct cacheEntry {
  std::string Account;
  std::string Principal;
  std::string Scheme;
  std::string Cipher;
  std::string ExpiresAt;
  std::string CachedAt;

  static const core::json::Fields<cacheEntry>& JSONFields();
};

struct cacheFile {
  int64_t Version = 1;
  std::map<std::string, cacheEntry> Tokens;

  static const core::json::Fields<cacheFile>& JSONFields();
};

// Package-internal pieces, exposed for tests.
std::string cacheKey(std::string_view identity, std::string_view instance, std::string_view account);
bool usable(std::string_view expires_at, const core::time::Time& cached_at, const core::time::Time& now);
core::errors::Result<std::string> cachePath();
core::errors::Result<cacheFile> readCacheFile();
// Forgets the memory cache (a test's stand-in for a new process).
void resetMemoryCacheForTest();
// How many callers wait for the exchange under way for a cache key.
int exchangeWaitersForTest(const std::string& key);
// How long a cache write waits for the data directory's lock (2 s); a test
// whose writers queue up on a busy disk waits longer.
void setCacheLockWaitForTest(std::chrono::milliseconds wait);

}  // namespace credvault::vault

#endif  // CREDVAULT_INTERNAL_VAULT_TOKENS_H_
