// The Linux stand-in for per-user data protection: a 32-byte key of the
// user's own in a file outside the vault directory (copying or backing up
// the vault never carries the key along), and AES-256-GCM under it.
//
// Blob: "RVDP", version 1, the key's id (the first 8 bytes of its SHA-256),
// a fresh 12-byte nonce, then ciphertext and tag; the 13 header bytes are
// authenticated as additional data.
#include "credvault/internal/vault/protect.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "core/filepath/filepath.h"
#include "core/fmt/fmt.h"
#include "core/openssl/openssl.h"
#include "core/text/escape.h"
#include "core/text/unicode.h"
#include "credvault/internal/vault/crypto.h"
#include "credvault/internal/vault/files.h"
#include "credvault/internal/vault/store.h"

namespace credvault::vault {

namespace errors = core::errors;
namespace fp = core::filepath;

namespace {

constexpr std::string_view kMagic = "RVDP";
constexpr char kVersion = 1;
constexpr size_t kKeyIDBytes = 8;
constexpr size_t kHeaderBytes = 4 + 1 + kKeyIDBytes;

std::string keyID(std::string_view key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(key.data(), key.size(), digest, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), kKeyIDBytes);
}

std::string header(std::string_view key) {
  std::string h(kMagic);
  h.push_back(kVersion);
  h += keyID(key);
  return h;
}

// The key and its directory are trusted as the vault's own are; the key is a
// secret besides: nobody else may read it, and a link never stands for it.
std::string keyElsewhere() {
  return Getenv(kKeyFileEnv).empty() ? "设 XDG_DATA_HOME 指向属于自己的目录（或用 RAVU_CREDVAULT_KEYFILE 指定密钥文件）"
                                     : "设 RAVU_CREDVAULT_KEYFILE 指向属于自己的目录里的文件";
}
TrustRule keyFileRule() { return {077, false, keyElsewhere()}; }
TrustRule keyDirRule() { return {022, true, keyElsewhere()}; }

// Reads and checks an existing key file.
errors::Result<std::string> readKey(const std::string& path) {
  // O_NONBLOCK: a FIFO put in the key's place would otherwise hold the open
  // until someone writes to it; its type is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    int e = errno;
    if (e == ELOOP) RETURN_IF_ERROR(CheckTrustedPath(path, keyFileRule()));
    return errors::Fail(core::fmt::Errorf("读取本机用户密钥失败：%w", errors::FromErrno("open", path, e)));
  }
  struct stat st;
  errors::Status check;
  if (fstat(fd, &st) != 0) {
    check = errors::Fail(core::fmt::Errorf("读取本机用户密钥失败：%w", errors::FromErrno("stat", path, errno)));
  } else if (!S_ISREG(st.st_mode)) {
    check = errors::Fail(core::fmt::Errorf("本机用户密钥 %s 不是普通文件，拒绝使用", path));
  } else if (auto trusted = CheckTrusted(path, st.st_uid, st.st_mode, keyFileRule()); !trusted) {
    check = trusted;
  } else if (st.st_size != static_cast<off_t>(kAES256KeyBytes)) {
    check = errors::Fail(core::fmt::Errorf("本机用户密钥 %s 长度不对，拒绝使用", path));
  }
  std::string key(kAES256KeyBytes, '\0');
  size_t got = 0;
  while (check && got < key.size()) {
    ssize_t n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      check = errors::Fail(core::fmt::Errorf("本机用户密钥 %s 长度不对，拒绝使用", path));
      break;
    }
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (!check) {
    Wipe(key);
    return errors::Fail(check.error());
  }
  return key;
}

// Creates the key unless another process or thread did first; either way
// returns the key that is in the file afterwards.
errors::Result<std::string> createKey(const std::string& path) {
  std::string dir = fp::Dir(path);
  if (auto st = MkdirAll(dir, 0700); !st) {
    return errors::Fail(core::fmt::Errorf("建本机用户密钥目录失败：%w", st.error()));
  }
  // Again: the directory may have appeared since the first check.
  RETURN_IF_ERROR(CheckTrustedPath(dir, keyDirRule()));
  auto key = RandomBytes(kAES256KeyBytes);
  RETURN_IF_ERROR(key);
  auto st = CreateFileExclusive(path, *key, 0600);
  Wipe(*key);
  if (!st && !errors::Is(st.error(), errors::ErrExist)) {
    return errors::Fail(core::fmt::Errorf("建本机用户密钥失败：%w", st.error()));
  }
  return readKey(path);
}

