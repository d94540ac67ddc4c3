/*
 * Gives command-line programs their output, error lines and exit status. Main either answers a
 * version word through WriteStdout or runs the optional start-up step and then the program; a
 * failed status goes through FailureLine to WriteStderr and becomes exit status 1. WriteNotice and
 * FailureLine share a mutex-guarded list of texts, so that a failure already told is not printed
 * again. ExitStatus belongs after the last output, since it flushes both std::cout and stdout and
 * turns a late write failure into a failing status.
 */
#include "core/console/console.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "core/text/escape.h"
#include "core/text/unicode.h"

namespace core::console {

bool VersionAsked(const std::vector<std::string>& args) {
  return !args.empty() && (args[0] == "version" || args[0] == "-version" || args[0] == "--version");
}

namespace {

errors::Error writeError(int e) {
  // A failed write may leave errno at 0; EIO then stands in, so the error still carries a reason.
  return errors::FromErrno("write", "/dev/stdout", e != 0 ? e : EIO);
}

}  // namespace

errors::Status WriteStdout(std::string_view text, bool flush) {
  // Cleared so that a value left by an earlier call is not taken for this write's reason.
  errno = 0;
  size_t n = std::fwrite(text.data(), 1, text.size(), stdout);
  // A short write skips the flush, so errno still holds the write's own reason.
  if (n != text.size() || (flush && std::fflush(stdout) != 0)) {
    int e = errno;
    // Returned to the caller; ExitStatus must not report it a second time.
    std::clearerr(stdout);
    return errors::Fail(writeError(e));
  }
  return {};
}

void WriteStderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string ShownError(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t start = 0;;) {
    size_t end = text.find('\n', start);
    // npos as the length takes the rest. "a\nb\n" gives the pieces "a", "b" and an empty last one,
    // so the final line feed survives.
    out += text::EscapeControl(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return out;
    out += '\n';
    start = end + 1;
  }
}

std::string ErrorLine(std::string_view program, std::string_view error) {
  return std::string(program) + ": " + ShownError(error) + "\n";
}

namespace {

// The notices written so far. Never destroyed: a notice may be written from
// an exit handler.
struct Notices {
  std::mutex mu;
  std::vector<std::string> texts;  // guarded by mu
};
Notices& notices() {
  static auto* n = new Notices;
  return *n;
}

}  // namespace

void WriteNotice(std::string_view program, std::string_view text) {
  // An empty text is found in any string, so storing it would make FailureLine silence every later
  // failure.
  if (!text.empty()) {
    Notices& n = notices();
    std::lock_guard lock(n.mu);
    n.texts.emplace_back(text);
  }
  WriteStderr(ErrorLine(program, text));
}

std::string FailureLine(std::string_view program, std::string_view error) {
  Notices& n = notices();
  {
    std::lock_guard lock(n.mu);
    for (const std::string& said : n.texts) {
      if (error.find(said) != std::string_view::npos) return "";
    }
  }
  return ErrorLine(program, error);
}

int Main(std::string_view program, const std::vector<std::string>& args,
         const std::function<errors::Status(const std::vector<std::string>&)>& run,
         const std::function<void()>& startup) {
  errors::Status st;
  if (VersionAsked(args)) {
    st = WriteStdout(std::string(kVersion) + "\n");
  } else {
    if (startup) startup();
    st = run(args);
  }
  if (!st) {
    // The line is empty when a notice already told this failure; the status is 1 all the same.
    WriteStderr(FailureLine(program, st.error().text()));
    return 1;
  }
  return 0;
}

errors::Result<Subcommand> ParseSubcommand(const std::vector<std::string>& args,
                                           const std::function<void()>& usage,
                                           const std::function<void(flag::FlagSet&)>& define) {
  if (args.empty()) {
    usage();
    return errors::Fail(errors::Error::New("缺少子命令"));
  }
  if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    usage();
    return Subcommand{.help = true};
  }
  flag::FlagSet fs(args[0], flag::ErrorHandling::kExitOnError);
  // Must come before Parse, which can only accept flags the set already knows.
  define(fs);
  // In exit-on-error mode a refused flag or a help flag ends the process here.
  (void)fs.Parse(std::vector<std::string>(args.begin() + 1, args.end()));
  return Subcommand{.name = args[0], .args = fs.Args()};
}

std::string JoinArgs(const std::vector<std::string>& args) {
  return core::text::Join(args, " ");
}

RequestDeadline::RequestDeadline(time::Duration timeout) {
  int64_t ns = 0;
  // Adding a positive 5 s can only overflow upwards, so the maximum is the right clamp.
  // DeadlineAfter saturates again when it adds the current time.
  if (__builtin_add_overflow(timeout.ns, time::Duration::Seconds(5).ns, &ns)) {
    ns = std::numeric_limits<int64_t>::max();
  }
  auto [ctx, cancel] = context::WithDeadline(context::Background(),
                                             context::DeadlineAfter(std::chrono::nanoseconds(ns)));
  ctx_ = ctx;
  cancel_ = cancel;
}

int ExitStatus(int status, std::string_view error_prefix) {
  // std::cout shares the C stream (synchronised with stdio), so both flags tell.
  errno = 0;
  std::cout.flush();
  int e = errno;
  bool failed = std::cout.bad();
  errno = 0;
  // A second flush of a stream that just failed may fail without a reason:
  // the first one's stays.
  if (std::fflush(stdout) != 0) {
    failed = true;
    if (errno != 0) e = errno;
  }
  // Catches an earlier failure, say of an unchecked printf, even when the flush finds nothing left
  // to write.
  if (std::ferror(stdout)) failed = true;
  if (!failed) return status;
  std::clearerr(stdout);
  std::cout.clear();
  WriteStderr(std::string(error_prefix) + writeError(e).text() + "\n");
  // A failing status is kept: 3 stays 3, while 0 becomes 1.
  return status != 0 ? status : 1;
}

}  // namespace core::console
