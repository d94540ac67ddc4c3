// Loading and saving the store: the data directory, the four file versions
// (1 to 3 upgraded in memory only), the identity test and the naming rules
// loading needs.
#include "credvault/internal/vault/store.h"

#include "core/filepath/filepath.h"
#include "core/fmt/fmt.h"
#include "core/json/decode.h"
#include "core/json/map_value.h"
#include "core/json/marshal.h"
#include "core/json/parse.h"
#include "core/text/unicode.h"
#include "credvault/internal/vault/files.h"

namespace credvault::vault {

namespace errors = core::errors;
namespace json = core::json;

namespace {

// Version 1: a bare object from name to this record.
struct v1Secret {
  // This version records no scheme, so the upgrade fills in kScheme for each value.
  std::string Cipher;
  std::string Note;
  std::string SavedAt;
  static const json::Fields<v1Secret>& JSONFields() {
    static const json::Fields<v1Secret> fields{
        {"cipher", &v1Secret::Cipher},
        {"note", &v1Secret::Note},
        {"savedAt", &v1Secret::SavedAt},
    };
    return fields;
  }
};

// Version 2: entries holding one or several sealed values.
struct v2Value {
  // Becomes the tail of the secret's new name when the entry is attached to an identity; otherwise
  // the upgrade drops it.
  std::string Label;
  std::string Scheme;
  std::string Cipher;
  std::string SavedAt;
  static const json::Fields<v2Value>& JSONFields() {
    static const json::Fields<v2Value> fields{
        {"label", &v2Value::Label},
        {"scheme", &v2Value::Scheme},
        {"cipher", &v2Value::Cipher},
        {"savedAt", &v2Value::SavedAt},
    };
    return fields;
  }
};

struct v2Entry {
  // Serves only as a hint for normalize when the form cannot be inferred.
  std::string Type;
  std::string Note;
  std::vector<v2Value> Values;
  static const json::Fields<v2Entry>& JSONFields() {
    static const json::Fields<v2Entry> fields{
        {"type", &v2Entry::Type},
        {"note", &v2Entry::Note},
        {"values", &v2Entry::Values},
    };
    return fields;
  }
};

struct v2File {
  int64_t Version = 0;
  std::map<std::string, v2Entry> Entries;
  static const json::Fields<v2File>& JSONFields() {
    static const json::Fields<v2File> fields{
        {"version", &v2File::Version},
        {"entries", &v2File::Entries},
    };
    return fields;
  }
};

// Version 3 secrets may carry a "type" instead of a form.
struct legacySecret {
  std::string Type;
  static const json::Fields<legacySecret>& JSONFields() {
    static const json::Fields<legacySecret> fields{{"type", &legacySecret::Type}};
    return fields;
  }
};

// A second, narrower view of a version 3 document: Secret has no field for "type", so the file is
// decoded once more just to collect it.
struct legacyFile {
  std::map<std::string, legacySecret> Secrets;
  static const json::Fields<legacyFile>& JSONFields() {
    static const json::Fields<legacyFile> fields{{"secrets", &legacyFile::Secrets}};
    return fields;
  }
};

struct versionProbe {
  // Stays 0 when the file has no version, which sends it to the version 1 upgrade.
  int64_t Version = 0;
  static const json::Fields<versionProbe>& JSONFields() {
    static const json::Fields<versionProbe> fields{{"version", &versionProbe::Version}};
    return fields;
  }
};

using LegacyTypes = std::map<std::string, std::string>;

// Wraps the cause with %w, so callers can still match it with errors::Is.
errors::Error corrupt(std::string_view path, const errors::Error& cause) {
  return core::fmt::Errorf("密钥库损坏（%s）：%w", path, cause);
}

errors::Result<Store> decodeV4(const json::Value& root, std::string_view path) {
  Store s;
  if (auto st = json::DecodeValue(root, &s, json::Mode::kLenient, ""); !st) {
    return errors::Fail(corrupt(path, st.error()));
  }
  return s;
}

// Fills in missing forms, then rebuilds the defaults. The order matters because a default's key
// contains the form of the secret it points to.
void normalize(Store& s, const LegacyTypes& legacy) {
  for (auto& [name, secret] : s.Secrets) {
    if (!secret.Form.empty()) continue;
    // An empty result means the entry's kind does not settle the form. The old type then decides:
    // DSN if it said so, account and password otherwise.
    secret.Form = inferForm(secret.Identity, secret.Account, "");
    if (secret.Form.empty()) {
      auto it = legacy.find(name);
      secret.Form = std::string(it != legacy.end() && it->second == kFormDSN ? kFormDSN : kFormAccountPassword);
    }
  }
  std::map<std::string, std::string> rebuilt;
  for (const auto& [key, name] : s.Defaults) {  // ascending byte order; later keys win
    auto it = s.Secrets.find(name);
    // Defaults that point to a secret no longer present are dropped.
    if (it == s.Secrets.end()) continue;
    // The key is derived from the secret, not from the old key, so a bare "svc" left by the
    // version 2 upgrade becomes "svc|token" for a token without an instance.
    rebuilt[DefaultKey(it->second.Identity, it->second.Form, it->second.Instance)] = name;
  }
  s.Defaults = std::move(rebuilt);
}

errors::Result<Store> upgradeFromV3(const json::Value& root, std::string_view path) {
  auto s = decodeV4(root, path);
  if (!s) return s;
  s->Version = kStoreVersion;
  LegacyTypes legacy;
  legacyFile types;
  // A failure here is not an error: without the types, normalize falls back to its other rules.
  if (json::DecodeValue(root, &types, json::Mode::kLenient, "")) {
    for (auto& [name, t] : types.Secrets) legacy[name] = std::move(t.Type);
  }
  normalize(*s, legacy);
  return s;
}

errors::Result<Store> upgradeFromV2(const json::Value& root, std::string_view path) {
  v2File file;
  if (auto st = json::DecodeValue(root, &file, json::Mode::kLenient, ""); !st) {
    return errors::Fail(corrupt(path, st.error()));
  }
  Store s;
  LegacyTypes legacy;
  for (const auto& [entry_name, entry] : file.Entries) {  // ascending
    // An entry belongs to an identity if its name is a known entry or it holds several values. An
    // unknown "db" with values "ro" and "rw" becomes secrets "db-ro" and "db-rw" under identity
    // "db"; with one value it stays plain "db" with no identity.
    const bool attached = LookupEntry(entry_name).has_value() || entry.Values.size() > 1;
    const std::string identity = attached ? entry_name : "";
    for (size_t i = 0; i < entry.Values.size(); ++i) {
      const v2Value& v = entry.Values[i];
      std::string name = s.freeName(attached ? entry_name + "-" + v.Label : entry_name);
      Secret secret;
      secret.Identity = identity;
      secret.Note = entry.Note;
      secret.Scheme = v.Scheme;
      secret.Cipher = v.Cipher;
      secret.SavedAt = v.SavedAt;
      s.Secrets[name] = std::move(secret);
      // Keyed by the new name, not the entry's, because normalize looks it up by secret.
      legacy[name] = entry.Type;
      // The first value becomes the default. The bare identity is a provisional key, as the form
      // is not known until normalize runs.
      if (attached && i == 0) s.Defaults[identity] = name;
    }
  }
  normalize(s, legacy);
  return s;
}

errors::Result<Store> upgradeFromV1(const json::Value& root, std::string_view path) {
  std::map<std::string, v1Secret> old;
  if (auto st = json::DecodeMap(root, &old, json::Mode::kLenient, "", "map[string]object"); !st) {
    return errors::Fail(corrupt(path, st.error()));
  }
  Store s;
  for (const auto& [name, v] : old) {
    Secret secret;
    secret.Note = v.Note;
    secret.Scheme = std::string(kScheme);
    secret.Cipher = v.Cipher;
    secret.SavedAt = v.SavedAt;
    // An old name that is now an identity cannot be kept: if "svc" is a known entry, the secret
    // becomes "svc-2".
    s.Secrets[s.freeName(name)] = std::move(secret);
  }
  // No types are passed because this version has none, so the DSN fallback cannot apply.
  normalize(s, {});
  return s;
}

}  // namespace

// Fields marked OmitEmpty are left out of the file when empty; form, scheme, cipher and savedAt
// are written even then.
const json::Fields<Secret>& Secret::JSONFields() {
  static const json::Fields<Secret> fields{
      {"identity", &Secret::Identity, json::OmitEmpty},
      {"instance", &Secret::Instance, json::OmitEmpty},
      {"form", &Secret::Form},
      {"account", &Secret::Account, json::OmitEmpty},
      {"principal", &Secret::Principal, json::OmitEmpty},
      {"expiresAt", &Secret::ExpiresAt, json::OmitEmpty},
      {"note", &Secret::Note, json::OmitEmpty},
      {"scheme", &Secret::Scheme},
      {"cipher", &Secret::Cipher},
      {"savedAt", &Secret::SavedAt},
  };
  return fields;
}

const json::Fields<Store>& Store::JSONFields() {
  static const json::Fields<Store> fields{
      {"version", &Store::Version},
      {"secrets", &Store::Secrets},
      {"defaults", &Store::Defaults},
  };
  return fields;
}

errors::Result<std::string> StorePath() {
  auto dir = DataDir();
  RETURN_IF_ERROR(dir);
  return core::filepath::Join(*dir, "secrets.json");
}

errors::Result<Store> parse(std::string_view text, std::string_view path) {
  auto doc = json::Parse(text);
  int64_t version = 0;
  if (doc) {
    versionProbe probe;
    // A failed probe leaves what it read.
    errors::IgnoreError(json::DecodeValue(doc->root(), &probe, json::Mode::kLenient, ""));
    version = probe.Version;
  }
  // Text that is not JSON is read as version 1 and fails there.
  if (!doc) return errors::Fail(corrupt(path, doc.error()));
  const json::Value& root = doc->root();
  if (version == 3) return upgradeFromV3(root, path);
  if (version == 2) return upgradeFromV2(root, path);
  // Versions 3 and 2 are already handled, so this takes 1, a missing version (0) and negative
  // numbers. Higher versions than the current one fall through to the plain decode.
  if (version < kStoreVersion) return upgradeFromV1(root, path);
  return decodeV4(root, path);
}

errors::Result<Store> Load() {
  auto path = StorePath();
  RETURN_IF_ERROR(path);
  auto text = ReadDataFile(*path);
  if (!text) {
    // No file yet means an empty store, not a failure, so a first use needs no setup step.
    if (errors::Is(text.error(), errors::ErrNotExist)) return Store{};
    if (errors::Is(text.error(), ErrUntrusted)) return errors::Fail(text.error());
    return errors::Fail(core::fmt::Errorf("读取密钥库失败：%w", text.error()));
  }
  return parse(*text, *path);
}

errors::Result<std::string> encodeStore(const Store& store) {
  return json::MarshalIndent(store, /*escape_html=*/true);
}

errors::Status Store::Save() {
  auto path = StorePath();
  RETURN_IF_ERROR(path);
  if (auto st = MkdirAll(core::filepath::Dir(*path), 0700); !st) {
    return errors::Fail(core::fmt::Errorf("建目录失败：%w", st.error()));
  }
  // Set before encoding so that a store upgraded in memory is written as the current version. It
  // stays set even if the write then fails.
  Version = kStoreVersion;
  auto text = encodeStore(*this);
  if (!text) return errors::Fail(core::fmt::Errorf("序列化失败：%w", text.error()));
  if (auto st = WriteFileAtomic(*path, *text, 0600); !st) {
    return errors::Fail(core::fmt::Errorf("写入失败：%w", st.error()));
  }
  return {};
}

// "svc", "token" and "eu" give "svc|token@eu"; without an instance the key is "svc|token".
// IsIdentity recovers the identity by cutting at the first bar.
std::string DefaultKey(std::string_view identity, std::string_view form, std::string_view instance) {
  std::string key(identity);
  key += '|';
  key += form;
  if (!instance.empty()) {
    key += '@';
    key += instance;
  }
  return key;
}

bool Store::IsIdentity(std::string_view candidate) const {
  if (LookupEntry(candidate)) return true;
  for (const auto& [key, name] : Defaults) {
    // Without a bar, find gives npos and substr keeps the whole key, so the bare keys present
    // during the version 2 upgrade count as identities too.
    if (std::string_view(key).substr(0, key.find('|')) == candidate) return true;
  }
  for (const auto& [name, secret] : Secrets) {
    if (secret.Identity == candidate) return true;
  }
  return false;
}

// Tries the wanted name, then "x-2", "x-3" and so on, until one is neither a secret's name nor an
// identity. It reserves nothing, so the caller must insert the secret before asking for the next
// name.
std::string Store::freeName(std::string_view want) const {
  auto free = [this](const std::string& n) { return !Secrets.contains(n) && !IsIdentity(n); };
  std::string name(want);
  for (int suffix = 2; !free(name); ++suffix) name = std::string(want) + "-" + std::to_string(suffix);
  return name;
}

// A form already set wins, and an account of only blanks counts as none. For an unknown identity,
// an account means account and password, and no account means a token.
std::string inferForm(std::string_view identity, std::string_view account, std::string_view existing) {
  if (!existing.empty()) return std::string(existing);
  const bool has_account = !core::text::IsBlank(account);
  auto entry = LookupEntry(identity);
  if (!entry) return std::string(has_account ? kFormAccountPassword : kFormToken);
  if (entry->Kind == kKindBusinessToken) return std::string(has_account ? kFormUserToken : kFormToken);
  if (entry->Kind == kKindCredential && has_account) return std::string(kFormAccountPassword);
  // Reached for a credential without an account and for other kinds of entry; the caller has to
  // choose the form, as normalize does.
  return "";
}

}  // namespace credvault::vault
