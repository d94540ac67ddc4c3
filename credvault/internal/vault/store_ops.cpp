// Operations on a loaded store. They keep its invariants: a name is never an
// identity, a default always names a secret of its own slot, and a slot
// loses its default only by handing it to a sibling when one exists.
#include <algorithm>
#include <set>

#include "core/fmt/fmt.h"
#include "core/text/unicode.h"
#include "credvault/internal/vault/crypto.h"
#include "credvault/internal/vault/errors.h"
#include "credvault/internal/vault/stamp.h"
#include "credvault/internal/vault/store.h"

namespace credvault::vault {

namespace errors = core::errors;
namespace json = core::json;
using core::fmt::Errorf;

namespace {

// Returns an owned copy, so the result stays valid after the text behind s is gone.
std::string trimmed(std::string_view s) { return std::string(core::text::TrimSpace(s)); }

// The "empty keeps the old value" rule for one field. The result refers to one of the two
// arguments, so both must outlive its use.
const std::string& orElse(const std::string& given, const std::string& existing) {
  return given.empty() ? existing : given;
}

}  // namespace

// The order of this list is the key order in the JSON output. Keys marked OmitEmpty disappear when
// empty or false, while form, default, savedAt and inLedger are written for every row.
const json::Fields<Item>& Item::JSONFields() {
  static const json::Fields<Item> fields{
      {"name", &Item::Name},
      {"identity", &Item::Identity, json::OmitEmpty},
      {"instance", &Item::Instance, json::OmitEmpty},
      {"form", &Item::Form},
      {"account", &Item::Account, json::OmitEmpty},
      {"principal", &Item::Principal, json::OmitEmpty},
      {"expiresAt", &Item::ExpiresAt, json::OmitEmpty},
      {"expired", &Item::Expired, json::OmitEmpty},
      {"default", &Item::Default},
      {"savedAt", &Item::SavedAt},
      {"note", &Item::Note, json::OmitEmpty},
      {"inLedger", &Item::InLedger},
  };
  return fields;
}

// This order is visible to users: Put joins the names with " | " in its error messages.
std::vector<std::string> FormNames() {
  return {std::string(kFormToken), std::string(kFormUserToken), std::string(kFormAccountPassword),
          std::string(kFormDSN)};
}

bool ValidForm(std::string_view candidate) {
  for (const auto& f : FormNames()) {
    if (f == candidate) return true;
  }
  return false;
}

// Builds the complete new secret in `next` and changes the maps only after every check and the
// sealing have succeeded, so a refused request leaves the store as it was. The same call adds a
// new secret or updates an existing one.
errors::Status Store::Put(const PutRequest& req) {
  if (core::text::IsBlank(req.Name)) return errors::Fail(errors::Error::New("名称不能为空"));
  if (!req.Instance.empty() && req.Identity.empty()) {
    return errors::Fail(errors::Error::New("实例只能随标识一起给：-inst 需要 -i"));
  }
  const std::string& name = req.Name;
  auto found = Secrets.find(name);
  const bool exists = found != Secrets.end();
  // Asked for new names only; updating a stored secret skips the check.
  if (!exists && IsIdentity(name)) return errors::Fail(Errorf("%w：%q 已经是一个标识", ErrNameIsIdentity, name));
  if (req.KeepValue && !exists) {
    return errors::Fail(Errorf("%w：%q 不在库里，没有可保留的值", ErrNoSecret, name));
  }
  // The same clash from the other side: with K1 stored, a request for K2 with identity K1 is
  // refused.
  if (!req.Identity.empty() && Secrets.contains(req.Identity)) {
    return errors::Fail(Errorf("%w：%q 已经是一个名称，不能同时当标识", ErrNameIsIdentity, req.Identity));
  }

  // A copy, because the old slot is still needed for the comparison below. For a new name it is a
  // blank Secret, which lets the merge run the same way in both cases.
  const Secret old = exists ? found->second : Secret{};
  Secret next;
  next.Identity = orElse(req.Identity, old.Identity);
  // An empty instance keeps the old one, so a secret at instance aliyun stays there when the
  // request names no instance, even if it gives another identity.
  next.Instance = orElse(req.Instance, old.Instance);
  next.Account = trimmed(orElse(req.Account, old.Account));
  next.Principal = req.ClearPrincipal ? "" : trimmed(orElse(req.Principal, old.Principal));
  next.ExpiresAt = trimmed(orElse(req.ExpiresAt, old.ExpiresAt));
  next.Note = req.ClearNote ? "" : orElse(req.Note, old.Note);

  // Inference sees the merged identity and account, not the bare request, and gets the old form as
  // a hint. For pg-ostra without an account it yields nothing for a new secret, but "dsn" if the
  // secret already had that form.
  next.Form = req.Form.empty() ? inferForm(next.Identity, next.Account, old.Form) : req.Form;
  if (next.Form.empty()) {
    return errors::Fail(Errorf("推断不出形态，请显式指定（%s）", core::text::Join(FormNames(), " | ")));
  }
  if (!ValidForm(next.Form)) {
    return errors::Fail(Errorf("形态 %q 不在封闭集里（%s）", next.Form, core::text::Join(FormNames(), " | ")));
  }

  // The sealed text is carried over untouched along with its timestamp, and req.Value is ignored.
  // Other fields, the form included, may still change.
  if (req.KeepValue) {
    next.Scheme = old.Scheme;
    next.Cipher = old.Cipher;
    next.SavedAt = old.SavedAt;
  } else {
    // Sealing can fail, so it has to come before the first change to Secrets or Defaults.
    auto cipher = sealCipher(req.Value, [](const errors::Error& e) { return Errorf("加密失败：%w", e); });
    RETURN_IF_ERROR(cipher);
    next.Scheme = std::string(kScheme);
    next.Cipher = std::move(*cipher);
    next.SavedAt = MinuteStamp(Now());
  }

  // Nothing has changed so far; from here the operation completes.
  if (exists && !old.Identity.empty() &&
      (old.Identity != next.Identity || old.Form != next.Form || old.Instance != next.Instance)) {
    // The secret is leaving its old slot. If it was the default there, a sibling takes over;
    // otherwise the old key would go on naming a secret that has moved away.
    detachDefault(name, old.Identity, old.Form, old.Instance);
  }
  // The key and the flag below must be taken before `next` is moved into the map, which leaves its
  // strings unspecified.
  const std::string key = DefaultKey(next.Identity, next.Form, next.Instance);
  const bool attached = !next.Identity.empty();
  Secrets[name] = std::move(next);
  // Only an empty slot is filled: with K1 as default, adding K2 to the same slot leaves K1 in
  // place.
  if (attached && !Defaults.contains(key)) Defaults[key] = name;
  return {};
}

// Attaches the secret to the identity if needed and makes it the default of the slot given by its
// own form and instance, which stay as they are. A previous default of that slot is replaced but
// remains stored.
errors::Status Store::SetDefault(std::string_view identity, std::string_view name) {
  if (Secrets.contains(std::string(identity))) {
    return errors::Fail(Errorf("%w：%q 是一个名称，不是标识", ErrNameIsIdentity, identity));
  }
  auto it = Secrets.find(std::string(name));
  if (it == Secrets.end()) return errors::Fail(Errorf("%w：%q", ErrNoSecret, name));
  Secret& s = it->second;
  // Must run before s.Identity is overwritten, since the old identity is part of the key to
  // release. Form and instance do not change here, so comparing identities is enough to detect a
  // move.
  if (!s.Identity.empty() && s.Identity != identity) detachDefault(name, s.Identity, s.Form, s.Instance);
  s.Identity = std::string(identity);
  Defaults[DefaultKey(s.Identity, s.Form, s.Instance)] = std::string(name);
  return {};
}

errors::Status Store::Remove(std::string_view name) {
  auto it = Secrets.find(std::string(name));
  if (it == Secrets.end()) return errors::Fail(Errorf("%w：%q", ErrNoSecret, name));
  // Copied because erase destroys the entry, and its slot is still needed to pass the default on.
  const Secret gone = it->second;
  Secrets.erase(it);
  if (!gone.Identity.empty()) detachDefault(name, gone.Identity, gone.Form, gone.Instance);
  return {};
}

// Releases the slot's default if `name` holds it, and does nothing otherwise. The first sibling in
// name order inherits it; without one the key is erased, so that the next Put into the slot can
// claim it.
void Store::detachDefault(std::string_view name, std::string_view identity, std::string_view form,
                          std::string_view instance) {
  const std::string key = DefaultKey(identity, form, instance);
  auto it = Defaults.find(key);
  if (it == Defaults.end() || it->second != name) return;
  for (const auto& sibling : namesFor(identity, form, instance)) {
    // Put and SetDefault call this while the secret is still stored in its old slot, so it can
    // turn up among its own siblings.
    if (sibling != name) {
      it->second = sibling;
      return;
    }
  }
  Defaults.erase(it);
}

// Walks the map, so the names come out sorted; detachDefault relies on this for a predictable
// heir.
std::vector<std::string> Store::namesFor(std::string_view identity, std::string_view form,
                                         std::string_view instance) const {
  std::vector<std::string> out;
  for (const auto& [name, s] : Secrets) {
    if (s.Identity == identity && s.Form == form && s.Instance == instance) out.push_back(name);
  }
  return out;
}

// Spans all forms and instances of the identity. An empty identity yields the unattached secrets.
std::vector<std::string> Store::Names(std::string_view identity) const {
  std::vector<std::string> out;
  for (const auto& [name, s] : Secrets) {
    if (s.Identity == identity) out.push_back(name);
  }
  return out;
}

// Matches the instance exactly: "" means secrets without an instance, not any instance. The set
// removes duplicates and sorts alphabetically, which differs from the order of FormNames.
std::vector<std::string> Store::FormsFor(std::string_view identity, std::string_view instance) const {
  std::set<std::string> forms;
  for (const auto& [name, s] : Secrets) {
    if (s.Identity == identity && s.Instance == instance) forms.insert(s.Form);
  }
  return {forms.begin(), forms.end()};
}

errors::Result<std::string> Store::Reveal(std::string_view name) const {
  auto it = Secrets.find(std::string(name));
  if (it == Secrets.end()) return errors::Fail(Errorf("%w：%q", ErrNoSecret, name));
  return decrypt(name, it->second);
}

errors::Result<AccountValue> Store::RevealPair(std::string_view name) const {
  auto it = Secrets.find(std::string(name));
  if (it == Secrets.end()) return errors::Fail(Errorf("%w：%q", ErrNoSecret, name));
  auto value = decrypt(name, it->second);
  RETURN_IF_ERROR(value);
  return AccountValue{it->second.Account, std::move(*value)};
}

errors::Result<NamedAccountValue> Store::RevealDefaultPair(std::string_view identity,
                                                           std::string_view form,
                                                           std::string_view instance) const {
  auto it = Defaults.find(DefaultKey(identity, form, instance));
  if (it == Defaults.end()) {
    return errors::Fail(Errorf("%w：标识 %q 的 %s 形态下没有密钥", ErrNoSecret, identity, form));
  }
  // Tested before RevealPair, which would report ErrNoSecret for the dangling name. RevealAll
  // skips that kind, so the inconsistency would go unnoticed.
  if (!Secrets.contains(it->second)) {
    return errors::Fail(Errorf("库不一致：标识 %q 的 %s 默认指向不存在的名称 %q", identity, form, it->second));
  }
  auto pair = RevealPair(it->second);
  RETURN_IF_ERROR(pair);
  return NamedAccountValue{it->second, std::move(pair->Account), std::move(pair->Value)};
}

// Opens the default of each form the identity has at this instance, in alphabetical order of form.
// Expired secrets are returned too, with Expired set.
errors::Result<std::vector<SlotDefault>> Store::RevealAll(std::string_view identity,
                                                          std::string_view instance) const {
  const auto forms = FormsFor(identity, instance);
  if (forms.empty()) {
    if (!instance.empty()) {
      return errors::Fail(Errorf("%w：标识 %q 实例 %q 下没有密钥", ErrNoSecret, identity, instance));
    }
    return errors::Fail(Errorf("%w：标识 %q 下没有密钥", ErrNoSecret, identity));
  }
  // Read once, so that all forms are judged against the same moment.
  const auto now = Now();
  std::vector<SlotDefault> out;
  for (const auto& form : forms) {
    auto pair = RevealDefaultPair(identity, form, instance);
    if (!pair) {
      // The form has secrets but no default, which is not a failure of the whole call.
      if (errors::Is(pair.error(), ErrNoSecret)) continue;
      // The caller gets no list on this path, so the plain values already opened are wiped here.
      for (auto& d : out) Wipe(d.Value);
      return errors::Fail(pair.error());
    }
    // Cannot throw: RevealDefaultPair has just found this name in Secrets.
    const Secret& s = Secrets.at(pair->Name);
    out.push_back(SlotDefault{form, pair->Name, std::move(pair->Account), s.Principal,
                              std::move(pair->Value), s.ExpiresAt, expired(s.ExpiresAt, now)});
  }
  if (out.empty()) return errors::Fail(Errorf("%w：标识 %q 下没有可用的默认", ErrNoSecret, identity));
  return out;
}

std::vector<Item> Store::List() const {
  const auto now = Now();
  std::vector<Item> items;
  for (const auto& [name, s] : Secrets) {
    Item it;
    it.Name = name;
    it.Identity = s.Identity;
    it.Instance = s.Instance;
    it.Form = s.Form;
    it.Account = s.Account;
    it.Principal = s.Principal;
    it.ExpiresAt = s.ExpiresAt;
    it.Expired = expired(s.ExpiresAt, now);
    if (!s.Identity.empty()) {
      auto d = Defaults.find(DefaultKey(s.Identity, s.Form, s.Instance));
      it.Default = d != Defaults.end() && d->second == name;
      it.InLedger = LookupEntry(s.Identity).has_value();
    }
    it.SavedAt = s.SavedAt;
    it.Note = s.Note;
    items.push_back(std::move(it));
  }
  // Attached secrets come first, then identity, instance ("" before any other), the default of a
  // slot, and name. Names are unique, so no two rows tie.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    const bool aa = !a.Identity.empty(), ba = !b.Identity.empty();
    if (aa != ba) return aa;
    if (a.Identity != b.Identity) return a.Identity < b.Identity;
    if (a.Instance != b.Instance) return a.Instance < b.Instance;
    if (a.Default != b.Default) return a.Default;
    return a.Name < b.Name;
  });
  return items;
}

// Compares whole principals, case included; only the argument is trimmed here.
std::vector<Item> FilterItems(const std::vector<Item>& items, std::string_view principal) {
  std::string_view want = core::text::TrimSpace(principal);
  if (want.empty()) return items;
  std::vector<Item> out;
  for (const auto& it : items) {
    if (it.Principal == want) out.push_back(it);
  }
  return out;
}

}  // namespace credvault::vault
