// Files a program was pointed at: reading one whole, resolving its path.
//
// A path comes from input (a command line, a manifest, a setting), so it is
// checked before the system sees it:
// - a path holding a NUL byte names no file: it fails as a missing file
//   ("open <path>: no such file or directory", matching ErrNotExist) instead
//   of being cut at the NUL and opening another file;
// - ReadFile reads regular files only. The file is opened without blocking
//   and checked on the opened descriptor, so a FIFO or a device fails at
//   once ("read <path>: not a regular file"; a directory: "read <path>: is a
//   directory") instead of hanging the program.
//
// Every function is safe to call from any thread.
#ifndef CORE_FILE_FILE_H_
#define CORE_FILE_FILE_H_

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "core/errors/errors.h"

namespace core::file {

// "read <path>: not a regular file".
extern const errors::Kind ErrNotRegular;

// Fails as the missing file a NUL-holding path is: FromErrno(op, path, ENOENT).
errors::Status CheckPath(std::string_view op, std::string_view path);

// The first `limit` bytes of a regular file (all of it by default): the
// caller that must refuse a larger file asks for limit + 1 bytes.
errors::Result<std::string> ReadFile(std::string_view path,
                                     std::size_t limit = std::numeric_limits<std::size_t>::max());

// The absolute path with every symbolic link resolved; failures read
// "lstat <path>: <reason>".
errors::Result<std::string> RealPath(std::string_view path);

}  // namespace core::file

#endif  // CORE_FILE_FILE_H_
