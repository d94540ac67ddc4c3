/*
 * Supplies a token for an identity, taken from stored credentials or exchanged for an account and
 * password. Obtain looks for a live token first and otherwise passes a pair through FlightGroup to
 * exchangeStep, which tries the memory cache, then the cache file, then the Exchanger. A new token
 * goes into both caches. The exchanger, the memory cache and the running exchanges are shared by
 * the whole process, each under its own mutex; changes to the cache file are made under the data
 * directory lock. SetExchanger must have been called before an exchange that finds nothing cached.
 */
#include "credvault/internal/vault/tokens.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/base64/base64.h"
#include "core/filepath/filepath.h"
#include "core/fmt/fmt.h"
#include "core/json/decode.h"
#include "core/json/map_value.h"
#include "core/json/marshal.h"
#include "core/text/unicode.h"
#include "credvault/internal/vault/crypto.h"
#include "credvault/internal/vault/errors.h"
#include "credvault/internal/vault/files.h"
#include "credvault/internal/vault/protect.h"
#include "credvault/internal/vault/stamp.h"

namespace credvault::vault {

namespace errors = core::errors;
namespace tm = core::time;
namespace json = core::json;
using core::fmt::Errorf;

namespace {

constexpr std::string_view kMockTokenPrefixes[] = {"wsl-mock-", "mock-token:"};
// How long a cache write waits for the data directory lock before it gives up.
std::atomic<int64_t> cacheLockWaitMs{2000};

// A function-local static is built on first use, so SetExchanger also works from another file's
// static initialiser, whatever the order of initialisation.
std::mutex& exchangerMu() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<Exchanger>& exchangerSlot() {
  static std::shared_ptr<Exchanger> e;
  return e;
}

// Returns a copy of the pointer, so a running exchange keeps its exchanger alive even if
// SetExchanger replaces it, and the mutex is not held during the exchange.
std::shared_ptr<Exchanger> currentExchanger() {
  std::lock_guard lock(exchangerMu());
  return exchangerSlot();
}

// cachedAt decides the age of a token without an expiry. For an entry taken from the file it is
// the file's stamp, so loading it does not restart its lifetime.
struct memoEntry {
  Credential credential;
  tm::Time cachedAt;
};

struct MemoryCache {
  std::mutex mu;
  std::map<std::string, memoEntry> entries;
};

MemoryCache& memoryCache() {
  static MemoryCache c;
  return c;
}

// Concurrent calls with one key share the first caller's result.
class FlightGroup {
 public:
  using Fn = std::function<errors::Result<Credential>()>;

  // The first caller registers a flight and runs fn with no lock held; callers arriving meanwhile
  // wait for its result, errors included. The flight is removed at the end, so nothing is
  // remembered for later calls. fn must not call Do with the same key, or it would wait for
  // itself.
  errors::Result<Credential> Do(const std::string& key, const Fn& fn) {
    std::unique_lock lock(mu_);
    if (auto it = flying_.find(key); it != flying_.end()) {
      // The copied pointer keeps the flight alive after the first caller has erased it from the
      // map.
      std::shared_ptr<flight> f = it->second;
      ++f->waiters;
      lock.unlock();
      std::unique_lock wait(f->mu);
      // The predicate covers spurious wake-ups, and also a flight that landed between the unlock
      // above and this wait, whose notification is already past.
      f->cv.wait(wait, [&] { return f->done; });
      return *f->result;
    }
    auto f = std::make_shared<flight>();
    flying_[key] = f;
    lock.unlock();

    // Unregisters and wakes the waiters on every way out of fn.
    struct Land {
      FlightGroup* group;
      const std::string& key;
      std::shared_ptr<flight> f;
      ~Land() {
        {
          // Held in its own block so that the group's mutex is released before the flight's mutex
          // is taken.
          std::lock_guard l(group->mu_);
          group->flying_.erase(key);
        }
        std::lock_guard l(f->mu);
        // The result is still empty only when fn left by an exception. The first caller then sees
        // the exception, and the waiters get this error instead of waiting forever.
        if (!f->result) f->result = errors::Fail(errors::Error::New("token exchange ended abnormally"));
        f->done = true;
        f->cv.notify_all();
      }
    } land{this, key, f};

    auto result = fn();
    // Must stay declared after land: locals are destroyed in reverse order, so this guard lets go
    // of f->mu before Land's destructor locks it. The other way round the thread would deadlock on
    // itself.
    std::lock_guard l(f->mu);
    f->result = result;
    return result;
  }

