/*
 * Tests the portable export and import of a secret store: the exact package text, what opening it
 * needs, and what an import refuses or leaves alone. sample() builds the store most tests export,
 * and exportPortable takes the iteration count so that they can pass the cheap kFast. field and
 * withField read and alter single envelope values, while craft seals any payload under the right
 * key, which lets a test reach the checks that lie behind decryption. Each test opens a VaultEnv
 * before it fills a store, because sealing uses the key of the current environment.
 */
#include "credvault/internal/vault/transfer.h"

#include <gtest/gtest.h>

#include "core/base64/base64.h"
#include "core/json/parse.h"
#include "credvault/internal/vault/crypto.h"
#include "credvault/internal/vault/errors.h"
#include "credvault/internal/vault/protect.h"
#include "credvault/internal/vault/stamp.h"
#include "testing/vault_env/vault_env.h"

namespace credvault::vault {
namespace {

namespace errors = core::errors;
using testing::Entered;
using testing::Request;
using testing::VaultEnv;

const std::string kPass = "correct horse battery";
constexpr int64_t kFast = 100000;  // the lowest accepted count keeps the tests quick

// Four secrets that between them cover the cases of the format. K1 and K2 share an identity, and
// K1 is put first, so K1 holds their default slot. A1 has an instance, which becomes part of its
// slot's key. LOOSE has no identity, hence no slot, and an empty value. The values with angle
// brackets and colons would show any mistake in escaping or splitting.
Store sample() {
  Store s;
  EXPECT_TRUE(
      s.Put(Request(Entered{.name = "K1", .identity = "search-api-key", .account = "alice", .value = "tok<1>"})));
  EXPECT_TRUE(s.Put(Request(Entered{.name = "K2", .identity = "search-api-key", .account = "bob", .value = "tok-2"})));
  EXPECT_TRUE(s.Put(
      Request(Entered{.name = "A1", .identity = "ostra-mcp-key", .value = "key:with:colons", .instance = "aliyun"})));
  EXPECT_TRUE(s.Put(Request(Entered{.name = "LOOSE", .value = ""})));
  // Set directly rather than through Put, which stamps the current time. With a date of its own,
  // K1 shows whether a saved time is carried along or stamped anew on the way.
  s.Secrets["K1"].Note = "note";
  s.Secrets["K1"].SavedAt = "2020-02-02 02:02";
  return s;
}

// Seals any payload text the way packages are sealed, to build odd packages.
std::string craft(const std::string& payload, std::string_view label = transferLabel(),
                  std::string_view iterations = "100000") {
  // Sixteen and twelve bytes are the lengths a real export has, so a crafted package passes the
  // salt and nonce checks and gets as far as decryption.
  std::string salt(16, 's');
  std::string nonce(12, 'n');
  // The count comes in as text so that the same characters feed the key derivation and the
  // envelope; if the two differed, the package could not be opened.
  auto key = transferAEAD(kPass, salt, std::stoll(std::string(iterations)));
  auto sealed = SealGCM(*key, nonce, payload, label);
  // There is no space after the colons here, so withField, which searches for a colon and a space,
  // works on real exports but not on this text.
  return "{\"format\":\"ravu-secret-transfer\",\"version\":1,\"kdf\":\"pbkdf2-hmac-sha256\",\"iterations\":" +
         std::string(iterations) + ",\"salt\":\"" + core::base64::Encode(salt) + "\",\"nonce\":\"" +
         core::base64::Encode(nonce) + "\",\"ciphertext\":\"" + core::base64::Encode(*sealed) + "\"}";
}

// The key must be present and hold a string, since nothing is checked on the way. The value is
// returned as a string of its own and so outlives the parsed document.
std::string field(const std::string& package, const std::string& key) {
  auto doc = core::json::Parse(package);
  return doc->root().Find(key)->string_value();
}

// Replaces the text of one value in an exported package. The new value is raw JSON: a string has
// to bring its own quotes, a number goes in bare, as in "2" for the version.
std::string withField(std::string package, const std::string& key, const std::string& value) {
  auto at = package.find("\"" + key + "\": ");
  EXPECT_NE(at, std::string::npos) << key;
  // Skips the key, its two quotes, the colon and the space: for salt that is 4 + 4 = 8 characters,
  // which puts the position on the value's first character.
  at += key.size() + 4;
  // A value ends at its comma or, for the last field, at the line break before the closing brace.
  // This holds because neither base64 nor the fixed words contain a comma.
  auto end = package.find_first_of(",\n", at);
  package.replace(at, end - at, value);
  return package;
}

TEST(Transfer, ExportRefusals) {
  VaultEnv env;
  Store empty;
  // Eleven characters, one short of the minimum. The store is empty as well, so both refusals
  // apply and the message tells which check comes first.
  auto short_pass = empty.ExportPortable("elevenchars");
  ASSERT_FALSE(short_pass);
  EXPECT_EQ(short_pass.error().text(), "迁移口令至少 12 个字符") << "checked before the store";
  auto nothing = empty.ExportPortable(kPass);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().text(), "凭据库为空，无可导出的凭据");

