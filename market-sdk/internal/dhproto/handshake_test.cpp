/*
 * Checks the handshake and the Sealer against fixed byte strings, then against damaged or unusual
 * input. Private keys and the client random come from small counting helpers, which makes each
 * derived value repeatable; only the last test draws real random values. The main test walks one
 * exchange from hello to opened reply, and the others vary single inputs around it. Derivations
 * here pass kTestLabels explicitly, so their results do not depend on the labels a build was
 * configured with.
 */
#include "market-sdk/internal/dhproto/handshake.h"

#include <gtest/gtest.h>

#include "testing/proto_builder/proto_builder.h"

namespace market_sdk::dhproto {
namespace {

using testsupport::Hex;
using testsupport::ToHex;

// Drops the spaces that ToHex puts between bytes, so results can be compared with unspaced
// literals.
std::string Plain(std::string_view hex) {
  std::string out;
  for (char c : hex) {
    if (c != ' ') out += c;
  }
  return out;
}

std::string H(ByteView b) { return Plain(ToHex(b)); }

// Known-answer vectors computed independently of this code, with the test labels.
const KeyLabels kTestLabels{"test-srv-key-1", "test-srv-iv-1", "test-cli-key-1", "test-cli-iv-1"};

// Counts up from `first`: 0x01 gives 01 to 20 in hex and serves as the client's private key, 0x21
// gives 21 to 40 and serves as the station's.
X25519Key Seq32(std::uint8_t first) {
  X25519Key k{};
  for (int i = 0; i < 32; i++) k[i] = static_cast<std::uint8_t>(first + i);
  return k;
}

std::array<std::uint8_t, 16> ClientRandom() {
  std::array<std::uint8_t, 16> r{};
  for (int i = 0; i < 16; i++) r[i] = static_cast<std::uint8_t>(0xA0 + i);
  return r;
}

// Its key share is the public half of Seq32(0x21), the value KnownAnswers computes for the
// station, so the secret checked there is also the one behind the traffic keys.
const char* kStationHello =
    "105a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5aab8003221d205869aff450549732cbaaed5e5df9b30a6da31cb0e5742bad5ad4a1a768f1a67b00";

// Compares the four lengths only, not the text of the labels.
TEST(HandshakeTest, BuildLabelsAreTheTestLabelsByDefault) {
  // The default build setting; a deployment replaces it.
  EXPECT_EQ(DefaultKeyLabels().ServerKey.size(), 14u);
  EXPECT_EQ(DefaultKeyLabels().ServerIV.size(), 13u);
  EXPECT_EQ(DefaultKeyLabels().ClientKey.size(), 14u);
  EXPECT_EQ(DefaultKeyLabels().ClientIV.size(), 13u);
}

// Checks each intermediate value in the order it is computed, so the first mismatch points to the
// step that changed. The ASSERT lines guard results that later lines dereference.
TEST(HandshakeTest, KnownAnswers) {
  auto keys = ClientHelloFrom(Seq32(0x01), ClientRandom());
  ASSERT_TRUE(keys);
  EXPECT_EQ(H(keys->Hello.PublicKey), "07a37cbc142093c8b755dc1b10e86cb426374ad16aa853ed0bdfc0b2b86d1c7c");
  Bytes body = MarshalClientHello(keys->Hello);
  ASSERT_EQ(body.size(), 66u);
  EXPECT_EQ(H(EncodeFrame(0, TypeHandshake, 0, 0, body)),
            "000200004210a0a1a2a3a4a5a6a7a8a9aaabacadaeaf03ab8003221d2007a37cbc142093c8b755dc1b10e86cb4"
            "26374ad16aa853ed0bdfc0b2b86d1c7c07660000000000000000");

  auto station_pub = X25519PublicKey(Seq32(0x21));
  ASSERT_TRUE(station_pub);
  EXPECT_EQ(H(*station_pub), "5869aff450549732cbaaed5e5df9b30a6da31cb0e5742bad5ad4a1a768f1a67b");
  auto shared = X25519SharedSecret(Seq32(0x01), *station_pub);
  ASSERT_TRUE(shared);
  EXPECT_EQ(H(*shared), "a84dc7c3c8f058b1b2dc4cd1e9b5dc0a7987f88b6a9564cde3391fc421159e77");
  const std::array<std::uint8_t, 32> zeros{};
  // Repeats the first two steps of deriveFromShared by hand, since that function returns only the
  // final keys.
  auto early = hkdfExtract(View(zeros), View(zeros));
  EXPECT_EQ(H(early), "33ad0a1c607ec03b09e6cd9893680ce210adf300aa1f2660e1b22e10f170f92a");
  EXPECT_EQ(H(hkdfExtract(View(early), View(*shared))),
            "bb07350b4b22909995fd4046c6524d7f3854e8c6f0fbec598ee68ee244dc72e2");

  auto hello = ParseServerHello(Hex(kStationHello));
  ASSERT_TRUE(hello) << hello.error().text();
  EXPECT_EQ(hello->Payload.size(), 56u);
  auto secrets = DeriveTrafficSecrets(keys->PrivateKey, *hello, View(keys->Hello.Random), kTestLabels);
  ASSERT_TRUE(secrets);
  EXPECT_EQ(H(secrets->ServerKey), "bb70e79a7c46d5ea561233940f948e17");
  EXPECT_EQ(H(secrets->ServerIV), "d6c5aa04faea566181058c4c");
  EXPECT_EQ(H(secrets->ClientKey), "db5ce91008f87bc36c01774bae6deb75");
  EXPECT_EQ(H(secrets->ClientIV), "eb512adab24fabb692588ee7");

  // The sealed request: "/dh/si" with body 08 00 under sequence 1.
  auto client = NewSealer(View(secrets->ClientKey), View(secrets->ClientIV));
  ASSERT_TRUE(client);
  Bytes plain = EncodeInvokeSection("/dh/si", {});
  plain.push_back(0x08);
  plain.push_back(0x00);
  // These 13 bytes are what gets sealed; with the 16-byte tag the frame below carries a payload of
  // 29.
  EXPECT_EQ(H(plain), "050901062f64682f7369000800");
  auto sealed = client->Seal(1, plain);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(H(EncodeFrame(FlagCrypto, TypeInvoke, 1, 11, *sealed)),
            "0805010b1d0633488c0b7ba28d0b6677ff3a09ecc37e95b95896abb946a7ebccd33f");

  // The station's reply opens to the server-information body.
  auto server = NewSealer(View(secrets->ServerKey), View(secrets->ServerIV));
  // Replies are sealed under the station's own key and IV, so opening one takes a second Sealer.
  ASSERT_TRUE(server);
  auto reply = Hex("0805010024aec120cd0bddf8e9136de29591f9ecf3fc132aa8daf9511278424b08023c09f541504fcb");
  MemorySource in(reply);
  auto wf = ReadWireFrame(in);
  ASSERT_TRUE(wf);
  // The sequence comes from the received frame, because it is part of the nonce and the tag check
  // fails under any other.
  auto opened = server->Open(wf->Sequence, wf->Payload);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(H(*opened), "08031080d095ffbc3122090a02736810e6add309");
}

TEST(HandshakeTest, ExpandStepIsNotRfc5869) {
  // With the label as HMAC key the output for one block is HMAC(label, digest | 01).
  Bytes digest(32, 0x11);
  Bytes a = hkdfExpand("label-one-xxxx", digest, 16);
  Bytes b = hkdfExpand("label-two-xxxx", digest, 16);
  EXPECT_NE(a, b);
  // Asking for more bytes only adds blocks and cuts later, so the 16-byte output is the start of
  // the 40-byte one.
  Bytes longer = hkdfExpand("label-one-xxxx", digest, 40);
  ASSERT_EQ(longer.size(), 40u);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), longer.begin()));
}