  // Does not count the caller that runs fn: with three calls on one key the answer is 2. An
  // unknown or finished key gives 0.
  int Waiters(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = flying_.find(key);
    return it == flying_.end() ? 0 : it->second->waiters;
  }

 private:
  // mu guards done and result. The result is filled before done turns true, so a waiter that sees
  // done may dereference it.
  struct flight {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<errors::Result<Credential>> result;
    int waiters = 0;  // guarded by the group's mu_
  };
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<flight>> flying_;
};

FlightGroup& exchangeFlight() {
  static FlightGroup g;
  return g;
}

// A stamp that cannot be parsed becomes the zero time, which usable rejects when there is no
// expiry. With an expiry the stamp plays no part.
bool cacheUsable(const cacheEntry& e, const tm::Time& now) {
  auto cached = ParseMinuteStamp(e.CachedAt, now.zone());
  return usable(e.ExpiresAt, cached ? *cached : tm::Time(), now);
}

// A miss for anything wrong with the cache file, except a file or directory
// another account controls: that is refused before anything is sent.
errors::Result<std::optional<Credential>> cacheLookup(std::string_view identity, std::string_view instance,
                                                      std::string_view account, const tm::Time& now) {
  const std::string key = cacheKey(identity, instance, account);
  MemoryCache& mem = memoryCache();
  {
    std::lock_guard lock(mem.mu);
    auto it = mem.entries.find(key);
    // An entry that is no longer usable is not a miss yet: another process may have written a
    // newer token to the file.
    if (it != mem.entries.end() && usable(it->second.credential.ExpiresAt, it->second.cachedAt, now)) {
      return it->second.credential;
    }
  }
  auto file = readCacheFile();
  if (!file) {
    if (errors::Is(file.error(), ErrUntrusted)) return errors::Fail(file.error());
    return std::nullopt;
  }
  auto it = file->Tokens.find(key);
  if (it == file->Tokens.end()) return std::nullopt;
  const cacheEntry& e = it->second;
  if (!cacheUsable(e, now) || e.Scheme != kScheme) return std::nullopt;
  auto blob = core::base64::Decode(e.Cipher);
  if (!blob) return std::nullopt;
  auto opened = unprotect(*blob);
  if (!opened) return std::nullopt;
  auto token = unseal(key, std::move(*opened));
  if (!token) return std::nullopt;

  // Kind and Stage are not kept in the cache file, so exchangeStep fills them in from the ledger
  // after a hit.
  Credential c;
  c.Identity = std::string(identity);
  c.Instance = std::string(instance);
  c.Account = e.Account;
  c.Principal = e.Principal;
  c.ExpiresAt = e.ExpiresAt;
  c.Value = std::move(*token);
  c.Form = std::string(kFormUserToken);
  c.Source = std::string(kSourceExchange);
  auto cached = ParseMinuteStamp(e.CachedAt, now.zone());
  std::lock_guard lock(mem.mu);
  // Falling back to now cannot lengthen a token's life: an entry with an unreadable stamp gets
  // this far only if it has an expiry, and then its age is not consulted.
  mem.entries[key] = memoEntry{c, cached ? *cached : now};
  return c;
}

// Drops expired and overaged entries on each store, which keeps the file from growing without end.
void pruneCache(cacheFile& file, const tm::Time& now) {
  std::erase_if(file.Tokens, [&](const auto& kv) { return !cacheUsable(kv.second, now); });
}

void writeCacheFile(const std::string& path, const cacheFile& file) {
  auto text = core::json::MarshalIndent(file, /*escape_html=*/true);
  if (!text) return;
  errors::IgnoreError(WriteFileAtomic(path, *text, 0600));
}

// Every failure here only loses the cache entry.
void cacheStore(const Credential& credential, std::string_view key_account) {
  // Keyed by the account that logged in and not by credential.Account, which is the user the
  // issuer reported. cacheLookup knows only the former, so if the two differed the entry would
  // never be found.
  const std::string key = cacheKey(credential.Identity, credential.Instance, key_account);
  const tm::Time now = Now();
  {
    MemoryCache& mem = memoryCache();
    std::lock_guard lock(mem.mu);
    // Done before any step that can fail, so this process can reuse the token even when the file
    // cannot be written.
    mem.entries[key] = memoEntry{credential, now};
  }
  // Sealing comes before the lock, so the lock is held only while the file is read, changed and
  // written.
  auto cipher = sealCipher(credential.Value, [](const errors::Error& e) { return e; });
  if (!cipher) return;
  auto path = cachePath();
  if (!path) return;
  const std::string dir = core::filepath::Dir(*path);
  if (!MkdirAll(dir, 0700)) return;
  auto lock = DataDirLock::Acquire(dir, std::chrono::milliseconds(cacheLockWaitMs.load()));
  if (!lock) return;
  // Read again under the lock, so tokens stored by other processes are kept. A file that cannot be
  // read is replaced by one starting empty.
  auto file = readCacheFile();
  if (!file) file = cacheFile{};
  cacheEntry& e = file->Tokens[key];
  e.Account = credential.Account;
  e.Principal = credential.Principal;
  e.Scheme = std::string(kScheme);
  e.Cipher = std::move(*cipher);
  e.ExpiresAt = credential.ExpiresAt;
  e.CachedAt = MinuteStamp(now);
  // Must follow the last use of e, since it may erase that very entry: a token that arrives
  // already too close to its expiry is dropped here.
  pruneCache(*file, now);
  writeCacheFile(*path, *file);
}

// Moves credentials of the ledger's declared form to the front and removes none. With token
// declared, password A, token B, token C becomes B, C, A; the stable partition keeps the order
// within each group.
std::vector<Credential> preferDeclaredForm(std::string_view identity, std::vector<Credential> all) {
  auto entry = LookupEntry(identity);
  if (!entry || entry->Form.empty() || all.size() < 2) return all;
  const std::string& declared = entry->Form;
  if (std::none_of(all.begin(), all.end(), [&](const Credential& c) { return c.Form == declared; })) {
    return all;
  }
  std::stable_partition(all.begin(), all.end(), [&](const Credential& c) { return c.Form == declared; });
  return all;
}

// Needs an exact match of principal, and takes the first matching name. A failure to load the
// store or reveal the pair counts as not found, which lets rootAccountPair go on to ResolveAll.
std::optional<Credential> rootAccountOf(std::string_view principal) {
  auto store = Load();
  if (!store) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& [name, s] : store->Secrets) {
    if (s.Identity == kRootIdentity && s.Form == kFormAccountPassword && s.Principal == principal) {
      names.push_back(name);
    }
  }
  if (names.empty()) return std::nullopt;
  auto pair = store->RevealPair(names.front());
  if (!pair) return std::nullopt;
  const Secret& s = store->Secrets.at(names.front());
  Credential c;
  c.Identity = std::string(kRootIdentity);
  c.Name = names.front();
  if (auto entry = LookupEntry(kRootIdentity)) {
    c.Kind = entry->Kind;
    c.Stage = entry->Stage;
  }
  c.Form = std::string(kFormAccountPassword);
  c.Account = std::move(pair->Account);
  c.Value = std::move(pair->Value);
  c.Principal = std::string(principal);
  c.ExpiresAt = s.ExpiresAt;
  c.Source = std::string(kSourceVault);
  return c;
}

std::optional<Credential> rootAccountPair(std::string_view principal) {
  if (!principal.empty()) {
    if (auto own = rootAccountOf(principal)) return own;
  }
  auto all = ResolveAll(kRootIdentity, "");
  if (!all) return std::nullopt;
  std::optional<Credential> pair;
  for (auto& c : *all) {
    if (c.Form != kFormAccountPassword) continue;
    // Only the first account-password pair is considered, because of the break below. It is
    // accepted when either principal is empty or both are equal: asked for "p1", a pair of "p2"
    // yields nothing.
    if (principal.empty() || c.Principal.empty() || c.Principal == principal) pair = std::move(c);
    break;
  }
  // The chosen pair was moved out before this, so it keeps its value while the rest are wiped.
  WipeCredentials(*all);
  return pair;
}

// Leaves both fields alone when the ledger has no such identity, so exchangeStep can set the
// pair's values first as a fallback.
void setLedgerKind(Credential& c, std::string_view identity) {
  if (auto entry = LookupEntry(identity)) {
    c.Kind = entry->Kind;
    c.Stage = entry->Stage;
  }
}

errors::Result<Credential> exchangeStep(std::string_view identity, std::string_view instance,
                                        const Credential& pair) {
  // Runs inside the flight, so a caller arriving just after another exchange ended finds its token
  // here and does not exchange again. A cached token also works with no exchanger set.
  auto hit = cacheLookup(identity, instance, pair.Account, Now());
  RETURN_IF_ERROR(hit);
  if (*hit) {
    setLedgerKind(**hit, identity);
    return std::move(**hit);
  }
  auto exchanger = currentExchanger();
  if (!exchanger) {
    return errors::Fail(Errorf(
        "%w：%s 需要拿账号密码换令牌，但本进程没挂换取实现\n"
        "  接真实颁发方：启动时调 secrets.SetExchanger\n"
        "  本地模拟：先起一个本地模拟颁发方（例如监听 127.0.0.1:9640），再设 RAVU_EXCHANGE_URL 指向它",
        ErrExchangeUnavailable, identity));
  }
  auto got = exchanger->Exchange(identity, pair.Account, pair.Value);
  // ErrExchangeUnavailable is wrapped with %w and the cause added as text with %v, so callers
  // should test for the former.
  if (!got) return errors::Fail(Errorf("%w：%v", ErrExchangeUnavailable, got.error()));
  if (core::text::IsBlank(got->Token)) {
    // An answer without a token is a failed exchange; nothing is cached.
    return errors::Fail(Errorf("%w：颁发服务没有给令牌", ErrExchangeUnavailable));
  }
  Credential c;
  c.Identity = std::string(identity);
  c.Instance = std::string(instance);
  c.Kind = pair.Kind;
  c.Stage = pair.Stage;
  setLedgerKind(c, identity);
  c.Form = std::string(kFormUserToken);
  c.Account = std::move(got->User);
  c.Principal = pair.Principal;
  c.Value = std::move(got->Token);
  // With no expiry from the issuer the field stays empty, and usable then limits the token by its
  // age.
  if (!got->ExpiresAt.IsZero()) c.ExpiresAt = MinuteStamp(got->ExpiresAt);
  c.Source = std::string(kSourceExchange);
  cacheStore(c, pair.Account);
  return c;
}

}  // namespace

