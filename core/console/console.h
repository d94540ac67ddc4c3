// What every command line does at its edges: tell the version words apart,
// write its results to standard output (a failed write is an error: a full
// disk or a closed pipe must not look like success), write messages to
// standard error, print a value as indented JSON; and the frame most of them
// share: the version words, a start-up step, the error line and the exit
// status, the subcommand with its flags, the joined arguments, one deadline
// for the request; and the check at exit that everything written got out.
//
// These write the process's standard streams: call them from the one thread
// that prints.
#ifndef CORE_CONSOLE_CONSOLE_H_
#define CORE_CONSOLE_CONSOLE_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "core/flag/flag.h"
#include "core/json/marshal.h"
#include "core/time/duration.h"

namespace core::console {

// The version every program reports.
inline constexpr std::string_view kVersion = "0.1.0";

// The first argument is "version", "-version" or "--version".
bool VersionAsked(const std::vector<std::string>& args);

// Writes the bytes to standard output and flushes (unless `flush` is false:
// a stream of lines may leave the flushing to the next one); a failed write
// is an error ("write /dev/stdout: <reason>").
errors::Status WriteStdout(std::string_view text, bool flush = true);
// Writes the bytes to standard error and flushes; failures are not reported
// (there is nowhere to report them).
void WriteStderr(std::string_view text);

// An error's text as the error line shows it: each line with its control
// characters escaped (core::text::EscapeControl), the text's own line
// breaks kept. Text from outside (a service's message, a name from a file)
// must be escaped where it enters the error, since a line feed in it would
// pass for one of the program's own; this is the net for the other
// controls. Every program prints its error line through it.
std::string ShownError(std::string_view text);

// The error line of a program: "<program>: <error>" and a line feed, the
// error through ShownError.
std::string ErrorLine(std::string_view program, std::string_view error);

// Called by every program's main with the status it is about to return:
// flushes what is still buffered (also what went through std::cout or printf).
// When a write to standard output failed, reports it on standard error as
// `error_prefix` + the error's text and returns 1 (or `status` when that
// already says the program failed); otherwise `status`. A failure that
// WriteStdout returned is left to its caller to report.
int ExitStatus(int status, std::string_view error_prefix);

// The value as JSON indented by two blanks, then a newline, on standard
// output. An encoding or write failure is returned. `reserve`: room for the
// text, when the caller can tell its length.
template <class T>
errors::Status PrintJSON(const T& value, size_t reserve = 0) {
  auto text = json::Marshal(value, json::WriterOptions{.indent = true, .reserve = reserve});
  RETURN_IF_ERROR(text);
  text->push_back('\n');
  return WriteStdout(*text);
}

// A notice of a step that lets the program go on (a broken setting found at
// start-up): its error line on standard error. The text is kept for the rest
// of the process, so that the program's own failure, when it only says the
// same again, is not printed a second time (FailureLine). Safe from any
// thread.
void WriteNotice(std::string_view program, std::string_view text);

// The error line of the failure that ends a program, or "" when its error
// holds the text of a notice already written: that was said once.
std::string FailureLine(std::string_view program, std::string_view error);

// The process entry of a command line: the version words print kVersion;
// otherwise `startup` runs (programs that link the vault install the token
// exchanger there), then `run` gets the arguments. A failure prints its
// FailureLine on standard error.
// Returns the exit status: 0, or 1 after a failure.
int Main(std::string_view program, const std::vector<std::string>& args,
         const std::function<errors::Status(const std::vector<std::string>&)>& run,
         const std::function<void()>& startup = {});

// A subcommand and what follows its flags.
struct Subcommand {
  std::string name{};
  std::vector<std::string> args{};  // the arguments after the flags
  bool help = false;                // the usage page was asked for and shown
};

// Reads the subcommand of a program that takes one. No argument: `usage`
// runs and the error is "缺少子命令". "-h", "--help" or "help" first: `usage`
// runs and `help` is set (the program ends with success). Otherwise a flag
// set named after the subcommand gets its flags from `define` and parses
// the arguments after it; a refused flag or a help flag among them ends the
// process there (status 2, or 0 for help), as the set's usage says.
errors::Result<Subcommand> ParseSubcommand(const std::vector<std::string>& args,
                                           const std::function<void()>& usage,
                                           const std::function<void(flag::FlagSet&)>& define);

// The arguments joined by single blanks.
std::string JoinArgs(const std::vector<std::string>& args);

// A context whose deadline is `timeout` plus 5 s from now (saturating
// rather than wrapping for absurd values); cancelled when it goes out of
// scope.
class RequestDeadline {
 public:
  explicit RequestDeadline(time::Duration timeout);
  ~RequestDeadline() { cancel_(); }
  RequestDeadline(const RequestDeadline&) = delete;
  RequestDeadline& operator=(const RequestDeadline&) = delete;
  const context::Context& ctx() const { return ctx_; }

 private:
  context::Context ctx_;
  context::CancelFunc cancel_;
};

}  // namespace core::console

#endif  // CORE_CONSOLE_CONSOLE_H_