  Store s = sample();
  // Only the cipher is replaced, so the metadata still passes and the export fails when it opens
  // K2. The name appears twice in the text, once from the export step and once from the error it
  // wraps, and the kind must survive that wrapping.
  s.Secrets["K2"].Cipher = "AAAA";
  auto broken = exportPortable(s, kPass, kFast);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(errors::Is(broken.error(), ErrUndecryptable));
  EXPECT_EQ(broken.error().text(), R"(导出 "K2"：密文无法解开："K2")");

  Store odd = sample();
  odd.Secrets["K1"].Form = "password";
  EXPECT_EQ(exportPortable(odd, kPass, kFast).error().text(), R"(导出 "K1"：凭据元数据无效或名称与标识重名)");
  Store clash = sample();
  // A copy of LOOSE, whose own metadata is fine, so the name is the only thing wrong: it equals a
  // credential identity, and a lookup by that word would be ambiguous.
  clash.Secrets["trade-token"] = clash.Secrets["LOOSE"];
  EXPECT_EQ(exportPortable(clash, kPass, kFast).error().text(),
            R"(导出 "trade-token"：凭据元数据无效或名称与标识重名)");
}

TEST(Transfer, EnvelopeForm) {
  VaultEnv env;
  Store s = sample();
  // The public call takes no iteration count, which is why the expected text has 600000 here and
  // not kFast.
  auto pkg = s.ExportPortable(kPass);
  ASSERT_TRUE(pkg) << pkg.error().text();
  EXPECT_TRUE(
      pkg->starts_with("{\n  \"format\": \"ravu-secret-transfer\",\n  \"version\": 1,\n"
                       "  \"kdf\": \"pbkdf2-hmac-sha256\",\n  \"iterations\": 600000,\n  \"salt\": \""))
      << *pkg;
  EXPECT_FALSE(pkg->ends_with("\n"));
  EXPECT_EQ(core::base64::Decode(field(*pkg, "salt"))->size(), 16u);
  EXPECT_EQ(core::base64::Decode(field(*pkg, "nonce"))->size(), 12u);
  // The account name is in the list beside the secret values, because metadata must be sealed too
  // and not only the values.
  for (const char* plain : {"tok<1>", "tok-2", "alice", "key:with:colons"}) {
    EXPECT_EQ(pkg->find(plain), std::string::npos) << plain;
  }
  // Same store, same passphrase, yet a new salt and nonce. Under GCM, using a nonce twice with one
  // key would expose relations between the plaintexts and allow forged tags.
  auto again = s.ExportPortable(kPass);
  EXPECT_NE(field(*pkg, "salt"), field(*again, "salt"));
  EXPECT_NE(field(*pkg, "nonce"), field(*again, "nonce"));
}

TEST(Transfer, PackageTextIsExact) {
  VaultEnv env;
  // Set before sample() so that Put stamps this time. Saved times are written in local time and
  // the export time in UTC, so the expected 10:00 and 02:00Z go together in a zone eight hours
  // ahead of UTC.
  SetClockForTest([] { return core::time::Date(2026, 3, 1, 10, 0, 0, 0, core::time::Zone::Local()); });
  Store s = sample();
  // Only K2 gets these two optional fields, so the expected text shows them both written and, in
  // the other secrets, left out.
  s.Secrets["K2"].Principal = "p1";
  s.Secrets["K2"].ExpiresAt = "2030-01-01 00:00";
  auto pkg = exportPortable(s, kPass, kFast);
  ASSERT_TRUE(pkg) << pkg.error().text();
  // These three differ from run to run, so they are read from the package and put back into the
  // expected text; all the rest is compared literally.
  const std::string salt = field(*pkg, "salt"), nonce = field(*pkg, "nonce"), sealed = field(*pkg, "ciphertext");
  EXPECT_EQ(*pkg, "{\n  \"format\": \"ravu-secret-transfer\",\n  \"version\": 1,\n  \"kdf\": \"pbkdf2-hmac-sha256\",\n"
                  "  \"iterations\": 100000,\n  \"salt\": \"" + salt + "\",\n  \"nonce\": \"" + nonce + "\",\n"
                  "  \"ciphertext\": \"" + sealed + "\"\n}");
  // Opens the package step by step instead of importing it, so the payload can be compared as
  // text. Salt, count, nonce and label all have to be those used for sealing.
  auto key = transferAEAD(kPass, *core::base64::Decode(salt), kFast);
  ASSERT_TRUE(key);
  auto plain = OpenGCM(*key, *core::base64::Decode(nonce), *core::base64::Decode(sealed), transferLabel());
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain,
            R"({"version":1,"exportedAt":"2026-03-01T02:00:00Z","secrets":{)"
            R"("A1":{"identity":"ostra-mcp-key","instance":"aliyun","form":"token","savedAt":"2026-03-01 10:00",)"
            R"("value":"key:with:colons"},)"
            R"("K1":{"identity":"search-api-key","form":"user-token","account":"alice","note":"note",)"
            R"("savedAt":"2020-02-02 02:02","value":"tok\u003c1\u003e"},)"
            R"("K2":{"identity":"search-api-key","form":"user-token","account":"bob","principal":"p1",)"
            R"("expiresAt":"2030-01-01 00:00","savedAt":"2026-03-01 10:00","value":"tok-2"},)"
            R"("LOOSE":{"form":"token","savedAt":"2026-03-01 10:00","value":""}},)"
            R"("defaults":{"ostra-mcp-key|token@aliyun":"A1","search-api-key|user-token":"K1"}})");
}

