#include "credvault/internal/vault/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <thread>
#include <vector>

#include "core/file/file.h"
#include "core/filepath/filepath.h"
#include "core/fmt/fmt.h"
#include "core/text/unicode.h"

namespace credvault::vault {

namespace errors = core::errors;
namespace fp = core::filepath;

namespace {

constexpr std::string_view kTempMarker = ".tmp-";

// ".secrets.json.tmp-XXXXXX" beside the target.
std::string tempTemplate(const std::string& path) {
  return fp::Join(fp::Dir(path), "." + fp::Base(path) + std::string(kTempMarker) + "XXXXXX");
}

bool isTempName(std::string_view name) {
  if (name.size() < 1 + kTempMarker.size() + 6 || name.front() != '.') return false;
  auto at = name.rfind(kTempMarker);
  return at != std::string_view::npos && name.size() - at - kTempMarker.size() == 6;
}

errors::Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::Fail(errors::FromErrno("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// A flushed temporary file holding the data, mode perm; its path on success.
errors::Result<std::string> writeTemp(const std::string& path, std::string_view data, mode_t perm) {
  std::string tmp = tempTemplate(path);
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return errors::Fail(errors::FromErrno("open", path, errno));
  errors::Status st;
  if (fchmod(fd, perm) != 0) st = errors::Fail(errors::FromErrno("chmod", path, errno));
  if (st) st = writeAll(fd, data, path);
  if (st && fsync(fd) != 0) st = errors::Fail(errors::FromErrno("sync", path, errno));
  if (close(fd) != 0 && st) st = errors::Fail(errors::FromErrno("close", path, errno));
  if (!st) {
    unlink(tmp.c_str());
    return errors::Fail(st.error());
  }
  return tmp;
}

// The user database's entry of the effective user; found is null when it has none.
struct AccountEntry {
  std::vector<char> buf = std::vector<char>(16384);
  passwd pw{};
  passwd* found = nullptr;
  AccountEntry() { getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found); }
};

// The path as one shell word, for a mend the user can paste.
std::string shellWord(const std::string& path) {
  const bool plain = std::all_of(path.begin(), path.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x80 || std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("/._-+:@,=%").find(c) != std::string_view::npos;
  });
  if (plain && !path.empty()) return path;
  std::string out = "'";
  for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Where a symbolic link at `path` leads: its final target, or what it names
// when that cannot be resolved; nothing when `path` is no link.
std::optional<std::string> linkTarget(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  if (auto target = core::file::RealPath(path)) return *target;
  std::string named(PATH_MAX, '\0');
  ssize_t n = readlink(path.c_str(), named.data(), named.size());
  named.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return named;
}

errors::Status refuse(const std::string& what, const std::string& mend) {
  return errors::Fail(core::fmt::Errorf("%w：%s，拒绝使用\n  修复：%s", ErrUntrusted, what, mend));
}

// Whether a canonical path is the system's: the root, a directory right
// under it (/tmp, /home...), or anything in /bin, /boot, /dev, /etc, /lib*,
// /proc, /run, /sbin, /sys, /usr or /var, even when root, the user, owns it.
bool ofTheSystem(std::string_view real) {
  static constexpr std::string_view kSystemDirs[] = {"bin", "boot", "dev",  "etc", "proc",
                                                     "run", "sbin", "sys", "usr", "var"};
  const size_t slash = real.find('/', 1);
  if (slash == std::string_view::npos) return true;
  const std::string_view top = real.substr(1, slash - 1);
  return top.starts_with("lib") || std::ranges::find(kSystemDirs, top) != std::end(kSystemDirs);
}

// Whether a mend may act on what the symbolic link at `path` finally leads
// to (move it into the link's place, or chmod it) rather than remove the
// link: only the user's own regular file (or directory, where `dirs`) that
// is not the system's. Moved or changed, a device, a FIFO, a system file or
// another account's file would do harm or just be refused in turn; removing
// the link never harms. A target that does not resolve is never guessed at.
bool mayMendTarget(const std::string& path, bool dirs) {
  auto real = core::file::RealPath(path);
  struct stat st;
  if (!real || lstat(real->c_str(), &st) != 0 || st.st_uid != geteuid()) return false;
  return (S_ISREG(st.st_mode) || (dirs && S_ISDIR(st.st_mode))) && !ofTheSystem(*real);
}

// A symbolic link where the file itself must be: the file takes the link's
// place where that is safe (mayMendTarget), otherwise the link goes.
errors::Status refuseLink(const std::string& path) {
  const std::string target = linkTarget(path).value_or("");
  const std::string mend =
      mayMendTarget(path, false) ? "mv " + shellWord(target) + " " + shellWord(path) : "rm " + shellWord(path);
  return refuse(path + " 是符号链接，指向 " + target + "，这里只认普通文件", mend);
}

void removeStaleTemps(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> stale;
  while (dirent* e = readdir(d)) {
    if (isTempName(e->d_name)) stale.emplace_back(e->d_name);
  }
  closedir(d);
  for (const auto& name : stale) unlink(fp::Join(dir, name).c_str());
}

}  // namespace

std::string Getenv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return "";
  return std::string(core::text::TrimSpace(v));
}

errors::Result<std::string> AccountHomeDir() {
  AccountEntry account;
  if (account.found == nullptr || account.found->pw_dir == nullptr || account.found->pw_dir[0] == '\0') {
    return errors::Fail(core::fmt::Errorf("找不到用户目录：%w",
                                          errors::Error::New(core::fmt::Sprintf(
                                              "用户数据库里没有 uid %d", static_cast<long long>(geteuid())))));
  }
  return std::string(account.found->pw_dir);
}

errors::Result<std::string> HomeDir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return errors::Fail(errors::Error::New("$HOME is not defined"));
  return std::string(home);
}

