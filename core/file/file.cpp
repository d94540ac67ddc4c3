/*
 * Opens files by path and reads them whole, turning system failures into errors that name the
 * operation and the path. Open does not fail on a file that is not regular: it stores the refusal
 * in the File, and Read and CheckRegular hand that stored error back. ReadFile chains Open and
 * ReadAll, and ReadAll loops over Read. A descriptor belongs to one File at a time, and -1 marks a
 * File that owns none.
 */
#include "core/file/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

namespace core::file {

const errors::Kind ErrNotRegular{"not a regular file"};

errors::Status CheckPath(std::string_view op, std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return errors::Fail(errors::FromErrno(op, path, ENOENT));
  }
  return {};
}

// The source is left with fd_ at -1, so its destructor closes nothing and the descriptor is closed
// once.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      refused_(std::move(other.refused_)),
      owner_(other.owner_),
      size_(other.size_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far would leak if it were overwritten. The self-assignment check
    // above keeps this from closing the one about to be taken.
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    refused_ = std::move(other.refused_);
    owner_ = other.owner_;
    size_ = other.size_;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) close(fd_);
}

errors::Result<std::size_t> File::Read(char* buf, std::size_t n) {
  if (refused_) return errors::Fail(*refused_);
  for (;;) {
    ssize_t got = read(fd_, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    // A signal can interrupt read before any byte arrives; that is retried, not reported.
    if (errno != EINTR) return errors::Fail(errors::FromErrno("read", path_, errno));
  }
}

errors::Result<std::string> File::ReadAll(std::size_t limit) {
  return ReadAll(context::Background(), limit);
}

errors::Result<std::string> File::ReadAll(const context::Context& ctx, std::size_t limit) {
  std::string out;
  out.reserve(std::min(limit, size_ + 1));  // + 1: the end is seen in one more read
  char buf[65536];
  while (out.size() < limit) {
    if (auto err = ctx.Err()) return errors::Fail(*err);
    // Asking for no more than what is left keeps out within limit: with limit 200001 and 196608
    // bytes read, the next request is for 3393.
    auto n = Read(buf, std::min(sizeof buf, limit - out.size()));
    RETURN_IF_ERROR(n);
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

std::optional<File::Ownership> File::Owner() const {
  if (refused_) return std::nullopt;
  return owner_;
}

errors::Result<File> Open(std::string_view path) {
  RETURN_IF_ERROR(CheckPath("open", path));
  std::string p(path);
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  int fd = open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errors::Fail(errors::FromErrno("open", path, errno));
  // The File owns fd from here on, so no return below has to close it.
  File f(fd, std::move(p));
  struct stat st;
  if (fstat(fd, &st) != 0) {
    f.refused_ = errors::FromErrno("stat", path, errno);
  } else if (S_ISDIR(st.st_mode)) {
    // A read-only open succeeds on a directory, so the refusal has to be recorded here.
    f.refused_ = errors::FromErrno("read", path, EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    f.refused_ = errors::Error::Make("read " + f.path_ + ": " + ErrNotRegular.text(),
                                     &ErrNotRegular, nullptr);
  } else {
    f.owner_ = {st.st_uid, st.st_mode};
    f.size_ = static_cast<std::size_t>(st.st_size);
  }
  return f;
}

errors::Result<std::string> ReadFile(std::string_view path, std::size_t limit) {
  ASSIGN_OR_RETURN(File f, Open(path));
  return f.ReadAll(limit);
}

errors::Result<std::string> RealPath(std::string_view path) {
  RETURN_IF_ERROR(CheckPath("lstat", path));
  char buf[PATH_MAX];
  if (realpath(std::string(path).c_str(), buf) == nullptr) {
    return errors::Fail(errors::FromErrno("lstat", path, errno));
  }
  return std::string(buf);
}

errors::Status CheckRegular(std::string_view path) {
  ASSIGN_OR_RETURN(File f, Open(path));
  if (f.refused_) return errors::Fail(*f.refused_);
  return {};
}

}  // namespace core::file