// Passing nullptr removes the exchanger. Exchanges already running finish with the old one.
void SetExchanger(std::shared_ptr<Exchanger> next) {
  std::lock_guard lock(exchangerMu());
  exchangerSlot() = std::move(next);
}

// Matches at the start only and is case-sensitive: "mock-token:x" counts, "my-mock-token:x" does
// not.
bool IsMockToken(std::string_view value) {
  return std::any_of(std::begin(kMockTokenPrefixes), std::end(kMockTokenPrefixes),
                     [&](std::string_view p) { return value.starts_with(p); });
}

// Used alike for flights, the memory cache and the file, so they agree on what one token is. An
// empty instance keeps its separator, as in "search-api-key||alice".
std::string cacheKey(std::string_view identity, std::string_view instance, std::string_view account) {
  std::string key(identity);
  key += '|';
  key += instance;
  key += '|';
  key += account;
  return key;
}

// An expiry decides alone: it must lie strictly after now plus kCacheSlack, and one that cannot be
// parsed counts as expired. Without an expiry the entry must be younger than kCacheMaxAge and have
// a known caching time.
bool usable(std::string_view expires_at, const tm::Time& cached_at, const tm::Time& now) {
  if (!expires_at.empty()) {
    auto t = ParseMinuteStamp(expires_at, now.zone());
    return t && t->After(now.Add(kCacheSlack));
  }
  return !cached_at.IsZero() && now.Before(cached_at.Add(kCacheMaxAge));
}

