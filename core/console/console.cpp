#include "core/console/console.h"

#include <cerrno>
#include <cstdio>

namespace core::console {

bool VersionAsked(const std::vector<std::string>& args) {
  return !args.empty() && (args[0] == "version" || args[0] == "-version" || args[0] == "--version");
}

errors::Status WriteStdout(std::string_view text) {
  errno = 0;
  size_t n = std::fwrite(text.data(), 1, text.size(), stdout);
  if (n != text.size() || std::fflush(stdout) != 0) {
    int e = errno != 0 ? errno : EIO;
    std::clearerr(stdout);
    return errors::Fail(errors::FromErrno("write", "/dev/stdout", e));
  }
  return {};
}

void WriteStderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace core::console
