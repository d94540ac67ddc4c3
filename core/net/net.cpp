/*
 * Runs TCP over non-blocking sockets whose waits obey a Context. Reads, writes and accepts try the
 * system call first, turn to internal::WaitReady when it reports EAGAIN, and then loop to try
 * again. Dial splits and resolves an address and passes each result to ConnectOne until one gives
 * a descriptor for a Conn; Listener::Accept builds Conns from incoming connections. Closing has
 * two stages: Close sets an atomic flag and shuts the socket down, and the destructor later frees
 * the descriptor. BufferedReader works over any Stream and keeps its unread bytes between pos_ and
 * end_.
 */
#include "core/net/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/net/wait.h"

namespace core::net {

using errors::Error;
using errors::Fail;

namespace {

// IPv6 hosts get brackets, as in "[::1]:80", so the last colon is the port separator for both
// families. Listen relies on that when it cuts the port out of this text.
std::string SockaddrText(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = {0};
  int port = 0;
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  return "?";
}

std::string LocalText(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  return SockaddrText(reinterpret_cast<sockaddr*>(&ss));
}

// Conn calls this while it is being built and stores the text, because getpeername can fail once
// the peer has gone and error messages still need the address.
std::string PeerText(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  return SockaddrText(reinterpret_cast<sockaddr*>(&ss));
}

// "host:port" -> host, port; "[v6]:port" too.
bool SplitHostPort(std::string_view addr, std::string& host, std::string& port, std::string& why) {
  // Searching from the right skips the colons inside an IPv6 host: "[::1]:80" splits at index 5
  // into "[::1]" and "80", and the brackets are then stripped to leave "::1".
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) {
    why = "missing port in address";
    return false;
  }
  std::string_view h = addr.substr(0, colon);
  if (!h.empty() && h.front() == '[') {
    // A lone "[" also fails here, so the size() - 2 below cannot wrap around.
    if (h.back() != ']') {
      why = "missing ']' in address";
      return false;
    }
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string_view::npos) {
    // Without brackets the port is ambiguous: "::1:80" leaves "::1" as the host, which still holds
    // a colon.
    why = "too many colons in address";
    return false;
  }
  host = std::string(h);
  port = std::string(addr.substr(colon + 1));
  // An empty port is refused but an empty host is not: ":80" succeeds, and the callers turn the
  // empty host into a null pointer for getaddrinfo.
  if (port.empty()) {
    why = "missing port in address";
    return false;
  }
  return true;
}

// Carries over the cause and its kind, so a timeout can still be told from a cancellation after
// the prefix is added.
Error Prefixed(std::string_view prefix, const Error& cause) {
  return Error::Make(std::string(prefix) + ": " + cause.text(), cause.kind(), &cause);
}

}  // namespace

// ---- Conn ----

Conn::Conn(int fd) : fd_(fd), local_(LocalText(fd)), remote_(PeerText(fd)) {
  int flags = fcntl(fd_, F_GETFL, 0);
  // Descriptors from Dial and Accept are already non-blocking and skip the second fcntl; this
  // serves sockets handed in from elsewhere.
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  int one = 1;
  // Turns off Nagle's algorithm, so a small write does not wait for earlier data to be
  // acknowledged.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Conn::~Conn() {
  if (fd_ >= 0) ::close(fd_);
}

void Conn::Close() {
  // The flag must be set before the shutdown: a reader woken by it checks the flag to tell a local
  // Close from the peer's end of stream. The exchange lets one caller through, which makes
  // repeated calls harmless.
  if (closed_.exchange(true, std::memory_order_acq_rel)) return;
  ::shutdown(fd_, SHUT_RDWR);
}

Error Conn::OpError(std::string_view op, int errnum) const {
  std::string prefix = std::string(op) + " tcp " + local_ + "->" + remote_;
  // The flag outranks errnum. Callers that have just seen Closed() pass EBADF merely to fill the
  // argument, since the flag is never cleared.
  if (Closed()) {
    return Error::Make(prefix + ": " + errors::ErrClosed.text(), &errors::ErrClosed, nullptr);
  }
  return errors::FromErrno(prefix, "", errnum);
}

Error Conn::WaitError(std::string_view op, const Error& why) const {
  std::string prefix = std::string(op) + " tcp " + local_ + "->" + remote_;
  return Prefixed(prefix, internal::WaitFailure(why));
}

