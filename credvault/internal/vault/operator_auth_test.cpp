/*
 * Exercises the operator passphrase through real files, and the key derivation beneath it against
 * fixed outputs. One test calls the derivation directly; the others work on operator-auth.json
 * inside a VaultEnv, either letting EnableOperatorAuth write it or planting text built by fixture,
 * and then verify or disable against it. Error texts are compared literally, so rewording a
 * message breaks these tests. The ErrOperatorAuth kind is checked separately, because it tells a
 * wrong passphrase from a verifier file that cannot be used.
 */
#include "credvault/internal/vault/operator_auth.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/base64/base64.h"
#include "core/json/parse.h"
#include "credvault/internal/vault/crypto.h"
#include "credvault/internal/vault/errors.h"
#include "testing/vault_env/vault_env.h"

namespace credvault::vault {
namespace {

namespace errors = core::errors;
using testing::VaultEnv;

// Reads each byte as unsigned char, since a negative char would shift to a negative index into
// kHex. Byte 0x5a gives "5a": 0x5a >> 4 is 5 and 0x5a & 15 is 10, the letter a.
std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

TEST(Pbkdf2, KnownAnswers) {
  // 64 bytes are two SHA-256 blocks, so the second half of the expected hex also covers the step
  // from one PBKDF2 block to the next; a 32-byte answer would not.
  EXPECT_EQ(hex(Pbkdf2SHA256("passwd", "salt", 1, 64)),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
  EXPECT_EQ(hex(Pbkdf2SHA256("Password", "NaCl", 80000, 64)),
            "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
            "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
  EXPECT_EQ(Pbkdf2SHA256("p", "s", 0, 32), Pbkdf2SHA256("p", "s", 1, 32)) << "below 1 acts as 1";
}

// A verifier file made elsewhere: salt 00..0f, 100000 iterations, "abcdefghijkl".
std::string fixture(std::string_view version = "1", std::string_view kdf = "pbkdf2-hmac-sha256",
                    std::string_view iterations = "100000", std::string_view salt = "AAECAwQFBgcICQoLDA0ODw==",
                    std::string_view verifier = "V5/Ln3VP199yFUUSGMjqkMN1/bhBQrEOXipX1ua+MGM=") {
  // Version and iterations go in without quotes, so they must be valid JSON numbers. The trailing
  // "extra" member is there to show that an unknown field does not stop a file from verifying.
  return "{\"version\":" + std::string(version) + ",\"kdf\":\"" + std::string(kdf) +
         "\",\"iterations\":" + std::string(iterations) + ",\"salt\":\"" + std::string(salt) +
         "\",\"verifier\":\"" + std::string(verifier) + "\",\"extra\":true}";
}

TEST(OperatorAuth, NothingEnabled) {
  VaultEnv env;
  EXPECT_FALSE(*OperatorAuthEnabled());
  // With no verifier there is nothing to compare with, so even an empty passphrase passes, and
  // disabling succeeds too.
  EXPECT_TRUE(VerifyOperatorAuth(""));
  EXPECT_TRUE(VerifyOperatorAuth("anything at all"));
  EXPECT_TRUE(DisableOperatorAuth("whatever"));
}

TEST(OperatorAuth, EnableVerifyDisable) {
  VaultEnv env;
  // The minimum counts characters, not bytes: these eleven take 33 bytes in UTF-8 and are still
  // refused, while one more character is enough.
  const std::string eleven = "一二三四五六七八九十壹";
  const std::string twelve = eleven + "贰";
  auto short_one = EnableOperatorAuth(eleven);
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error().text(), "二次验证口令至少 12 个字符");
  ASSERT_TRUE(EnableOperatorAuth(twelve));
  EXPECT_TRUE(*OperatorAuthEnabled());

  const std::string path = env.path("operator-auth.json");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Only the owner may read or write the file; the mask drops the file type bits from the
  // comparison.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = *testsupport::ReadFile(path);
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"kdf\": \"pbkdf2-hmac-sha256\",\n  \"iterations\": 600000,\n"
                               "  \"salt\": \""));
  EXPECT_FALSE(text.ends_with("\n"));
  EXPECT_EQ(text.find(twelve), std::string::npos);
  auto doc = core::json::Parse(text);
  ASSERT_TRUE(doc);
  // Salt and verifier cannot be known beforehand, so they are read back from the parsed text and
  // set into the expected layout. Equality then fixes field order, indentation and the absence of
  // further fields.
  EXPECT_EQ(text, "{\n  \"version\": 1,\n  \"kdf\": \"pbkdf2-hmac-sha256\",\n  \"iterations\": 600000,\n"
                  "  \"salt\": \"" + std::string(doc->root().Find("salt")->string_value()) + "\",\n"
                  "  \"verifier\": \"" + std::string(doc->root().Find("verifier")->string_value()) + "\"\n}");