TEST(Transfer, RoundTripBetweenTwoUsers) {
  VaultEnv env;
  Store source = sample();
  auto pkg = exportPortable(source, kPass, kFast);
  ASSERT_TRUE(pkg);
  // The other side: another data directory and another user key.
  VaultEnv other;
  Store target;
  auto n = target.ImportPortable(*pkg, kPass, false);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 4);
  EXPECT_EQ(target.Defaults, source.Defaults);
  for (const auto& [name, s] : source.Secrets) {
    const Secret& t = target.Secrets.at(name);
    EXPECT_EQ(t.Identity, s.Identity);
    EXPECT_EQ(t.Instance, s.Instance);
    EXPECT_EQ(t.Form, s.Form);
    EXPECT_EQ(t.Account, s.Account);
    EXPECT_EQ(t.Note, s.Note);
    EXPECT_EQ(t.SavedAt, s.SavedAt) << "saved times stay as exported";
    EXPECT_NE(t.Cipher, s.Cipher) << "sealed anew for this user";
  }
  // Revealing works here only if the import sealed the values under the second environment's key.
  // The source is not revealed, since its ciphers belong to the first.
  EXPECT_EQ(*target.Reveal("A1"), "key:with:colons");
  EXPECT_EQ(*target.Reveal("LOOSE"), "");
  EXPECT_EQ(*target.Reveal("K1"), "tok<1>");
}

