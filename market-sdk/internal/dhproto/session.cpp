/*
 * Runs both directions of a sealed connection: callers' threads seal and write requests while one
 * reader thread opens, joins and hands back what arrives. A request gets a fresh sequence number
 * and a one-slot channel in a pending map before its frame is written, so the reader finds the
 * channel however soon the reply comes. The counter, the pending map, the subscribed numbers and
 * the failure state share one mutex; writes are ordered by a separate token. Failures that end the
 * session meet in one function, which keeps the first error, closes the connection and answers
 * those still waiting.
 */
#include "market-sdk/internal/dhproto/session.h"

#include <limits>
#include <utility>

#include "core/fmt/fmt.h"
#include "core/forking/forking.h"
#include "market-sdk/internal/dhproto/function.h"

namespace market_sdk::dhproto {

using core::context::Background;
using core::context::Context;
using core::errors::Error;
using core::errors::Fail;
using core::fmt::Errorf;
using namespace std::chrono_literals;

const core::errors::Kind ErrSessionClosed{"datahost session is closed"};

namespace {
// What an unfinished chunk costs beyond its body, so empty chunks count too.
constexpr std::uint64_t kChunkOverhead = 64;
constexpr std::string_view kUniKey = "@UNI";
}  // namespace

// Frame bytes from the connection, through one 4 KiB buffer for the
// session's whole life, under the context of the current phase.
class Session::ConnSource : public ByteSource {
 public:
  explicit ConnSource(core::net::Conn& conn) : reader_(conn, 4096) {}
  Result<std::uint8_t> ReadByte() override { return reader_.ReadByte(ctx); }
  Status ReadFull(std::span<std::uint8_t> out) override { return reader_.ReadFull(ctx, out); }

  // Plain and unlocked, so it may change only before the reader thread starts; Dial switches it
  // from the handshake's deadline to Background() just before that.
  Context ctx;

