/*
 * Runs a scripted peer of the sealed TCP protocol on loopback. An acceptor thread gives each
 * connection a reader thread, which does the handshake and then opens, records and dispatches
 * requests, and the reader starts a writer thread, which sends frames from a queue ordered by due
 * time. Handlers run on the reader and their replies are only queued, so a scripted delay doesn't
 * hold up later requests. Impl::mu guards the hello script, handlers, recorded requests and
 * connection list; each Connection::mu guards that connection's queue.
 */
#include "testing/fake_tcp_station/fake_tcp_station.h"

#include <openssl/rand.h>
#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <queue>
#include <thread>

#include "core/net/net.h"
#include "market-sdk/internal/dhproto/field_writer.h"
#include "market-sdk/internal/dhproto/reader.h"

#include "testing/ports/ports.h"

namespace fakes {

using Clock = std::chrono::steady_clock;
using core::context::Background;

// Ten bytes with size 4 give pieces of 4, 4 and 2 bytes: the first two get FlagChunk, the last two
// the offsets 4 and 8. The loop tests at its end, so an empty body still gives one frame. A
// non-empty body needs a size above 0, or pos would never advance.
std::vector<TcpFrame> Chunks(const dh::Bytes& body, std::size_t size, std::uint8_t flags) {
  std::vector<TcpFrame> out;
  std::size_t pos = 0;
  do {
    std::size_t n = std::min(size, body.size() - pos);
    TcpFrame f;
    f.flags = flags;
    f.body.assign(body.begin() + static_cast<std::ptrdiff_t>(pos),
                  body.begin() + static_cast<std::ptrdiff_t>(pos + n));
    if (pos > 0) f.options["@ChunkFileOffSet"] = std::to_string(pos);
    pos += n;
    if (pos < body.size()) f.flags |= dh::FlagChunk;
    out.push_back(std::move(f));
  } while (pos < body.size());
  return out;
}

// Compresses into a buffer of the worst-case size and trims it to the length written. A
// compression error gives an empty result.
dh::Bytes Zstd(const dh::Bytes& body, int level) {
  dh::Bytes out(ZSTD_compressBound(body.size()));
  std::size_t n = ZSTD_compress(out.data(), out.size(), body.data(), body.size(), level);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

// Two varints, then message and source, each behind its byte length, so an empty string still
// takes up a length of 0.
dh::Bytes ErrorBody(std::uint64_t type, std::uint64_t code, std::string_view message,
                    std::string_view source) {
  dh::Bytes out;
  dh::AppendVarint(out, type);
  dh::AppendVarint(out, code);
  dh::AppendVarint(out, message.size());
  out.insert(out.end(), message.begin(), message.end());
  dh::AppendVarint(out, source.size());
  out.insert(out.end(), source.begin(), source.end());
  return out;
}

namespace {

// Adapts a connection to the frame reader. It buffers, so one Source has to serve the handshake
// and all later requests: a second one would miss bytes already read ahead.
class Source : public dh::ByteSource {
 public:
  explicit Source(core::net::Conn& c) : r_(c) {}
  dh::Result<std::uint8_t> ReadByte() override { return r_.ReadByte(Background()); }
  dh::Status ReadFull(std::span<std::uint8_t> out) override { return r_.ReadFull(Background(), out); }

 private:
  core::net::BufferedReader r_;
};

struct Outgoing {
  Clock::time_point due;
  std::uint64_t order;
  dh::Bytes bytes;
  bool close_after;
  // With std::greater this turns the priority queue into a min-heap: the earliest due time is on
  // top, and equal due times leave in the order they were queued.
  bool operator>(const Outgoing& o) const {
    return due != o.due ? due > o.due : order > o.order;
  }
};

}  // namespace

// Its threads hold its address, so it lives behind a unique_ptr and stays in Impl::conns until the
// station is destroyed.
struct Connection {
  int id = 0;
  std::unique_ptr<core::net::Conn> conn;
  dh::Sealer opener;  // client -> station
  dh::Sealer sealer;  // station -> client
  std::thread reader;
  std::thread writer;

  std::mutex mu;
  std::condition_variable cv;
  std::priority_queue<Outgoing, std::vector<Outgoing>, std::greater<>> queue;
  std::uint64_t order = 0;
  bool ended = false;

  void Enqueue(Clock::time_point due, dh::Bytes bytes, bool close_after) {
    {
      std::lock_guard<std::mutex> l(mu);
      queue.push(Outgoing{due, order++, std::move(bytes), close_after});
    }
    // Also wakes a writer that is sleeping towards a later due time, since the new frame may have
    // to go first.
    cv.notify_all();
  }

  // Makes the writer return, dropping frames still queued, and closes the connection, which
  // Shutdown relies on to break a blocked read before it joins the reader.
  void End() {
    {
      std::lock_guard<std::mutex> l(mu);
      ended = true;
    }
    cv.notify_all();
    conn->Close();
  }

  void WriteLoop() {
    std::unique_lock<std::mutex> l(mu);
    for (;;) {
      if (ended) return;
      if (queue.empty()) {
        cv.wait(l);
        continue;
      }
      // A copy: the queue may grow (and move its items) while we wait.
      const Clock::time_point due = queue.top().due;
      // Every wait leads back to the top of the loop. If the writer sleeps towards a frame due in
      // 300 ms and one due in 100 ms is queued, it wakes and picks the new top.
      if (Clock::now() < due) {
        cv.wait_until(l, due);
        continue;
      }
      Outgoing o = queue.top();
      queue.pop();
      // The write runs unlocked, so a slow client blocks neither Enqueue nor End.
      l.unlock();
      auto st = conn->Write(Background(), dh::ByteView(o.bytes.data(), o.bytes.size()));
      if (o.close_after || !st) conn->Close();
      l.lock();
    }
  }
};

struct FakeTcpStation::Impl {
  dh::KeyLabels labels;
  std::unique_ptr<core::net::Listener> listener;
  std::thread acceptor;

  mutable std::mutex mu;
  mutable std::condition_variable requests_cv;
  // Replaced as a whole and never edited, so a handshake under way keeps the script it took.
  std::shared_ptr<const HelloScript> hello = std::make_shared<HelloScript>();
  std::map<std::string, Handler> handlers;
  std::vector<TcpRequest> requests;
  // Only grows while the station lives, so pointers into it stay valid after mu is released.
  std::vector<std::unique_ptr<Connection>> conns;
  bool stopped = false;

  void Accept() {
    for (;;) {
      auto c = listener->Accept();
      if (!c) return;
      // The stopped check and the insertion share one lock: either Shutdown finds the connection
      // in its list or this loop sees stopped and drops it.
      std::lock_guard<std::mutex> l(mu);
      if (stopped) return;
      auto conn = std::make_unique<Connection>();
      // Ids start at 1, so a default TcpRequest, with connection 0, matches no connection in Push.
      conn->id = static_cast<int>(conns.size()) + 1;
      conn->conn = std::move(*c);
      Connection* p = conn.get();
      conns.push_back(std::move(conn));
      p->reader = std::thread([this, p] { Serve(*p); });
    }
  }

  bool Handshake(Connection& c, Source& in, const HelloScript& script) {
    auto wf = dh::ReadWireFrame(in);
    // The exact length keeps the fixed offsets below in range: the random is bytes 1 to 16, the
    // public key bytes 24 to 55.
    if (!wf || wf->Flags != 0 || wf->Type != dh::TypeHandshake || wf->Payload.size() != 66) {
      return false;
    }
    std::array<std::uint8_t, 16> random{};
    dh::X25519Key client_pub{};
    std::copy_n(wf->Payload.begin() + 1, 16, random.begin());
    std::copy_n(wf->Payload.begin() + 24, 32, client_pub.begin());
    // Succeeds without any keys, so Serve must test script.answer before it uses the sealers.
    if (!script.answer) return true;

    dh::X25519Key priv{};
    if (script.private_key) {
      priv = *script.private_key;
    } else {
      RAND_bytes(priv.data(), static_cast<int>(priv.size()));
    }
    auto pub = dh::X25519PublicKey(priv);
    if (!pub) return false;
    dh::Bytes body;
    if (script.body) {
      body = *script.body;
    } else {
      dh::AppendVarint(body, script.random.size());
      body.insert(body.end(), script.random.begin(), script.random.end());
      dh::AppendVarint(body, dh::CipherSuite);
      body.push_back(34);
      body.push_back(dh::CurveX25519);
      body.push_back(32);
      body.insert(body.end(), pub->begin(), pub->end());
      body.push_back(0);  // empty extension
      body.insert(body.end(), script.trailing.begin(), script.trailing.end());
    }
    dh::Bytes frame = dh::EncodeFrame(script.flags, script.type, script.sequence,
                                      script.option_length, dh::View(body));
    if (!c.conn->Write(Background(), dh::View(frame))) return false;
    auto shared = dh::X25519SharedSecret(priv, client_pub);
    if (!shared) return false;
    // The digest takes the hello body exactly as sent, so a replaced body or trailing bytes still
    // give keys that match what the client saw. The scripted flags, type, sequence and option
    // length don't enter it.
    auto secrets = dh::deriveFromShared(dh::View(*shared), dh::View(random), dh::View(body), labels);
    auto opener = dh::NewSealer(dh::View(secrets.ClientKey), dh::View(secrets.ClientIV));
    auto sealer = dh::NewSealer(dh::View(secrets.ServerKey), dh::View(secrets.ServerIV));
    if (!opener || !sealer) return false;
    c.opener = *opener;
    c.sealer = *sealer;
    return true;
  }

  void Serve(Connection& c) {
    std::shared_ptr<const HelloScript> script_ptr;
    {
      std::lock_guard<std::mutex> l(mu);
      script_ptr = hello;
    }
    const HelloScript& script = *script_ptr;
    // Started before the handshake, and from this thread, which is why Shutdown joins the reader
    // before it looks at the writer.
    c.writer = std::thread([&c] { c.WriteLoop(); });
    Source in(*c.conn);
    if (!Handshake(c, in, script)) {
      c.End();
      return;
    }
    if (!script.answer) {
      // Hold the connection open without a word until the client leaves.
      std::uint8_t b;
      while (in.ReadFull({&b, 1})) {
      }
      c.End();
      return;
    }
    for (;;) {
      auto wf = dh::ReadWireFrame(in);
      if (!wf) break;
      TcpRequest req;
      req.connection = c.id;
      req.sequence = wf->Sequence;
      req.flags = wf->Flags;
      // Encoded before the payload is moved out and opened in place, so the record keeps the
      // sealed bytes.
      req.frame = dh::EncodeFrame(wf->Flags, wf->Type, wf->Sequence, wf->OptionLength,
                                  dh::View(wf->Payload));
      dh::Bytes plain = std::move(wf->Payload);
      // Unsealed requests are accepted as they are. One that fails to open ends the connection and
      // isn't recorded.
      if ((wf->Flags & dh::FlagCrypto) != 0 && !c.opener.OpenInPlace(wf->Sequence, plain)) break;
      // The option length counts opened bytes, so it is checked after opening; a larger value
      // would put the section past the end of the payload.
      if (wf->OptionLength > plain.size()) break;
      dh::ByteView section(plain.data(), wf->OptionLength);
      req.function = InvokedFunction(section);
      req.options = dh::DecodeOptionSection(section);
      req.body.assign(plain.begin() + wf->OptionLength, plain.end());
      // The handler is copied under the lock and called outside it, so it may itself call methods
      // that lock mu, such as Requests or SetHandler. Recording comes first, so a client that has
      // its reply can already find the request.
      Handler h;
      {
        std::lock_guard<std::mutex> l(mu);
        requests.push_back(req);
        if (auto it = handlers.find(req.function); it != handlers.end()) h = it->second;
      }
      requests_cv.notify_all();
      if (h) Send(c, req.sequence, h(req));
    }
    c.End();
  }

  // Walks the option blocks, each a varint kind and a length-prefixed block, to the first
  // non-empty invoke block, skips that block's first byte and reads the name. Malformed input
  // gives "", and the request is still recorded.
  static std::string InvokedFunction(dh::ByteView section) {
    dh::Reader r(section);
    while (!r.Done()) {
      auto kind = r.Varint();
      // A failed kind is passed on as a failed block, so the one check below covers both before
      // kind is dereferenced.
      auto block = kind ? r.Bytes() : dh::Result<dh::ByteView>(core::errors::Fail(kind.error()));
      if (!block) return "";
      if (*kind != dh::optionSectionInvoke || block->empty()) continue;
      dh::Reader inner(block->subspan(1));
      auto name = inner.String();
      return name ? *name : "";
    }
    return "";
  }

  // Options and body are joined, then sealed, then tampered with. A raw frame bypasses all of it.
  dh::Bytes Build(const Connection& c, std::uint32_t seq, const TcpFrame& f) {
    if (f.raw) return *f.raw;
    const std::uint32_t sequence = f.sequence.value_or(seq);
    dh::Bytes section;
    if (!f.options.empty()) {
      dh::Bytes pairs;
      for (const auto& [k, v] : f.options) {
        dh::AppendVarint(pairs, k.size());
        pairs.insert(pairs.end(), k.begin(), k.end());
        dh::AppendVarint(pairs, v.size());
        pairs.insert(pairs.end(), v.begin(), v.end());
      }
      section.push_back(0);
      dh::AppendVarint(section, pairs.size());
      section.insert(section.end(), pairs.begin(), pairs.end());
    }
    dh::Bytes payload = section;
    payload.insert(payload.end(), f.body.begin(), f.body.end());
    std::uint8_t flags = f.flags;
    if (f.sealed) {
      flags |= dh::FlagCrypto;
      // Only the seal uses seal_sequence. With sequence 7 and seal_sequence 8 the header still
      // says 7, so a client opening under 7 fails.
      auto sealed = c.sealer.Seal(f.seal_sequence.value_or(sequence), dh::View(payload));
      payload = sealed ? *sealed : dh::Bytes{};
    }
    // After sealing, so the flipped bit hits the sealed bytes; in an unsealed frame it changes the
    // last plain byte.
    if (f.tamper && !payload.empty()) payload.back() ^= 0x01;
    return dh::EncodeFrame(flags, f.type, sequence,
                           f.option_length.value_or(static_cast<std::uint32_t>(section.size())),
                           dh::View(payload));
  }

  // Delays add up: a reply delay of 100 ms with frame delays of 0 and 50 ms makes the frames due
  // after 100 and 150 ms.
  void Send(Connection& c, std::uint32_t seq, const TcpReply& reply) {
    Clock::time_point due = Clock::now() + reply.delay;
    for (std::size_t i = 0; i < reply.frames.size(); i++) {
      const bool last = i + 1 == reply.frames.size();
      due += reply.frames[i].delay;
      dh::Bytes bytes = Build(c, seq, reply.frames[i]);
      // Halves the encoded frame, header included: 41 bytes become 20.
      if (last && reply.ending == Ending::kCutMidFrame) bytes.resize(bytes.size() / 2);
      c.Enqueue(due, std::move(bytes), last && reply.ending != Ending::kKeepOpen);
    }
    // With no frame to carry the close, an empty item does it after the reply's delay.
    if (reply.frames.empty() && reply.ending != Ending::kKeepOpen) c.Enqueue(due, {}, true);
  }

  void Shutdown() {
    std::vector<Connection*> all;
    {
      std::lock_guard<std::mutex> l(mu);
      // A second call returns at once, even while the first is still joining threads.
      if (stopped) return;
      stopped = true;
      for (auto& c : conns) all.push_back(c.get());
    }
    listener->Close();
    // Joined without holding mu, which Accept needs in order to finish. After this no connection
    // can be added.
    if (acceptor.joinable()) acceptor.join();
    for (Connection* c : all) c->End();
    for (Connection* c : all) {
      if (c->reader.joinable()) c->reader.join();
      if (c->writer.joinable()) c->writer.join();
    }
  }
};

FakeTcpStation::FakeTcpStation(dh::KeyLabels labels) : impl_(std::make_unique<Impl>()) {
  impl_->labels = std::move(labels);
  auto l = core::net::Listener::Listen("127.0.0.1:0");
  if (!l) std::abort();
  // The listener has to be in place before the acceptor thread starts, since that thread uses it
  // at once.
  impl_->listener = std::move(*l);
  impl_->acceptor = std::thread([p = impl_.get()] { p->Accept(); });
}

FakeTcpStation::~FakeTcpStation() { Stop(); }

std::string FakeTcpStation::Address() const { return impl_->listener->Addr(); }
const dh::KeyLabels& FakeTcpStation::Labels() const { return impl_->labels; }

void FakeTcpStation::SetHello(HelloScript hello) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->hello = std::make_shared<const HelloScript>(std::move(hello));
}

void FakeTcpStation::SetHandler(const std::string& function, Handler handler) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->handlers[function] = std::move(handler);
}