// Alters one input at a time and leaves the rest as in `base`: a bit of the station's random, a
// byte added at the end, and a bit of the client's random.
TEST(HandshakeTest, EveryInputByteChangesEverySecret) {
  auto base_hello = ParseServerHello(Hex(kStationHello));
  ASSERT_TRUE(base_hello);
  auto random = ClientRandom();
  auto base = DeriveTrafficSecrets(Seq32(1), *base_hello, View(random), kTestLabels);
  ASSERT_TRUE(base);
  // True only if all four secrets changed; a single one equal to the base fails the check.
  auto differs = [&](const TrafficSecrets& s) {
    return s.ClientKey != base->ClientKey && s.ClientIV != base->ClientIV &&
           s.ServerKey != base->ServerKey && s.ServerIV != base->ServerIV;
  };
  // A changed station random byte.
  Bytes body = Hex(kStationHello);
  // Index 0 is the length of the random, so index 5 lies inside its content and the hello still
  // parses.
  body[5] ^= 1;
  auto h2 = ParseServerHello(body);
  ASSERT_TRUE(h2);
  EXPECT_TRUE(differs(*DeriveTrafficSecrets(Seq32(1), *h2, View(random), kTestLabels)));
  // Trailing bytes after the extension enter the digest.
  Bytes trailing = Hex(kStationHello);
  trailing.push_back(0x77);
  auto h3 = ParseServerHello(trailing);
  ASSERT_TRUE(h3);
  EXPECT_EQ(h3->Payload.size(), 57u);
  EXPECT_TRUE(differs(*DeriveTrafficSecrets(Seq32(1), *h3, View(random), kTestLabels)));
  // A changed client random byte.
  random[15] ^= 0x80;
  // `random` was flipped in place, which is why `base` had to be computed before this point.
  EXPECT_TRUE(differs(*DeriveTrafficSecrets(Seq32(1), *base_hello, View(random), kTestLabels)));
}

