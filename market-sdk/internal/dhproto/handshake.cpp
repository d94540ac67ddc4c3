/*
 * Carries out the client's side of the key exchange and the sealing of frames on top of OpenSSL. A
 * hello is drawn and marshalled, the station's answer is parsed, and DeriveTrafficSecrets joins
 * that answer with the private key and random value kept from the hello. Each key and IV pair that
 * results can then be given to NewSealer, one Sealer for each direction. The key-schedule helpers
 * take no core::openssl::Use of their own; DeriveTrafficSecrets holds one across them. Failures
 * come back as error results that name the step.
 */
#include "market-sdk/internal/dhproto/handshake.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

#include "core/fmt/fmt.h"
#include "core/openssl/openssl.h"
#include "market-sdk/internal/dhproto/field_writer.h"
#include "market-sdk/internal/dhproto/key_labels_default.h"

namespace market_sdk::dhproto {

using core::errors::Error;
using core::errors::Fail;
using core::fmt::Errorf;

// Built on the first call and kept until the program ends, so the returned reference can be held
// and can serve as a default argument.
const KeyLabels& DefaultKeyLabels() {
  static const KeyLabels labels{std::string(kDefaultServerKeyLabel), std::string(kDefaultServerIVLabel),
                                std::string(kDefaultClientKeyLabel), std::string(kDefaultClientIVLabel)};
  return labels;
}

namespace {

// The reason of OpenSSL's latest failure, or `fallback`.
Error OpenSSLError(const char* fallback) {
  // ERR_get_error takes the oldest entry of this thread's queue. The rest is then cleared, so that
  // a leftover entry is not reported as the reason of some later failure.
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return Error::New(fallback);
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return Error::New(buf);
}

// The deleters let the early error returns below release their OpenSSL objects without cleanup
// code at each return.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

std::array<std::uint8_t, 32> Hmac(ByteView key, ByteView msg) {
  std::array<std::uint8_t, 32> out{};
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), msg.data(), msg.size(), out.data(),
       &len);
  return out;
}

}  // namespace

Result<X25519Key> X25519PublicKey(const X25519Key& private_key) {
  // Declared before the key objects, so it is destroyed after them and still held while they are
  // freed. The other functions that take a Use keep the same order.
  const core::openssl::Use openssl;
  if (!openssl) return Fail(core::openssl::ShutDown());
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), 32));
  if (!key) return Fail(OpenSSLError("invalid x25519 private key"));
  X25519Key pub{};
  size_t len = pub.size();
  // `len` goes in as the room in `pub` and comes back as the number of bytes written, hence the
  // second check.
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != 32) {
    return Fail(OpenSSLError("x25519 public key"));
  }
  return pub;
}

Result<X25519Key> X25519SharedSecret(const X25519Key& private_key, const X25519Key& peer_public) {
  const core::openssl::Use openssl;
  if (!openssl) return Fail(core::openssl::ShutDown());
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), 32));
  if (!key) return Fail(OpenSSLError("invalid x25519 private key"));
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), 32));
  if (!peer) return Fail(OpenSSLError("invalid x25519 public key"));
  PkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  X25519Key shared{};
  size_t len = shared.size();
  // The steps must run in this order, and the chain stops at the first that fails. Each failure
  // here gets the same text as the all-zero check below, so the queue is cleared instead of being
  // read for a reason.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != 32) {
    ERR_clear_error();
    return Fail(Error::New("bad input point: low order point"));
  }
  // A low-order peer key gives the all-zero secret: refused whatever the library did.
  std::uint8_t acc = 0;
  // ORs all 32 bytes together with no early exit; `acc` stays 0 only if each of them is 0.
  for (std::uint8_t b : shared) acc |= b;
  if (acc == 0) return Fail(Error::New("bad input point: low order point"));
  return shared;
}

Result<ClientHelloKeys> ClientHelloFrom(const X25519Key& private_key,
                                        const std::array<std::uint8_t, clientRandomSize>& random) {
  // The public half is computed from the private key here, so the two halves of the returned pair
  // belong together. Version, Cipher and Curve keep the defaults of ClientHello.
  auto pub = X25519PublicKey(private_key);
  if (!pub) return Fail(Errorf("generate x25519 key: %w", pub.error()));
  ClientHelloKeys out;
  out.PrivateKey = private_key;
  out.Hello.Random = random;
  out.Hello.PublicKey = *pub;
  return out;
}