  // At 19 characters this passphrase is long enough, so the refusal can only come from the file
  // already there.
  auto again = EnableOperatorAuth("another passphrase!");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "操作员二次验证已经开启");
  EXPECT_EQ(*testsupport::ReadFile(path), text) << "the old verifier stays";

  ASSERT_TRUE(VerifyOperatorAuth(twelve));
  // Verifying does not apply the length rule: a passphrase too short to enable gets the same
  // failure as any other mismatch.
  auto wrong = VerifyOperatorAuth(eleven);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "操作员二次验证失败");
  EXPECT_TRUE(errors::Is(wrong.error(), ErrOperatorAuth));
  EXPECT_FALSE(DisableOperatorAuth(eleven));
  EXPECT_TRUE(*OperatorAuthEnabled());
  ASSERT_TRUE(DisableOperatorAuth(twelve));
  EXPECT_FALSE(*OperatorAuthEnabled());
  // Also shows that enabling works again once a successful disable has deleted the file.
  ASSERT_TRUE(EnableOperatorAuth(std::string(12, '\xff'))) << "invalid bytes count one each";
}

TEST(OperatorAuth, StoredFiles) {
  VaultEnv env;
  // The iteration limits are inclusive: 100000 and 2000000 are accepted, 99999 and 2000001 are
  // not. The 2000000 case gets as far as the comparison and fails there as a wrong passphrase,
  // because the fixture's verifier was derived with 100000. The short salt decodes to 15 bytes,
  // one below the required 16.
  const struct {
    std::string what, text, pass;
    std::string err;  // empty: verifies
  } cases[] = {
      {"made elsewhere", fixture(), "abcdefghijkl", ""},
      {"wrong passphrase", fixture(), "abcdefghijkm", "操作员二次验证失败"},
      {"lowest count", fixture("1", "pbkdf2-hmac-sha256", "100000"), "abcdefghijkl", ""},
      {"highest count accepted", fixture("1", "pbkdf2-hmac-sha256", "2000000"), "abcdefghijkl", "操作员二次验证失败"},
      {"count too low", fixture("1", "pbkdf2-hmac-sha256", "99999"), "x", "二次验证配置版本或 KDF 参数无效"},
      {"count too high", fixture("1", "pbkdf2-hmac-sha256", "2000001"), "x", "二次验证配置版本或 KDF 参数无效"},
      {"version 2", fixture("2"), "x", "二次验证配置版本或 KDF 参数无效"},
      {"other kdf", fixture("1", "scrypt"), "x", "二次验证配置版本或 KDF 参数无效"},
      {"short salt", fixture("1", "pbkdf2-hmac-sha256", "100000", "AAECAwQFBgcICQoLDA0O"), "x", "二次验证配置损坏"},
      {"verifier not base64", fixture("1", "pbkdf2-hmac-sha256", "100000", "AAECAwQFBgcICQoLDA0ODw==", "!!"), "x",
       "二次验证配置损坏"},
      {"not JSON", "{\"version\":", "x", "二次验证配置损坏：unexpected end of JSON input"},
      {"wrong type", "{\"version\":\"1\"}", "x",
       "二次验证配置损坏：json: cannot unmarshal string into field version of type int64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    env.tmp().Write("vault/operator-auth.json", c.text);
    EXPECT_TRUE(*OperatorAuthEnabled()) << "a file, whatever it holds, keeps the check on";
    auto st = VerifyOperatorAuth(c.pass);
    if (c.err.empty()) {
      EXPECT_TRUE(st) << st.error().text();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), c.err);
      // Only a mismatch carries ErrOperatorAuth; a damaged file or refused parameters must not
      // look like a mistyped passphrase.
      EXPECT_EQ(errors::Is(st.error(), ErrOperatorAuth), c.err == "操作员二次验证失败");
    }
  }
  // A directory in the file's place: on, and every check fails.
  std::filesystem::remove(env.path("operator-auth.json"));
  // The last case left a regular file under this name, which has to be removed before a directory
  // can take its place.
  std::filesystem::create_directory(env.path("operator-auth.json"));
  EXPECT_TRUE(*OperatorAuthEnabled());
  EXPECT_FALSE(VerifyOperatorAuth("abcdefghijkl"));
}

}  // namespace
}  // namespace credvault::vault