errors::Result<size_t> Conn::Read(const context::Context& ctx, std::span<uint8_t> buf) {
  // A zero-length recv would return 0 and be mistaken for the end of the stream.
  if (buf.empty()) return size_t{0};
  for (;;) {
    if (Closed()) return Fail(OpError("read", EBADF));
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) {
      // Zero bytes can come from the peer finishing or from our own shutdown; the flag decides
      // which.
      if (Closed()) return Fail(OpError("read", EBADF));
      return Fail(errors::ErrEOF);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(OpError("read", errno));
    if (auto err = internal::WaitReady(fd_, POLLIN, ctx)) return Fail(WaitError("read", *err));
  }
}

errors::Status Stream::ReadFull(const context::Context& ctx, std::span<uint8_t> buf) {
  size_t got = 0;
  // With a five-byte buffer and a stream that ends after three, got is 3 and the EOF becomes
  // ErrUnexpectedEOF. At got 0 it passes through unchanged, and an empty buffer succeeds without a
  // Read.
  while (got < buf.size()) {
    auto n = Read(ctx, buf.subspan(got));
    if (!n) {
      if (got > 0 && errors::Is(n.error(), errors::ErrEOF)) return Fail(errors::ErrUnexpectedEOF);
      return Fail(n.error());
    }
    got += *n;
  }
  return {};
}

errors::Status Conn::Write(const context::Context& ctx, std::span<const uint8_t> data,
                           size_t* written) {
  size_t sent = 0;
  // Every return goes through here, so the count is reported on success as well as on failure.
  auto done = [&](errors::Status st) {
    if (written != nullptr) *written = sent;
    return st;
  };
  while (sent < data.size()) {
    if (Closed()) return done(Fail(OpError("write", EBADF)));
    ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      // The kernel may take only part of the data; the next turn sends from the new offset.
      sent += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return done(Fail(OpError("write", errno)));
    if (auto err = internal::WaitReady(fd_, POLLOUT, ctx)) {
      return done(Fail(WaitError("write", *err)));
    }
  }
  return done({});
}

// ---- Dial ----

namespace {

// One connect attempt; the socket on success.
errors::Result<int> ConnectOne(const addrinfo* ai, const context::Context& ctx) {
  // Being non-blocking, connect returns at once and the wait below can be ended by the context.
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return Fail(errors::FromErrno("socket", "", errno));
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return fd;
  // An interrupted connect carries on in the background, so EINTR is waited for like EINPROGRESS
  // instead of being retried.
  if (errno != EINPROGRESS && errno != EINTR) {
    // Saved first because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return Fail(errors::FromErrno("connect", "", e));
  }
  if (auto err = internal::WaitReady(fd, POLLOUT, ctx)) {
    ::close(fd);
    return Fail(internal::WaitFailure(*err));
  }
  // Writability only says the attempt is over. SO_ERROR holds its outcome: zero for connected,
  // otherwise an errno such as ECONNREFUSED.
  int soerr = 0;
  socklen_t len = sizeof soerr;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
  if (soerr != 0) {
    ::close(fd);
    return Fail(errors::FromErrno("connect", "", soerr));
  }
  return fd;
}

}  // namespace

errors::Result<std::unique_ptr<Conn>> Dial(const context::Context& ctx, std::string_view address,
                                           context::Duration timeout) {
  const std::string prefix = "dial tcp " + std::string(address);
  std::string host, port, why;
  if (!SplitHostPort(address, host, port, why)) {
    return Fail(Error::New(prefix + ": address " + std::string(address) + ": " + why));
  }
  // Checked before the lookup, so an ended context does not pay for a call that cannot be
  // interrupted.
  if (auto err = ctx.Err()) return Fail(Prefixed(prefix, internal::WaitFailure(*err)));
  context::Context dial_ctx = ctx;
  context::CancelFunc cancel;
  // One deadline covers all addresses: with a limit of 2 s, an address that uses 1.5 s leaves
  // about 0.5 s for the rest.
  if (timeout > context::Duration::zero()) {
    auto wt = context::WithTimeout(ctx, timeout);
    dial_ctx = wt.ctx;
    cancel = wt.cancel;
  }
  context::CancelOnExit cancel_on_exit(cancel);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // Name resolution cannot be interrupted; the limit applies from here on.
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) {
    // EAI_SYSTEM means the real reason is in errno; other codes have their own texts.
    std::string text = rc == EAI_SYSTEM ? errors::ErrnoText(errno) : gai_strerror(rc);
    return Fail(Error::New(prefix + ": lookup " + host + ": " + text));
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(list, freeaddrinfo);
  // The first failure is the one reported; errors from later addresses are dropped.
  std::optional<Error> first;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    auto fd = ConnectOne(ai, dial_ctx);
    if (fd) return std::make_unique<Conn>(*fd);
    Error err = Prefixed(prefix, fd.error());
    if (!first) first = err;
    // Once the context has ended, further addresses could not be waited for either.
    if (dial_ctx.Done()) break;
  }
  if (!first) first = Error::New(prefix + ": no addresses");
  return Fail(*first);
}

