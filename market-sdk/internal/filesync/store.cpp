#include "market-sdk/internal/filesync/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "core/file/file.h"
#include "core/filepath/filepath.h"
#include "core/fmt/fmt.h"
#include "core/text/escape.h"
#include "core/text/unicode.h"

namespace market_sdk::filesync {

namespace errors = core::errors;
namespace fmt = core::fmt;
using core::text::EscapeControl;

namespace {

constexpr mode_t kDirMode = 0750;
constexpr std::string_view kPointer = "CURRENT";

errors::Status mkdirAll(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return errors::Fail(errors::FromErrno("mkdir", path, ENOTDIR));
  }
  std::string parent = core::filepath::Dir(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto st2 = mkdirAll(parent); !st2) return st2;
  }
  if (::mkdir(path.c_str(), kDirMode) != 0) {
    int e = errno;
    // Lost a race with another creator: fine when it made a directory.
    if (e == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return errors::Fail(errors::FromErrno("mkdir", path, e));
  }
  return {};
}

// The pointer names one directory: room for the longest name and the
// white space around it, never a file's worth.
constexpr size_t kMaxPointerBytes = 4096;

errors::Result<std::string> readPointer(const std::string& path) {
  auto content = core::file::ReadFile(path, kMaxPointerBytes + 1);
  if (!content) {
    const errors::Error& err = content.error();
    const auto* sys = errors::As<errors::SysError>(err);
    // A FIFO, a device or a directory names no generation: the same
    // standing as a missing pointer.
    if (errors::Is(err, core::file::ErrNotRegular) || (sys != nullptr && sys->errnum == EISDIR)) {
      return errors::Fail(errors::Join(err.text(), &errors::ErrNotExist, err));
    }
    return content;
  }
  if (content->size() > kMaxPointerBytes) {
    // Same standing as a missing pointer: it cannot name a generation.
    return errors::Fail(errors::Error::Make(
        fmt::Sprintf("read %s: the pointer is longer than %d bytes", path, kMaxPointerBytes),
        &errors::ErrNotExist, nullptr));
  }
  return content;
}

// The pointer must name one directory inside generations/, nothing that
// leads elsewhere.
bool singleElement(std::string_view id) {
  if (id == "." || id == "..") return false;
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Counts every entry below `dir` that is not a directory, with its own
// size; symbolic links inside are not followed. The names inside were
// published from outside: failures show them escaped.
errors::Status walk(const std::string& dir, int64_t* files, int64_t* bytes) {
  std::vector<std::string> pending{dir};
  while (!pending.empty()) {
    std::string current = std::move(pending.back());
    pending.pop_back();
    std::unique_ptr<DIR, DirCloser> d(::opendir(current.c_str()));
    if (!d) return errors::Fail(errors::FromErrno("open", EscapeControl(current), errno));
    for (;;) {
      errno = 0;
      struct dirent* ent = ::readdir(d.get());
      if (ent == nullptr) {
        if (errno != 0) return errors::Fail(errors::FromErrno("readdirent", EscapeControl(current), errno));
        break;
      }
      std::string_view name = ent->d_name;
      if (name == "." || name == "..") continue;
      std::string path = current + "/" + std::string(name);
      struct stat st;
      if (::fstatat(::dirfd(d.get()), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errors::Fail(errors::FromErrno("lstat", EscapeControl(path), errno));
      }
      if (S_ISDIR(st.st_mode)) {
        pending.push_back(std::move(path));
      } else {
        ++*files;
        *bytes += static_cast<int64_t>(st.st_size);
      }
    }
  }
  return {};
}

}  // namespace

errors::Result<Store> NewStore(std::string_view root) {
  if (core::text::TrimSpace(root).empty()) {
    return errors::Fail(errors::Error::New("live directory is required"));
  }
  Store store{std::string(root)};
  if (auto st = mkdirAll(store.generationsDir()); !st) return errors::Fail(st.error());
  return store;
}

std::string Store::generationsDir() const { return core::filepath::Join(root_, "generations"); }

errors::Result<CurrentGeneration> Store::Current() const {
  const std::string generations = generationsDir();
  auto content = readPointer(core::filepath::Join(generations, kPointer));
  if (!content) return errors::Fail(fmt::Errorf("no generation published: %w", content.error()));
  std::string id(core::text::TrimSpace(*content));
  if (id.empty()) return errors::Fail(errors::Error::New("the CURRENT pointer is empty"));
  if (!singleElement(id)) {
    // Same standing as a pointer to a missing directory.
    auto cause =
        errors::Error::Make("the pointer must name one directory", &errors::ErrNotExist, nullptr);
    return errors::Fail(fmt::Errorf("published generation %q is missing: %w", id, cause));
  }
  std::string dir = core::filepath::Join(generations, id);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    // The pointer's text is the publisher's: it may not start a line.
    auto cause = errors::FromErrno("stat", EscapeControl(dir), errno);
    return errors::Fail(fmt::Errorf("published generation %s is missing: %w", EscapeControl(id), cause));
  }
  return CurrentGeneration{std::move(id), std::move(dir)};
}

errors::Result<Description> Store::Describe() const {
  auto current = Current();
  RETURN_IF_ERROR(current);
  const std::string pointer = core::filepath::Join(generationsDir(), kPointer);
  struct stat st;
  if (::stat(pointer.c_str(), &st) != 0) {
    return errors::Fail(
        fmt::Errorf("stat CURRENT pointer: %w", errors::FromErrno("stat", pointer, errno)));
  }
  Description d;
  d.id = current->id;
  d.publishedAt = core::time::Unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  if (auto w = walk(current->dir, &d.files, &d.bytes); !w) {
    return errors::Fail(fmt::Errorf("walk generation %s: %w", EscapeControl(current->id), w.error()));
  }
  return d;
}

}  // namespace market_sdk::filesync
