/*
 * Wraps OpenSSL so that the rest of the vault handles keys, nonces and ciphertext as plain byte
 * strings. The functions that return a Result first take a core::openssl::Use and stop with
 * ShutDown when it tests false. Sealing yields ciphertext and tag in one string, which opening
 * splits again; the nonce and the additional data are not in it, so the caller must supply the
 * same ones to open it. Failed cipher operations wipe their output buffer before returning.
 */
#include "credvault/internal/vault/crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <memory>

#include "core/openssl/openssl.h"

namespace credvault::vault {

namespace errors = core::errors;

namespace {

std::string opensslReason(std::string_view what) {
  // Takes the oldest queued error, then drops the rest, so a later failure on this thread cannot
  // report a stale reason.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// OpenSSL receives the key as a bare pointer and reads 32 bytes from it, so a shorter key must be
// stopped here.
errors::Status checkSizes(std::string_view key, std::string_view nonce) {
  if (key.size() != kAES256KeyBytes) return errors::Fail(errors::Error::New("aes-256-gcm: key must be 32 bytes"));
  if (nonce.size() != kGCMNonceBytes) return errors::Fail(errors::Error::New("aes-256-gcm: nonce must be 12 bytes"));
  return {};
}

}  // namespace

errors::Result<std::string> RandomBytes(size_t n) {
  const core::openssl::Use openssl;
  if (!openssl) return errors::Fail(core::openssl::ShutDown());
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return errors::Fail(errors::Error::New(opensslReason("random source failed")));
  }
  return out;
}

std::string Pbkdf2SHA256(std::string_view password, std::string_view salt, int64_t iterations,
                         size_t length) {
  if (iterations < 1) iterations = 1;
  // Capped before the narrowing cast to int below: 3000000000 becomes 2147483647 instead of a
  // negative count.
  if (iterations > INT32_MAX) iterations = INT32_MAX;
  std::string out(length, '\0');
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytes(salt),
                    static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                    static_cast<int>(length), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

// A nonce must not repeat under the same key: in GCM that exposes relations between plaintexts and
// allows forged tags.
errors::Result<std::string> SealGCM(std::string_view key, std::string_view nonce,
                                    std::string_view plain, std::string_view aad) {
  // Declared before ctx, so it is destroyed after the context has been freed.
  const core::openssl::Use openssl;
  if (!openssl) return errors::Fail(core::openssl::ShutDown());
  if (auto st = checkSizes(key, nonce); !st) return errors::Fail(st.error());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // GCM does not pad: 5 bytes of plaintext give 5 of ciphertext plus 16 of tag, 21 in all.
  std::string out(plain.size() + kGCMTagBytes, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  int total = 0;
  // The order matters: cipher, nonce length, then key and nonce. Additional data goes in with a
  // null output, before the plaintext, whose update overwrites len.
  bool ok = ctx != nullptr && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
            (aad.empty() || EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) == 1) &&
            EVP_EncryptUpdate(ctx.get(), dst, &len, bytes(plain), static_cast<int>(plain.size())) == 1;
  total = len;
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), dst + total, &len) == 1;
  total += len;
  // The tag exists only after the final step; it lands right behind the ciphertext.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGCMTagBytes),
                                 dst + total) == 1;
  if (!ok) {
    Wipe(out);
    return errors::Fail(errors::Error::New(opensslReason("aes-256-gcm seal failed")));
  }
  return out;
}

errors::Result<std::string> OpenGCM(std::string_view key, std::string_view nonce,
                                    std::string_view sealed, std::string_view aad) {
  const core::openssl::Use openssl;
  if (!openssl) return errors::Fail(core::openssl::ShutDown());
  if (auto st = checkSizes(key, nonce); !st) return errors::Fail(st.error());
  // Also keeps the subtraction below from wrapping; exactly 16 bytes is a valid, empty message.
  if (sealed.size() < kGCMTagBytes) return errors::Fail(errors::Error::New("message authentication failed"));
  std::string_view body = sealed.substr(0, sealed.size() - kGCMTagBytes);
  std::string tag(sealed.substr(body.size()));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  std::string out(body.size(), '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  int total = 0;
  bool ok = ctx != nullptr && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
            (aad.empty() || EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) == 1) &&
            EVP_DecryptUpdate(ctx.get(), dst, &len, bytes(body), static_cast<int>(body.size())) == 1;
  total = len;
  // The tag must be set before the final step, which compares it.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGCMTagBytes),
                                 tag.data()) == 1;
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), dst + total, &len) == 1;
  ERR_clear_error();
  if (!ok) {
    // The buffer may already hold decrypted but unauthenticated bytes.
    Wipe(out);
    return errors::Fail(errors::Error::New("message authentication failed"));
  }
  return out;
}

void Wipe(std::string& s) {
  // Must precede clear(), which sets the size to zero.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace credvault::vault