TEST(Transfer, DamagedPackages) {
  VaultEnv env;
  auto pkg = *exportPortable(sample(), kPass, kFast);
  // Flips the lowest bit of one byte and encodes the field again, so the base64 and the length
  // stay valid and only decryption can notice. An index past the end means the last byte: 100000
  // on the ciphertext lands in the GCM tag.
  auto flip = [&](const std::string& key, size_t at) {
    auto raw = *core::base64::Decode(field(pkg, key));
    raw[at < raw.size() ? at : raw.size() - 1] ^= 0x01;
    return withField(pkg, key, "\"" + core::base64::Encode(raw) + "\"");
  };
  // One message serves a wrong passphrase and a damaged package, because a failed GCM tag does not
  // tell which of the two it was.
  const std::string password_err = "迁移口令错误或迁移包已损坏";
  const std::string ct = field(pkg, "ciphertext");
  // Each row breaks one thing and names the check that must catch it. A count of 100001 is in
  // range but derives another key, so it ends as a password error, while 99999 and 2000001 fail
  // the range check. Cutting 8 characters removes two whole base64 groups, so the rest still
  // decodes and fails at the tag. The crafted rows decrypt properly, apart from the one with
  // another label, and fail on their content.
  const struct {
    std::string what, package, pass, err;
  } cases[] = {
      {"wrong passphrase", pkg, "not the passphrase", password_err},
      {"short passphrase", pkg, "short", "迁移口令至少 12 个字符"},
      {"format", withField(pkg, "format", "\"ravu-other\""), kPass, "不支持的迁移包格式或版本"},
      {"version", withField(pkg, "version", "2"), kPass, "不支持的迁移包格式或版本"},
      {"kdf", withField(pkg, "kdf", "\"scrypt\""), kPass, "不支持的迁移包格式或版本"},
      {"iterations in range", withField(pkg, "iterations", "100001"), kPass, password_err},
      {"iterations too low", withField(pkg, "iterations", "99999"), kPass, "迁移包 KDF 参数无效"},
      {"iterations too high", withField(pkg, "iterations", "2000001"), kPass, "迁移包 KDF 参数无效"},
      {"salt byte", flip("salt", 3), kPass, password_err},
      {"salt length", withField(pkg, "salt", "\"" + core::base64::Encode(std::string(15, 'x')) + "\""), kPass,
       "迁移包 salt 无效"},
      {"salt not base64", withField(pkg, "salt", "\"***\""), kPass, "迁移包 salt 无效"},
      {"nonce byte", flip("nonce", 0), kPass, password_err},
      {"nonce not base64", withField(pkg, "nonce", "\"a\""), kPass, "迁移包 nonce 无效"},
      {"nonce length", withField(pkg, "nonce", "\"" + core::base64::Encode(std::string(8, 'n')) + "\""), kPass,
       "迁移包 nonce 长度无效"},
      {"ciphertext first byte", flip("ciphertext", 0), kPass, password_err},
      {"ciphertext middle byte", flip("ciphertext", 40), kPass, password_err},
      {"tag byte", flip("ciphertext", 100000), kPass, password_err},
      {"ciphertext cut", withField(pkg, "ciphertext", "\"" + ct.substr(0, ct.size() - 8) + "\""), kPass, password_err},
      {"ciphertext empty", withField(pkg, "ciphertext", "\"\""), kPass, password_err},
      {"ciphertext not base64", withField(pkg, "ciphertext", "\"%%%%\""), kPass, "迁移包 ciphertext 无效"},
      {"package cut", pkg.substr(0, pkg.size() / 2), kPass, "迁移包格式错误：unexpected end of JSON input"},
      {"not a package", "[]", kPass, "迁移包格式错误：json: cannot unmarshal array into value of type object"},
      {"another label", craft("{}", "ravu.credvault.xfer.v9"), kPass, password_err},
      {"payload not JSON", craft("{oops"), kPass,
       "迁移包内容损坏：invalid character 'o' looking for beginning of object key string"},
      {"payload version 2", craft(R"({"version":2,"secrets":{"X":{"form":"token","value":"v"}}})"), kPass,
       "迁移包内容为空或版本无效"},
      {"payload without secrets", craft(R"({"version":1,"secrets":{}})"), kPass, "迁移包内容为空或版本无效"},
      {"blank name", craft(R"({"version":1,"secrets":{" ":{"form":"token","value":"v"}}})"), kPass,
       "迁移包含无效凭据元数据"},
      {"unknown form", craft(R"({"version":1,"secrets":{"X":{"form":"password","value":"v"}}})"), kPass,
       "迁移包含无效凭据元数据"},
      {"name of a ledger identity", craft(R"({"version":1,"secrets":{"trade-token":{"form":"token","value":"v"}}})"),
       kPass, R"(迁移包与当前凭据库冲突：名称 "trade-token" 与凭据标识重名)"},
      {"name equal to another secret's identity",
       craft(
           R"({"version":1,"secrets":{"X":{"form":"token","value":"v"},"Y":{"identity":"X","form":"token","value":"w"}}})"),
       kPass, R"(迁移包与当前凭据库冲突：名称 "X" 与凭据标识重名)"},
      {"slot of another form",
       craft(
           R"({"version":1,"secrets":{"X":{"identity":"search-api-key","form":"user-token","value":"v"}},"defaults":{"search-api-key|token":"X"}})"),
       kPass, R"(迁移包默认表不一致："search-api-key|token")"},
      {"slot naming a missing secret",
       craft(R"({"version":1,"secrets":{"X":{"form":"token","value":"v"}},"defaults":{"i|token":"Y"}})"), kPass,
       R"(迁移包默认表不一致："i|token")"},
  };
  // One target serves all the rows, so anything a refused import left behind would also show in
  // the rows after it.
  Store target;
  PutRequest mine = Request(Entered{.name = "MINE", .identity = "gitee-token", .value = "keep"});
  mine.Form = "token";
  ASSERT_TRUE(target.Put(mine));
  const Store before = target;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Replacing is allowed here on purpose: these refusals, the name clashes included, must hold
    // even then.
    auto n = target.ImportPortable(c.package, c.pass, true);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().text(), c.err);
    // Checked both ways: the password errors carry the kind, and no other refusal may.
    EXPECT_EQ(errors::Is(n.error(), ErrTransferPassword), c.err == password_err);
    EXPECT_EQ(target.Secrets.size(), before.Secrets.size());
    EXPECT_EQ(target.Defaults, before.Defaults);
  }
}

