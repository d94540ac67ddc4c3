// Plain TCP connections bound to Contexts.
//
// Dial connects within a time limit; every blocking call of a Conn takes a
// Context whose cancellation or deadline ends the wait. A call first tries
// its operation without waiting, so a request already ended by its context
// still reads or writes whatever can go through at once.
//
// Failures read like "dial tcp 127.0.0.1:1: connect: connection refused" or
// "read tcp 127.0.0.1:5000->127.0.0.1:80: i/o timeout". A deadline (the
// dial limit or a context deadline) matches errors::ErrTimeout, so
// errors::IsDeadline holds; a cancellation matches errors::ErrCanceled; an
// OS failure carries errors::SysError with its errno; a call on (or woken
// by) Close matches errors::ErrClosed. The end of stream is errors::ErrEOF
// itself, unwrapped.
//
// Writes use MSG_NOSIGNAL: a peer that went away never raises SIGPIPE.
//
// Stream is what a Conn and a TLS session over one (tls.h) have in common,
// so framing code (BufferedReader, a WebSocket reader) serves both.
//
// Thread safety: one reader and one writer may use a Conn at once, and
// Close may be called from any thread at any time (it wakes both). The
// descriptor is released only by the destructor, so a blocked call never
// sees it reused. Listener: Accept from one thread, Close from any.
#ifndef CORE_NET_NET_H_
#define CORE_NET_NET_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/errors/errors.h"

namespace core::net {

// A connected byte stream whose blocking calls are bound to Contexts.
class Stream {
 public:
  virtual ~Stream() = default;

  // Reads at least one byte, at most buf.size(). The end of stream is ErrEOF.
  virtual errors::Result<size_t> Read(const context::Context& ctx, std::span<uint8_t> buf) = 0;
  // Fills buf completely: ErrEOF when the stream ends before any byte,
  // ErrUnexpectedEOF when it ends part-way.
  virtual errors::Status ReadFull(const context::Context& ctx, std::span<uint8_t> buf);
  // Writes all of data. On failure `written` (when given) holds the number
  // of bytes that went out before it.
  virtual errors::Status Write(const context::Context& ctx, std::span<const uint8_t> data,
                               size_t* written = nullptr) = 0;
  // Shuts the stream down; blocked and later calls end with ErrClosed.
  // Idempotent.
  virtual void Close() = 0;
};

class Conn : public Stream {
 public:
  // Takes ownership of a connected stream socket.
  explicit Conn(int fd);
  ~Conn() override;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  errors::Result<size_t> Read(const context::Context& ctx, std::span<uint8_t> buf) override;
  errors::Status Write(const context::Context& ctx, std::span<const uint8_t> data,
                       size_t* written = nullptr) override;
  // Shuts both directions down; blocked and later calls end with ErrClosed.
  void Close() override;
  bool Closed() const { return closed_.load(std::memory_order_acquire); }

  // "ip:port" of each end.
  const std::string& LocalAddr() const { return local_; }
  const std::string& RemoteAddr() const { return remote_; }

 private:
  errors::Error OpError(std::string_view op, int errnum) const;
  errors::Error WaitError(std::string_view op, const errors::Error& why) const;

  int fd_;
  std::atomic<bool> closed_{false};
  std::string local_;
  std::string remote_;
};

// Connects to "host:port" (a name or address; "[v6]:port") within `timeout`
// (no limit when zero or less) and the context. Each address the name
// resolves to is tried in turn.
errors::Result<std::unique_ptr<Conn>> Dial(const context::Context& ctx, std::string_view address,
                                           context::Duration timeout);

class Listener {
 public:
  // Listens on "ip:port"; port 0 picks a free one ("127.0.0.1:0").
  static errors::Result<std::unique_ptr<Listener>> Listen(std::string_view address);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Waits for the next connection; ErrClosed once Close was called.
  errors::Result<std::unique_ptr<Conn>> Accept(const context::Context& ctx = {});
  // Stops listening and wakes a blocked Accept. Idempotent.
  void Close();

  // "127.0.0.1:<port>".
  const std::string& Addr() const { return addr_; }
  int Port() const { return port_; }

 private:
  Listener(int fd, std::string addr, int port) : fd_(fd), addr_(std::move(addr)), port_(port) {}

  int fd_;
  std::atomic<bool> closed_{false};
  std::string addr_;
  int port_;
};

// A read buffer in front of a Stream, for byte-by-byte headers followed by
// large bodies: a body larger than what is buffered is read straight into
// its destination. Used by one reader at a time.
class BufferedReader {
 public:
  explicit BufferedReader(Stream& conn, size_t size = 4096) : conn_(conn), buf_(size) {}

  errors::Result<uint8_t> ReadByte(const context::Context& ctx);
  // As Conn::ReadFull, draining the buffer first.
  errors::Status ReadFull(const context::Context& ctx, std::span<uint8_t> out);
  size_t Buffered() const { return end_ - pos_; }

 private:
  Stream& conn_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
};

}  // namespace core::net

#endif  // CORE_NET_NET_H_
