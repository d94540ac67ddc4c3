/*
 * Works on paths as text, with Clean at the center: it splits at slashes, keeps the surviving
 * elements on a stack and joins them again. Join, Dir and Abs pass their text through it, so their
 * results come out in the same normal form. Base and IsAbs only look at the characters.
 */
#include "core/filepath/filepath.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace core::filepath {

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // At i == path.size() substr still gives a valid empty part, which is skipped; i then passes the
  // end and the loop stops.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // In "a/../.." the first ".." removes "a" and the second finds nothing to remove, so it is
      // kept. In a rooted path it would be dropped.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  // Adding the slash after an empty first element would turn the relative "x" into "/x".
  if (a.empty()) return Clean(b);
  if (b.empty()) return Clean(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return Clean(joined);
}

std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept so that "/c" yields "/"; without it the empty text would clean to ".".
  return Clean(path.substr(0, slash + 1));
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

bool IsAbs(std::string_view path) { return !path.empty() && path.front() == '/'; }

errors::Result<std::string> Abs(std::string_view path) {
  if (IsAbs(path)) return Clean(path);
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return errors::Fail(errors::FromErrno("getwd", "", errno));
  return Join(buf, path);
}

}  // namespace core::filepath