Result<ClientHelloKeys> NewClientHello() {
  const core::openssl::Use openssl;
  if (!openssl) return Fail(core::openssl::ShutDown());
  X25519Key priv{};
  // Any 32 random bytes will do as a private key, because x25519 clamps the scalar itself.
  if (RAND_bytes(priv.data(), static_cast<int>(priv.size())) != 1) {
    return Fail(Errorf("generate x25519 key: %w", OpenSSLError("random source failed")));
  }
  std::array<std::uint8_t, clientRandomSize> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    return Fail(Errorf("client random: %w", OpenSSLError("random source failed")));
  }
  return ClientHelloFrom(priv, random);
}

// Writes four blocks, each behind its length, and then two zero bytes. With the default fields
// that is 17 for the random, 4 for the cipher, 35 for the key share, 8 for the version block and 2
// at the end: 66. A version of 128 or more would take a second varint byte and make the body
// longer.
Bytes MarshalClientHello(const ClientHello& hello) {
  Bytes out;
  out.reserve(66);
  auto block = [&out](const Bytes& content) {
    AppendVarint(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
  };
  block(Bytes(hello.Random.begin(), hello.Random.end()));
  Bytes ciphers;
  // As a varint 0xC02B takes three bytes, ab 80 03, so this block holds 3 bytes and not 2.
  AppendVarint(ciphers, hello.Cipher);
  block(ciphers);
  Bytes share;
  AppendVarint(share, hello.Curve);
  AppendVarint(share, hello.PublicKey.size());
  share.insert(share.end(), hello.PublicKey.begin(), hello.PublicKey.end());
  block(share);
  Bytes touch;
  AppendVarint(touch, hello.Version);
  touch.insert(touch.end(), 6, 0x00);
  block(touch);
  out.push_back(0x00);
  out.push_back(0x00);
  return out;
}

// Reads the fields in wire order and stops at the first that is absent or not acceptable. The
// random may have any length except zero.
Result<ServerHello> ParseServerHello(ByteView body) {
  Reader r(body);
  ServerHello h;
  auto random = r.Bytes();
  if (!random || random->empty()) return Fail(Error::New("server hello carries no random"));
  h.Random.assign(random->begin(), random->end());
  // A bare varint with no block length in front, unlike the cipher in the client's hello.
  auto cipher = r.Varint();
  if (!cipher) return Fail(Errorf("server hello cipher: %w", cipher.error()));
  if (*cipher != CipherSuite) {
    return Fail(Errorf("server chose cipher %#x, only %#x is offered", *cipher, CipherSuite));
  }
  h.Cipher = CipherSuite;
  auto share = r.Bytes();
  if (!share) return Fail(Errorf("server hello key share: %w", share.error()));
  // A second reader confined to the key share: the key cannot run on into the extension, and
  // s.Done() refuses bytes left over behind it.
  Reader s(*share);
  auto curve = s.Varint();
  if (!curve) return Fail(Errorf("key share curve: %w", curve.error()));
  if (*curve != CurveX25519) {
    return Fail(Errorf("server chose curve %#x, only x25519 is offered", *curve));
  }
  auto key = s.Bytes();
  if (!key || key->size() != 32 || !s.Done()) {
    return Fail(Error::New("invalid x25519 public key in server hello"));
  }
  std::memcpy(h.PublicKey.data(), key->data(), 32);
  // The extension has to be present, but its content is not looked at. Bytes after it are accepted
  // too.
  auto ext = r.Bytes();
  if (!ext) return Fail(Errorf("server hello extension: %w", ext.error()));
  // The digest in deriveFromShared covers these bytes exactly as received, so the extension and
  // anything behind it affect the keys.
  h.Payload.assign(body.begin(), body.end());
  return h;
}

// The salt is the HMAC key and the secret is the message; swapping the arguments gives a different
// result.
std::array<std::uint8_t, 32> hkdfExtract(ByteView salt, ByteView secret) { return Hmac(salt, secret); }

// Each round hashes the previous block, the digest and a counter starting at 1; the first round
// has no previous block. Whole 32-byte blocks are appended and the surplus is cut: a length of 40
// takes two rounds, 64 bytes, cut to 40. The counter is one byte, so it stays distinct for up to
// 255 blocks, or 8160 bytes.
Bytes hkdfExpand(std::string_view label, ByteView digest, std::size_t length) {
  Bytes out;
  Bytes t;
  ByteView key(reinterpret_cast<const std::uint8_t*>(label.data()), label.size());
  for (unsigned i = 1; out.size() < length; i++) {
    Bytes msg = t;
    msg.insert(msg.end(), digest.begin(), digest.end());
    msg.push_back(static_cast<std::uint8_t>(i));
    auto block = Hmac(key, msg);
    t.assign(block.begin(), block.end());
    out.insert(out.end(), block.begin(), block.end());
  }
  out.resize(length);
  return out;
}

TrafficSecrets deriveFromShared(ByteView shared, ByteView client_random, ByteView hello_payload,
                                const KeyLabels& labels) {
  const std::array<std::uint8_t, 32> zeros{};
  // Both inputs are fixed, so `early` is the same in each session. The session's own secret enters
  // in the next step.
  auto early = hkdfExtract(View(zeros), View(zeros));
  auto handshake = hkdfExtract(View(early), shared);
  std::array<std::uint8_t, 32> digest{};
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  unsigned len = 0;
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  // The three parts are hashed back to back with no lengths between them. Their order is part of
  // the protocol: the station must hash the same bytes in the same order to reach the same keys.
  EVP_DigestUpdate(md, handshake.data(), handshake.size());
  EVP_DigestUpdate(md, client_random.data(), client_random.size());
  EVP_DigestUpdate(md, hello_payload.data(), hello_payload.size());
  EVP_DigestFinal_ex(md, digest.data(), &len);
  EVP_MD_CTX_free(md);

  TrafficSecrets out;
  // The size of the destination sets the length, 16 for a key and 12 for an IV, so one HMAC block
  // is enough for each.
  auto fill = [&](auto& dst, const std::string& label) {
    Bytes b = hkdfExpand(label, View(digest), dst.size());
    std::memcpy(dst.data(), b.data(), dst.size());
  };
  // All four share one digest and differ only through their label. Two equal key labels would give
  // both directions the same key.
  fill(out.ServerKey, labels.ServerKey);
  fill(out.ServerIV, labels.ServerIV);
  fill(out.ClientKey, labels.ClientKey);
  fill(out.ClientIV, labels.ClientIV);
  return out;
}

// `client_random` must be the value sent in the hello that offered this private key's public half,
// or the secrets will not match the station's.
Result<TrafficSecrets> DeriveTrafficSecrets(const X25519Key& private_key, const ServerHello& hello,
                                            ByteView client_random, const KeyLabels& labels) {
  const core::openssl::Use openssl;
  if (!openssl) return Fail(core::openssl::ShutDown());
  // The key share was checked to be 32 bytes; every 32-byte string is an x25519 key.
  auto shared = X25519SharedSecret(private_key, hello.PublicKey);
  if (!shared) return Fail(Errorf("x25519 exchange: %w", shared.error()));
  return deriveFromShared(View(*shared), client_random, View(hello.Payload), labels);
}

// XOR keeps nonces distinct for distinct sequences under one IV. GCM requires that a nonce is not
// used twice for sealing with the same key, so a caller must not seal two frames under one
// sequence number.
Result<std::array<std::uint8_t, nonceSize>> Nonce(ByteView static_iv, std::uint32_t sequence) {
  if (static_iv.size() != nonceSize) {
    return Fail(Errorf("static iv is %d bytes, want %d", static_iv.size(), nonceSize));
  }
  std::array<std::uint8_t, nonceSize> n{};
  std::memcpy(n.data(), static_iv.data(), nonceSize);
  // Sequence 258 is 0x0102: i = 0 mixes 02 into byte 8, i = 1 mixes 01 into byte 9, and bytes 10
  // and 11 are left as they are.
  for (int i = 0; i < 4; i++) n[8 + i] ^= static_cast<std::uint8_t>(sequence >> (8 * i));
  return n;
}

namespace {

// Null marks an unsupported key size; NewSealer tests for it before it stores a key.
const EVP_CIPHER* GcmFor(std::size_t key_size) {
  switch (key_size) {
    case 16: return EVP_aes_128_gcm();
    case 24: return EVP_aes_192_gcm();
    case 32: return EVP_aes_256_gcm();
    default: return nullptr;
  }
}

constexpr int kTagSize = 16;

}  // namespace

// Checks sizes once, here, so that Seal and OpenInPlace can pick the cipher from the stored key.
// Key and IV are copied, and the caller's buffers need not outlive the call.
Result<Sealer> NewSealer(ByteView key, ByteView static_iv) {
  if (GcmFor(key.size()) == nullptr) {
    return Fail(Errorf("aes key: %w", Errorf("invalid key size %d", key.size())));
  }
  if (static_iv.size() != nonceSize) {
    return Fail(Errorf("static iv is %d bytes, want %d", static_iv.size(), nonceSize));
  }
  Sealer s;
  s.key_.assign(key.begin(), key.end());
  std::memcpy(s.iv_.data(), static_iv.data(), nonceSize);
  return s;
}

Result<Bytes> Sealer::Seal(std::uint32_t sequence, ByteView plaintext) const {
  const core::openssl::Use openssl;
  if (!openssl) return Fail(core::openssl::ShutDown());
  auto nonce = Nonce(View(iv_), sequence);
  RETURN_IF_ERROR(nonce);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  Bytes out(plaintext.size() + kTagSize);
  int len = 0;
  // The tag exists only after the final step, so it is fetched last and written behind the
  // ciphertext. GCM adds no padding: 7 bytes give 7 of ciphertext and 16 of tag. An empty
  // plaintext skips the update and yields the tag alone.
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), GcmFor(key_.size()), nullptr, key_.data(), nonce->data()) != 1 ||
      (!plaintext.empty() && EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(),
                                               static_cast<int>(plaintext.size())) != 1) ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          out.data() + plaintext.size()) != 1) {
    return Fail(OpenSSLError("aes-gcm seal failed"));
  }
  return out;
}

