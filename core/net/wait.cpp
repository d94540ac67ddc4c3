#include "core/net/wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/forking/forking.h"

namespace core::net::internal {
namespace {

struct ThreadWake {
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // A forked child's copy of the forking thread's descriptor is the same
  // counter as the parent's: each process would eat the other's wake-ups.
  uint64_t generation = forking::Generation();
  ~ThreadWake() {
    if (fd >= 0) close(fd);
  }
  void Renew() {
    if (generation == forking::Generation()) return;
    if (fd >= 0) close(fd);
    fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    generation = forking::Generation();
  }
  void Drain() const {
    uint64_t v;
    while (read(fd, &v, sizeof v) > 0) {
    }
  }
};

ThreadWake& Wake() {
  thread_local ThreadWake w;
  w.Renew();
  return w;
}

}  // namespace

std::optional<errors::Error> WaitReady(int fd, short events, const context::Context& ctx) {
  if (auto err = ctx.Err()) return err;
  ThreadWake& w = Wake();
  context::Registration reg;
  pollfd fds[2] = {{fd, events, 0}, {w.fd, POLLIN, 0}};
  nfds_t n = 1;
  if (w.fd >= 0) {
    const int wfd = w.fd;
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
  if (n == 2) w.Drain();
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
