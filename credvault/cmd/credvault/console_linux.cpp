// The terminal side of console.h: isatty and termios stand in for the
// console mode calls.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "core/text/unicode.h"
#include "credvault/cmd/credvault/console.h"

namespace credvault::cmd {

namespace {

// What a signal handler needs to put the terminal back; written only while
// no handler is installed.
termios g_saved;
int g_fd = -1;
volatile sig_atomic_t g_restore_pending = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_old_actions[sizeof kSignals / sizeof kSignals[0]];

void restoreAndRaise(int sig) {
  if (g_restore_pending) {
    tcsetattr(g_fd, TCSANOW, &g_saved);
    g_restore_pending = 0;
    // The typed line feed never came; end the prompt's line.
    (void)!write(STDERR_FILENO, "\n", 1);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void writeErr(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = write(STDERR_FILENO, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

bool stdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

EchoOff::EchoOff(int fd) : fd_(fd) {
  termios mode;
  if (tcgetattr(fd, &mode) != 0) return;
  console_ = true;
  g_saved = mode;
  g_fd = fd;
  g_restore_pending = 1;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction sa {};
    sa.sa_handler = restoreAndRaise;
    sigemptyset(&sa.sa_mask);
    sigaction(kSignals[i], &sa, &g_old_actions[i]);
  }
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  tcsetattr(fd, TCSANOW, &mode);
}

EchoOff::~EchoOff() {
  if (!console_) return;
  // Block the signals while the terminal and the handlers are put back.
  sigset_t block, old;
  sigemptyset(&block);
  for (int s : kSignals) sigaddset(&block, s);
  sigprocmask(SIG_BLOCK, &block, &old);
  if (g_restore_pending) {
    tcsetattr(fd_, TCSANOW, &g_saved);
    g_restore_pending = 0;
  }
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &g_old_actions[i], nullptr);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

std::string readLine(bool interactive) {
  std::string line;
  char c;
  while (true) {
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    if (c != '\r') line.push_back(c);
  }
  if (interactive) writeErr("\n");
  std::string out(core::text::TrimSpace(line));
  std::fill(line.begin(), line.end(), '\0');
  return out;
}

std::string readHidden(std::string_view prompt) {
  EchoOff echo(STDIN_FILENO);
  if (echo.is_console()) {
    writeErr(prompt);
    writeErr(": ");
  }
  return readLine(echo.is_console());
}

std::string readAccount(std::string_view prompt) {
  writeErr(prompt);
  writeErr(": ");
  return readLine(true);
}

}  // namespace credvault::cmd