Status Sealer::OpenInPlace(std::uint32_t sequence, Bytes& data) const {
  auto auth = [sequence](const Error& why) {
    return Errorf("frame %d failed authentication: %w", sequence, why);
  };
  // Must come before the subtraction below, which would wrap around for input shorter than a tag.
  if (data.size() < kTagSize) return Fail(auth(Error::New("message authentication failed")));
  const core::openssl::Use openssl;
  // Returned without the authentication wrapper, so a library that is shut down does not read as a
  // bad frame.
  if (!openssl) return Fail(core::openssl::ShutDown());
  auto nonce = Nonce(View(iv_), sequence);
  RETURN_IF_ERROR(nonce);
  const std::size_t n = data.size() - kTagSize;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  std::uint8_t tag[kTagSize];
  std::memcpy(tag, data.data() + n, kTagSize);
  // Decrypts over its own input, so `data` already holds plaintext before the tag has been
  // compared. The expected tag has to be set before the final step, which makes that comparison.
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), GcmFor(key_.size()), nullptr, key_.data(), nonce->data()) != 1 ||
      (n > 0 &&
       EVP_DecryptUpdate(ctx.get(), data.data(), &len, data.data(), static_cast<int>(n)) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1) {
    return Fail(auth(OpenSSLError("aes-gcm open failed")));
  }
  if (EVP_DecryptFinal_ex(ctx.get(), data.data() + len, &len) != 1) {
    ERR_clear_error();
    return Fail(auth(Error::New("message authentication failed")));
  }
  // Only a frame that passed loses its tag: 23 bytes become 7.
  data.resize(n);
  return {};
}

// Works on a copy, so `sealed` is left untouched and a failed attempt hands no bytes back.
Result<Bytes> Sealer::Open(std::uint32_t sequence, ByteView sealed) const {
  Bytes data(sealed.begin(), sealed.end());
  if (auto st = OpenInPlace(sequence, data); !st) return Fail(st.error());
  return data;
}

}  // namespace market_sdk::dhproto
