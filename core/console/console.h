// What every command line does at its edges: tell the version words apart,
// write its results to standard output (a failed write is an error: a full
// disk or a closed pipe must not look like success), write messages to
// standard error, print a value as indented JSON.
//
// These write the process's standard streams: call them from the one thread
// that prints.
#ifndef CORE_CONSOLE_CONSOLE_H_
#define CORE_CONSOLE_CONSOLE_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/marshal.h"

namespace core::console {

// The first argument is "version", "-version" or "--version".
bool VersionAsked(const std::vector<std::string>& args);

// Writes the bytes to standard output and flushes; a failed write is an
// error ("write /dev/stdout: <reason>").
errors::Status WriteStdout(std::string_view text);
// Writes the bytes to standard error and flushes; failures are not reported
// (there is nowhere to report them).
void WriteStderr(std::string_view text);

// The value as JSON indented by two blanks, then a newline, on standard
// output. An encoding or write failure is returned.
template <class T>
errors::Status PrintJSON(const T& value) {
  auto text = json::MarshalIndent(value);
  if (!text) return errors::Fail(text.error());
  text->push_back('\n');
  return WriteStdout(*text);
}

}  // namespace core::console

#endif  // CORE_CONSOLE_CONSOLE_H_