 private:
  core::net::BufferedReader reader_;
};

Result<std::shared_ptr<Session>> Session::Dial(const Context& ctx, std::string_view address,
                                               core::context::Duration timeout,
                                               DialOptions options) {
  if (timeout <= core::context::Duration::zero()) timeout = 10s;
  auto conn = core::net::Dial(ctx, address, timeout);
  if (!conn) return Fail(Errorf("dial %s: %w", address, conn.error()));

  auto keys = options.NewHello ? options.NewHello() : NewClientHello();
  RETURN_IF_ERROR(keys);
  // The handshake has a deadline of its own; the caller's context only governed the connect.
  auto [hs_ctx, cancel] = core::context::WithTimeout(Background(), timeout);
  core::context::CancelOnExit cancel_on_exit(cancel);

  Bytes hello = EncodeFrame(0, TypeHandshake, 0, 0, View(MarshalClientHello(keys->Hello)));
  if (auto st = (*conn)->Write(hs_ctx, View(hello)); !st) {
    return Fail(Errorf("send client hello: %w", st.error()));
  }
  auto source = std::make_unique<ConnSource>(**conn);
  source->ctx = hs_ctx;
  auto wf = ReadWireFrame(*source);
  if (!wf) return Fail(Errorf("read server hello: %w", wf.error()));
  if (wf->Flags != 0 || wf->Type != TypeHandshake || wf->Sequence != 0 || wf->OptionLength != 0) {
    return Fail(Errorf("unexpected handshake frame flags=%d type=%d sequence=%d option_length=%d",
                       wf->Flags, wf->Type, wf->Sequence, wf->OptionLength));
  }
  auto server_hello = ParseServerHello(View(wf->Payload));
  RETURN_IF_ERROR(server_hello);
  auto secrets = DeriveTrafficSecrets(keys->PrivateKey, *server_hello, View(keys->Hello.Random),
                                      options.Labels);
  RETURN_IF_ERROR(secrets);
  auto client = NewSealer(View(secrets->ClientKey), View(secrets->ClientIV));
  RETURN_IF_ERROR(client);
  auto server = NewSealer(View(secrets->ServerKey), View(secrets->ServerIV));
  RETURN_IF_ERROR(server);
  // The reader thread must be able to wait for a frame indefinitely. Left in place, the
  // handshake's context would fail its reads as soon as Dial returns and cancels it.
  source->ctx = Background();

  // The source moves along with its buffer, because bytes that arrived right behind the server
  // hello may already be in it.
  std::shared_ptr<Session> s(new Session(std::move(*conn), std::move(source), std::move(*client),
                                         std::move(*server), timeout, options));
  // A raw pointer, not a shared one: a shared pointer held by the reader would keep the session
  // alive, and the destructor that stops the thread would not run.
  s->reader_ = std::thread([p = s.get()] { p->ReadLoop(); });
  return s;
}

Session::Session(std::unique_ptr<core::net::Conn> conn, std::unique_ptr<ConnSource> source,
                 Sealer client, Sealer server, core::context::Duration timeout,
                 const DialOptions& options)
    : conn_(std::move(conn)),
      source_(std::move(source)),
      client_(std::move(client)),
      server_(std::move(server)),
      timeout_(timeout),
      max_unfinished_(options.MaxUnfinishedBytes),
      sequence_(options.LastSequence) {
  auto [ctx, cancel] = core::context::WithCancel(Background());
  done_ = ctx;
  raise_done_ = cancel;
  // Puts the single token in place; without it the first Send would wait until its context ended.
  write_token_.TrySend(0);
}

Session::~Session() {
  // Closing first ends the reader's blocking read, so the join can return. The join must come
  // before the members go, as the thread uses them through a raw pointer.
  Close();
  if (reader_.joinable()) reader_.join();
}

void Session::Close() { FailSession(Errorf("%w: closed by the caller", ErrSessionClosed)); }

Error Session::FailureLocked() const { return close_err_ ? *close_err_ : Error(ErrSessionClosed); }

Result<std::pair<std::uint32_t, Session::Waiter>> Session::Register() {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (closed_) return Fail(FailureLocked());
    // Checked before the increment, so the highest number is still used: from 0xFFFFFFFE this call
    // returns 0xFFFFFFFF, and the next one ends the session.
    if (sequence_ < std::numeric_limits<std::uint32_t>::max()) {
      std::uint32_t seq = ++sequence_;
      auto w = std::make_shared<core::channel::Channel<Reply>>(1);
      pending_.emplace(seq, w);
      return std::pair{seq, w};
    }
  }
  // A sequence number handed out again would reuse a nonce under the same
  // keys: the session ends instead, and the caller dials a new one.
  FailSession(Errorf("%w: sequence numbers exhausted", ErrSessionClosed));
  std::lock_guard<std::mutex> l(mu_);
  return Fail(FailureLocked());
}

void Session::Forget(std::uint32_t sequence) {
  std::lock_guard<std::mutex> l(mu_);
  pending_.erase(sequence);
}

Status Session::Send(const Context& ctx, std::uint32_t sequence, std::string_view function,
                     const Options& options, ByteView body) {
  Bytes plain = EncodeInvokeSection(function, options);
  // Counts the option bytes before the body is appended, since the receiver splits the opened
  // payload there: 12 option bytes and a 5-byte body give a 17-byte plaintext and a length of 12.
  const auto option_length = static_cast<std::uint32_t>(plain.size());
  plain.insert(plain.end(), body.begin(), body.end());
  auto sealed = client_.Seal(sequence, View(plain));
  if (!sealed) return Fail(Errorf("seal request: %w", sealed.error()));
  Bytes frame = EncodeFrame(FlagCrypto, TypeInvoke, sequence, option_length, View(*sealed));
  size_t written = 0;
  auto token = write_token_.RecvUntil(ctx);
  if (!token) return Fail(Errorf("send %s: %w", function, ctx.Err().value_or(Error(ErrSessionClosed))));
  Status st = conn_->Write(ctx, View(frame), &written);
  write_token_.TrySend(0);
  if (st) return {};
  Error err = Errorf("send %s: %w", function, st.error());
  // Part of a frame on the wire leaves the stream out of step for good.
  if (written > 0) FailSession(err);
  return Fail(err);
}