// The refused rows follow the parser's own order, each getting one step further before it fails.
// An empty `want` marks the row that must be accepted.
TEST(HandshakeTest, ParseServerHelloRefusals) {
  const std::string key32(64, 'b');  // 32 bytes of 0xbb as hex
  struct Case {
    const char* name;
    std::string hex;
    std::string want;
  };
  // "01 aa" is a one-byte random and "ab 80 03" the varint of 0xc02b. A full key share is 0x22 =
  // 34 bytes: curve, key length and 32 key bytes. The 31-byte row lowers both lengths to match, so
  // the key size is refused and not a cut buffer; the row after it raises the outer length to
  // 0x23, which puts the extra byte inside the share.
  const Case cases[] = {
      {"no random", "", "server hello carries no random"},
      {"empty random", "00", "server hello carries no random"},
      {"no cipher", "01 aa", "server hello cipher: protobuf buffer ended mid-field"},
      {"other cipher", "01 aa ac 80 03", "server chose cipher 0xc02c, only 0xc02b is offered"},
      {"no key share", "01 aa ab 80 03", "server hello key share: protobuf buffer ended mid-field"},
      {"empty key share", "01 aa ab 80 03 00", "key share curve: protobuf buffer ended mid-field"},
      {"other curve", "01 aa ab 80 03 22 1e 20" + key32 + "00", "server chose curve 0x1e, only x25519 is offered"},
      {"31-byte key", "01 aa ab 80 03 21 1d 1f" + key32.substr(2) + "00", "invalid x25519 public key in server hello"},
      {"byte after key", "01 aa ab 80 03 23 1d 20" + key32 + "00 00", "invalid x25519 public key in server hello"},
      {"no extension", "01 aa ab 80 03 22 1d 20" + key32, "server hello extension: protobuf buffer ended mid-field"},
      {"accepted", "01 aa ab 80 03 22 1d 20" + key32 + "02 ee ee 99", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = ParseServerHello(Hex(c.hex));
    if (c.want.empty()) {
      ASSERT_TRUE(h) << h.error().text();
      EXPECT_EQ(h->Random, Hex("aa"));
      EXPECT_EQ(h->Cipher, CipherSuite);
      EXPECT_EQ(h->PublicKey[0], 0xbb);
      // The accepted row ends in 99, a byte behind the two-byte extension, and the payload must
      // still contain it.
      EXPECT_EQ(h->Payload, Hex(c.hex));
      continue;
    }
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().text(), c.want);
  }
}

