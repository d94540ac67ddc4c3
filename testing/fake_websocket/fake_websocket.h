// A fake WebSocket service for tests: a TCP (or, with a TestCA, TLS) server
// on 127.0.0.1 with an ephemeral port that hands every accepted connection
// to a script, run on a thread of its own. The script drives the exchange
// byte by byte through a WebSocketPeer, so a test can answer the upgrade
// properly or wrongly, stall, send frames whole, fragmented, masked or
// oversized, interleave pings, flood, or drop the connection mid-frame.
//
//   fakes::FakeWebSocketServer srv([](fakes::WebSocketPeer& p) {
//     std::string subscribe;
//     if (!p.Handshake(&subscribe)) return;
//     p.Send(fakes::WebSocketPeer::Text(R"({"type":"event",...})"));
//     p.WaitClosed();
//   });
//   ... client at srv.BaseURL() ...
//
// Every upgrade request and every client frame is recorded. The destructor
// shuts open connections down (waking scripts blocked in reads) and joins
// their threads.
//
// Thread safety: the recording accessors may be called from any thread; a
// WebSocketPeer belongs to its script's thread.
#ifndef TESTING_FAKE_WEBSOCKET_FAKE_WEBSOCKET_H_
#define TESTING_FAKE_WEBSOCKET_FAKE_WEBSOCKET_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {
class TestCA;
}

namespace fakes {

struct UpgradeRequest {
  std::string request_line;  // without CR LF
  std::vector<std::pair<std::string, std::string>> headers;
  std::string raw;  // every byte up to and including the empty line
  // The first value of a header (case-insensitive name), "" when absent.
  std::string Header(std::string_view name) const;
};

struct ClientFrame {
  bool fin = false;
  uint8_t opcode = 0;
  bool masked = false;
  std::string payload;  // unmasked
};

class FakeWebSocketServer;

class WebSocketPeer {
 public:
  // Reads the upgrade request up to its empty line; false when the
  // connection ended first.
  bool ReadUpgrade(UpgradeRequest* out);
  // The Sec-WebSocket-Accept value for a key.
  static std::string AcceptFor(std::string_view key);
  // Writes a 101 reply with the right accept value for the request's key,
  // followed by `extra` in the same write.
  bool Accept(const UpgradeRequest& req, std::string_view extra = {});
  // Reads one client frame; false at the end of the connection.
  bool ReadFrame(ClientFrame* out);
  // Writes raw bytes.
  bool Send(std::string_view bytes);

  // Upgrade, read the subscribe frame (its payload into *subscribe) and
  // acknowledge it with {"type":"subscribed"}.
  bool Handshake(std::string* subscribe = nullptr);
  // Blocks until the client closes its end (or the server stops); frames
  // read meanwhile are recorded and answered by nothing.
  void WaitClosed();
  // Shuts the connection down at once.
  void Close();

  // Encodings of server frames: the first byte (FIN bit and opcode, maybe
  // reserved bits), a length in the shortest form, an optional mask.
  static std::string Frame(uint8_t first_byte, std::string_view payload, bool masked = false);
  static std::string Text(std::string_view payload) { return Frame(0x81, payload); }

  struct Impl;
  explicit WebSocketPeer(Impl* impl) : impl_(impl) {}

 private:
  bool ReadSome(char* buf, size_t n, size_t* got);
  bool ReadFull(char* buf, size_t n);
  Impl* impl_;
};

class FakeWebSocketServer {
 public:
  using Script = std::function<void(WebSocketPeer&)>;

  explicit FakeWebSocketServer(Script script);
  FakeWebSocketServer(Script script, const testsupport::TestCA& tls);
  ~FakeWebSocketServer();
  FakeWebSocketServer(const FakeWebSocketServer&) = delete;
  FakeWebSocketServer& operator=(const FakeWebSocketServer&) = delete;

  // "http://127.0.0.1:<port>" ("https://..." with TLS): the base URL a
  // client appends "/v1/stream" to.
  std::string BaseURL() const;
  int port() const;

  std::vector<UpgradeRequest> Upgrades() const;
  std::vector<ClientFrame> Frames() const;
  size_t Connections() const;
  // Waits until `n` client frames were recorded, at most `limit`.
  bool WaitFrames(size_t n, std::chrono::milliseconds limit) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace fakes

#endif  // TESTING_FAKE_WEBSOCKET_FAKE_WEBSOCKET_H_
