#include "core/net/tls.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace core::net {

namespace {

using errors::Error;
using errors::Fail;

bool IsIPLiteral(const std::string& name) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

// The newest OpenSSL error queued on this thread, as text; clears the queue.
std::string TakeSSLError() {
  unsigned long code = 0;
  unsigned long last = 0;
  while ((code = ERR_get_error()) != 0) last = code;
  if (last == 0) return "internal error";
  const char* reason = ERR_reason_error_string(last);
  return reason != nullptr ? reason : "internal error";
}

// A failure of the TLS layer itself (not of the connection under it): the
// reason, and whether it already reads as a failed handshake.
struct tlsFailure : errors::Detail {
  tlsFailure(std::string w, bool h) : why(std::move(w)), handshake(h) {}
  std::string why;
  bool handshake;
};

Error TLSFailure(std::string why, bool handshake) {
  std::string text = handshake ? "tls: handshake failure: " + why : "tls: " + why;
  return Error::Make(std::move(text), nullptr, nullptr,
                     std::make_shared<tlsFailure>(std::move(why), handshake));
}

struct CtxDeleter {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

}  // namespace

struct TLSConn::Impl {
  std::unique_ptr<Conn> conn;
  SSL* ssl = nullptr;
  BIO* in = nullptr;   // network bytes fed to the session (owned by ssl)
  BIO* out = nullptr;  // bytes the session wants sent (owned by ssl)
  std::mutex ssl_mu;   // every SSL_* and BIO_* call
  std::mutex send_mu;  // keeps drained output in order on the wire

  ~Impl() {
    if (ssl != nullptr) SSL_free(ssl);
  }

  // Sends whatever the session queued for the peer.
  errors::Status Flush(const context::Context& ctx) {
    std::lock_guard send(send_mu);
    std::vector<uint8_t> pending;
    {
      std::lock_guard lock(ssl_mu);
      size_t n = BIO_ctrl_pending(out);
      if (n == 0) return {};
      pending.resize(n);
      BIO_read(out, pending.data(), static_cast<int>(n));
    }
    return conn->Write(ctx, pending);
  }

  // Reads more network bytes into the session; the Conn's error on failure.
  errors::Status Fill(const context::Context& ctx) {
    uint8_t buf[16384];
    auto n = conn->Read(ctx, buf);
    RETURN_IF_ERROR(n);
    std::lock_guard lock(ssl_mu);
    BIO_write(in, buf, static_cast<int>(*n));
    return {};
  }