errors::Result<std::string> DataDir() {
  std::string dir = Getenv(kDataDirEnv);
  if (!dir.empty()) {
    if (!fp::IsAbs(dir)) return errors::Fail(core::fmt::Errorf("%s 必须是绝对路径", kDataDirEnv));
    return fp::Clean(dir);
  }
  auto home = HomeDir();
  if (!home) return errors::Fail(core::fmt::Errorf("找不到用户目录：%w", home.error()));
  return fp::Join(*home, ".ravu");
}

errors::Result<std::string> ReadFile(const std::string& path) { return core::file::ReadFile(path); }

errors::Status CheckTrusted(const std::string& path, uid_t uid, mode_t mode, const TrustRule& rule) {
  const bool foreign = uid != geteuid();
  const bool exposed = (mode & rule.closed) != 0;
  if (!foreign && !exposed) return {};
  // A secret must not be read by others either; everything else not be written.
  const bool secret = (rule.closed & 044) != 0;
  const std::string chmod = secret ? "chmod go-rwx " : "chmod go-w ";
  std::string why;
  if (foreign) {
    why = core::fmt::Sprintf("的属主是 uid %d 而不是当前用户（uid %d）", static_cast<long long>(uid),
                             static_cast<long long>(geteuid()));
  }
  if (exposed) {
    why += std::string(why.empty() ? "" : "，且") +
           core::fmt::Sprintf(secret ? "能被组或其他账户访问（权限 %04o）" : "能被组或其他账户写入（权限 %04o）",
                              static_cast<unsigned>(mode & 07777));
  }
  if (auto target = rule.links ? linkTarget(path) : std::nullopt) {
    // chown and chmod act through the link: the mend must never touch
    // another account's directory or file, nor the system's, so then the
    // link goes.
    return refuse(path + " 是符号链接，它指向的 " + *target + " " + why,
                  !foreign && mayMendTarget(path, true) ? chmod + shellWord(*target) : "rm " + shellWord(path));
  }
  // Another account's file is not the user's to change: a place of their
  // own, or its owner, mends it.
  return refuse(path + " " + why, foreign ? core::fmt::Sprintf("%s，或请属主（uid %d）把它交给你", rule.elsewhere,
                                                                static_cast<long long>(uid))
                                          : chmod + shellWord(path));
}

