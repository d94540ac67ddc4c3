// Path handling for manifests: joining, and keeping source files inside the
// manifest's directory.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/errors/errors.h"
#include "core/filepath/filepath.h"
#include "core/file/file.h"
#include "revudir-sdk/internal/corpus/internal.h"

namespace revudir_sdk::corpus {

namespace errors = core::errors;

std::string Dir(std::string_view path) { return core::filepath::Dir(path); }

std::string Join(std::string_view dir, std::string_view rel) {
  std::string r(rel);
  for (char& c : r) {
    if (c == '\\') c = '/';
  }
  // Without this case an empty directory would put a slash in front and turn "a.txt" into the
  // absolute "/a.txt".
  if (dir.empty()) return core::filepath::Clean(r);
  if (r.empty()) return core::filepath::Clean(dir);
  return core::filepath::Clean(std::string(dir) + "/" + r);
}

namespace {

// Whether `path` is `base` or lies below it (both absolute and clean).
bool inside(const std::string& base, const std::string& path) {
  if (path == base) return true;
  // The root needs its own case because it already ends in a slash: for "/a" the separator test
  // below would look at "a".
  if (base == "/") return true;
  // The separator after the prefix is what keeps "/x/mm/a" from passing as a path below "/x/m".
  return path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
         path[base.size()] == '/';
}

errors::Result<std::string> resolveLinks(const std::string& path) { return core::file::RealPath(path); }

}  // namespace

// Checks the path twice, first as text and then with links resolved. The text check needs no
// source file, so a climbing path is refused even when nothing exists there.
errors::Result<std::string> ResolveSource(const std::string& base, std::string_view source_path) {
  auto abs_base = core::filepath::Abs(base);
  RETURN_IF_ERROR(abs_base);
  auto abs_source = core::filepath::Abs(Join(base, source_path));
  RETURN_IF_ERROR(abs_source);
  if (!inside(*abs_base, *abs_source)) {
    return errors::Fail(errors::Error::New("sourcePath escapes the manifest directory"));
  }
  // The base is resolved as well; if it were itself reached through a link, comparing it
  // unresolved would put its own files outside.
  auto real_base = resolveLinks(*abs_base);
  RETURN_IF_ERROR(real_base);
  auto real_source = resolveLinks(*abs_source);
  RETURN_IF_ERROR(real_source);
  if (!inside(*real_base, *real_source)) {
    return errors::Fail(errors::Error::New("sourcePath resolves outside the manifest directory"));
  }
  // The caller gets the path as named, not the target of a link.
  return *abs_source;
}

errors::Result<std::string> readFile(const std::string& path, size_t limit) {
  return core::file::ReadFile(path, limit);
}

}  // namespace revudir_sdk::corpus
