/*
 * Manages an optional operator passphrase, kept as a salted PBKDF2 verifier in the data directory.
 * The presence of that file is the switch: enabling creates it, disabling removes it, and
 * verification succeeds for any passphrase while it is absent. Verification derives the value
 * again from the stored salt and iteration count and compares the two.
 */
#include "credvault/internal/vault/operator_auth.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base64/base64.h"
#include "core/filepath/filepath.h"
#include "core/fmt/fmt.h"
#include "core/json/decode.h"
#include "core/json/marshal.h"
#include "core/json/parse.h"
#include "core/text/utf8.h"
#include "credvault/internal/vault/crypto.h"
#include "credvault/internal/vault/errors.h"
#include "credvault/internal/vault/files.h"

namespace credvault::vault {

namespace errors = core::errors;
namespace json = core::json;
using core::fmt::Errorf;

namespace {

// The output size of SHA-256, so PBKDF2 computes a single block.
constexpr size_t kVerifierBytes = 32;

}  // namespace

const json::Fields<operatorAuthRecord>& operatorAuthRecord::JSONFields() {
  static const json::Fields<operatorAuthRecord> fields{
      {"version", &operatorAuthRecord::Version},
      {"kdf", &operatorAuthRecord::KDF},
      {"iterations", &operatorAuthRecord::Iterations},
      {"salt", &operatorAuthRecord::Salt},
      {"verifier", &operatorAuthRecord::Verifier},
  };
  return fields;
}

errors::Result<std::string> operatorAuthPath() {
  auto dir = DataDir();
  RETURN_IF_ERROR(dir);
  return core::filepath::Join(*dir, "operator-auth.json");
}

errors::Result<bool> OperatorAuthEnabled() {
  auto path = operatorAuthPath();
  RETURN_IF_ERROR(path);
  // Whoever can write the directory could remove the verifier and so turn
  // the check off.
  RETURN_IF_ERROR(CheckTrustedPath(core::filepath::Dir(*path), kDataDirRule));
  struct stat st;
  if (stat(path->c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  // Any other errno, such as EACCES, does not tell whether the file exists, so it is reported
  // instead of being read as "off".
  return errors::Fail(errors::FromErrno("stat", *path, errno));
}

errors::Status EnableOperatorAuth(std::string_view passphrase) {
  // Counts characters, not bytes: a Chinese character is one here although it takes three bytes in
  // UTF-8.
  if (core::text::RuneCount(passphrase) < kMinPassphraseRunes) {
    return errors::Fail(Errorf("二次验证口令至少 %d 个字符", kMinPassphraseRunes));
  }
  auto enabled = OperatorAuthEnabled();
  RETURN_IF_ERROR(enabled);
  if (*enabled) return errors::Fail(errors::Error::New("操作员二次验证已经开启"));
  auto salt = RandomBytes(kKDFSaltBytes);
  RETURN_IF_ERROR(salt);
  std::string verifier = Pbkdf2SHA256(passphrase, *salt, kKDFIterations, kVerifierBytes);
  // The iteration count is stored with the salt, so a later change of the default leaves existing
  // records verifiable while they stay within the accepted bounds.
  operatorAuthRecord record{1, std::string(kKDFName), kKDFIterations, core::base64::Encode(*salt),
                            core::base64::Encode(verifier)};
  // Must follow the encoding above, which still reads these bytes.
  Wipe(verifier);
  auto text = core::json::MarshalIndent(record);
  RETURN_IF_ERROR(text);
  auto path = operatorAuthPath();
  RETURN_IF_ERROR(path);
  if (auto st = MkdirAll(core::filepath::Dir(*path), 0700); !st) return st;
  // Created whole or not at all, and never over an existing verifier.
  auto st = CreateFileExclusive(*path, *text, 0600);
  // Another process may enable the check after the test above; the loser of that race gets the
  // same message as a late caller.
  if (!st && errors::Is(st.error(), errors::ErrExist)) {
    return errors::Fail(errors::Error::New("操作员二次验证已经开启"));
  }
  return st;
}

errors::Status VerifyOperatorAuth(std::string_view passphrase) {
  auto path = operatorAuthPath();
  RETURN_IF_ERROR(path);
  auto text = ReadDataFile(*path);
  if (!text) {
    if (errors::Is(text.error(), errors::ErrNotExist)) return {};
    return errors::Fail(text.error());
  }
  operatorAuthRecord record;
  if (auto st = json::DecodeText(*text, &record, json::Mode::kLenient); !st) {
    return errors::Fail(Errorf("二次验证配置损坏：%w", st.error()));
  }
  // Checked before any derivation: the count comes from the file, and the upper bound limits how
  // long a damaged record can keep the caller busy.
  if (record.Version != 1 || record.KDF != kKDFName || record.Iterations < kMinKDFIterations ||
      record.Iterations > kMaxKDFIterations) {
    return errors::Fail(errors::Error::New("二次验证配置版本或 KDF 参数无效"));
  }
  auto salt = core::base64::Decode(record.Salt);
  auto stored = core::base64::Decode(record.Verifier);
  if (!salt || !stored || salt->size() != kKDFSaltBytes || stored->size() != kVerifierBytes) {
    return errors::Fail(errors::Error::New("二次验证配置损坏"));
  }
  std::string derived = Pbkdf2SHA256(passphrase, *salt, record.Iterations, kVerifierBytes);
  // The time taken must not reveal how many leading bytes agree.
  const bool same = ConstantTimeEqual(derived, *stored);
  // Wiped before the result is acted on, so success and failure both clear it.
  Wipe(derived);
  if (!same) return errors::Fail(errors::Error(ErrOperatorAuth));
  return {};
}

errors::Status DisableOperatorAuth(std::string_view passphrase) {
  if (auto st = VerifyOperatorAuth(passphrase); !st) return st;
  auto path = operatorAuthPath();
  RETURN_IF_ERROR(path);
  // Verification passes when there is no file, and ENOENT is accepted here, so disabling twice
  // succeeds.
  if (unlink(path->c_str()) != 0 && errno != ENOENT) {
    return errors::Fail(errors::FromErrno("remove", *path, errno));
  }
  // The removal is a change to the directory, so the directory is what gets synced, lest a crash
  // bring the file back.
  SyncDir(core::filepath::Dir(*path));
  return {};
}

}  // namespace credvault::vault
