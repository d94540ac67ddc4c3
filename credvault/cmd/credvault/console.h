// Console input for credvault: telling a terminal from a pipe, reading one
// line at a time straight from the file descriptor (no buffering, so the
// next prompt reads the next line of a pipe), and reading secrets with echo
// off. While echo is off, SIGINT, SIGTERM, SIGHUP and SIGQUIT put the
// terminal back before the signal takes its usual course, so Ctrl-C never
// leaves a silent terminal behind.
//
// The terminal calls live in console_linux.cpp. Single-threaded: credvault
// reads from one thread.
#ifndef CREDVAULT_CMD_CREDVAULT_CONSOLE_H_
#define CREDVAULT_CMD_CREDVAULT_CONSOLE_H_

#include <string>
#include <string_view>

namespace credvault::cmd {

// True when standard input is a terminal.
bool stdinIsTerminal();

// Turns echo off on a terminal until the object goes (also on every way
// out, signals included). Nothing happens when the descriptor is no terminal.
class EchoOff {
 public:
  explicit EchoOff(int fd);
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  bool is_console() const { return console_; }

 private:
  int fd_;
  bool console_ = false;
};

// One line of standard input: up to a line feed (not kept), the end of
// input or a read error; carriage returns dropped, surrounding white space
// trimmed. When interactive, a line feed is written to standard error
// afterwards (the typed one was not echoed).
std::string readLine(bool interactive);
// A secret: on a terminal the prompt and ": " go to standard error and echo
// is off; from a pipe the next line is taken without a prompt.
std::string readHidden(std::string_view prompt);
// An account typed with echo after the prompt (terminals only).
std::string readAccount(std::string_view prompt);

}  // namespace credvault::cmd

#endif  // CREDVAULT_CMD_CREDVAULT_CONSOLE_H_
