#include "core/file/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace core::file {

const errors::Kind ErrNotRegular{"not a regular file"};

errors::Status CheckPath(std::string_view op, std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return errors::Fail(errors::FromErrno(op, path, ENOENT));
  }
  return {};
}

namespace {

// Closes the descriptor on every return path.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

errors::Result<std::string> ReadFile(std::string_view path, std::size_t limit) {
  if (auto st = CheckPath("open", path); !st) return errors::Fail(st.error());
  const std::string p(path);
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  Descriptor d{open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (d.fd < 0) return errors::Fail(errors::FromErrno("open", path, errno));
  struct stat st;
  if (fstat(d.fd, &st) != 0) return errors::Fail(errors::FromErrno("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return errors::Fail(errors::FromErrno("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) {
    return errors::Fail(errors::Error::Make("read " + p + ": " + ErrNotRegular.text(),
                                            &ErrNotRegular, nullptr));
  }
  std::string out;
  // The size is a hint only: the file may grow or shrink while it is read.
  if (st.st_size > 0) {
    out.reserve(std::min<std::size_t>(limit, static_cast<std::size_t>(st.st_size) + 1));
  }
  char buf[65536];
  while (out.size() < limit) {
    std::size_t want = std::min(sizeof buf, limit - out.size());
    ssize_t n = read(d.fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::Fail(errors::FromErrno("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

errors::Result<std::string> RealPath(std::string_view path) {
  if (auto st = CheckPath("lstat", path); !st) return errors::Fail(st.error());
  char buf[PATH_MAX];
  if (realpath(std::string(path).c_str(), buf) == nullptr) {
    return errors::Fail(errors::FromErrno("lstat", path, errno));
  }
  return std::string(buf);
}

}  // namespace core::file