Result<std::vector<Frame>> Session::Wait(const Context& ctx, const Waiter& waiter) {
  auto got = waiter->RecvUntil(ctx);
  if (!got) {
    if (auto err = ctx.Err()) return Fail(*err);
    std::lock_guard<std::mutex> l(mu_);
    return Fail(FailureLocked());
  }
  if (got.item->err) return Fail(*got.item->err);
  return std::move(got.item->frames);
}

Result<std::vector<Frame>> Session::Invoke(const Context& ctx, std::string_view function,
                                           ByteView body) {
  auto wire = wireFunctionName(function);
  RETURN_IF_ERROR(wire);
  auto reg = Register();
  RETURN_IF_ERROR(reg);
  auto [seq, waiter] = *reg;
  if (auto st = Send(ctx, seq, *wire, {}, body); !st) {
    Forget(seq);
    return Fail(st.error());
  }
  auto r = Wait(ctx, waiter);
  // After a reply the entry is already gone. After a time-out this removes it, so a late reply
  // finds no waiter and is dropped.
  Forget(seq);
  return r;
}

Result<std::vector<Frame>> Session::Subscribe(const Context& ctx, std::string_view uni,
                                              ByteView body) {
  if (uni.empty()) return Fail(Errorf("a subscription needs a non-empty %s", kUniKey));
  auto reg = Register();
  RETURN_IF_ERROR(reg);
  auto [seq, waiter] = *reg;
  {
    std::lock_guard<std::mutex> l(mu_);
    // Must precede the send: the first reply goes to the waiter, and a second one right behind it
    // would be dropped if the number were not yet known here.
    subscribed_.insert(seq);
  }
  Options options{{std::string(kUniKey), std::string(uni)}};
  if (auto st = Send(ctx, seq, "/dh/ss", options, body); !st) {
    Forget(seq);
    return Fail(st.error());
  }
  auto r = Wait(ctx, waiter);
  Forget(seq);
  return r;
}

Status Session::Unsubscribe(std::string_view uni, ByteView body) {
  if (uni.empty()) return Fail(Errorf("an unsubscribe needs a non-empty %s", kUniKey));
  auto reg = Register();
  RETURN_IF_ERROR(reg);
  // Nobody waits, so the entry goes at once. The fresh number is not in subscribed_ either, and
  // Deliver drops a reply to it.
  Forget(reg->first);
  // No caller context here: the dial time-out bounds the write.
  auto [ctx, cancel] = core::context::WithTimeout(Background(), timeout_);
  Options options{{std::string(kUniKey), std::string(uni)}};
  auto st = Send(ctx, reg->first, "/dh/ss", options, body);
  cancel();
  return st;
}

// Only the first call has an effect; later errors are ignored. Pending channels are moved out
// under the lock, so Deliver cannot answer them too, and are answered after it is released.
void Session::FailSession(const Error& err) {
  std::vector<Waiter> waiters;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (closed_) return;
    closed_ = true;
    close_err_ = err;
    waiters.reserve(pending_.size());
    for (auto& [seq, w] : pending_) waiters.push_back(std::move(w));
    pending_.clear();
  }
  conn_->Close();
  pushes_.Close();
  for (const Waiter& w : waiters) w->TrySend(Reply{{}, err});
}

Result<Frame> Session::Decode(WireFrame wf) const {
  Bytes payload = std::move(wf.Payload);
  if ((wf.Flags & FlagCrypto) != 0) {
    if (auto st = server_.OpenInPlace(wf.Sequence, payload); !st) {
      return Fail(Errorf("open frame %d: %w", wf.Sequence, st.error()));
    }
  }
  // Checked after opening, because the length counts plaintext bytes. A length of 99 against a
  // 1-byte payload is refused; an unchecked one would read past the buffer.
  if (wf.OptionLength > payload.size()) {
    return Fail(Errorf("frame %d: option length %d exceeds payload %d", wf.Sequence,
                       wf.OptionLength, payload.size()));
  }
  Frame f;
  f.Type = wf.Type;
  f.Flags = wf.Flags;
  f.Sequence = wf.Sequence;
  f.Options = DecodeOptionSection(ByteView(payload.data(), wf.OptionLength));
  payload.erase(payload.begin(), payload.begin() + wf.OptionLength);
  f.Body = std::move(payload);
  return f;
}

