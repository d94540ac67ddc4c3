/*
 * Opens a WebSocket connection, subscribes on it and turns the service's messages into queued
 * events. Client::Subscribe() dials, upgrades and waits for the acknowledgement on the caller's
 * thread, then starts a thread that runs pump() until the stream ends. Both phases read through
 * readMessage(), which joins the frames of readFrame() and answers pings through writeFrame().
 * Reading thus belongs to one thread at a time, while writes and closed_ are shared under
 * writeMutex_. A recorded end reason goes into err_ before the queue is closed.
 */
#include "market-light-sdk/stream.h"

#include <chrono>

#include "core/fmt/fmt.h"
#include "core/net/tls.h"
#include "core/text/escape.h"
#include "core/text/unicode.h"
#include "market-light-sdk/client.h"
#include "market-light-sdk/websocket.h"

namespace market_light_sdk::marketlight {

namespace errors = core::errors;
namespace net = core::net;
using core::context::Context;
using core::fmt::Errorf;
using errors::Fail;
using namespace std::chrono_literals;

namespace {

// Subscribe() uses these limits one after another, so its allowed waits add up to 15 + 15 + 10 +
// 30 = 70 s; the caller's context can end it sooner.
constexpr auto kDialLimit = 15s;     // connect (and TLS setup)
constexpr auto kUpgradeLimit = 15s;  // the upgrade request and its response
constexpr auto kWriteLimit = 10s;    // one frame write
constexpr auto kAckLimit = 30s;      // the subscription's acknowledgement
// A service that never ends its upgrade response cannot grow our memory.
constexpr size_t kMaxUpgradeResponse = 1 << 20;

// The service's own words in an error: its controls escaped, so that they
// cannot start a line of their own where the error is shown (as the REST
// refusals are).
errors::Error serviceError(std::string_view text) {
  return Errorf("%w: %s", ErrDataService, core::text::EscapeControl(text));
}

std::span<const uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The reader draws from *conn, so it is declared second and destroyed first. Hand both on
// together: the reader may already hold bytes taken off the connection.
struct dialed {
  std::unique_ptr<net::Stream> conn;
  std::unique_ptr<net::BufferedReader> reader;
};

// One line up to its line feed (kept), within what is left of *budget.
errors::Result<std::string> readLine(net::BufferedReader& r, const Context& ctx, size_t* budget,
                                     bool* tooLong) {
  std::string line;
  for (;;) {
    // Checked before the read, so a header of exactly 1,048,576 bytes passes and one byte more is
    // refused. tooLong tells the caller that this error already has its full wording.
    if (*budget == 0) {
      *tooLong = true;
      return Fail(Errorf("%w: read upgrade response: the response header exceeds 1 MiB",
                         ErrDataService));
    }
    auto b = r.ReadByte(ctx);
    RETURN_IF_ERROR(b);
    --*budget;
    line.push_back(static_cast<char>(*b));
    if (*b == '\n') return line;
  }
}

errors::Result<dialed> dialWebsocket(const Context& ctx, const std::string& baseURL) {
  auto t = targetOf(baseURL);
  RETURN_IF_ERROR(t);
  auto dialFailed = [](const errors::Error& e) {
    return Fail(Errorf("%w: dial stream: %v", ErrDataService, e));
  };
  dialed d;
  {
    // Connect and TLS setup share one limit; the caller's context ends both.
    auto [dctx, dcancel] = core::context::WithTimeout(ctx, kDialLimit);
    // Ends the dial context with this block; the upgrade below then gets 15 s of its own, not what
    // the dial left over.
    core::context::CancelOnExit guard(dcancel);
    auto c = net::Dial(dctx, t->address, kDialLimit);
    if (!c) return dialFailed(c.error());
    if (t->secure) {
      auto tc = net::Client(dctx, std::move(*c), {.server_name = t->serverName});
      if (!tc) return dialFailed(tc.error());
      d.conn = std::move(*tc);
    } else {
      d.conn = std::move(*c);
    }
  }
  net::Stream& conn = *d.conn;
  auto rnd = secureRandom(16);
  if (!rnd) {
    conn.Close();
    return Fail(rnd.error());
  }
  const std::string key = base64(*rnd);

  auto [uctx, ucancel] = core::context::WithTimeout(ctx, kUpgradeLimit);
  core::context::CancelOnExit guard(ucancel);
  const std::string req = upgradeRequest(*t, key);
  if (auto st = conn.Write(uctx, bytesOf(req)); !st) {
    conn.Close();
    return Fail(Errorf("%w: send upgrade: %v", ErrDataService, st.error()));
  }
  // The service may send frames in the same write as its 101 reply, and this buffer then holds
  // their first bytes. The Stream must go on with this reader, as a new one would lose them.
  d.reader = std::make_unique<net::BufferedReader>(conn, 4096);
  size_t budget = kMaxUpgradeResponse;
  bool tooLong = false;
  auto status = readLine(*d.reader, uctx, &budget, &tooLong);
  if (!status) {
    conn.Close();
    if (tooLong) return Fail(status.error());
    return Fail(Errorf("%w: read upgrade response: %v", ErrDataService, status.error()));
  }
  if (status->find(" 101 ") == std::string::npos) {
    conn.Close();
    return Fail(Errorf("%w: service refused the upgrade: %s", ErrDataService,
                       core::text::EscapeControl(core::text::TrimSpace(*status))));
  }
  std::optional<std::string> accept;
  for (;;) {
    auto line = readLine(*d.reader, uctx, &budget, &tooLong);
    if (!line) {
      conn.Close();
      return Fail(line.error());
    }
    while (!line->empty() && (line->back() == '\r' || line->back() == '\n')) line->pop_back();
    // The blank line ends the header; what is left in the reader starts the first frame. A line
    // without a colon is passed over.
    if (line->empty()) break;
    auto colon = line->find(':');
    if (colon == std::string::npos) continue;
    std::string_view name = core::text::TrimSpace(std::string_view(*line).substr(0, colon));
    if (core::text::EqualFold(name, "Sec-WebSocket-Accept")) {
      accept = std::string(core::text::TrimSpace(std::string_view(*line).substr(colon + 1)));
    }
  }
  // A missing header counts as a mismatch. The match shows that the peer answered the key of this
  // very request.
  if (!accept || *accept != acceptFor(key)) {
    conn.Close();
    return Fail(Errorf("%w: upgrade response failed the handshake check", ErrDataService));
  }
  return d;
}

}  // namespace

Stream::Stream(std::unique_ptr<net::Stream> conn, std::unique_ptr<net::BufferedReader> reader)
    : conn_(std::move(conn)), reader_(std::move(reader)) {}

// pump() reads without a deadline, so the connection must be closed first for the join to return.
// A Stream whose start() was not reached has no thread to join.
Stream::~Stream() {
  core::errors::IgnoreError(Close());
  if (thread_.joinable()) thread_.join();
}

std::optional<errors::Error> Stream::Err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

// Sets the flag before closing the connection, so a read woken by the close finds isClosed()
// already true. Taking writeMutex_ also means waiting for a frame write in progress.
errors::Status Stream::Close() {
  {
    std::lock_guard lock(writeMutex_);
    if (closed_) return {};
    closed_ = true;
  }
  conn_->Close();
  return {};
}

bool Stream::isClosed() const {
  std::lock_guard lock(writeMutex_);
  return closed_;
}

void Stream::setErr(errors::Error err) {
  std::lock_guard lock(mutex_);
  // The first error is kept; later ones do not replace the reason the stream ended.
  if (!err_) err_ = std::move(err);
}

errors::Status Stream::writeFrame(const Context& ctx, uint8_t opcode, std::string_view payload) {
  std::lock_guard lock(writeMutex_);
  if (closed_) return Fail(Errorf("%w: stream is closed", ErrDataService));
  auto key = secureRandom(4);
  RETURN_IF_ERROR(key);
  const std::string frame =
      encodeFrame(opcode, payload, reinterpret_cast<const uint8_t*>(key->data()));
  auto [wctx, cancel] = core::context::WithTimeout(ctx, kWriteLimit);
  core::context::CancelOnExit guard(cancel);
  if (auto st = conn_->Write(wctx, bytesOf(frame)); !st) {
    // The write may have stopped partway through the frame, and further bytes would be taken for
    // its rest. The flag is set directly because Close() would lock writeMutex_ a second time.
    closed_ = true;
    conn_->Close();
    return Fail(st.error());
  }
  return {};
}

errors::Result<Stream::frame> Stream::readFrame(const Context& ctx) {
  uint8_t head[2];
  // An end of input before the first byte keeps its ErrEOF, which pump() takes for a clean end.
  if (auto st = reader_->ReadFull(ctx, head); !st) return Fail(st.error());
  // Past the first two bytes the frame has begun: its end is a failure.
  auto inside = [](const errors::Error& e) {
    return errors::Is(e, errors::ErrEOF) ? errors::Error(errors::ErrUnexpectedEOF) : e;
  };
  if ((head[0] & 0x70) != 0) {
    return Fail(Errorf("%w: server set reserved bits without an extension", ErrDataService));
  }
  if ((head[1] & 0x80) != 0) {
    return Fail(Errorf("%w: server frames must not be masked", ErrDataService));
  }
  // Values up to 125 are the length itself; 126 means two more length bytes and 127 means eight,
  // high byte first. For 7E 00 82 the loop gives 0x00 << 8 | 0x82 = 130.
  uint64_t len = head[1] & 0x7F;
  if (len >= 126) {
    uint8_t ext[8];
    size_t n = len == 126 ? 2 : 8;
    if (auto st = reader_->ReadFull(ctx, std::span<uint8_t>(ext, n)); !st) {
      return Fail(inside(st.error()));
    }
    len = 0;
    for (size_t i = 0; i < n; ++i) len = len << 8 | ext[i];
  }
  // Unsigned: a length with its top bit set is simply too large.
  if (len > wsMaxMessage) return Fail(Errorf("%w: frame exceeds 1 MiB", ErrDataService));
  frame f;
  f.final = (head[0] & 0x80) != 0;
  f.opcode = head[0] & 0x0F;
  // Sized after the limit check, so a claimed length cannot allocate more than 1 MiB before its
  // bytes arrive.
  f.payload.resize(len);
  if (len > 0) {
    auto st = reader_->ReadFull(
        ctx, std::span<uint8_t>(reinterpret_cast<uint8_t*>(f.payload.data()), len));
    if (!st) return Fail(inside(st.error()));
  }
  return f;
}

// Joins fragments until one carries the final bit. Pings and pongs may come between fragments and
// leave msg and begun untouched.
errors::Result<std::string> Stream::readMessage(const Context& ctx) {
  std::string msg;
  bool begun = false;
  for (;;) {
    auto f = readFrame(ctx);
    RETURN_IF_ERROR(f);
    switch (f->opcode) {
      case wsContinuation:
        if (!begun) {
          return Fail(Errorf("%w: continuation without a start frame", ErrDataService));
        }
        [[fallthrough]];
      case wsText:
        // Both sizes are at most 1 MiB, so the sum cannot overflow.
        if (msg.size() + f->payload.size() > wsMaxMessage) {
          return Fail(Errorf("%w: message exceeds 1 MiB", ErrDataService));
        }
        if (!begun && f->final) return std::move(f->payload);
        msg += f->payload;
        if (f->final) return msg;
        // A flag and not msg.empty(), because the first fragment may have an empty payload.
        begun = true;
        break;
      case wsClose:
        core::errors::IgnoreError(Close());
        return Fail(errors::ErrEOF);
      case wsPing:
        if (auto st = writeFrame(ctx, wsPong, f->payload); !st) return Fail(st.error());
        break;
      case wsPong:
        break;
      default:
        return Fail(Errorf("%w: unexpected websocket opcode %d", ErrDataService, f->opcode));
    }
  }
}

// Call once, as the last step of Subscribe(): from here on the new thread is the one that reads,
// and assigning over a running std::thread terminates the process.
void Stream::start() {
  thread_ = std::thread([this] { pump(); });
}

void Stream::pump() {
  const Context background;
  for (;;) {
    auto msg = readMessage(background);
    if (!msg) {
      // isClosed() takes writeMutex_ while mutex_ is held, so code holding writeMutex_ must not
      // call setErr() or Err(). A read that fails because the owner closed the stream is not
      // recorded as an error.
      std::lock_guard lock(mutex_);
      if (!errors::Is(msg.error(), errors::ErrEOF) && !isClosed() && !err_) err_ = msg.error();
      break;
    }
    auto m = decodeStreamMessage(*msg);
    if (!m) {
      setErr(Errorf("%w: unreadable stream message: %v", ErrDataService, m.error()));
      break;
    }
    if (m->Type == "event" && m->Event) {
      StreamEvent ev = std::move(*m->Event);
      ev.Raw = std::move(*msg);
      if (!events_.TrySend(std::move(ev))) {
        setErr(Errorf("%w: consumer fell behind and events were dropped", ErrDataService));
        break;
      }
      continue;
    }
    if (m->Type == "error" && m->Error) {
      setErr(serviceError(*m->Error));
      break;
    }
  }
  // Reached from each break above, after the reason is stored, so a consumer that sees the closed
  // queue can ask Err() at once.
  events_.Close();
}

errors::Result<std::unique_ptr<Stream>> Client::Subscribe(
    const Context& ctx, const std::vector<std::string>& securities) const {
  if (securities.empty()) {
    return Fail(Errorf("%w: a subscription needs at least one security", ErrDataService));
  }
  auto d = dialWebsocket(ctx, baseURL_);
  RETURN_IF_ERROR(d);
  auto s = std::make_unique<Stream>(std::move(d->conn), std::move(d->reader));
  auto cmd = subscribeCommand(securities);
  if (!cmd) {
    core::errors::IgnoreError(s->Close());
    return Fail(cmd.error());
  }
  if (auto st = s->writeFrame(ctx, wsText, *cmd); !st) {
    core::errors::IgnoreError(s->Close());
    return Fail(st.error());
  }
  // One deadline covers the whole wait; events sent ahead of the acknowledgement are dropped and
  // do not extend it.
  auto [actx, cancel] = core::context::WithTimeout(ctx, kAckLimit);
  core::context::CancelOnExit guard(cancel);
  for (;;) {
    auto msg = s->readMessage(actx);
    if (!msg) {
      core::errors::IgnoreError(s->Close());
      return Fail(msg.error());
    }
    auto m = decodeStreamMessage(*msg);
    if (!m) {
      core::errors::IgnoreError(s->Close());
      return Fail(Errorf("%w: unreadable stream message: %v", ErrDataService, m.error()));
    }
    if (m->Type == "error" && m->Error) {
      core::errors::IgnoreError(s->Close());
      return Fail(serviceError(*m->Error));
    }
    if (m->Type == "subscribed") {
      s->start();
      return s;
    }
  }
}

}  // namespace market_light_sdk::marketlight
