/*
 * Runs TLS client sessions end to end over loopback TCP against an OpenSSL server on a thread of
 * the test process. A TLSServer's mode fixes how the peer behaves; each test dials it through
 * Connect, then checks the bytes that come back or the kind of error. The server accepts one
 * connection and its thread then ends, so each handshake needs a server of its own. Trust comes
 * from the test CA's PEM, passed as an extra root.
 */
#include "core/net/tls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "testing/test_ca/test_ca.h"

namespace core::net {
namespace {

using namespace std::chrono_literals;
using context::Background;

// A TLS server on 127.0.0.1 for one connection: echoes what it reads
// (kEcho), closes cleanly after the handshake (kHangUp), or accepts the TCP
// connection and never starts TLS (kStall).
class TLSServer {
 public:
  enum Mode { kEcho, kHangUp, kStall };

  explicit TLSServer(Mode mode) : mode_(mode) {
    // OpenSSL writes to the socket with write(): a client gone must not kill the test.
    signal(SIGPIPE, SIG_IGN);
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the kernel picks a free one at bind; getsockname then reads it back
    // for Addr().
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started after listen, so a client can connect before Serve has reached accept.
    thread_ = std::thread([this] { Serve(); });
  }
  ~TLSServer() {
    stop_ = true;
    // Wakes a Serve still blocked in accept, for a test whose client never connected. The
    // descriptor is closed only after the join, so its number cannot be reused while Serve may
    // still use it.
    shutdown(fd_, SHUT_RDWR);
    if (conn_ >= 0) shutdown(conn_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  void Serve() {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    conn_ = c;
    if (mode_ == kStall) {
      char b;
      // Swallows the client's handshake bytes unanswered until the client closes or the destructor
      // shuts the socket down.
      while (!stop_ && recv(c, &b, 1, 0) > 0) {
      }
      close(c);
      return;
    }
    const auto& ca = testsupport::TestCA::Shared();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, ca.server_cert());
    SSL_CTX_use_PrivateKey(ctx, ca.server_key());
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, c);
    // Fails when the client rejects the certificate, as the cases expecting an error make it do;
    // the clean-up below still runs.
    if (SSL_accept(ssl) == 1) {
      if (mode_ == kHangUp) {
        // Sends close_notify, which the client's Drive sees as SSL_ERROR_ZERO_RETURN and reports
        // as ErrEOF.
        SSL_shutdown(ssl);
      } else {
        char buf[4096];
        int n;
        while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) SSL_write(ssl, buf, n);
      }
    }
    ERR_clear_error();
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(c);
  }

  Mode mode_;
  int fd_ = -1;
  // Stored by Serve and read by the destructor on the test's thread; -1 until a client is
  // accepted.
  std::atomic<int> conn_{-1};
  std::atomic<bool> stop_{false};
  int port_ = 0;
  std::thread thread_;
};

std::span<const uint8_t> TlsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

errors::Result<std::unique_ptr<TLSConn>> Connect(const context::Context& ctx,
                                                 const std::string& addr, TLSOptions opts) {
  auto c = Dial(ctx, addr, 2s);
  RETURN_IF_ERROR(c);
  // The connection now belongs to Client, which closes it on failure, so there is nothing to undo
  // here.
  return Client(ctx, std::move(*c), opts);
}

TEST(TLSTest, VerifiesTheCertificateAndTheName) {
  const std::string roots = testsupport::TestCA::Shared().ca_pem();
  struct Case {
    const char* name;
    TLSOptions opts;
    std::string error_prefix;  // empty: the session works
  };
  const Case cases[] = {
      {"IP literal", {"127.0.0.1", roots}, ""},
      {"DNS name", {"localhost", roots}, ""},
      {"unknown authority", {"127.0.0.1"}, "tls: failed to verify certificate: "},
      {"other name", {"example.com", roots}, "tls: failed to verify certificate: "},
      {"other address", {"127.0.0.2", roots}, "tls: failed to verify certificate: "},
  };
  for (const auto& c : cases) {
    TLSServer srv(TLSServer::kEcho);
    auto conn = Connect(Background(), srv.Addr(), c.opts);
    if (!c.error_prefix.empty()) {
      ASSERT_FALSE(conn.has_value()) << c.name;
      EXPECT_TRUE(conn.error().text().starts_with(c.error_prefix)) << conn.error().text();
      continue;
    }
    ASSERT_TRUE(conn.has_value()) << c.name << ": " << conn.error().text();
    // Larger than one TLS record, so reads span several records.
    std::string msg(40000, 'x');
    // A full record holds 16384 bytes, which leaves 4 when divided by 26, so swapping the first
    // two records would put 'e' where 'a' belongs and fail the comparison.
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE((*conn)->Write(Background(), TlsBytes(msg)).has_value());
    std::string got(msg.size(), '\0');
    auto st = (*conn)->ReadFull(Background(), {reinterpret_cast<uint8_t*>(got.data()), got.size()});
    ASSERT_TRUE(st.has_value()) << st.error().text();
    EXPECT_EQ(got, msg) << c.name;
  }
}

TEST(TLSTest, PeerCloseIsTheEndOfStream) {
  TLSServer srv(TLSServer::kHangUp);
  auto conn = Connect(Background(), srv.Addr(), {"127.0.0.1", testsupport::TestCA::Shared().ca_pem()});
  ASSERT_TRUE(conn.has_value()) << conn.error().text();
  uint8_t b[16];
  auto n = (*conn)->Read(Background(), b);
  ASSERT_FALSE(n.has_value());
  EXPECT_TRUE(errors::Is(n.error(), errors::ErrEOF)) << n.error().text();
}

TEST(TLSTest, HandshakeEndsWithTheContext) {
  TLSServer srv(TLSServer::kStall);
  auto [ctx, cancel] = context::WithTimeout(Background(), 200ms);
  auto start = std::chrono::steady_clock::now();
  // TCP connects, but no certificate ever arrives: the verify result stays X509_V_OK and Client
  // hands back the Conn's own deadline error.
  auto conn = Connect(ctx, srv.Addr(), {"127.0.0.1", testsupport::TestCA::Shared().ca_pem()});
  cancel();
  ASSERT_FALSE(conn.has_value());
  EXPECT_TRUE(errors::IsDeadline(conn.error())) << conn.error().text();
  // Far past the deadline however loaded the machine: only a handshake that
  // overlooked it takes this long.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(TLSTest, CloseWakesABlockedReader) {
  TLSServer srv(TLSServer::kEcho);
  auto conn = Connect(Background(), srv.Addr(), {"localhost", testsupport::TestCA::Shared().ca_pem()});
  ASSERT_TRUE(conn.has_value()) << conn.error().text();
  TLSConn* c = conn->get();
  // The echo server sends no data until it receives some, so the Read below blocks; the pause
  // gives it time to start before Close.
  std::thread closer([c] {
    std::this_thread::sleep_for(100ms);
    c->Close();
  });
  uint8_t b[16];
  auto n = c->Read(Background(), b);
  // Joined before the assertions, since a failed ASSERT returns and destroying a joinable thread
  // terminates the process.
  closer.join();
  ASSERT_FALSE(n.has_value());
  EXPECT_TRUE(errors::Is(n.error(), errors::ErrClosed)) << n.error().text();
}

}  // namespace
}  // namespace core::net