errors::Status CheckTrustedPath(const std::string& path, const TrustRule& rule) {
  struct stat st;
  if ((rule.links ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) {
    // Missing: nothing to trust yet, and whatever comes next reports it.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return errors::Fail(errors::FromErrno("stat", path, errno));
  }
  if (S_ISLNK(st.st_mode)) return refuseLink(path);
  return CheckTrusted(path, st.st_uid, st.st_mode, rule);
}

errors::Result<std::string> ReadTrustedFile(const std::string& path, const TrustRule& rule) {
  ASSIGN_OR_RETURN(core::file::File f, core::file::Open(path));
  // A file that is not regular has no owner to check: its read says why.
  if (auto owner = f.Owner()) RETURN_IF_ERROR(CheckTrusted(path, owner->uid, owner->mode, rule));
  return f.ReadAll();
}

errors::Result<std::string> ReadDataFile(const std::string& path) {
  RETURN_IF_ERROR(CheckTrustedPath(fp::Dir(path), kDataDirRule));
  return ReadTrustedFile(path, kDataDirRule);
}

errors::Status MkdirAll(const std::string& path, mode_t perm) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return errors::Fail(errors::FromErrno("mkdir", path, ENOTDIR));
  }
  std::string parent = fp::Dir(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto s = MkdirAll(parent, perm); !s) return s;
  }
  if (mkdir(path.c_str(), perm) != 0) {
    int e = errno;
    if (e == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return errors::Fail(errors::FromErrno("mkdir", path, e));
  }
  return {};
}

void SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

errors::Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t perm) {
  auto tmp = writeTemp(path, data, perm);
  RETURN_IF_ERROR(tmp);
  if (rename(tmp->c_str(), path.c_str()) != 0) {
    int e = errno;
    unlink(tmp->c_str());
    return errors::Fail(errors::FromErrno("rename", path, e));
  }
  SyncDir(fp::Dir(path));
  return {};
}

errors::Status CreateFileExclusive(const std::string& path, std::string_view data, mode_t perm) {
  auto tmp = writeTemp(path, data, perm);
  RETURN_IF_ERROR(tmp);
  // link() refuses an existing name, so the file appears whole or not at all.
  int rc = link(tmp->c_str(), path.c_str());
  int e = errno;
  unlink(tmp->c_str());
  if (rc != 0) return errors::Fail(errors::FromErrno("open", path, e));
  SyncDir(fp::Dir(path));
  return {};
}

DataDirLock& DataDirLock::operator=(DataDirLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

DataDirLock::~DataDirLock() {
  // Closing the descriptor releases the lock.
  if (fd_ >= 0) close(fd_);
}

errors::Result<DataDirLock> DataDirLock::Acquire(const std::string& dir,
                                                 std::optional<std::chrono::milliseconds> wait) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errors::Fail(core::fmt::Errorf("锁定凭据目录失败：%w", errors::FromErrno("open", dir, errno)));
  auto deadline = std::chrono::steady_clock::now() + wait.value_or(std::chrono::milliseconds(0));
  while (true) {
    int rc = flock(fd, wait ? (LOCK_EX | LOCK_NB) : LOCK_EX);
    if (rc == 0) break;
    int e = errno;
    if (e == EINTR) continue;
    if (e == EWOULDBLOCK && wait && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    close(fd);
    return errors::Fail(core::fmt::Errorf("锁定凭据目录失败：%w", errors::FromErrno("flock", dir, e)));
  }
  removeStaleTemps(dir);
  return DataDirLock(fd);
}

errors::Result<DataDirLock> LockDataDir() {
  auto dir = DataDir();
  RETURN_IF_ERROR(dir);
  if (auto st = MkdirAll(*dir, 0700); !st) {
    return errors::Fail(core::fmt::Errorf("建目录失败：%w", st.error()));
  }
  return DataDirLock::Acquire(*dir);
}

}  // namespace credvault::vault