const json::Fields<cacheEntry>& cacheEntry::JSONFields() {
  static const json::Fields<cacheEntry> fields{
      {"account", &cacheEntry::Account},
      {"principal", &cacheEntry::Principal, json::OmitEmpty},
      {"scheme", &cacheEntry::Scheme},
      {"cipher", &cacheEntry::Cipher},
      {"expiresAt", &cacheEntry::ExpiresAt, json::OmitEmpty},
      {"cachedAt", &cacheEntry::CachedAt},
  };
  return fields;
}

const json::Fields<cacheFile>& cacheFile::JSONFields() {
  static const json::Fields<cacheFile> fields{
      {"version", &cacheFile::Version},
      {"tokens", &cacheFile::Tokens},
  };
  return fields;
}

errors::Result<std::string> cachePath() {
  auto dir = DataDir();
  if (!dir) return errors::Fail(Errorf("找不到用户目录：%w", dir.error()));
  return core::filepath::Join(*dir, "token-cache.json");
}

// Leaves the meaning of an error to the caller: cacheLookup treats it as a miss unless it is
// ErrUntrusted, and cacheStore starts a new file.
errors::Result<cacheFile> readCacheFile() {
  auto path = cachePath();
  RETURN_IF_ERROR(path);
  auto text = ReadDataFile(*path);
  RETURN_IF_ERROR(text);
  cacheFile file;
  // Cleared first, so a file without a version reads as 0 and not as the value a new cacheFile
  // starts with.
  file.Version = 0;
  RETURN_IF_ERROR(json::DecodeText(*text, &file, json::Mode::kLenient));
  return file;
}