void FakeTcpStation::SetReply(const std::string& function, TcpReply reply) {
  SetHandler(function, [reply = std::move(reply)](const TcpRequest&) { return reply; });
}

std::vector<TcpRequest> FakeTcpStation::Requests(std::string_view function) const {
  std::lock_guard<std::mutex> l(impl_->mu);
  std::vector<TcpRequest> out;
  for (const auto& r : impl_->requests) {
    if (function.empty() || r.function == function) out.push_back(r);
  }
  return out;
}

// Counts all matching requests since the start, not just those after the call, and returns false
// on time-out.
bool FakeTcpStation::WaitRequests(std::size_t n, std::chrono::milliseconds timeout,
                                  std::string_view function) const {
  std::unique_lock<std::mutex> l(impl_->mu);
  return impl_->requests_cv.wait_for(l, timeout, [&] {
    std::size_t count = 0;
    for (const auto& r : impl_->requests) {
      if (function.empty() || r.function == function) count++;
    }
    return count >= n;
  });
}

// An unknown connection is ignored. Frames pushed after the connection has ended are queued but
// never sent.
void FakeTcpStation::Push(const TcpRequest& subscription, std::vector<TcpFrame> frames,
                          Ending ending) {
  Connection* c = nullptr;
  {
    std::lock_guard<std::mutex> l(impl_->mu);
    for (auto& x : impl_->conns) {
      if (x->id == subscription.connection) c = x.get();
    }
  }
  if (c == nullptr) return;
  impl_->Send(*c, subscription.sequence, TcpReply{.frames = std::move(frames), .ending = ending});
}

// Entries stay in the list, so Connections() doesn't go down.
void FakeTcpStation::CloseConnections() {
  std::lock_guard<std::mutex> l(impl_->mu);
  for (auto& c : impl_->conns) c->conn->Close();
}

int FakeTcpStation::Connections() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return static_cast<int>(impl_->conns.size());
}

void FakeTcpStation::Stop() { impl_->Shutdown(); }

std::string FakeTcpStation::ClosedAddress() {
  return "127.0.0.1:" + std::to_string(RefusingPort());
}

}  // namespace fakes
