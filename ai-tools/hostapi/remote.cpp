// The client cache, the call deadline, the credential lookup and redaction.
#include "ai-tools/hostapi/remote.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

#include "core/errors/errors.h"
#include "core/text/redact.h"
#include "core/text/unicode.h"
#include "credvault/exchange/exchange.h"

namespace ai_tools::hostapi {

namespace secrets = credvault::secrets;

// A shared lock lets lookups run side by side. The type must match because Open casts the untyped
// pointer back to its own client class without a further check.
std::shared_ptr<void> RemoteCache::find(std::string_view domain, std::string_view endpoint,
                                        std::string_view fingerprint, std::type_index type) const {
  std::shared_lock lock(mu_);
  auto it = entries_.find(std::make_tuple(std::string(domain), std::string(endpoint), std::string(fingerprint)));
  // A client of another type counts as a miss, so Open goes on to run its opener.
  if (it == entries_.end() || it->second.type != type) return nullptr;
  return it->second.client;
}

// No lock is held while the opener runs, so another thread may have filed a client since find
// missed. Callers must use the returned client, not the one they passed in.
std::shared_ptr<void> RemoteCache::insert(std::string_view domain, std::string_view endpoint,
                                          std::string_view fingerprint, std::type_index type,
                                          std::shared_ptr<void> client) {
  std::unique_lock lock(mu_);
  // The client is copied, not moved: the Entry is built even when the key already exists, and the
  // next line may still need the pointer.
  auto [it, added] = entries_.try_emplace(Key(domain, endpoint, fingerprint), Entry{type, client});
  // An entry of another type gives way to the new client; handing it out would make the cast in
  // Open wrong.
  if (!added && it->second.type != type) it->second = Entry{type, std::move(client)};
  return it->second.client;
}

size_t RemoteCache::size() const {
  std::shared_lock lock(mu_);
  return entries_.size();
}

std::string Fingerprint(std::string_view key, std::string_view account) {
  // Numbered in the order first seen; a map of the pairs, never released:
  // the clients opened with them live as long. No cryptography: a cache
  // key must work after the host shut OpenSSL down.
  static std::mutex mu;
  static auto& numbers = *new std::map<std::pair<std::string, std::string>, uint64_t, std::less<>>;
  std::lock_guard lock(mu);
  // The size is read before the insertion, so the first pair gets 1 and the second 2. A known pair
  // keeps its number, and as nothing is erased no number is given twice. Key and account stay
  // separate: ("ab", "c") and ("a", "bc") differ.
  auto [it, added] = numbers.try_emplace({std::string(key), std::string(account)}, numbers.size() + 1);
  return "credential " + std::to_string(it->second);
}

core::time::Duration CallTimeout(int64_t timeoutMs, std::chrono::milliseconds fallback) {
  int64_t ms = timeoutMs > 0 ? timeoutMs : fallback.count();
  int64_t ns = 0;
  // On overflow ns holds the wrapped product, so it must be replaced. 2500 ms gives 2500000000 ns;
  // anything above 9223372036854 ms saturates.
  if (__builtin_mul_overflow(ms, int64_t{1'000'000}, &ns)) ns = std::numeric_limits<int64_t>::max();
  return core::time::Duration::Nanoseconds(ns);
}

std::pair<secrets::Credential, Failure> ObtainCredential(std::string_view identity) {
  static std::once_flag installed;
  // Threads arriving during the installation wait for it, so no lookup below runs ahead of it.
  std::call_once(installed, [] { (void)credvault::exchange::Install(); });

  auto cred = secrets::Obtain(identity, "");
  Failure failure = CheckCredential(identity, cred);
  // cred may be dereferenced only past this point, since success here implies that it holds a
  // value.
  if (!failure.OK()) return {{}, std::move(failure)};
  return {std::move(*cred), {}};
}

Failure CheckCredential(std::string_view identity, const core::errors::Result<secrets::Credential>& obtained) {
  const std::string id(identity);
  if (!obtained) {
    if (core::errors::Is(obtained.error(), secrets::ErrNotConfigured) ||
        core::errors::Is(obtained.error(), secrets::ErrNotInLedger)) {
      return {kCredential, "凭据 " + id + " 未配置：用 credvault 录入，或配它在支持清单里登记的环境变量"};
    }
    return {kCredential, obtained.error().text()};
  }
  if (core::text::TrimSpace(obtained->Value).empty()) return {kCredential, "凭据 " + id + " 取到的是空值"};
  return {};
}

std::string Redact(std::string text, std::initializer_list<std::string_view> secretList) {
  for (std::string_view raw : secretList) {
    std::string_view secret = core::text::TrimSpace(raw);
    // The length counts after trimming. A short secret could occur by chance inside ordinary
    // words, and masking it would garble the text.
    if (secret.size() < 8) continue;
    text = core::text::Redact(text, secret);
  }
  return text;
}

void UsedSecrets::Use(std::string_view domain, std::string_view secret) {
  // Trimmed first, so the same secret with stray white space is stored once. Short or blank values
  // are stored too, but Redact skips them.
  secret = core::text::TrimSpace(secret);
  std::lock_guard lock(mu_);
  std::vector<std::string>& values = used_[std::string(domain)];
  if (std::find(values.begin(), values.end(), secret) != values.end()) return;
  // Kept longest first, the order Hide needs.
  auto at = std::find_if(values.begin(), values.end(), [&](const std::string& v) { return v.size() < secret.size(); });
  // Goes before the first shorter value: with lengths 20, 12 and 9, another 12 lands just before
  // the 9.
  values.emplace(at, secret);
}

std::string UsedSecrets::Hide(std::string_view domain, std::string text) const {
  std::lock_guard lock(mu_);
  auto it = used_.find(domain);
  if (it == used_.end()) return text;
  // With "abcdefgh" and "abcdefgh12" recorded, masking the shorter first would leave "***12".
  for (const std::string& secret : it->second) text = Redact(std::move(text), {secret});
  return text;
}

}  // namespace ai_tools::hostapi
