/*
 * Serves scripted WebSocket conversations on loopback, over plain TCP or TLS. The acceptor starts
 * a thread per connection, which does the TLS handshake if there is one, runs the script with a
 * WebSocketPeer and closes the socket once the script returns. The peer's methods work on raw
 * upgrade text and frames, and record what they read in the server's Impl under its mutex, where
 * the test's thread can wait for it. Stop shuts the sockets down so that blocked calls fail, then
 * joins the threads.
 */
#include "testing/fake_websocket/fake_websocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include "testing/test_ca/test_ca.h"

namespace fakes {

std::string UpgradeRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // The sizes are compared first because strncasecmp looks at only k.size() characters; without
    // that, a name that merely begins with k would match.
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return "";
}

// Lives on the stack of Run, so a peer must not be used after its script has returned.
struct WebSocketPeer::Impl {
  FakeWebSocketServer::Impl* server = nullptr;
  int fd = -1;
  SSL* ssl = nullptr;
};

struct FakeWebSocketServer::Impl {
  FakeWebSocketServer::Script script;
  SSL_CTX* tls = nullptr;
  int fd = -1;
  int port = 0;
  std::thread acceptor;

  mutable std::mutex mu;
  mutable std::condition_variable frames_cv;
  bool stopping = false;
  std::vector<std::thread> threads;
  // Sockets that Run has not closed yet. Closing and removing happen under one lock, so Stop can't
  // shut down a number the system has already given to another socket.
  std::vector<int> open_fds;
  std::vector<UpgradeRequest> upgrades;
  std::vector<ClientFrame> frames;
  size_t connections = 0;

  void Start() {
    // OpenSSL writes with write(): a client gone must not kill the test process.
    signal(SIGPIPE, SIG_IGN);
    fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 64);
    socklen_t len = sizeof a;
    // The bind was to port 0, so the port the system chose has to be read back.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    acceptor = std::thread([this] { Accept(); });
  }

  void Accept() {
    for (;;) {
      int c = accept(fd, nullptr, nullptr);
      if (c < 0) return;
      std::lock_guard lock(mu);
      // A connection accepted while Stop is under way is closed here, as Stop has already gone
      // through open_fds.
      if (stopping) {
        close(c);
        return;
      }
      ++connections;
      open_fds.push_back(c);
      threads.emplace_back([this, c] { Run(c); });
    }
  }

  void Run(int c) {
    WebSocketPeer::Impl peer_impl;
    peer_impl.server = this;
    peer_impl.fd = c;
    bool ready = true;
    if (tls != nullptr) {
      peer_impl.ssl = SSL_new(tls);
      SSL_set_fd(peer_impl.ssl, c);
      ready = SSL_accept(peer_impl.ssl) == 1;
    }
    if (ready) {
      WebSocketPeer peer(&peer_impl);
      script(peer);
    }
    // Freed while the socket is still open. SSL_set_fd leaves ownership of the descriptor with the
    // caller, so the close below is still needed.
    if (peer_impl.ssl != nullptr) SSL_free(peer_impl.ssl);
    ERR_clear_error();
    std::lock_guard lock(mu);
    shutdown(c, SHUT_RDWR);
    close(c);
    std::erase(open_fds, c);
  }

  void Stop() {
    std::vector<std::thread> joinable;
    {
      std::lock_guard lock(mu);
      stopping = true;
      // Shutdown, not close: it fails a blocked read or write, while the descriptor stays with
      // Run. A script has to return once its calls fail, or the join below never ends.
      for (int c : open_fds) shutdown(c, SHUT_RDWR);
    }
    shutdown(fd, SHUT_RDWR);
    if (acceptor.joinable()) acceptor.join();
    {
      // The acceptor is gone, so the list is final. It is swapped out and joined unlocked, because
      // Run needs mu to finish.
      std::lock_guard lock(mu);
      joinable.swap(threads);
    }
    for (auto& t : joinable) t.join();
    close(fd);
    if (tls != nullptr) SSL_CTX_free(tls);
  }
};