TEST(Transfer, ConflictsAndReplace) {
  VaultEnv env;
  Store source = sample();
  auto pkg = *exportPortable(source, kPass, kFast);
  Store target;
  ASSERT_TRUE(target.ImportPortable(pkg, kPass, false));
  const Store once = target;
  auto twice = target.ImportPortable(pkg, kPass, false);
  ASSERT_FALSE(twice);
  EXPECT_TRUE(errors::Is(twice.error(), ErrTransferConflict));
  EXPECT_NE(twice.error().text().find("已存在；确认迁移同一库时显式使用 -replace"), std::string::npos);
  // An import seals values anew, so an unchanged cipher shows that the refused one did not write
  // K1.
  EXPECT_EQ(target.Secrets.at("K1").Cipher, once.Secrets.at("K1").Cipher);

  // A slot of the store pointing elsewhere is a conflict too.
  Store other;
  // ELSE is not a name in the package, so the names do not collide. The conflict comes from the
  // default slot alone, which Put gave to ELSE and the package wants for K1.
  ASSERT_TRUE(
      other.Put(Request(Entered{.name = "ELSE", .identity = "search-api-key", .account = "carol", .value = "x"})));
  auto slot = other.ImportPortable(pkg, kPass, false);
  ASSERT_FALSE(slot);
  EXPECT_EQ(
      slot.error().text(),
      R"(迁移包与当前凭据库冲突：默认槽位 "search-api-key|user-token" 已指向 "ELSE"；显式使用 -replace 才可改写)");

  // With -replace: slots naming imported secrets are dropped, the package's set.
  target.Defaults["ostra-mcp-key|token"] = "K2";
  auto n = target.ImportPortable(pkg, kPass, true);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 4);
  EXPECT_FALSE(target.Defaults.contains("ostra-mcp-key|token"));
  EXPECT_EQ(target.Defaults, source.Defaults);
  // Replacing works per name and per slot and does not clear the store: the slot moves to K1,
  // while ELSE stays as a secret.
  auto m = other.ImportPortable(pkg, kPass, true);
  ASSERT_TRUE(m);
  EXPECT_EQ(other.Defaults.at("search-api-key|user-token"), "K1");
  EXPECT_TRUE(other.Secrets.contains("ELSE"));
}

// Fails from the n-th protection on.
class FailingLater : public Protector {
 public:
  explicit FailingLater(int ok) : ok_(ok) {}
  errors::Result<std::string> Protect(std::string_view plain) const override {
    // The count goes up after the comparison: with ok at 3, calls see 0, 1 and 2 and pass, and the
    // fourth sees 3 and fails, as does every later one.
    if (count_++ >= ok_) return errors::Fail(errors::Error::New("protection failed"));
    return UserKeyProtector()->Protect(plain);
  }
  errors::Result<std::string> Unprotect(std::string_view blob) const override {
    return UserKeyProtector()->Unprotect(blob);
  }

 private:
  int ok_;
  // Mutable because Protect is const in the interface but has to count its calls.
  mutable int count_ = 0;
};

TEST(Transfer, SealingFailureOnTheLastSecretImportsNothing) {
  VaultEnv env;
  auto pkg = *exportPortable(sample(), kPass, kFast);
  Store target;
  // Installed after the package is made, so that the Put calls in sample() do not use up the three
  // successes. Secrets are sealed in name order, A1, K1, K2, LOOSE, which makes LOOSE the one that
  // fails.
  auto old = SetProtectorForTest(std::make_shared<FailingLater>(3));
  auto n = target.ImportPortable(pkg, kPass, false);
  // Put back before the first assertion, since a failed ASSERT leaves the test at once and later
  // tests would then run with the failing protector.
  SetProtectorForTest(old);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), R"(重新加密 "LOOSE"：protection failed)");
  // Three secrets were already sealed when the fourth failed; none of them may have reached the
  // store.
  EXPECT_TRUE(target.Secrets.empty());
  EXPECT_TRUE(target.Defaults.empty());
}

}  // namespace
}  // namespace credvault::vault
