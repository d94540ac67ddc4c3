// A Session is one sealed TCP connection to one DataHost station.
//
// Dial connects and runs the handshake; Invoke sends one request and waits
// for its reply; Subscribe sends a subscription, waits for its first reply
// and routes later replies on the same sequence to the push queue;
// Unsubscribe sends a cancellation without waiting; Close ends the session.
// One reader thread reads, opens and joins frames and hands each complete
// reply to the request waiting for its sequence. A compressed reply comes
// back as one frame, already joined and decompressed; an uncompressed one as
// the frames that arrived (join them with Reassemble).
//
// A session fails once, for good: at the end of stream, on a frame that fails
// authentication or cannot be read, on Close, when its sequence numbers run
// out, when unfinished replies hold more than MaxDecompressedSize bytes, or
// when a request frame was only partly written. Every waiting request then
// gets the failure, the push queue is closed, and new requests are refused
// with it; Done() becomes done once the reader has ended. Dial a new session
// then.
//
// Every request frame is written whole under the caller's context (Invoke,
// Subscribe) or the dial time-out (Unsubscribe); frames of concurrent
// callers never interleave.
//
// Thread safety: every method may be called from any number of threads.
// Destroying a Session closes it and waits for its reader thread.
#ifndef MARKET_SDK_INTERNAL_DHPROTO_SESSION_H_
#define MARKET_SDK_INTERNAL_DHPROTO_SESSION_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/channel/channel.h"
#include "core/context/context.h"
#include "core/net/net.h"
#include "market-sdk/internal/dhproto/frame.h"
#include "market-sdk/internal/dhproto/handshake.h"

namespace market_sdk::dhproto {

extern const core::errors::Kind ErrSessionClosed;  // "datahost session is closed"

// Capacity of the push queue; frames that find it full are dropped.
inline constexpr std::size_t PushQueueSize = 256;

struct DialOptions {
  KeyLabels Labels = DefaultKeyLabels();
  // Makes the client hello; empty means NewClientHello. Replays of recorded
  // exchanges give a fixed key and random value here.
  std::function<Result<ClientHelloKeys>()> NewHello{};
  // The last sequence number already used (tests of counter exhaustion).
  std::uint32_t LastSequence = 0;
  // Bytes that unfinished chunked replies may hold before the session fails.
  std::uint64_t MaxUnfinishedBytes = MaxDecompressedSize;
};

class Session {
 public:
  // `timeout` bounds the connect and, separately, the handshake; zero or
  // less means 10 seconds. The context governs the connect only.
  static Result<std::shared_ptr<Session>> Dial(const core::context::Context& ctx,
                                               std::string_view address,
                                               core::context::Duration timeout,
                                               DialOptions options = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // `function` is a DataHost function name ("k", "/dh/k") or "fc/f".
  Result<std::vector<Frame>> Invoke(const core::context::Context& ctx, std::string_view function,
                                    ByteView body);
  Result<std::vector<Frame>> Subscribe(const core::context::Context& ctx, std::string_view uni,
                                       ByteView body);
  Status Unsubscribe(std::string_view uni, ByteView body);
  // Always succeeds; a second call changes nothing.
  void Close();

  // Done once the reader thread has ended (after the failure is recorded and
  // every waiter answered).
  const core::context::Context& Done() const { return done_; }
  // Push frames of subscribed sequences; closed when the session fails.
  core::channel::Channel<Frame>& Pushes() { return pushes_; }

 private:
  struct Reply {
    std::vector<Frame> frames;
    std::optional<core::errors::Error> err;
  };
  using Waiter = std::shared_ptr<core::channel::Channel<Reply>>;
  class ConnSource;

  Session(std::unique_ptr<core::net::Conn> conn, std::unique_ptr<ConnSource> source, Sealer client,
          Sealer server, core::context::Duration timeout, const DialOptions& options);

  core::errors::Error FailureLocked() const;
  Result<std::pair<std::uint32_t, Waiter>> Register();
  void Forget(std::uint32_t sequence);
  Status Send(const core::context::Context& ctx, std::uint32_t sequence, std::string_view function,
              const Options& options, ByteView body);
  Result<std::vector<Frame>> Wait(const core::context::Context& ctx, const Waiter& waiter);
  void FailSession(const core::errors::Error& err);

  void ReadLoop();
  Result<Frame> Decode(WireFrame wf) const;
  Reply Finish(std::uint32_t sequence, std::vector<Frame> frames) const;
  void Deliver(std::uint32_t sequence, Reply reply);

  std::unique_ptr<core::net::Conn> conn_;
  std::unique_ptr<ConnSource> source_;
  const Sealer client_;
  const Sealer server_;
  const core::context::Duration timeout_;
  const std::uint64_t max_unfinished_;

  mutable std::mutex mu_;
  std::uint32_t sequence_;
  std::unordered_map<std::uint32_t, Waiter> pending_;
  bool closed_ = false;
  std::optional<core::errors::Error> close_err_;
  std::unordered_set<std::uint32_t> subscribed_;

  // One frame on the wire at a time. A token rather than a mutex, so a
  // writer waiting for its turn still honours its own context.
  core::channel::Channel<char> write_token_{1};
  core::context::Context done_;
  core::context::CancelFunc raise_done_;
  core::channel::Channel<Frame> pushes_{PushQueueSize};
  std::thread reader_;
};

}  // namespace market_sdk::dhproto

#endif  // MARKET_SDK_INTERNAL_DHPROTO_SESSION_H_