// Turns the frames of one reply into what its caller gets. Errors here concern that reply alone
// and leave the session running, unlike those from Decode. The list must not be empty.
Session::Reply Session::Finish(std::uint32_t seq, std::vector<Frame> frames) const {
  const std::uint8_t code = frames.front().Compression();
  if (code != 0) {
    for (const Frame& f : frames) {
      if (f.Compression() != code) {
        return {{}, Errorf("request %d: compression changed between chunks", seq)};
      }
    }
    auto joined = Reassemble(frames);
    if (!joined) return {{}, Errorf("request %d: %w", seq, joined.error())};
    auto body = Decompress(code, View(*joined));
    if (!body) return {{}, Errorf("request %d: %w", seq, body.error())};
    if (frames.front().Type == TypeError) {
      return {{}, Errorf("request %d: %w", seq, ParseErrorBody(View(*body)))};
    }
    Frame out;
    out.Type = frames.front().Type;
    // 0xCB clears bits 0x04, 0x10 and 0x20, so the joined frame no longer claims to be compressed
    // or a chunk.
    out.Flags = frames.front().Flags & 0xCB;
    out.Sequence = frames.front().Sequence;
    out.Options = std::move(frames.front().Options);
    out.Body = std::move(*body);
    std::vector<Frame> one;
    one.push_back(std::move(out));
    return {std::move(one), std::nullopt};
  }
  // Without compression the type is read from the last frame: an error may follow chunks of a
  // reply that had begun, and those chunks are discarded.
  if (frames.back().Type == TypeError) {
    return {{}, Errorf("request %d: %w", seq, ParseErrorBody(View(frames.back().Body)))};
  }
  return {std::move(frames), std::nullopt};
}

void Session::Deliver(std::uint32_t seq, Reply reply) {
  Waiter w;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = pending_.find(seq);
    if (it != pending_.end()) {
      // Taking the entry out makes this the waiter's only answer; the next reply on the same
      // number goes to the push queue if it is subscribed.
      w = std::move(it->second);
      pending_.erase(it);
    } else {
      // Pushes go on the queue under the lock, so none lands after the failure closed it.
      if (!closed_ && !reply.err && subscribed_.contains(seq)) {
        for (Frame& f : reply.frames) pushes_.TrySend(std::move(f));
      }
      return;
    }
  }
  w->TrySend(std::move(reply));
}

void Session::ReadLoop() {
  std::unordered_map<std::uint32_t, std::vector<Frame>> unfinished;
  std::uint64_t held = 0;
  for (;;) {
    auto wf = ReadWireFrame(*source_);
    // Handling a frame takes locks (the decoder pool's, OpenSSL's, the
    // waiters'): a fork waits until it is done.
    core::forking::Work handling;
    auto end = [&](const Error& err) {
      FailSession(err);
      raise_done_();
    };
    if (!wf) {
      Error err = wf.error();
      // Only a stream that ends between frames becomes ErrSessionClosed; a cut inside a frame
      // keeps its own error. After Close() the first error stands anyway.
      if (core::errors::Is(err, core::errors::ErrEOF)) {
        err = Errorf("%w: station closed the connection", ErrSessionClosed);
      }
      return end(err);
    }
    auto f = Decode(std::move(*wf));
    if (!f) return end(f.error());
    const std::uint32_t seq = f->Sequence;
    if (f->Chunked()) {
      held += f->Body.size() + kChunkOverhead;
      if (held > max_unfinished_) {
        return end(Errorf("frame %d: unfinished reply exceeds %d bytes", seq, max_unfinished_));
      }
      unfinished[seq].push_back(std::move(*f));
      continue;
    }
    std::vector<Frame> frames;
    if (auto it = unfinished.find(seq); it != unfinished.end()) {
      frames = std::move(it->second);
      unfinished.erase(it);
      // Gives back exactly what was added per chunk; the last frame was not counted, so it joins
      // the list only afterwards.
      for (const Frame& c : frames) held -= c.Body.size() + kChunkOverhead;
    }
    frames.push_back(std::move(*f));
    Deliver(seq, Finish(seq, std::move(frames)));
  }
}

}  // namespace market_sdk::dhproto
