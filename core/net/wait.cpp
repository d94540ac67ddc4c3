#include "core/net/wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/forking/forking.h"
#include "core/thread/thread_cache.h"

namespace core::net::internal {
namespace {

// This thread's wake-up descriptor, made on first use. Reached through a
// ThreadCache: a wait that runs after the thread's end has closed it (from
// a later thread_local destructor, or an exit handler on the thread that
// called exit()) gets none, rather than a number that may name another
// file by then. A forked child's copy of the forking thread's descriptor is
// the same counter as the parent's: each process would eat the other's
// wake-ups, so a child makes its own.
struct WakeFd {
  int fd;
  bool made;
  uint64_t generation;
  void Release() {
    if (made && fd >= 0) close(fd);
    made = false;
  }
};
using Wakes = thread::ThreadCache<WakeFd>;

// The descriptor, or -1 when the thread has none.
int wakeFd() {
  WakeFd* w = Wakes::Keep();
  if (w == nullptr) return -1;
  if (w->made && w->generation != forking::Generation()) w->Release();
  if (!w->made) {
    w->fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    w->made = true;
    w->generation = forking::Generation();
  }
  return w->fd;
}

void drain(int fd) {
  uint64_t v;
  while (read(fd, &v, sizeof v) > 0) {
  }
}

}  // namespace

std::optional<errors::Error> WaitReady(int fd, short events, const context::Context& ctx) {
  if (auto err = ctx.Err()) return err;
  const int wfd = wakeFd();
  context::Registration reg;
  pollfd fds[2] = {{fd, events, 0}, {wfd, POLLIN, 0}};
  nfds_t n = 1;
  if (wfd >= 0) {
    reg = ctx.OnDone([wfd] {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t r = write(wfd, &one, sizeof one);
    });
    n = 2;
  }
  for (;;) {
    // Without a wake-up descriptor a deadline is still honoured by polling in slices.
    int timeout = n == 2 ? -1 : 50;
    int r = poll(fds, n, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (ctx.Done()) break;
    if (r > 0 && fds[0].revents != 0) break;
    if (r < 0) break;
  }
  reg.Stop();
  if (n == 2) drain(wfd);
  if (fds[0].revents != 0) return std::nullopt;
  return ctx.Err();
}

errors::Error WaitFailure(const errors::Error& ctx_err) {
  if (errors::IsCanceled(ctx_err)) {
    return errors::Error::Make("operation was canceled", &errors::ErrCanceled, nullptr);
  }
  return errors::ErrTimeout;
}

}  // namespace core::net::internal