// Returns false for an orderly close as well as for an error, and then leaves got untouched.
bool WebSocketPeer::ReadSome(char* buf, size_t n, size_t* got) {
  if (impl_->ssl != nullptr) {
    int r = SSL_read(impl_->ssl, buf, static_cast<int>(n));
    if (r <= 0) return false;
    *got = static_cast<size_t>(r);
    return true;
  }
  ssize_t r = recv(impl_->fd, buf, n, 0);
  if (r <= 0) return false;
  *got = static_cast<size_t>(r);
  return true;
}

// Zero bytes succeed without touching the socket, which is how ReadFrame handles an empty payload.
bool WebSocketPeer::ReadFull(char* buf, size_t n) {
  size_t have = 0;
  while (have < n) {
    size_t got = 0;
    if (!ReadSome(buf + have, n - have, &got)) return false;
    have += got;
  }
  return true;
}

// Loops because one call may take only part of the bytes. A false result may follow a partial
// send.
bool WebSocketPeer::Send(std::string_view bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    if (impl_->ssl != nullptr) {
      int r = SSL_write(impl_->ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
      if (r <= 0) return false;
      sent += static_cast<size_t>(r);
    } else {
      ssize_t r = send(impl_->fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (r <= 0) return false;
      sent += static_cast<size_t>(r);
    }
  }
  return true;
}

bool WebSocketPeer::ReadUpgrade(UpgradeRequest* out) {
  // Byte by byte, so nothing behind the empty line is taken from the stream.
  std::string line;
  bool first = true;
  for (;;) {
    char c;
    if (!ReadFull(&c, 1)) return false;
    out->raw.push_back(c);
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    if (first) {
      out->request_line = line;
      first = false;
    } else {
      auto colon = line.find(':');
      // Without a colon the whole line becomes the name and the value is empty.
      std::string name = line.substr(0, colon);
      std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      out->headers.emplace_back(name, value);
    }
    line.clear();
  }
  // Recorded only once the empty line has arrived; a request cut short is not.
  std::lock_guard lock(impl_->server->mu);
  impl_->server->upgrades.push_back(*out);
  return true;
}

// SHA-1 of the key and the protocol's fixed GUID, in base64: the 20-byte digest becomes 28
// characters, which fit b64 along with the terminator.
std::string WebSocketPeer::AcceptFor(std::string_view key) {
  std::string text(key);
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha1(), nullptr);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n));
}

bool WebSocketPeer::Accept(const UpgradeRequest& req, std::string_view extra) {
  std::string reply =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      AcceptFor(req.Header("Sec-WebSocket-Key")) + "\r\n\r\n";
  // Text in extra follows the empty line in the same send, so a script can deliver a frame
  // together with the 101 reply.
  reply += extra;
  return Send(reply);
}

bool WebSocketPeer::ReadFrame(ClientFrame* out) {
  unsigned char head[2];
  if (!ReadFull(reinterpret_cast<char*>(head), 2)) return false;
  out->fin = (head[0] & 0x80) != 0;
  out->opcode = head[0] & 0x0F;
  out->masked = (head[1] & 0x80) != 0;
  uint64_t len = head[1] & 0x7F;
  if (len >= 126) {
    unsigned char ext[8];
    // A length of 126 means 2 more bytes, 127 means 8, both big-endian: 0x01 0x2C is 1 * 256 + 44
    // = 300.
    size_t n = len == 126 ? 2 : 8;
    if (!ReadFull(reinterpret_cast<char*>(ext), n)) return false;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = len << 8 | ext[i];
  }
  unsigned char key[4] = {0, 0, 0, 0};
  if (out->masked && !ReadFull(reinterpret_cast<char*>(key), 4)) return false;
  // Checked before the resize, so an announced length above 64 MiB ends the read without
  // allocating.
  if (len > (64u << 20)) return false;
  out->payload.resize(len);
  if (!ReadFull(out->payload.data(), len)) return false;
  // An unmasked frame leaves the key all zero, and the XOR then changes nothing.
  for (size_t i = 0; i < len; ++i) out->payload[i] = static_cast<char>(out->payload[i] ^ key[i % 4]);
  {
    std::lock_guard lock(impl_->server->mu);
    impl_->server->frames.push_back(*out);
  }
  impl_->server->frames_cv.notify_all();
  return true;
}

