/*
 * Drives sealing and opening from both ends: the bare envelope through seal and unseal, and whole
 * secrets through sealCipher and Store::decrypt, with a VaultEnv supplying the key file in a
 * scratch directory. Most tests seal a value first, because that is what puts the key file in
 * place, then alter the ciphertext, the key or its surroundings and compare the refusal word for
 * word. Opening has to name ErrUndecryptable whatever went wrong underneath. The later tests turn
 * to where the key lives and when a new one may be made.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base64/base64.h"
#include "credvault/internal/vault/errors.h"
#include "credvault/internal/vault/protect.h"
#include "credvault/internal/vault/store.h"
#include "testing/vault_env/vault_env.h"

namespace credvault::vault {
namespace {

namespace errors = core::errors;
using testing::VaultEnv;

// The word callback hands protect's error back unchanged, so tests see its text without the prefix
// a real caller would add. Scheme has to equal kScheme, or decrypt refuses before it looks at the
// cipher. A failed sealing is recorded but does not stop the test, and Cipher is then empty.
Secret sealed(std::string_view value) {
  auto cipher = sealCipher(value, [](const errors::Error& e) { return e; });
  EXPECT_TRUE(cipher) << cipher.error().text();
  Secret s;
  s.Form = "token";
  s.Scheme = "dpapi";
  s.Cipher = cipher ? *cipher : "";
  return s;
}

// Masks off the file type and keeps the permission bits, including setuid, setgid and sticky. A
// path that cannot be read gives 0, which matches none of the modes expected here, so a missing
// file fails the comparison.
mode_t modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(Seal, EnvelopeAroundTheValue) {
  VaultEnv env;
  for (std::string value : {"plain", "", "postgres://u:p@h:5432/db", "中文：值"}) {
    auto a = seal(value);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->starts_with("ravu1:"));
    // The tag takes 6 bytes, the 8 salt bytes become 16 hex digits, and one colon ends the salt:
    // "plain" gives 23 + 5 = 28.
    EXPECT_EQ(a->size(), 6 + 16 + 1 + value.size());
    // For the empty value the envelope is exactly 23 bytes long, and substr at the very end gives
    // an empty string instead of throwing.
    EXPECT_EQ(a->substr(23), value);
    auto opened = unseal("K", *a);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, value);
  }
  auto a = seal("x");
  auto b = seal("x");
  EXPECT_NE(*a, *b) << "two sealings of one value must differ";
}

TEST(Seal, UnsealRefusesBrokenEnvelopes) {
  // Text without the tag passes through as it is. After the tag, the first colon must sit at index
  // 16 behind hex digits of either case, so "v:w" keeps its own colon. The broken rows have 15
  // digits, a "g" among the digits, no second colon at all, and nothing after the tag.
  const struct {
    std::string opened, want, err;
  } cases[] = {
      {"legacy-bare-value", "legacy-bare-value", ""},
      {"ravu1:0123456789ABCDEF:v:w", "v:w", ""},
      {"ravu1:0123456789abcdef:", "", ""},
      {"ravu1:0123456789abcde:v", "", R"(密文无法解开："K1" 的信封已损坏)"},
      {"ravu1:0123456789abcdeg:v", "", R"(密文无法解开："K1" 的信封已损坏)"},
      {"ravu1:0123456789abcdef", "", R"(密文无法解开："K1" 的信封已损坏)"},
      {"ravu1:", "", R"(密文无法解开："K1" 的信封已损坏)"},
  };
  for (const auto& c : cases) {
    // unseal takes the text by value and wipes its own copy, so the table row is still intact for
    // the failure messages.
    auto got = unseal("K1", c.opened);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.opened;
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got) << c.opened;
      EXPECT_EQ(got.error().text(), c.err);
      EXPECT_TRUE(errors::Is(got.error(), ErrUndecryptable));
    }
  }
}

TEST(Seal, DecryptRoundTripAndRefusals) {
  VaultEnv env;
  Store store;
  // Colons in the value check that only the one closing the salt is treated as a separator.
  Secret good = sealed("s3cret:with:colons");
  auto v = store.decrypt("K1", good);
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(*v, "s3cret:with:colons");
  Secret again = sealed("s3cret:with:colons");
  EXPECT_NE(good.Cipher, again.Cipher);
  EXPECT_EQ(*store.decrypt("K1", again), "s3cret:with:colons");

  // Each broken secret is a copy of the good one with a single field changed, so the refusal can
  // only come from that field.
  Secret empty_scheme = good;
  empty_scheme.Scheme = "";
  Secret other_scheme = good;
  other_scheme.Scheme = "aes";
  Secret bad_base64 = good;
  bad_base64.Cipher = "not base64!";
  Secret foreign = good;
  foreign.Cipher = "AAAA";  // never a protected blob
  Secret windows = good;
  windows.Cipher = core::base64::Encode(std::string("\x01\x00\x00\x00\xd0\x8c\x9d\xdf\x01\x15\xd1\x11", 12));
  Secret tampered = good;
  auto raw = *core::base64::Decode(good.Cipher);
  // Flipping one bit keeps the length and still encodes as proper base64, so the refusal has to
  // come from unprotect and not from the decoding step.
  raw[raw.size() - 1] ^= 1;
  tampered.Cipher = core::base64::Encode(raw);
  // The empty scheme leaves two adjacent spaces in its message. The last three rows share one text
  // because decrypt withholds the reason a blob does not open; only key trouble and a shut-down
  // OpenSSL add a hint line.
  const struct {
    Secret s;
    std::string err;
  } cases[] = {
      {empty_scheme, R"(密文无法解开："K1" 以  加密，本机后端为 dpapi)"},
      {other_scheme, R"(密文无法解开："K1" 以 aes 加密，本机后端为 dpapi)"},
      {bad_base64, R"(密文无法解开："K1" 的密文不是合法 base64)"},
      {foreign, R"(密文无法解开："K1")"},
      {windows, R"(密文无法解开："K1")"},
      {tampered, R"(密文无法解开："K1")"},
  };
  for (const auto& c : cases) {
    auto got = store.decrypt("K1", c.s);
    ASSERT_FALSE(got) << c.err;
    EXPECT_EQ(got.error().text(), c.err);
    EXPECT_TRUE(errors::Is(got.error(), ErrUndecryptable));
  }
}

// With the key file replaced, the old secret must fail with no hint line, since a key is present
// and merely does not fit, while a secret sealed under the new key opens.
TEST(Seal, ValueSealedWithAnotherUsersKeyDoesNotOpen) {
  VaultEnv env;
  Secret s = sealed("v");
  // Another user: the same file, another key.
  std::filesystem::remove(env.keyFile());
  // This sealing creates the second key, so it has to come after the removal and before the
  // decrypt. Without it the refusal would carry the hint about a missing key file.
  Secret mine = sealed("w");
  Store store;
  auto got = store.decrypt("K1", s);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), R"(密文无法解开："K1")");
  EXPECT_EQ(*store.decrypt("K2", mine), "w");
}

TEST(Seal, UserKeyCreatedPrivateOnFirstSeal) {
  VaultEnv env;
  EXPECT_FALSE(std::filesystem::exists(env.keyFile()));
  Store store;
  // Opening never creates a key.
  Secret unknown;
  unknown.Scheme = "dpapi";
  // The blob has to get as far as the key lookup, because the message expected below is about the
  // absent key. Its 40 filler bytes never need to decrypt.
  unknown.Cipher = core::base64::Encode("RVDP\x01" + std::string(40, 'x'));
  auto none = store.decrypt("K1", unknown);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "密文无法解开：\"K1\"\n  本机用户密钥 " + env.keyFile() + " 不存在");
  EXPECT_FALSE(std::filesystem::exists(env.keyFile()));

  Secret s = sealed("v");
  // The key must be open to its owner alone, and so must its directory, as anyone able to write
  // there could swap the file.
  EXPECT_EQ(modeOf(env.keyFile()), 0600u);
  EXPECT_EQ(modeOf(env.tmp().Path("key")), 0700u);
  EXPECT_EQ(std::filesystem::file_size(env.keyFile()), 32u);
}

// Runs each case through the same cycle: spoil the key or its directory, see both opening and
// sealing refused, apply the mend if there is one, then reset and prove that the original secret
// opens again.
TEST(Seal, UnsafeKeyFilesAreRefused) {
  VaultEnv env;
  Secret s = sealed("v");
  const std::string key = env.keyFile();
  // The key's bytes are kept because several cases delete or move the file, and only these bytes
  // can open the secret sealed above.
  const std::string saved = *testsupport::ReadFile(key);
  const std::string key_dir = env.tmp().Path("key");
  // The refusal names a link's resolved target, so the scratch directory is resolved too; it may
  // itself be reached through a link.
  const std::string real = (std::filesystem::canonical(env.tmp().path()) / "real.key").string();
  const std::string hop = env.tmp().Path("hop");
  // Restores the directory's mode and owner before touching what is inside. The key goes through
  // remove_all because a case may have left a directory in its place, and its mode is set
  // explicitly after writing.
  auto reset = [&] {
    chmod(key_dir.c_str(), 0700);
    (void)chown(key_dir.c_str(), geteuid(), getegid());
    // remove and remove_all take a link away, never what it leads to.
    std::filesystem::remove_all(key);
    std::filesystem::remove(real);
    std::filesystem::remove(hop);
    env.tmp().Write("key/user.key", saved);
    chmod(key.c_str(), 0600);
  };
  auto linked = [&] {
    // The move comes first: it frees the key's name for the link and gives the link a real file to
    // point at.
    std::filesystem::rename(key, real);
    std::filesystem::create_symlink(real, key);
  };
  const std::string refused = "凭据目录或文件不可信：";
  const std::string elsewhere =
      "修复：设 RAVU_CREDVAULT_KEYFILE 指向属于自己的目录里的文件，或请属主（uid 54321）把它交给你";
  struct Case {
    std::string what;
    std::function<void()> spoil;
    std::string want;               // part of the refusal
    std::function<void()> mend{};   // what the refusal says to do, where a test can do it
  };
  std::vector<Case> cases = {
      {"readable by others", [&] { chmod(key.c_str(), 0644); },
       refused + key + " 能被组或其他账户访问（权限 0644），拒绝使用\n  修复：chmod go-rwx " + key,
       [&] { chmod(key.c_str(), 0600); }},
      {"group-writable", [&] { chmod(key.c_str(), 0620); }, "能被组或其他账户访问（权限 0620）"},
      // The link and its target are named; the key itself takes the link's place.
      {"symbolic link", linked,
       refused + key + " 是符号链接，指向 " + real + "，这里只认普通文件，拒绝使用\n  修复：mv " + real + " " + key,
       [&] { std::filesystem::rename(real, key); }},
      {"directory",
       [&] {
         // The file has to go before a directory can take its name. Mode 0700 rules out the
         // permission check as the reason for the refusal.
         std::filesystem::remove(key);
         std::filesystem::create_directory(key);
         chmod(key.c_str(), 0700);
       },
       "不是普通文件，拒绝使用"},
      // Opened without waiting for a writer: refused at once.
      {"FIFO",
       [&] {
         // mkfifo fails when the name is taken, so the key is removed first. The ASSERT leaves
         // only this lambda, not the test.
         std::filesystem::remove(key);
         ASSERT_EQ(mkfifo(key.c_str(), 0600), 0);
       },
       "本机用户密钥 " + key + " 不是普通文件，拒绝使用"},
      // Whoever can write the directory can swap the key.
      {"directory writable by others", [&] { chmod(key_dir.c_str(), 0777); },
       refused + key_dir + " 能被组或其他账户写入（权限 0777），拒绝使用\n  修复：chmod go-w " + key_dir,
       [&] { chmod(key_dir.c_str(), 0700); }},
      {"short", [&] { env.tmp().Write("key/user.key", "short"); }, "长度不对，拒绝使用"},
  };
  // Giving a file to another uid takes root. For other users the chown would fail and spoil
  // nothing, so these cases are added only under uid 0, which the expected texts also name.
  if (geteuid() == 0) {
    // Another account's key, or its directory, is never the user's to chown.
    cases.push_back({"owned by another user", [&] { (void)chown(key.c_str(), 54321, 54321); },
                     refused + key + " 的属主是 uid 54321 而不是当前用户（uid 0），拒绝使用\n  " + elsewhere});
    cases.push_back({"directory owned by another user", [&] { (void)chown(key_dir.c_str(), 54321, 54321); },
                     refused + key_dir + " 的属主是 uid 54321 而不是当前用户（uid 0），拒绝使用\n  " + elsewhere});
    // A link to another account's file: the link goes, the file stays untouched.
    cases.push_back({"symbolic link to another user's file",
                     [&] {
                       // The chown must follow this call, since the file exists under the name
                       // real only after the rename.
                       linked();
                       (void)chown(real.c_str(), 54321, 54321);
                     },
                     refused + key + " 是符号链接，指向 " + real + "，这里只认普通文件，拒绝使用\n  修复：rm " + key});
  }
  // A key linked elsewhere: only the user's own regular file outside the
  // system's directories is moved into the key's place; every other link is
  // removed. The test reads the mend and never carries it out, and nothing
  // under /dev or /etc is made or changed: links only point there.
  struct Linked {
    std::string what;
    // May be relative or another link, so it can differ from the final target in shown.
    std::string target;                // what the key's link names
    std::function<void()> make;        // puts the target in place first
    std::string shown;                 // the final target the refusal names
    // Picks the command expected in the refusal; when true, the case also gets a mend that renames
    // real onto the key.
    bool moved;                        // mv rather than rm
  };
  // Resolved up front because /etc is itself a link on some systems and the refusal shows the
  // final path.
  const std::string canonical_passwd = std::filesystem::canonical("/etc/passwd").string();
  const Linked linked_cases[] = {
      {"link to /dev/null", "/dev/null", [] {}, std::filesystem::canonical("/dev/null").string(), false},
      {"link to a FIFO of the user's", real, [&] { ASSERT_EQ(mkfifo(real.c_str(), 0600), 0); }, real, false},
      {"link to a directory of the user's", real, [&] { std::filesystem::create_directory(real); }, real, false},
      {"link to nothing", real, [] {}, real, false},
      // As root a system file, otherwise another account's.
      {"link to /etc/passwd", "/etc/passwd", [] {}, canonical_passwd, false},
      {"link through a link into /etc", hop + "/passwd",
       [&] { std::filesystem::create_symlink("/etc", hop); }, canonical_passwd, false},
      {"link through a link to the user's key", hop,
       [&] {
         // Builds the chain key, hop, real: the refusal must look past hop and offer to move the
         // file at the end, not the link in the middle.
         std::filesystem::rename(key, real);
         std::filesystem::create_symlink(real, hop);
       },
       real, true},
      {"relative link to the user's key", "../real.key", [&] { std::filesystem::rename(key, real); }, real, true},
  };
  for (const auto& l : linked_cases) {
    cases.push_back({l.what,
                     [&] {
                       // Runs before the removal because some targets are the key itself, renamed
                       // away. For those, the remove that follows finds nothing and simply returns
                       // false.
                       l.make();
                       std::filesystem::remove(key);
                       std::filesystem::create_symlink(l.target, key);
                     },
                     refused + key + " 是符号链接，指向 " + l.shown + "，这里只认普通文件，拒绝使用\n  修复：" +
                         (l.moved ? "mv " + real + " " + key : "rm " + key),
                     l.moved ? std::function<void()>([&] { std::filesystem::rename(real, key); }) : nullptr});
  }
  Store store;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    auto opened = store.decrypt("K1", s);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(errors::Is(opened.error(), ErrUndecryptable));
    EXPECT_NE(opened.error().text().find(c.want), std::string::npos) << opened.error().text();
    // Sealing must refuse as well; otherwise new values would go under a key that opening rejects.
    auto sealed_again = sealCipher("x", [](const errors::Error& e) { return e; });
    ASSERT_FALSE(sealed_again);
    EXPECT_NE(sealed_again.error().text().find(c.want), std::string::npos);
    if (c.mend) {
      c.mend();
      EXPECT_TRUE(store.decrypt("K1", s)) << "the mend brings the key back";
    }
    // Undoes the case even where a mend ran, and the decrypt after it stops the test if the key
    // did not come back, so one case cannot spoil the next.
    reset();
    ASSERT_TRUE(store.decrypt("K1", s));
  }
}

TEST(Seal, KeyFollowsTheAccountNotHome) {
  VaultEnv env;
  testsupport::ScopedEnv no_override("RAVU_CREDVAULT_KEYFILE", std::nullopt);
  testsupport::ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
  // A controlled process: HOME mapped elsewhere, the data directory given.
  testsupport::ScopedEnv home("HOME", env.tmp().Path("mapped-home"));
  // The expected directory comes from the account database, which a changed HOME does not affect.
  const passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  auto path = UserKeyPath();
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(*path, std::string(pw->pw_dir) + "/.local/share/ravu/credvault-user.key");
  testsupport::ScopedEnv xdg("XDG_DATA_HOME", "/srv/data");
  // A given data directory replaces the account's whole ".local/share" part, not just its home.
  EXPECT_EQ(*UserKeyPath(), "/srv/data/ravu/credvault-user.key");
}

TEST(Seal, MissingKeyBesideSealedValuesIsNeverReplaced) {
  VaultEnv env;
  ASSERT_TRUE(testing::StoreAll({{.name = "K1", .value = "v1"}, {.name = "K2", .value = "v2"}}));
  // The raw bytes are compared later to show that a refused Put leaves the file exactly as it was.
  const std::string before = *testsupport::ReadFile(env.path("secrets.json"));
  std::filesystem::remove(env.keyFile());

  // Loading only parses the JSON and opens no value, so it works without the key.
  auto store = Load();
  ASSERT_TRUE(store);
  auto put = store->Put(testing::Request({.name = "K3", .value = "v3"}));
  ASSERT_FALSE(put);
  EXPECT_TRUE(errors::Is(put.error(), ErrUserKey));
  EXPECT_EQ(put.error().text(),
            "加密失败：本机用户密钥 " + env.keyFile() + " 不存在，而凭据库 " + env.path("secrets.json") +
                " 里有 2 条密钥是用它加密的；不会新建密钥，否则它们再也解不开\n"
                "  找回：把原来的密钥文件放回 " + env.keyFile() + "\n"
                "  或放弃这些密钥：credvault rm <名称> 逐条删除（K1、K2），之后录入时会新建密钥");
  EXPECT_FALSE(std::filesystem::exists(env.keyFile()));
  EXPECT_EQ(*testsupport::ReadFile(env.path("secrets.json")), before);

  // Once the values sealed under the lost key are gone, a new key is made.
  ASSERT_TRUE(store->Remove("K1"));
  ASSERT_TRUE(store->Remove("K2"));
  ASSERT_TRUE(store->Save());
  ASSERT_TRUE(testing::StoreAll({{.name = "K3", .value = "v3"}}));
  // Load reads the file afresh, so the value is opened from what was saved and not from memory.
  EXPECT_EQ(*Load()->Reveal("K3"), "v3");
  EXPECT_EQ(modeOf(env.keyFile()), 0600u);
}

}  // namespace
}  // namespace credvault::vault
