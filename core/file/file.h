// Files a program was pointed at: reading one whole, resolving its path.
//
// A path comes from input (a command line, a manifest, a setting), so it is
// checked before the system sees it:
// - a path holding a NUL byte names no file: it fails as a missing file
//   ("open <path>: no such file or directory", matching ErrNotExist) instead
//   of being cut at the NUL and opening another file;
// - files are read as regular files only. A file is opened without blocking
//   and checked on the opened descriptor, so reading a FIFO or a device
//   fails at once ("read <path>: not a regular file"; a directory: "read
//   <path>: is a directory") instead of hanging the program.
//
// Every function is safe to call from any thread; one File is not for
// concurrent use.
#ifndef CORE_FILE_FILE_H_
#define CORE_FILE_FILE_H_

#include <sys/types.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/context/context.h"
#include "core/errors/errors.h"

namespace core::file {

// "read <path>: not a regular file".
extern const errors::Kind ErrNotRegular;

// Fails as the missing file a NUL-holding path is: FromErrno(op, path, ENOENT).
errors::Status CheckPath(std::string_view op, std::string_view path);

// A file open for reading, closed when the value goes away. Opening only
// fails when the file cannot be opened; a file that is not regular opens
// and then fails every Read, the way reading a directory does.
class File {
 public:
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Up to `n` bytes into `buf`; 0 at the end of the file.
  errors::Result<std::size_t> Read(char* buf, std::size_t n);
  // The rest of the file, at most `limit` bytes.
  errors::Result<std::string> ReadAll(std::size_t limit = std::numeric_limits<std::size_t>::max());
  // The same under a context: it is checked before each piece of the file
  // is read, and once it is done the read ends with its error (as Err()
  // gives it), so a large file is never read past the caller's deadline.
  errors::Result<std::string> ReadAll(const context::Context& ctx, std::size_t limit);

  // Owner and permission bits of the opened file, for callers that trust a
  // file only when its owner controls it; nothing when Read would fail.
  struct Ownership {
    uid_t uid;
    mode_t mode;
  };
  std::optional<Ownership> Owner() const;

 private:
  friend errors::Result<File> Open(std::string_view path);
  friend errors::Status CheckRegular(std::string_view path);
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_;
  std::string path_;
  std::optional<errors::Error> refused_;  // why Read fails: not a regular file
  Ownership owner_{};
  std::size_t size_ = 0;  // at opening; a hint only, the file may change
};

// Opens a file for reading, never waiting for a writer:
// "open <path>: <reason>" when it cannot be opened.
errors::Result<File> Open(std::string_view path);

// The first `limit` bytes of a regular file (all of it by default): the
// caller that must refuse a larger file asks for limit + 1 bytes.
errors::Result<std::string> ReadFile(std::string_view path,
                                     std::size_t limit = std::numeric_limits<std::size_t>::max());

// The absolute path with every symbolic link resolved; failures read
// "lstat <path>: <reason>".
errors::Result<std::string> RealPath(std::string_view path);

// Succeeds only for a regular file, checked as Open and Read check it
// (without blocking, on the opened descriptor): for a file that another
// library opens by its path afterwards and that would wait on a FIFO. Errors
// as theirs: "open <path>: <reason>", "read <path>: not a regular file".
errors::Status CheckRegular(std::string_view path);

}  // namespace core::file

#endif  // CORE_FILE_FILE_H_