TEST(HandshakeTest, LowOrderKeyShareRefused) {
  // Filled in by hand, without ParseServerHello, so only the exchange itself can refuse the key.
  ServerHello h;
  h.PublicKey = X25519Key{};  // the all-zero point gives the all-zero secret
  // The temporary array lives until the end of this full expression, long enough for the view
  // passed into the call.
  auto s = DeriveTrafficSecrets(Seq32(1), h, View(ClientRandom()), kTestLabels);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text().starts_with("x25519 exchange: ")) << s.error().text();
}

TEST(SealerTest, NonceAndSequences) {
  Bytes iv(12, 0);
  auto n = Nonce(iv, 258);
  ASSERT_TRUE(n);
  // 258 is 0x0102, low byte first, over an IV of zeros.
  EXPECT_EQ(ToHex(ByteView(*n).subspan(8)), "02 01 00 00");
  Bytes iv2 = Hex("00 01 02 03 04 05 06 07 10 20 30 40");
  EXPECT_EQ(ToHex(*Nonce(iv2, 0)), ToHex(iv2));
  // XOR with ff inverts each of the last four bytes, 10 to ef and 40 to bf, and leaves the first
  // eight alone.
  EXPECT_EQ(ToHex(*Nonce(iv2, 0xFFFFFFFF)), "00 01 02 03 04 05 06 07 ef df cf bf");
  auto bad = Nonce(Bytes(11, 0), 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "static iv is 11 bytes, want 12");

  auto s = NewSealer(Bytes(16, 7), iv2);
  ASSERT_TRUE(s);
  auto sealed = s->Seal(5, testsupport::Bytes("payload"));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), 7u + 16u);
  auto back = s->Open(5, *sealed);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, testsupport::Bytes("payload"));
  // A different sequence gives a different nonce, so the tag no longer matches although the bytes
  // are intact.
  auto wrong = s->Open(6, *sealed);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "frame 6 failed authentication: message authentication failed");
  (*sealed)[0] ^= 1;
  EXPECT_FALSE(s->Open(5, *sealed));
  // One byte short of a tag, so it is refused before any decryption starts.
  EXPECT_FALSE(s->Open(5, Bytes(15, 0)));

  auto badkey = NewSealer(Bytes(15, 0), iv2);
  ASSERT_FALSE(badkey);
  EXPECT_EQ(badkey.error().text(), "aes key: invalid key size 15");
  // The key is checked first, so it has to be a valid 16 bytes here for the IV check to be
  // reached.
  auto badiv = NewSealer(Bytes(16, 0), Bytes(16, 0));
  ASSERT_FALSE(badiv);
  EXPECT_EQ(badiv.error().text(), "static iv is 16 bytes, want 12");
}

TEST(HandshakeTest, FreshHellosDiffer) {
  auto a = NewClientHello();
  auto b = NewClientHello();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->Hello.Random, b->Hello.Random);
  EXPECT_NE(a->Hello.PublicKey, b->Hello.PublicKey);
  // Recomputing the public half shows that the returned private key belongs to the hello that was
  // offered.
  EXPECT_EQ(*X25519PublicKey(a->PrivateKey), a->Hello.PublicKey);
  EXPECT_EQ(MarshalClientHello(a->Hello).size(), 66u);
}

}  // namespace
}  // namespace market_sdk::dhproto
