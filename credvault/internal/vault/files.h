// The vault's data directory and how its files are read and written.
//
// Every file the vault writes is replaced atomically: the new bytes go to a
// temporary file in the same directory (mode 0600), which is flushed to the
// disk and renamed over the old one, and the directory is flushed too; a
// crash at any instant leaves the old file or the new one, never a mix.
// Read-modify-write cycles of the files in the data directory hold
// DataDirLock, an advisory lock (flock) on the directory itself, so two
// processes (or two threads) never lose each other's change.
//
// Functions are safe from any thread; a DataDirLock is owned by one scope.
#ifndef CREDVAULT_INTERNAL_VAULT_FILES_H_
#define CREDVAULT_INTERNAL_VAULT_FILES_H_

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/errors.h"

namespace credvault::vault {

inline constexpr std::string_view kDataDirEnv = "RAVU_CREDVAULT_DIR";

// RAVU_CREDVAULT_DIR trimmed (absolute, cleaned), else ~/.ravu. Errors:
// "RAVU_CREDVAULT_DIR 必须是绝对路径", "找不到用户目录：<cause>".
core::errors::Result<std::string> DataDir();
// The user's home directory ($HOME); "$HOME is not defined" otherwise.
core::errors::Result<std::string> HomeDir();
// The account's home directory as the user database gives it, whatever
// $HOME says; "找不到用户目录：<cause>" when the database has no entry.
core::errors::Result<std::string> AccountHomeDir();
// An environment variable without surrounding white space ("" when unset).
std::string Getenv(std::string_view name);

// The whole file; a missing file matches core::errors::ErrNotExist, and
// anything but a regular file is refused without blocking.
core::errors::Result<std::string> ReadFile(const std::string& path);

// A directory or file that another account owns or can write: what it holds
// could have been planted, so nothing is read from it. The text names the
// path and a mend the user can carry out: chmod of their own file, or, for
// another account's, a place of their own (never a chown of a file that is
// not theirs); for a symbolic link, the link and its target, and a mend that
// acts on the target (chmod, or a move into the link's place) only when it is
// the user's own regular file or directory and not the system's (the root,
// a directory right under it, anything in /bin, /boot, /dev, /etc, /lib*,
// /proc, /run, /sbin, /sys, /usr or /var), a move only for a regular file;
// every other link is removed instead.
inline const core::errors::Kind ErrUntrusted{"凭据目录或文件不可信"};

// What a directory or file must meet beyond belonging to the user.
struct TrustRule {
  // Permission bits no other account may hold: 022 (nobody else writes),
  // 077 for a secret (nobody else reads it either).
  mode_t closed = 022;
  // Whether a symbolic link may stand for it; its target is judged then.
  // Otherwise a link is refused, naming its target.
  bool links = true;
  // The first half of the mend when it belongs to another account: how the
  // user puts a place of their own in its stead.
  std::string elsewhere;
};
// The data directory and the files in it.
inline const TrustRule kDataDirRule{022, true, "设 RAVU_CREDVAULT_DIR 指向属于自己的目录"};

// Fails with ErrUntrusted unless the directory or file at `path` meets the
// rule; one that does not exist passes.
core::errors::Status CheckTrustedPath(const std::string& path, const TrustRule& rule);
// The same for an opened file whose owner and mode are known (from fstat).
core::errors::Status CheckTrusted(const std::string& path, uid_t uid, mode_t mode, const TrustRule& rule);
// ReadFile of a file the vault acts on: the file must also meet the rule
// (checked on the opened file).
core::errors::Result<std::string> ReadTrustedFile(const std::string& path, const TrustRule& rule);
// ReadTrustedFile of a file in the data directory, once that directory
// passed CheckTrustedPath.
core::errors::Result<std::string> ReadDataFile(const std::string& path);
// Creates the directory and its missing parents with `perm`
// ("mkdir <path>: <reason>" on failure).
core::errors::Status MkdirAll(const std::string& path, mode_t perm);
// Replaces the file atomically (see above); it ends with mode `perm`.
core::errors::Status WriteFileAtomic(const std::string& path, std::string_view data,
                                     mode_t perm = 0600);
// Writes a new file that must not exist yet, atomically: it appears whole
// or not at all. An existing file matches core::errors::ErrExist.
core::errors::Status CreateFileExclusive(const std::string& path, std::string_view data,
                                         mode_t perm = 0600);
// Flushes a directory's entries to the disk.
void SyncDir(const std::string& dir);

// An exclusive advisory lock on a directory, released when the object goes.
// Taking it also removes temporary files that a writer killed mid-write
// left behind (no writer can be active while the lock is held).
class DataDirLock {
 public:
  // Waits as long as it takes, or at most `wait` (then fails).
  static core::errors::Result<DataDirLock> Acquire(
      const std::string& dir, std::optional<std::chrono::milliseconds> wait = std::nullopt);
  DataDirLock(DataDirLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DataDirLock& operator=(DataDirLock&& other) noexcept;
  DataDirLock(const DataDirLock&) = delete;
  DataDirLock& operator=(const DataDirLock&) = delete;
  ~DataDirLock();

 private:
  explicit DataDirLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Creates the data directory (0700) when missing and locks it: what every
// command that changes the vault does first.
core::errors::Result<DataDirLock> LockDataDir();

}  // namespace credvault::vault

#endif  // CREDVAULT_INTERNAL_VAULT_FILES_H_
