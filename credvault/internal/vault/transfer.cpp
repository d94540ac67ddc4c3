/*
 * Turns a whole store into one passphrase-encrypted JSON package and merges such a package back.
 * Export opens each secret into a payload, seals its JSON under a key derived from the passphrase
 * and wraps the result with the public parameters in an envelope. Import undoes these steps,
 * checks the payload against the current store, seals each value anew with the store's own scheme
 * and only then changes the maps. The payload's destructor and the wipe guards clear opened values
 * and keys on success and on early returns alike.
 */
#include "credvault/internal/vault/transfer.h"

#include <set>

#include "core/base64/base64.h"
#include "core/fmt/fmt.h"
#include "core/json/decode.h"
#include "core/json/fields.h"
#include "core/json/map_value.h"
#include "core/json/marshal.h"
#include "core/json/parse.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "core/time/format.h"
#include "credvault/internal/vault/crypto.h"
#include "credvault/internal/vault/errors.h"
#include "credvault/internal/vault/stamp.h"
#include "credvault/internal/vault/transfer_label.h"

namespace credvault::vault {

namespace errors = core::errors;
namespace json = core::json;
using core::fmt::Errorf;

namespace {

// Written to both the envelope and the payload, and import demands it in both.
constexpr int64_t kTransferVersion = 1;

// The readable outer layer: it holds what import needs to derive the key, apart from the
// passphrase. exportPortable fills it by position, so changing the order of the members could swap
// salt and nonce without a compile error.
struct transferEnvelope {
  std::string Format;
  int64_t Version = 0;
  std::string KDF;
  int64_t Iterations = 0;
  std::string Salt;
  std::string Nonce;
  std::string Ciphertext;

  static const json::Fields<transferEnvelope>& JSONFields() {
    static const json::Fields<transferEnvelope> fields{
        {"format", &transferEnvelope::Format},
        {"version", &transferEnvelope::Version},
        {"kdf", &transferEnvelope::KDF},
        {"iterations", &transferEnvelope::Iterations},
        {"salt", &transferEnvelope::Salt},
        {"nonce", &transferEnvelope::Nonce},
        {"ciphertext", &transferEnvelope::Ciphertext},
    };
    return fields;
  }
};

// One opened secret; Value is plain text. All members are strings and exportPortable fills them by
// position, so a changed order would still compile and store values under the wrong names.
struct transferSecret {
  std::string Identity;
  std::string Instance;
  std::string Form;
  std::string Account;
  std::string Principal;
  std::string ExpiresAt;
  std::string Note;
  std::string SavedAt;
  std::string Value;

  static const json::Fields<transferSecret>& JSONFields() {
    static const json::Fields<transferSecret> fields{
        {"identity", &transferSecret::Identity, json::OmitEmpty},
        {"instance", &transferSecret::Instance, json::OmitEmpty},
        {"form", &transferSecret::Form},
        {"account", &transferSecret::Account, json::OmitEmpty},
        {"principal", &transferSecret::Principal, json::OmitEmpty},
        {"expiresAt", &transferSecret::ExpiresAt, json::OmitEmpty},
        {"note", &transferSecret::Note, json::OmitEmpty},
        {"savedAt", &transferSecret::SavedAt},
        {"value", &transferSecret::Value},
    };
    return fields;
  }
};

struct transferPayload {
  int64_t Version = 0;
  std::string ExportedAt;
  std::map<std::string, transferSecret> Secrets;
  std::map<std::string, std::string> Defaults;

