// The light service's pushed quote stream: a WebSocket connection to the
// base URL + "/v1/stream", one subscribe command, and a reader task that
// turns the service's event messages into StreamEvent values on a queue of
// 256.
//
//   auto stream = client.Subscribe(ctx, {"sh600519"});
//   while (auto ev = (*stream)->Events().Recv()) Print(*ev);
//   if (auto err = (*stream)->Err()) ...;   // why the queue closed
//
// The reader task never waits on the queue: an event that does not fit ends
// the stream with "data service error: consumer fell behind and events were
// dropped" (the events already queued can still be read). Every failure of
// the stream matches ErrDataService, except those of the connection itself
// (socket reads and writes, the acknowledgement's time limit), which come
// back as the connection reports them. A close frame from the service, the
// connection ending between frames, or Close() end the stream cleanly.
//
// Ownership and threads: the Stream owns the connection and its reader
// task. Events() is read by one consumer; Err() and Close() may be called
// from any thread, Close() any number of times. Destroying the Stream
// closes it and waits for the reader task.
#ifndef MARKET_LIGHT_SDK_STREAM_H_
#define MARKET_LIGHT_SDK_STREAM_H_

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/channel/channel.h"
#include "core/context/context.h"
#include "core/errors/errors.h"
#include "core/net/net.h"
#include "core/time/time.h"

namespace market_light_sdk::marketlight {

// One pushed quote: {"security","at","payload"}; the payload is kept as the
// JSON text received, uninterpreted (empty when absent).
struct StreamTick {
  std::string Security;
  core::time::Time At;
  std::string Payload;
};

// One event of the service: {"kind","tick"?,"reason"?,"gapFrom","gapTo"}.
// Kinds with a meaning: "tick", "upstreamInterrupted" (Reason) and
// "upstreamResumed" (GapFrom, GapTo); every kind is passed through.
struct StreamEvent {
  std::string Kind;
  std::optional<StreamTick> Tick;
  std::string Reason;
  core::time::Time GapFrom;
  core::time::Time GapTo;
  std::string Raw;  // the whole text message that carried the event
};

// Queue size of a stream's events.
inline constexpr size_t kStreamQueue = 256;
// The largest frame payload and the largest assembled message.
inline constexpr uint64_t wsMaxMessage = 1 << 20;

class Stream {
 public:
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The events; closed when the reader task ends.
  core::channel::Channel<StreamEvent>& Events() { return events_; }
  // Why the reader task ended; empty after a clean end. Meaningful once the
  // queue is closed.
  std::optional<core::errors::Error> Err() const;
  // Closes the connection; the reader task then ends cleanly. Idempotent.
  core::errors::Status Close();

  // Internal steps, public for the package's own use.
  Stream(std::unique_ptr<core::net::Stream> conn, std::unique_ptr<core::net::BufferedReader> reader);
  core::errors::Status writeFrame(const core::context::Context& ctx, uint8_t opcode,
                                  std::string_view payload);
  struct frame {
    bool final = false;
    uint8_t opcode = 0;
    std::string payload;
  };
  core::errors::Result<frame> readFrame(const core::context::Context& ctx);
  core::errors::Result<std::string> readMessage(const core::context::Context& ctx);
  void start();
  void setErr(core::errors::Error err);
  bool isClosed() const;

 private:
  void pump();

  std::unique_ptr<core::net::Stream> conn_;
  std::unique_ptr<core::net::BufferedReader> reader_;
  mutable std::mutex writeMutex_;  // serialises frame writes, guards closed_
  bool closed_ = false;
  core::channel::Channel<StreamEvent> events_{kStreamQueue};
  mutable std::mutex mutex_;  // guards err_; taken before writeMutex_
  std::optional<core::errors::Error> err_;
  std::thread thread_;
};

}  // namespace market_light_sdk::marketlight

#endif  // MARKET_LIGHT_SDK_STREAM_H_
