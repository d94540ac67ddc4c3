#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "core/fmt/fmt.h"
#include "core/text/unicode.h"
#include "market-light-sdk-cmd/ravu-market-light/frame.h"
#include "market-light-sdk/stream.h"

namespace market_light_sdk_cmd::ravu_market_light {

namespace errors = core::errors;
namespace fmt = core::fmt;
namespace ml = market_light_sdk::marketlight;

namespace {

// The write end of the interrupt pipe; the handler only writes one byte.
std::atomic<int> interruptFD{-1};

void onInterrupt(int) {
  int fd = interruptFD.load();
  if (fd >= 0) {
    char b = 'i';
    (void)!write(fd, &b, 1);
  }
}

// While it lives, SIGINT cancels ctx() instead of ending the process.
// Whatever thread the signal lands on, the handler only writes to a pipe;
// a thread of our own reads it and cancels. The destructor puts the
// previous disposition back and stops that thread.
class interruptScope {
 public:
  interruptScope() {
    auto [ctx, cancel] = core::context::WithCancel(core::context::Background());
    ctx_ = ctx;
    cancel_ = cancel;
    if (pipe2(fds_, O_CLOEXEC) != 0) return;
    interruptFD.store(fds_[1]);
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &previous_);
    thread_ = std::thread([this] {
      char b = 0;
      while (read(fds_[0], &b, 1) == 1) {
        if (b == 'q') return;
        interrupted_ = true;
        cancel_();
      }
    });
  }
  ~interruptScope() {
    if (!thread_.joinable()) return;
    sigaction(SIGINT, &previous_, nullptr);
    interruptFD.store(-1);
    char q = 'q';
    (void)!write(fds_[1], &q, 1);
    thread_.join();
    close(fds_[0]);
    close(fds_[1]);
    cancel_();
  }
  interruptScope(const interruptScope&) = delete;
  interruptScope& operator=(const interruptScope&) = delete;

  const core::context::Context& ctx() const { return ctx_; }
  bool interrupted() const { return interrupted_; }

 private:
  core::context::Context ctx_;
  core::context::CancelFunc cancel_;
  int fds_[2] = {-1, -1};
  struct sigaction previous_ {};
  std::atomic<bool> interrupted_{false};
  std::thread thread_;
};

std::string clock(const core::time::Time& t) { return t.Format("15:04:05"); }

std::string eventLine(const ml::StreamEvent& ev) {
  if (ev.Kind == "tick" && ev.Tick) {
    return fmt::Sprintf("%s %s %s\n", clock(ev.Tick->At), printable(ev.Tick->Security),
                        printable(ev.Tick->Payload));
  }
  if (ev.Kind == "upstreamResumed") {
    return fmt::Sprintf("⚠ 上游恢复，缺口 %s → %s（这段要用 HTTP 自己补）\n", clock(ev.GapFrom),
                        clock(ev.GapTo));
  }
  if (ev.Kind == "upstreamInterrupted") {
    return fmt::Sprintf("⚠ 上游中断：%s\n", printable(ev.Reason));
  }
  // Other kinds, and a tick without its tick, are shown as they came.
  return fmt::Sprintf("%s %s\n", printable(ev.Kind), printable(ev.Raw));
}

}  // namespace

errors::Status watch(const ml::Client& client, const std::vector<std::string>& securities) {
  interruptScope scope;
  auto stream = client.Subscribe(scope.ctx(), securities);
  if (!stream) {
    if (scope.interrupted()) return {};
    return errors::Fail(stream.error());
  }
  // From here on every way out closes the stream (its destructor).
  writeStderr(fmt::Sprintf("已订阅 %s，Ctrl-C 退出\n", core::text::Join(securities, " ")));
  auto& events = (*stream)->Events();
  for (;;) {
    auto got = events.RecvUntil(scope.ctx());
    if (got.status == core::channel::RecvStatus::kTimedOut) return {};  // Ctrl-C
    if (got.status == core::channel::RecvStatus::kClosed) {
      auto err = (*stream)->Err();
      if (!err || errors::IsCanceled(*err)) return {};
      return errors::Fail(*err);
    }
    // Flushing only when nothing else waits keeps a burst from stalling on
    // the terminal.
    if (auto st = writeStdout(eventLine(*got.item), events.Size() == 0); !st) return st;
  }
}

}  // namespace market_light_sdk_cmd::ravu_market_light