// The cache file is left alone, so the next lookup has to go through it.
void resetMemoryCacheForTest() {
  MemoryCache& mem = memoryCache();
  std::lock_guard lock(mem.mu);
  mem.entries.clear();
}

int exchangeWaitersForTest(const std::string& key) { return exchangeFlight().Waiters(key); }

// Lasts for the rest of the process; VaultEnv does not put the old value back.
void setCacheLockWaitForTest(std::chrono::milliseconds wait) { cacheLockWaitMs.store(wait.count()); }

// Order of preference: a live stored token, an exchange with the identity's own pair, an exchange
// with a root account for business tokens, and last an expired token.
errors::Result<Credential> Obtain(std::string_view identity, std::string_view instance) {
  std::vector<Credential> candidates;
  std::optional<errors::Error> resolve_err;
  if (auto all = ResolveAll(identity, instance)) {
    candidates = std::move(*all);
  } else if (errors::Is(all.error(), ErrNotConfigured)) {
    // Not final yet: a business token with nothing stored can still be obtained through a root
    // account. Other resolve errors end the call at once.
    resolve_err = all.error();
  } else {
    return errors::Fail(all.error());
  }
  candidates = preferDeclaredForm(identity, std::move(candidates));
  struct WipeAll {
    std::vector<Credential>& v;
    // Runs on every return below. Returned credentials are copies made before the wipe, so they
    // stay intact.
    ~WipeAll() { WipeCredentials(v); }
  } wipe_candidates{candidates};

  std::optional<Credential> pair;
  std::optional<Credential> expired_token;
  std::string principal;
  for (const Credential& c : candidates) {
    // Keeps the first non-empty principal, so that a root account of the same principal is
    // preferred later.
    if (principal.empty()) principal = c.Principal;
    if (c.Form == kFormAccountPassword) {
      if (!pair) pair = c;
    } else if (c.Form == kFormToken || c.Form == kFormUserToken) {
      // A live token wins even when a pair or an expired token came before it, so no password is
      // sent needlessly.
      if (!c.Expired) return c;
      if (!expired_token) expired_token = c;
    }
  }
  struct WipeOpt {
    std::optional<Credential>& c;
    ~WipeOpt() {
      if (c) Wipe(c->Value);
    }
  } wipe_pair{pair};

  const auto entry = LookupEntry(identity);
  // Checked only after the loop, so a live token stored under such an identity is still returned;
  // just the exchange is refused.
  if (entry && entry->Kind == kKindCredential) {
    return errors::Fail(Errorf("%w：%s 是凭据（适用于 %s），没有令牌可换\n  取值请用 resolve",
                               ErrNotExchangeable, identity, entry->AppliesTo));
  }
  if (!pair && entry && entry->Kind == kKindBusinessToken) pair = rootAccountPair(principal);
  if (pair) {
    const Credential& p = *pair;
    // The lambda may hold references because Do runs it before returning. The outcome is final: a
    // failed exchange is reported and does not fall back to an expired token.
    return exchangeFlight().Do(cacheKey(identity, instance, p.Account),
                               [&] { return exchangeStep(identity, instance, p); });
  }
  // Handed back with Expired still set, so the caller can tell it from a live token.
  if (expired_token) return *expired_token;
  const std::string hint = core::fmt::Sprintf("  或录根凭据供换取：credvault set -i %s <名称>", kRootIdentity);
  if (resolve_err) return errors::Fail(Errorf("%w\n%s", *resolve_err, hint));
  return errors::Fail(Errorf("%w：%s 下没有可用的业务令牌\n%s", ErrNotConfigured, identity, hint));
}

}  // namespace credvault::vault
