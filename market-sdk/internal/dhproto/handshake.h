// The DataHost handshake and frame sealing.
//
// The client sends a hello with a fresh x25519 key share and a random value;
// the station answers with its own. Four traffic secrets are derived from the
// shared secret, the client random and the station's hello body, through a
// key schedule whose four labels are a build setting (both sides must use
// the same ones). Frames are then sealed with AES-GCM under the key and IV
// of their direction; the nonce is the IV with the frame's sequence number
// mixed into bytes 8 to 11, little-endian.
//
// The handshake authenticates neither side: it only keeps passive observers
// out. Everything here is a pure function; a Sealer keeps no state between
// calls and may seal or open from any number of threads at once.
#ifndef MARKET_SDK_INTERNAL_DHPROTO_HANDSHAKE_H_
#define MARKET_SDK_INTERNAL_DHPROTO_HANDSHAKE_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "market-sdk/internal/dhproto/frame.h"
#include "market-sdk/internal/dhproto/reader.h"

namespace market_sdk::dhproto {

inline constexpr std::uint16_t ProtocolVersion = 102;
inline constexpr std::uint16_t CipherSuite = 0xC02B;
inline constexpr std::uint16_t CurveX25519 = 29;
inline constexpr std::size_t clientRandomSize = 16;
inline constexpr std::size_t trafficKeySize = 16;
inline constexpr std::size_t nonceSize = 12;

// The HMAC keys of the four expand steps: station key and IV (14 and 13
// bytes), client key and IV (14 and 13 bytes).
struct KeyLabels {
  std::string ServerKey;
  std::string ServerIV;
  std::string ClientKey;
  std::string ClientIV;
};

// The labels this build was configured with (RAVU_DATAHOST_KEY_LABELS).
const KeyLabels& DefaultKeyLabels();

using X25519Key = std::array<std::uint8_t, 32>;

struct ClientHello {
  std::array<std::uint8_t, clientRandomSize> Random{};
  X25519Key PublicKey{};
  std::uint16_t Version = ProtocolVersion;
  std::uint16_t Cipher = CipherSuite;
  std::uint16_t Curve = CurveX25519;
};

struct ServerHello {
  Bytes Random;
  X25519Key PublicKey{};
  std::uint16_t Cipher = 0;
  Bytes Payload;  // the whole hello body, trailing bytes included
};

struct TrafficSecrets {
  std::array<std::uint8_t, trafficKeySize> ClientKey{};
  std::array<std::uint8_t, nonceSize> ClientIV{};
  std::array<std::uint8_t, trafficKeySize> ServerKey{};
  std::array<std::uint8_t, nonceSize> ServerIV{};
};

// A session's private key and the hello that offers its public half.
struct ClientHelloKeys {
  X25519Key PrivateKey{};
  ClientHello Hello;
};

// A fresh key pair and random value.
Result<ClientHelloKeys> NewClientHello();
// The hello of a given private key and random value (replays of recorded
// exchanges).
Result<ClientHelloKeys> ClientHelloFrom(const X25519Key& private_key,
                                        const std::array<std::uint8_t, clientRandomSize>& random);
// The 66-byte hello body.
Bytes MarshalClientHello(const ClientHello& hello);
Result<ServerHello> ParseServerHello(ByteView body);

// The public key of an x25519 private key.
Result<X25519Key> X25519PublicKey(const X25519Key& private_key);
// The x25519 shared secret; a peer key that yields all zeros is refused.
Result<X25519Key> X25519SharedSecret(const X25519Key& private_key, const X25519Key& peer_public);

Result<TrafficSecrets> DeriveTrafficSecrets(const X25519Key& private_key, const ServerHello& hello,
                                            ByteView client_random,
                                            const KeyLabels& labels = DefaultKeyLabels());

// Key-schedule steps, exposed for the station side of tests.
TrafficSecrets deriveFromShared(ByteView shared, ByteView client_random, ByteView hello_payload,
                                const KeyLabels& labels);
std::array<std::uint8_t, 32> hkdfExtract(ByteView salt, ByteView secret);
// HMAC(key = label, T(i-1) | digest | i) blocks: the label keys the HMAC
// (the reverse of RFC 5869's expand step).
Bytes hkdfExpand(std::string_view label, ByteView digest, std::size_t length);

Result<std::array<std::uint8_t, nonceSize>> Nonce(ByteView static_iv, std::uint32_t sequence);

class Sealer {
 public:
  Sealer() = default;

  // Ciphertext followed by the 16-byte tag.
  Result<Bytes> Seal(std::uint32_t sequence, ByteView plaintext) const;
  Result<Bytes> Open(std::uint32_t sequence, ByteView sealed) const;
  // Opens `data` where it lies and drops the tag. After a failure its bytes
  // are unspecified.
  Status OpenInPlace(std::uint32_t sequence, Bytes& data) const;

 private:
  friend Result<Sealer> NewSealer(ByteView key, ByteView static_iv);
  Bytes key_;
  std::array<std::uint8_t, nonceSize> iv_{};
};

Result<Sealer> NewSealer(ByteView key, ByteView static_iv);

inline ByteView View(const Bytes& b) { return ByteView(b.data(), b.size()); }
template <std::size_t N>
ByteView View(const std::array<std::uint8_t, N>& a) {
  return ByteView(a.data(), N);
}

}  // namespace market_sdk::dhproto

#endif  // MARKET_SDK_INTERNAL_DHPROTO_HANDSHAKE_H_
