// TLS client sessions over a Conn, through OpenSSL.
//
// Client() runs the handshake over an already connected Conn: TLS 1.2 or
// later, the peer's certificate verified against the system's trusted roots
// (OpenSSL's default locations, which honour SSL_CERT_FILE and
// SSL_CERT_DIR) plus any extra roots given, and against the name the
// caller dialled (a DNS name, or an IP address literal, which is then
// matched against the certificate's IP entries and sent no SNI).
//
// The session speaks through memory buffers and does all its network I/O
// with the Conn's context-bound calls, so every read, write and the
// handshake itself end when their Context does, exactly like a Conn's.
// Failures of the handshake read "tls: failed to verify certificate: <why>"
// or "tls: handshake failure: <why>"; a Conn failure comes back unchanged.
// The end of stream (the peer's close_notify, or the connection ending
// between records) is errors::ErrEOF.
//
// Thread safety: as a Conn: one reader and one writer at once, Close from
// any thread at any time.
#ifndef CORE_NET_TLS_H_
#define CORE_NET_TLS_H_

#include <memory>
#include <string>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "core/net/net.h"

namespace core::net {

struct TLSOptions {
  // The name to verify: the host dialled, without port or brackets.
  std::string server_name;
  // PEM certificates trusted in addition to the system's roots.
  std::string extra_roots_pem{};
};

class TLSConn : public Stream {
 public:
  ~TLSConn() override;
  TLSConn(const TLSConn&) = delete;
  TLSConn& operator=(const TLSConn&) = delete;

  errors::Result<size_t> Read(const context::Context& ctx, std::span<uint8_t> buf) override;
  errors::Status Write(const context::Context& ctx, std::span<const uint8_t> data,
                       size_t* written = nullptr) override;
  // Closes the underlying connection (no close_notify is sent).
  void Close() override;

  struct Impl;

 private:
  friend errors::Result<std::unique_ptr<TLSConn>> Client(const context::Context&,
                                                         std::unique_ptr<Conn>,
                                                         const TLSOptions&);
  explicit TLSConn(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Handshakes as a client over conn within ctx. On failure the connection is
// closed and released.
errors::Result<std::unique_ptr<TLSConn>> Client(const context::Context& ctx,
                                                std::unique_ptr<Conn> conn,
                                                const TLSOptions& options);

}  // namespace core::net

#endif  // CORE_NET_TLS_H_