// ---- Listener ----

errors::Result<std::unique_ptr<Listener>> Listener::Listen(std::string_view address) {
  const std::string prefix = "listen tcp " + std::string(address);
  std::string host, port, why;
  if (!SplitHostPort(address, host, port, why)) return Fail(Error::New(prefix + ": " + why));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The host must be a literal address, so no name lookup takes place, and an empty host means the
  // wildcard address.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) return Fail(Error::New(prefix + ": " + gai_strerror(rc)));
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(list, freeaddrinfo);
  int fd = ::socket(list->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(errors::FromErrno(prefix + ": socket", "", errno));
  int one = 1;
  // Lets a restarted program bind a port whose old connections are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, list->ai_addr, list->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
    int e = errno;
    ::close(fd);
    return Fail(errors::FromErrno(prefix + ": bind", "", e));
  }
  // Read back from the socket because a request for port 0 gets its real number only at bind.
  std::string addr = LocalText(fd);
  int p = std::stoi(addr.substr(addr.rfind(':') + 1));
  return std::unique_ptr<Listener>(new Listener(fd, std::move(addr), p));
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

void Listener::Close() {
  if (closed_.exchange(true, std::memory_order_acq_rel)) return;
  // Wakes a blocked Accept; the descriptor itself is released by the destructor.
  ::shutdown(fd_, SHUT_RDWR);
}

errors::Result<std::unique_ptr<Conn>> Listener::Accept(const context::Context& ctx) {
  const std::string prefix = "accept tcp " + addr_;
  for (;;) {
    if (closed_.load(std::memory_order_acquire)) {
      return Fail(Error::Make(prefix + ": " + errors::ErrClosed.text(), &errors::ErrClosed, nullptr));
    }
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return std::make_unique<Conn>(fd);
    // ECONNABORTED means a client left while still queued; the listener itself is fine.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      // Accepting on a shut-down socket fails with an ordinary errno, so loop back to the check
      // that returns ErrClosed.
      if (closed_.load(std::memory_order_acquire)) continue;
      return Fail(errors::FromErrno(prefix, "", errno));
    }
    if (auto err = internal::WaitReady(fd_, POLLIN, ctx)) {
      return Fail(Prefixed(prefix, internal::WaitFailure(*err)));
    }
  }
}

// ---- BufferedReader ----

errors::Result<uint8_t> BufferedReader::ReadByte(const context::Context& ctx) {
  // Refills only when empty. A failed Read leaves both positions alone, so the next call asks the
  // stream again.
  if (pos_ == end_) {
    auto n = conn_.Read(ctx, buf_);
    RETURN_IF_ERROR(n);
    pos_ = 0;
    end_ = *n;
  }
  return buf_[pos_++];
}

errors::Status BufferedReader::ReadFull(const context::Context& ctx, std::span<uint8_t> out) {
  // With 14 bytes buffered and 10000 wanted, 14 are copied here and 9986 remain, which takes the
  // direct path for a 16-byte buffer.
  size_t got = std::min(out.size(), end_ - pos_);
  std::memcpy(out.data(), buf_.data() + pos_, got);
  pos_ += got;
  if (got == out.size()) return {};
  out = out.subspan(got);
  if (out.size() >= buf_.size()) {
    // Large bodies go straight to their destination.
    auto st = conn_.ReadFull(ctx, out);
    // The inner ReadFull counts only its own bytes. Here some were already delivered from the
    // buffer, so its clean EOF is really a cut-off body.
    if (!st && got > 0 && errors::Is(st.error(), errors::ErrEOF)) {
      return Fail(errors::ErrUnexpectedEOF);
    }
    return st;
  }
  size_t filled = 0;
  while (filled < out.size()) {
    auto n = conn_.Read(ctx, buf_);
    if (!n) {
      if ((got > 0 || filled > 0) && errors::Is(n.error(), errors::ErrEOF)) {
        return Fail(errors::ErrUnexpectedEOF);
      }
      return Fail(n.error());
    }
    // The last read may bring more than is needed: if 5 bytes are missing and 12 arrive, pos_ is 5
    // and end_ is 12, which leaves 7 for later calls. On earlier turns everything is taken, so
    // refilling from the start loses nothing.
    size_t take = std::min(*n, out.size() - filled);
    std::memcpy(out.data() + filled, buf_.data(), take);
    filled += take;
    pos_ = take;
    end_ = *n;
  }
  return {};
}

}  // namespace core::net