// A new key would leave every value sealed under the missing one unopenable
// for good, so it is made only while the store holds no sealed value.
errors::Status mayCreateKey(const std::string& key_path) {
  auto store = Load();
  RETURN_IF_ERROR(store);
  std::vector<std::string> sealed;  // shown escaped: a name may have come in a package
  for (const auto& [name, secret] : store->Secrets) {
    if (!secret.Cipher.empty()) sealed.push_back(core::text::EscapeControl(name));
  }
  if (sealed.empty()) return {};
  auto store_path = StorePath();
  return errors::Fail(core::fmt::Errorf(
      "本机用户密钥 %s 不存在，而凭据库 %s 里有 %d 条密钥是用它加密的；不会新建密钥，否则它们再也解不开\n"
      "  找回：把原来的密钥文件放回 %s\n"
      "  或放弃这些密钥：credvault rm <名称> 逐条删除（%s），之后录入时会新建密钥",
      key_path, store_path ? *store_path : "", sealed.size(), key_path, core::text::Join(sealed, "、")));
}

errors::Result<std::string> loadKeyAt(bool create) {
  auto path = UserKeyPath();
  RETURN_IF_ERROR(path);
  // Whoever can write the key's directory can take the key away or put
  // another file in its place: it is trusted only as the vault's own.
  RETURN_IF_ERROR(CheckTrustedPath(fp::Dir(*path), keyDirRule()));
  struct stat st;
  if (lstat(path->c_str(), &st) != 0 && errno == ENOENT) {
    if (!create) return errors::Fail(core::fmt::Errorf("本机用户密钥 %s 不存在", *path));
    if (auto may = mayCreateKey(*path); !may) return errors::Fail(may.error());
    return createKey(*path);
  }
  return readKey(*path);
}

errors::Result<std::string> loadKey(bool create) {
  auto key = loadKeyAt(create);
  if (!key) return errors::Fail(errors::Error::Make(key.error().text(), &ErrUserKey, &key.error()));
  return key;
}

class KeyFileProtector final : public Protector {
 public:
  errors::Result<std::string> Protect(std::string_view plain) const override {
    auto key = loadKey(true);
    RETURN_IF_ERROR(key);
    WipeOnExit wipe(*key);
    const core::openssl::Use openssl;
    if (!openssl) return errors::Fail(core::openssl::ShutDown());
    auto nonce = RandomBytes(kGCMNonceBytes);
    RETURN_IF_ERROR(nonce);
    std::string blob = header(*key);
    auto sealed = SealGCM(*key, *nonce, plain, blob);
    RETURN_IF_ERROR(sealed);
    blob += *nonce;
    blob += *sealed;
    return blob;
  }

  errors::Result<std::string> Unprotect(std::string_view blob) const override {
    if (blob.size() < kHeaderBytes + kGCMNonceBytes + kGCMTagBytes ||
        blob.substr(0, kMagic.size()) != kMagic || blob[kMagic.size()] != kVersion) {
      return errors::Fail(errors::Error::New("不是本机用户密钥保护的数据"));
    }
    auto key = loadKey(false);
    RETURN_IF_ERROR(key);
    WipeOnExit wipe(*key);
    const core::openssl::Use openssl;
    if (!openssl) return errors::Fail(core::openssl::ShutDown());
    std::string_view head = blob.substr(0, kHeaderBytes);
    if (head != header(*key)) return errors::Fail(errors::Error::New("数据是用另一把用户密钥保护的"));
    return OpenGCM(*key, blob.substr(kHeaderBytes, kGCMNonceBytes),
                   blob.substr(kHeaderBytes + kGCMNonceBytes), head);
  }
};

std::mutex& protectorMu() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<const Protector>& installed() {
  static std::shared_ptr<const Protector> p;
  return p;
}

}  // namespace

errors::Result<std::string> UserKeyPath() {
  std::string path = Getenv(kKeyFileEnv);
  if (!path.empty()) {
    if (!fp::IsAbs(path)) return errors::Fail(core::fmt::Errorf("%s 必须是绝对路径", kKeyFileEnv));
    return fp::Clean(path);
  }
  std::string data_home = Getenv("XDG_DATA_HOME");
  if (fp::IsAbs(data_home)) return fp::Join(fp::Join(data_home, "ravu"), "credvault-user.key");
  // Like the platform's protection, the key follows the account, not $HOME:
  // a process whose HOME is mapped elsewhere still opens the same store.
  auto home = AccountHomeDir();
  RETURN_IF_ERROR(home);
  return fp::Join(fp::Join(*home, ".local/share/ravu"), "credvault-user.key");
}

std::shared_ptr<const Protector> UserKeyProtector() {
  static const std::shared_ptr<const Protector> p = std::make_shared<KeyFileProtector>();
  return p;
}

std::shared_ptr<const Protector> CurrentProtector() {
  std::lock_guard lock(protectorMu());
  return installed() ? installed() : UserKeyProtector();
}

std::shared_ptr<const Protector> SetProtectorForTest(std::shared_ptr<const Protector> next) {
  std::lock_guard lock(protectorMu());
  auto old = installed() ? installed() : UserKeyProtector();
  installed() = std::move(next);
  return old;
}

errors::Result<std::string> protect(std::string_view plain) { return CurrentProtector()->Protect(plain); }

errors::Result<std::string> unprotect(std::string_view blob) { return CurrentProtector()->Unprotect(blob); }

}  // namespace credvault::vault
