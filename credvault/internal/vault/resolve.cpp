/*
 * Finds the credentials of an identity, optionally within an instance. ResolveAll loads the store
 * and returns its slot defaults; only when the store reports ErrNoSecret and no instance was asked
 * for does it try the environment variable named by the ledger entry. If that yields nothing,
 * notConfigured words the error and how to enter a value. ResolveCredential narrows the result to
 * exactly one, and CredentialPayload turns a credential into the map printed as JSON.
 */
#include "credvault/internal/vault/resolve.h"

#include "core/fmt/fmt.h"
#include "core/text/unicode.h"
#include "credvault/internal/vault/crypto.h"
#include "credvault/internal/vault/errors.h"
#include "credvault/internal/vault/files.h"

namespace credvault::vault {

namespace errors = core::errors;
using core::fmt::Errorf;

namespace {

// Gives the last line of the default slot's error. An identity known only to the store has no
// entry and is treated like an entry without a variable.
std::string envHint(const std::optional<Entry>& entry) {
  if (entry && !entry->Env.empty()) return "  或设：" + entry->Env;
  return "  本条不接受环境变量";
}

}  // namespace

void PayloadValue::WriteJSON(core::json::Writer& w) const {
  if (const auto* s = std::get_if<std::string>(&v)) {
    w.String(*s);
  } else {
    // Relies on the variant having just two alternatives; with a third, std::get<bool> could throw
    // here.
    w.Bool(std::get<bool>(v));
  }
}

errors::Error notConfigured(std::string_view identity, std::string_view instance, const Store& store,
                            const std::optional<Entry>& entry) {
  // An identity is unknown only if both the ledger and the store lack it; one the store knows gets
  // ErrNotConfigured instead.
  if (!entry && !store.IsIdentity(identity)) {
    std::string hint;
    auto near = suggest(identity);
    if (!near.empty()) hint = "，近似：" + core::text::Join(near, "、");
    return Errorf("%w：%q%s", ErrNotInLedger, identity, hint);
  }
  if (!instance.empty()) {
    return Errorf("%w：%s（实例 %s）\n  录入：credvault set -i %s -inst %s <名称>\n  本槽位不走环境变量兜底",
                  ErrNotConfigured, identity, instance, identity, instance);
  }
  return Errorf("%w：%s\n  录入：credvault set -i %s <名称>\n%s", ErrNotConfigured, identity, identity,
                envHint(entry));
}

errors::Result<std::vector<Credential>> ResolveAll(std::string_view identity, std::string_view instance) {
  const auto entry = LookupEntry(identity);
  auto store = Load();
  RETURN_IF_ERROR(store);
  auto defaults = store->RevealAll(identity, instance);
  if (defaults) {
    std::vector<Credential> out;
    for (auto& d : *defaults) {
      Credential c;
      c.Identity = std::string(identity);
      c.Instance = std::string(instance);
      c.Name = d.Name;
      // Kind and Stage come from the ledger alone, so they stay empty for an identity that exists
      // only in the store.
      if (entry) {
        c.Kind = entry->Kind;
        c.Stage = entry->Stage;
      }
      c.Form = d.Form;
      c.Account = d.Account;
      c.Principal = d.Principal;
      c.Value = std::move(d.Value);
      c.ExpiresAt = d.ExpiresAt;
      c.Expired = d.Expired;
      c.Source = std::string(kSourceVault);
      out.push_back(std::move(c));
    }
    return out;
  }
  const errors::Error& err = defaults.error();
  // A stored value that cannot be opened never falls back to the environment.
  if (!errors::Is(err, ErrNoSecret)) return errors::Fail(err);
  if (instance.empty() && entry && !entry->Env.empty()) {
    std::string value = Getenv(entry->Env);
    // A blank variable arrives here empty and falls through to notConfigured.
    if (!value.empty()) {
      Credential c;
      c.Identity = std::string(identity);
      c.Kind = entry->Kind;
      c.Stage = entry->Stage;
      c.Form = std::string(kFormToken);
      c.Value = std::move(value);
      c.Source = std::string(kSourceEnv);
      // The form starts as a plain token and becomes the entry's own form only when the account
      // variable is set too: search-api-key gives "token" by its key alone and "user-token" once
      // the user id is present.
      if (!entry->EnvAccount.empty()) {
        std::string account = Getenv(entry->EnvAccount);
        if (!account.empty()) {
          c.Account = std::move(account);
          c.Form = entry->Form;
        }
      }
      return std::vector<Credential>{std::move(c)};
    }
  }
  return errors::Fail(notConfigured(identity, instance, *store, entry));
}

errors::Result<Credential> ResolveCredential(std::string_view identity, std::string_view instance) {
  auto all = ResolveAll(identity, instance);
  RETURN_IF_ERROR(all);
  if (all->size() == 1) return std::move(all->front());
  std::vector<std::string> forms;
  for (const auto& c : *all) forms.push_back(c.Form);
  // The plain values would otherwise be dropped unwiped with the vector. The error needs only the
  // forms, which were copied out above.
  WipeCredentials(*all);
  return errors::Fail(Errorf("%w：标识 %q 配了多种形态（%s），请用 ResolveAll 自行选择", ErrAmbiguousForm, identity,
                             core::text::Join(forms, "、")));
}

// The map keeps its keys sorted, which fixes the order of the output. The first eight keys appear
// even when empty; expiry, instance and principal appear only when set, so a missing "expired"
// means that no expiry was stored.
std::map<std::string, PayloadValue> CredentialPayload(const Credential& c) {
  std::map<std::string, PayloadValue> p;
  p["name"] = {c.Identity};
  p["kind"] = {c.Kind};
  p["form"] = {c.Form};
  p["stage"] = {c.Stage};
  p["value"] = {c.Value};
  p["source"] = {c.Source};
  p["account"] = {c.Account};
  // "secret" holds the name of the store entry, not the secret text, which is under "value";
  // "name" holds the identity.
  p["secret"] = {c.Name};
  if (!c.ExpiresAt.empty()) {
    p["expiresAt"] = {c.ExpiresAt};
    p["expired"] = {c.Expired};
  }
  if (!c.Instance.empty()) p["instance"] = {c.Instance};
  if (!c.Principal.empty()) p["principal"] = {c.Principal};
  return p;
}

// Clears only Value; the elements and their other fields stay in the vector.
void WipeCredentials(std::vector<Credential>& creds) {
  for (auto& c : creds) Wipe(c.Value);
}

}  // namespace credvault::vault
