// Sealing of stored values: a small envelope with a random salt, so that two
// sealings of one value differ, then the user's protection and Base64.
#include <cctype>

#include "core/base64/base64.h"
#include "core/fmt/fmt.h"
#include "core/openssl/openssl.h"
#include "credvault/internal/vault/crypto.h"
#include "credvault/internal/vault/errors.h"
#include "credvault/internal/vault/protect.h"
#include "credvault/internal/vault/store.h"

namespace credvault::vault {

namespace errors = core::errors;

namespace {

constexpr std::string_view kEnvelopeTag = "ravu1:";
constexpr size_t kSaltBytes = 8;

}  // namespace

errors::Result<std::string> seal(std::string_view plain) {
  auto salt = RandomBytes(kSaltBytes);
  if (!salt) return errors::Fail(core::fmt::Errorf("取随机盐失败：%w", salt.error()));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(kEnvelopeTag);
  for (unsigned char c : *salt) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0f]);
  }
  out.push_back(':');
  out.append(plain);
  return out;
}

errors::Result<std::string> unseal(std::string_view name, std::string opened) {
  // A bare value stored before envelopes existed.
  if (!std::string_view(opened).starts_with(kEnvelopeTag)) return opened;
  std::string_view rest = std::string_view(opened).substr(kEnvelopeTag.size());
  size_t colon = rest.find(':');
  bool ok = colon == 2 * kSaltBytes;
  for (size_t i = 0; ok && i < colon; ++i) ok = std::isxdigit(static_cast<unsigned char>(rest[i])) != 0;
  if (!ok) {
    Wipe(opened);
    return errors::Fail(core::fmt::Errorf("%w：%q 的信封已损坏", ErrUndecryptable, name));
  }
  std::string value(rest.substr(colon + 1));
  Wipe(opened);
  return value;
}

errors::Result<std::string> sealCipher(
    std::string_view plain, const std::function<errors::Error(const errors::Error&)>& word) {
  auto envelope = seal(plain);
  RETURN_IF_ERROR(envelope);
  WipeOnExit wipe(*envelope);
  auto blob = protect(*envelope);
  if (!blob) return errors::Fail(word(blob.error()));
  return core::base64::Encode(*blob);
}

errors::Result<std::string> Store::decrypt(std::string_view name, const Secret& secret) const {
  if (secret.Scheme != kScheme) {
    return errors::Fail(core::fmt::Errorf("%w：%q 以 %s 加密，本机后端为 %s", ErrUndecryptable, name,
                                          secret.Scheme, kScheme));
  }
  auto blob = core::base64::Decode(secret.Cipher);
  if (!blob) return errors::Fail(core::fmt::Errorf("%w：%q 的密文不是合法 base64", ErrUndecryptable, name));
  auto opened = unprotect(*blob);
  if (!opened) {
    // Why a blob does not open is not shown; a refused or missing user key
    // is, as a hint line, since the user can mend it, and so is a process
    // whose OpenSSL is shut down already (a host's exit clean-up).
    if (errors::Is(opened.error(), ErrUserKey) || errors::Is(opened.error(), core::openssl::ErrShutDown)) {
      return errors::Fail(core::fmt::Errorf("%w：%q\n  %v", ErrUndecryptable, name, opened.error()));
    }
    return errors::Fail(core::fmt::Errorf("%w：%q", ErrUndecryptable, name));
  }
  return unseal(name, std::move(*opened));
}

}  // namespace credvault::vault