  // Runs op (an SSL call returning > 0 on success) until it completes,
  // moving bytes between the session and the network as it asks.
  template <class Op>
  errors::Result<int> Drive(const context::Context& ctx, Op op, bool reading) {
    for (;;) {
      int rc = 0;
      int err = SSL_ERROR_NONE;
      std::string why;
      {
        std::lock_guard lock(ssl_mu);
        ERR_clear_error();
        rc = op();
        if (rc <= 0) {
          err = SSL_get_error(ssl, rc);
          if (err == SSL_ERROR_SSL || err == SSL_ERROR_SYSCALL) why = TakeSSLError();
        }
      }
      RETURN_IF_ERROR(Flush(ctx));
      if (rc > 0) return rc;
      switch (err) {
        case SSL_ERROR_WANT_READ: {
          auto st = Fill(ctx);
          if (!st) {
            // The connection ended between records: the end of stream.
            if (reading && errors::Is(st.error(), errors::ErrEOF)) return Fail(errors::ErrEOF);
            if (!reading && errors::Is(st.error(), errors::ErrEOF)) {
              return Fail(TLSFailure("connection closed by peer", true));
            }
            return Fail(st.error());
          }
          break;
        }
        case SSL_ERROR_WANT_WRITE:
          break;  // flushed above
        case SSL_ERROR_ZERO_RETURN:
          return Fail(errors::ErrEOF);
        default:
          return Fail(TLSFailure(why, false));
      }
    }
  }
};

TLSConn::TLSConn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TLSConn::~TLSConn() = default;

errors::Result<size_t> TLSConn::Read(const context::Context& ctx, std::span<uint8_t> buf) {
  if (buf.empty()) return size_t{0};
  Impl* im = impl_.get();
  int cap = buf.size() > 1 << 30 ? 1 << 30 : static_cast<int>(buf.size());
  auto n = im->Drive(ctx, [&] { return SSL_read(im->ssl, buf.data(), cap); }, true);
  RETURN_IF_ERROR(n);
  return static_cast<size_t>(*n);
}

errors::Status TLSConn::Write(const context::Context& ctx, std::span<const uint8_t> data,
                              size_t* written) {
  Impl* im = impl_.get();
  size_t sent = 0;
  while (sent < data.size()) {
    size_t left = data.size() - sent;
    int chunk = left > 1 << 30 ? 1 << 30 : static_cast<int>(left);
    auto n = im->Drive(
        ctx, [&] { return SSL_write(im->ssl, data.data() + sent, chunk); }, false);
    if (!n) {
      if (written != nullptr) *written = sent;
      return Fail(n.error());
    }
    sent += static_cast<size_t>(*n);
  }
  if (written != nullptr) *written = sent;
  return {};
}

void TLSConn::Close() { impl_->conn->Close(); }

errors::Result<std::unique_ptr<TLSConn>> Client(const context::Context& ctx,
                                                std::unique_ptr<Conn> conn,
                                                const TLSOptions& options) {
  auto fail = [&conn](std::string text) {
    conn->Close();
    return Fail(Error::New(std::move(text)));
  };
  std::unique_ptr<SSL_CTX, CtxDeleter> sctx(SSL_CTX_new(TLS_client_method()));
  if (!sctx) return fail("tls: " + TakeSSLError());
  SSL_CTX_set_min_proto_version(sctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(sctx.get(), SSL_VERIFY_PEER, nullptr);
  // A missing system store leaves only the extra roots, as an empty pool would.
  (void)SSL_CTX_set_default_verify_paths(sctx.get());
  ERR_clear_error();
  if (!options.extra_roots_pem.empty()) {
    BIO* bio = BIO_new_mem_buf(options.extra_roots_pem.data(),
                               static_cast<int>(options.extra_roots_pem.size()));
    X509_STORE* store = SSL_CTX_get_cert_store(sctx.get());
    int added = 0;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      if (X509_STORE_add_cert(store, cert) == 1) ++added;
      X509_free(cert);
    }
    BIO_free(bio);
    ERR_clear_error();
    if (added == 0) return fail("tls: extra roots hold no PEM certificate");
  }

  auto impl = std::make_unique<TLSConn::Impl>();
  impl->ssl = SSL_new(sctx.get());
  if (impl->ssl == nullptr) return fail("tls: " + TakeSSLError());
  impl->in = BIO_new(BIO_s_mem());
  impl->out = BIO_new(BIO_s_mem());
  BIO_set_mem_eof_return(impl->in, -1);
  SSL_set_bio(impl->ssl, impl->in, impl->out);
  SSL_set_connect_state(impl->ssl);
  if (IsIPLiteral(options.server_name)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(impl->ssl), options.server_name.c_str());
  } else {
    SSL_set_tlsext_host_name(impl->ssl, options.server_name.c_str());
    SSL_set1_host(impl->ssl, options.server_name.c_str());
  }
  impl->conn = std::move(conn);

  TLSConn::Impl* im = impl.get();
  auto hs = im->Drive(ctx, [im] { return SSL_do_handshake(im->ssl); }, false);
  if (!hs) {
    long verify = SSL_get_verify_result(im->ssl);
    im->conn->Close();
    if (verify != X509_V_OK) {
      return Fail(Error::New(std::string("tls: failed to verify certificate: ") +
                             X509_verify_cert_error_string(verify)));
    }
    const auto* f = errors::As<tlsFailure>(hs.error());
    if (f != nullptr && !errors::Is(hs.error(), errors::ErrEOF)) {
      // OpenSSL's reason may already say so ("handshake failure").
      if (f->handshake || f->why.starts_with("handshake failure")) {
        return Fail(Error::New(hs.error().text()));
      }
      return Fail(Error::New("tls: handshake failure: " + f->why));
    }
    return Fail(hs.error());
  }
  return std::unique_ptr<TLSConn>(new TLSConn(std::move(impl)));
}

}  // namespace core::net