// Takes the first frame as the subscription, whatever its opcode, and stores it before the answer
// is sent.
bool WebSocketPeer::Handshake(std::string* subscribe) {
  UpgradeRequest req;
  if (!ReadUpgrade(&req) || !Accept(req)) return false;
  ClientFrame f;
  if (!ReadFrame(&f)) return false;
  if (subscribe != nullptr) *subscribe = f.payload;
  return Send(Text(R"({"type":"subscribed","securities":[]})"));
}

// Frames that arrive while waiting are still recorded.
void WebSocketPeer::WaitClosed() {
  ClientFrame f;
  while (ReadFrame(&f)) {
  }
}

// Sends no close frame, so the client sees the connection drop. Run closes the descriptor later.
void WebSocketPeer::Close() { shutdown(impl_->fd, SHUT_RDWR); }

// The first byte goes out unchecked: 0x81 is a complete text frame, and other values allow
// fragments or invalid opcodes. A payload of 300 bytes gets the length bytes 126, 0x01, 0x2C.
std::string WebSocketPeer::Frame(uint8_t first_byte, std::string_view payload, bool masked) {
  std::string out;
  out.push_back(static_cast<char>(first_byte));
  uint8_t mask_bit = masked ? 0x80 : 0;
  uint64_t n = payload.size();
  if (n < 126) {
    out.push_back(static_cast<char>(mask_bit | n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(mask_bit | 126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n));
  } else {
    out.push_back(static_cast<char>(mask_bit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift));
  }
  const unsigned char key[4] = {0x11, 0x22, 0x33, 0x44};
  if (masked) out.append(reinterpret_cast<const char*>(key), 4);
  // Masking starts here, as the header and key travel unmasked.
  size_t start = out.size();
  out.append(payload);
  if (masked) {
    for (size_t i = 0; i < n; ++i) out[start + i] = static_cast<char>(out[start + i] ^ key[i % 4]);
  }
  return out;
}

FakeWebSocketServer::FakeWebSocketServer(Script script) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  impl_->Start();
}

FakeWebSocketServer::FakeWebSocketServer(Script script, const testsupport::TestCA& tls)
    : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  // Set up before Start, because connection threads read tls without a lock.
  impl_->tls = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(impl_->tls, tls.server_cert());
  SSL_CTX_use_PrivateKey(impl_->tls, tls.server_key());
  impl_->Start();
}

FakeWebSocketServer::~FakeWebSocketServer() { impl_->Stop(); }

std::string FakeWebSocketServer::BaseURL() const {
  return (impl_->tls != nullptr ? "https://127.0.0.1:" : "http://127.0.0.1:") +
         std::to_string(impl_->port);
}

int FakeWebSocketServer::port() const { return impl_->port; }

std::vector<UpgradeRequest> FakeWebSocketServer::Upgrades() const {
  std::lock_guard lock(impl_->mu);
  return impl_->upgrades;
}

std::vector<ClientFrame> FakeWebSocketServer::Frames() const {
  std::lock_guard lock(impl_->mu);
  return impl_->frames;
}

size_t FakeWebSocketServer::Connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

// Counts frames of all connections since the start; false means the limit passed first.
bool FakeWebSocketServer::WaitFrames(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->frames_cv.wait_for(lock, limit, [&] { return impl_->frames.size() >= n; });
}

}  // namespace fakes
