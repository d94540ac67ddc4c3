// A fake DataHost TCP station for tests: listens on 127.0.0.1 with an
// ephemeral port and speaks the sealed protocol with the key-schedule labels
// it is given.
//
// Every request is opened, split and recorded (connection, sequence,
// function, options, body, the frame as received) and answered by function
// name from a handler that returns a scripted reply: frames sealed or not,
// chunked, compressed, error frames, delays before the reply and between
// frames, frames sealed under the wrong sequence or tampered, and a reply
// that closes the connection afterwards or in the middle of a frame. A
// function without a handler is never answered. Replies are sent by a
// writer per connection in the order of their due times, so delays make
// replies overtake each other and chunks of different replies interleave.
//
//   fakes::FakeTcpStation st;
//   st.SetHandler("/dh/k", [](const fakes::TcpRequest& r) {
//     return fakes::TcpReply{.frames = fakes::Chunks(r.body, 4)};
//   });
//   auto s = Session::Dial(ctx, st.Address(), 1s, {.Labels = st.Labels()});
//
// Push() sends frames on a subscription's sequence at any time.
//
// Thread safety: every method may be called from any thread while the
// station runs; handlers run on the station's connection threads.
#ifndef TESTING_FAKE_TCP_STATION_FAKE_TCP_STATION_H_
#define TESTING_FAKE_TCP_STATION_FAKE_TCP_STATION_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market-sdk/internal/dhproto/frame.h"
#include "market-sdk/internal/dhproto/handshake.h"

namespace fakes {

namespace dh = market_sdk::dhproto;

struct TcpFrame {
  std::uint8_t type = dh::TypeInvoke;
  std::uint8_t flags = 0;  // FlagCrypto is added when the frame is sealed
  dh::Options options{};
  dh::Bytes body{};
  bool sealed = true;
  std::optional<std::uint32_t> sequence{};       // default: the request's
  std::optional<std::uint32_t> seal_sequence{};  // seal under another number
  bool tamper = false;                           // flip the last payload byte
  std::optional<std::uint32_t> option_length{};  // replaces the header's value
  std::chrono::milliseconds delay{0};            // wait before this frame
  std::optional<dh::Bytes> raw{};                // send these bytes instead
};

enum class Ending {
  kKeepOpen,
  kClose,        // close the connection after the frames
  kCutMidFrame,  // send half of the last frame, then close
};

struct TcpReply {
  std::vector<TcpFrame> frames{};
  std::chrono::milliseconds delay{0};  // before the first frame
  Ending ending = Ending::kKeepOpen;
};

struct TcpRequest {
  int connection = 0;
  std::uint32_t sequence = 0;
  std::uint8_t flags = 0;
  std::string function;
  dh::Options options;
  dh::Bytes body;
  dh::Bytes frame;  // the request frame as it arrived
};

struct HelloScript {
  std::optional<dh::X25519Key> private_key{};  // default: a fresh one per connection
  dh::Bytes random = dh::Bytes(16, 0x5A);
  std::uint8_t flags = 0;
  std::uint8_t type = dh::TypeHandshake;
  std::uint32_t sequence = 0;
  std::uint32_t option_length = 0;
  dh::Bytes trailing{};            // after the extension; enters the key digest
  std::optional<dh::Bytes> body{};  // replaces the whole hello body
  bool answer = true;              // false: read the client hello, never answer
};

using Handler = std::function<TcpReply(const TcpRequest&)>;

// Frames of one body cut into pieces of `size` bytes: every piece but the
// last has FlagChunk, pieces after the first carry "@ChunkFileOffSet".
std::vector<TcpFrame> Chunks(const dh::Bytes& body, std::size_t size, std::uint8_t flags = 0);
dh::Bytes Zstd(const dh::Bytes& body, int level = 3);
dh::Bytes ErrorBody(std::uint64_t type, std::uint64_t code, std::string_view message,
                    std::string_view source);

class FakeTcpStation {
 public:
  explicit FakeTcpStation(dh::KeyLabels labels = dh::DefaultKeyLabels());
  ~FakeTcpStation();
  FakeTcpStation(const FakeTcpStation&) = delete;
  FakeTcpStation& operator=(const FakeTcpStation&) = delete;

  // "127.0.0.1:<port>".
  std::string Address() const;
  const dh::KeyLabels& Labels() const;

  // Applies to connections accepted afterwards.
  void SetHello(HelloScript hello);
  // `function` as written on the wire ("/dh/k", "/dh/ss").
  void SetHandler(const std::string& function, Handler handler);
  void SetReply(const std::string& function, TcpReply reply);

  // Recorded requests of one function, or of all (empty), in arrival order.
  std::vector<TcpRequest> Requests(std::string_view function = "") const;
  // Waits until at least n requests of the function (or all) have arrived.
  bool WaitRequests(std::size_t n, std::chrono::milliseconds timeout,
                    std::string_view function = "") const;

  // Sends frames on the connection and sequence of `subscription`, then
  // ends the connection as `ending` says (a disconnect mid-stream).
  void Push(const TcpRequest& subscription, std::vector<TcpFrame> frames,
            Ending ending = Ending::kKeepOpen);
  // Closes every open connection.
  void CloseConnections();
  // Connections accepted so far.
  int Connections() const;
  // Stops listening and closes everything. Idempotent.
  void Stop();

  // An address of 127.0.0.1 whose port refuses connections.
  static std::string ClosedAddress();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fakes

#endif  // TESTING_FAKE_TCP_STATION_FAKE_TCP_STATION_H_
