// Lexical path handling with slash separators: Clean, Join, Dir, Base,
// IsAbs; and Abs, which reads the working directory. Nothing here touches
// the file system otherwise. Safe from any thread.
#ifndef CORE_FILEPATH_FILEPATH_H_
#define CORE_FILEPATH_FILEPATH_H_

#include <string>
#include <string_view>

#include "core/errors/errors.h"

namespace core::filepath {

// The shortest equivalent path: doubled slashes collapsed, "." elements
// dropped, "x/.." pairs removed, ".." at the start of a rooted path dropped,
// no trailing slash. An empty path becomes ".".
//   Clean("a//b/./../c/") == "a/c", Clean("/../x") == "/x", Clean("") == "."
std::string Clean(std::string_view path);

// The elements joined by one slash and cleaned; empty elements are ignored
// (Join("", "") == "").
std::string Join(std::string_view a, std::string_view b);

// Everything but the last element, cleaned ("." for a bare name).
std::string Dir(std::string_view path);

// The last element after trailing slashes are removed ("." for an empty
// path, "/" for a path of slashes only).
std::string Base(std::string_view path);

bool IsAbs(std::string_view path);

// The cleaned absolute form, against the working directory when relative.
errors::Result<std::string> Abs(std::string_view path);

}  // namespace core::filepath

#endif  // CORE_FILEPATH_FILEPATH_H_