  static const json::Fields<transferPayload>& JSONFields() {
    static const json::Fields<transferPayload> fields{
        {"version", &transferPayload::Version},
        {"exportedAt", &transferPayload::ExportedAt},
        {"secrets", &transferPayload::Secrets},
        {"defaults", &transferPayload::Defaults},
    };
    return fields;
  }
  // Clears the opened values however the function ends, including a failure halfway through
  // filling the map. Declaring it suppresses the implicit move, so moving a payload would copy the
  // plain values; both users keep a single local object.
  ~transferPayload() {
    for (auto& [name, s] : Secrets) Wipe(s.Value);
  }
};

// The limit counts characters, not bytes: twelve Chinese characters satisfy it just as twelve
// ASCII letters do.
errors::Error shortPassphrase() { return Errorf("迁移口令至少 %d 个字符", kMinPassphraseRunes); }

// Decodes one JSON text (exactly one value) into a record.
template <class R>
errors::Status decodeWhole(std::string_view text, R& record) {
  return json::DecodeText(text, &record, json::Mode::kLenient);
}

}  // namespace

std::string_view transferLabel() {
  // The length comes from the array and not from a terminator, so the label's bytes are taken
  // exactly as built in.
  return std::string_view(kTransferLabelBytes, sizeof kTransferLabelBytes);
}

// Returns the raw key, which the caller has to wipe. The length check here also covers import,
// where a short passphrase fails before the costly derivation.
errors::Result<std::string> transferAEAD(std::string_view passphrase, std::string_view salt,
                                         int64_t iterations) {
  if (core::text::RuneCount(passphrase) < kMinPassphraseRunes) return errors::Fail(shortPassphrase());
  return Pbkdf2SHA256(passphrase, salt, iterations, kAES256KeyBytes);
}

errors::Result<std::string> exportPortable(const Store& store, std::string_view passphrase,
                                           int64_t iterations) {
  // Checked here as well as in transferAEAD so that no secret is opened for a passphrase that
  // would be refused later.
  if (core::text::RuneCount(passphrase) < kMinPassphraseRunes) return errors::Fail(shortPassphrase());
  if (store.Secrets.empty()) return errors::Fail(errors::Error::New("凭据库为空，无可导出的凭据"));
  transferPayload payload;
  payload.Version = kTransferVersion;
  // The Z in the layout is plain text, so the time has to be converted to UTC first.
  payload.ExportedAt = Now().UTC().Format("2006-01-02T15:04:05Z");
  for (const auto& [name, s] : store.Secrets) {
    // Import refuses blank names, invalid forms and names equal to an identity too, so a bad
    // record stops the export here instead of yielding a package that cannot be loaded.
    if (core::text::IsBlank(name) || store.IsIdentity(name) || !ValidForm(s.Form)) {
      return errors::Fail(Errorf("导出 %q：凭据元数据无效或名称与标识重名", name));
    }
    auto value = store.Reveal(name);
    // One secret that cannot be opened fails the whole export; there are no partial packages.
    if (!value) return errors::Fail(Errorf("导出 %q：%w", name, value.error()));
    payload.Secrets[name] = transferSecret{s.Identity, s.Instance, s.Form,    s.Account,        s.Principal,
                                           s.ExpiresAt, s.Note,    s.SavedAt, std::move(*value)};
  }
  payload.Defaults = store.Defaults;
  auto plain = core::json::Marshal(payload);
  RETURN_IF_ERROR(plain);
  WipeOnExit wipe_plain(*plain);

  // A new salt gives each export its own key even under the same passphrase. Together with the new
  // nonce this keeps a key and nonce pair from repeating, which GCM depends on.
  auto salt = RandomBytes(kKDFSaltBytes);
  RETURN_IF_ERROR(salt);
  auto key = transferAEAD(passphrase, *salt, iterations);
  RETURN_IF_ERROR(key);
  WipeOnExit wipe_key(*key);
  auto nonce = RandomBytes(kGCMNonceBytes);
  RETURN_IF_ERROR(nonce);
  auto sealed = SealGCM(*key, *nonce, *plain, transferLabel());
  RETURN_IF_ERROR(sealed);
  // The iteration count travels along because import must repeat the same derivation. It is not
  // range-checked here: import accepts only kMinKDFIterations to kMaxKDFIterations, so a caller's
  // own count has to lie within them.
  transferEnvelope env{std::string(kTransferFormat), kTransferVersion, std::string(kKDFName), iterations,
                       core::base64::Encode(*salt),  core::base64::Encode(*nonce),
                       core::base64::Encode(*sealed)};
  return core::json::MarshalIndent(env);
}

errors::Result<std::string> Store::ExportPortable(std::string_view passphrase) const {
  return exportPortable(*this, passphrase, kKDFIterations);
}

// Returns how many secrets the package held, replaced ones included. Without replace, an existing
// name or a default slot pointing to another name is a conflict. Every check and every sealing
// comes before the first change, so an error leaves the store as it was.
errors::Result<int> Store::ImportPortable(std::string_view package, std::string_view passphrase, bool replace) {
  transferEnvelope env;
  if (auto st = decodeWhole(package, env); !st) return errors::Fail(Errorf("迁移包格式错误：%w", st.error()));
  if (env.Format != kTransferFormat || env.Version != kTransferVersion || env.KDF != kKDFName) {
    return errors::Fail(errors::Error::New("不支持的迁移包格式或版本"));
  }
  // The count is read from the package before anything is authenticated, so it is bounded before
  // the derivation spends time on it.
  if (env.Iterations < kMinKDFIterations || env.Iterations > kMaxKDFIterations) {
    return errors::Fail(errors::Error::New("迁移包 KDF 参数无效"));
  }
  auto salt = core::base64::Decode(env.Salt);
  if (!salt || salt->size() != kKDFSaltBytes) return errors::Fail(errors::Error::New("迁移包 salt 无效"));
  auto nonce = core::base64::Decode(env.Nonce);
  if (!nonce) return errors::Fail(errors::Error::New("迁移包 nonce 无效"));
  auto sealed = core::base64::Decode(env.Ciphertext);
  if (!sealed) return errors::Fail(errors::Error::New("迁移包 ciphertext 无效"));
  auto key = transferAEAD(passphrase, *salt, env.Iterations);
  RETURN_IF_ERROR(key);
  WipeOnExit wipe_key(*key);
  // Tested after the key derivation, so a passphrase that is too short is reported ahead of a
  // wrong nonce length.
  if (nonce->size() != kGCMNonceBytes) return errors::Fail(errors::Error::New("迁移包 nonce 长度无效"));
  auto plain = OpenGCM(*key, *nonce, *sealed, transferLabel());
  // A GCM failure does not reveal its cause: a wrong passphrase, altered data and a build with
  // another label all end in this one error.
  if (!plain) return errors::Fail(errors::Error(ErrTransferPassword));
  WipeOnExit wipe_plain(*plain);

  transferPayload payload;
  if (auto st = decodeWhole(*plain, payload); !st) return errors::Fail(Errorf("迁移包内容损坏：%w", st.error()));
  if (payload.Version != kTransferVersion || payload.Secrets.empty()) {
    return errors::Fail(errors::Error::New("迁移包内容为空或版本无效"));
  }

  // Names and identities must stay disjoint across the store, the ledger and the package together.
  // A package secret named "x" is refused if a stored secret has identity "x", even with replace.
  // Stored secrets about to be replaced still contribute their old identities.
  std::set<std::string> names;
  std::set<std::string> identities;
  for (const auto& [name, s] : Secrets) {
    names.insert(name);
    if (!s.Identity.empty()) identities.insert(s.Identity);
  }
  for (const Entry& e : Ledger()) identities.insert(e.Name);
  for (const auto& [name, s] : payload.Secrets) {
    if (core::text::IsBlank(name) || !ValidForm(s.Form)) {
      return errors::Fail(errors::Error::New("迁移包含无效凭据元数据"));
    }
    if (Secrets.contains(name) && !replace) {
      return errors::Fail(Errorf("%w：名称 %q 已存在；确认迁移同一库时显式使用 -replace", ErrTransferConflict, name));
    }
    names.insert(name);
    if (!s.Identity.empty()) identities.insert(s.Identity);
  }
  for (const auto& name : names) {
    if (identities.contains(name)) {
      return errors::Fail(Errorf("%w：名称 %q 与凭据标识重名", ErrTransferConflict, name));
    }
  }
  for (const auto& [slot, name] : payload.Defaults) {
    auto it = payload.Secrets.find(name);
    // A slot may only point to a secret inside the package, and its key must be the one computed
    // from that secret's identity, form and instance.
    if (it == payload.Secrets.end() || slot != DefaultKey(it->second.Identity, it->second.Form, it->second.Instance)) {
      return errors::Fail(Errorf("迁移包默认表不一致：%q", slot));
    }
    if (auto cur = Defaults.find(slot); cur != Defaults.end() && cur->second != name && !replace) {
      return errors::Fail(Errorf("%w：默认槽位 %q 已指向 %q；显式使用 -replace 才可改写", ErrTransferConflict, slot,
                                 cur->second));
    }
  }

  // Seal everything before the store is touched: a failure imports nothing.
  std::map<std::string, Secret> prepared;
  for (const auto& [name, s] : payload.Secrets) {
    // A plain reference for the lambda, since not every compiler lets one capture a structured
    // binding.
    const std::string& n = name;
    auto cipher = sealCipher(s.Value, [&n](const errors::Error& e) { return Errorf("重新加密 %q：%w", n, e); });
    RETURN_IF_ERROR(cipher);
    // Filled by position. The scheme and cipher are the local ones, while SavedAt keeps the time
    // from the package.
    prepared[name] = Secret{s.Identity, s.Instance, s.Form,           s.Account,         s.Principal,
                            s.ExpiresAt, s.Note,    std::string(kScheme), std::move(*cipher), s.SavedAt};
  }
  // Drops old slots that point to a name about to be replaced, because the new secret may have
  // another identity, form or instance. If "A" moves from identity x to y, the slot for x must go.
  // This has to run before the package's defaults are written, or it would erase those as well.
  std::erase_if(Defaults, [&](const auto& kv) { return prepared.contains(kv.second); });
  for (auto& [name, s] : prepared) Secrets[name] = std::move(s);
  for (const auto& [slot, name] : payload.Defaults) Defaults[slot] = name;
  return static_cast<int>(payload.Secrets.size());
}

}  // namespace credvault::vault
