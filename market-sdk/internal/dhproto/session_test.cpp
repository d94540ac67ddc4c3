/*
 * Runs a Session against a fake station over TCP and checks what callers get back and what the
 * station saw. A test scripts replies or a handler, dials, usually through one helper that copies
 * the station's key labels, and then makes calls. Handlers run on the station's threads, so data
 * they share with a test is guarded by a mutex, an atomic or a gate. Tests synchronise by waiting
 * for a number of requests to arrive, or by a further round trip whose reply follows earlier
 * frames. Sequence numbers start at 1 by default and appear in many expected texts.
 */
#include "market-sdk/internal/dhproto/session.h"

#include <atomic>
#include <future>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/fmt/fmt.h"
#include "testing/fake_tcp_station/fake_tcp_station.h"
#include "testing/proto_builder/proto_builder.h"
#include "testing/patience/patience.h"

namespace market_sdk::dhproto {
namespace {

using namespace std::chrono_literals;
using core::context::Background;
using fakes::Ending;
using fakes::FakeTcpStation;
using fakes::TcpFrame;
using fakes::TcpReply;
using fakes::TcpRequest;

// The known-answer test's recorded bytes hold only for these labels, because the labels enter the
// key derivation.
const KeyLabels kTestLabels{"test-srv-key-1", "test-srv-iv-1", "test-cli-key-1", "test-cli-iv-1"};

using testsupport::kPatience;

// Holds a station's handler until opened, or for kPatience at most (a test
// that failed early). Made before the station, so that it outlives the
// station's threads.
class Gate {
 public:
  void Open() { std::call_once(once_, [this] { opened_.set_value(); }); }
  void Wait() const { opened_future_.wait_for(kPatience); }

 private:
  std::once_flag once_;
  std::promise<void> opened_;
  // Must be declared after opened_, from which it is initialised. A shared future lets several
  // handler threads wait on one gate.
  std::shared_future<void> opened_future_ = opened_.get_future().share();
};

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Overwrites o.Labels with the station's, so options given here cannot test a label mismatch. On
// failure it records the error and returns null, which callers must check before using the
// session.
std::shared_ptr<Session> DialTo(const FakeTcpStation& st, DialOptions o = {}) {
  o.Labels = st.Labels();
  auto s = Session::Dial(Background(), st.Address(), kPatience, std::move(o));
  EXPECT_TRUE(s) << s.error().text();
  return s ? *s : nullptr;
}

TcpReply Body(std::string_view body) { return TcpReply{.frames = {TcpFrame{.body = B(body)}}}; }

// Waits instead of testing at once: a caller gets the failure before the reader thread raises
// Done(), so a request may return first.
bool WaitDone(const Session& s) { return s.Done().WaitFor(kPatience); }

TEST(SessionTest, ReplaysKnownAnswerExchange) {
  FakeTcpStation st(kTestLabels);
  X25519Key station_key{};
  // Gives the bytes 0x21 to 0x40. With both private keys and the client's random value fixed, the
  // derived keys are the same in each run, and sealed bytes can be compared literally.
  for (int i = 0; i < 32; i++) station_key[i] = static_cast<std::uint8_t>(0x21 + i);
  st.SetHello({.private_key = station_key});
  st.SetReply("/dh/si",
              TcpReply{.frames = {TcpFrame{.raw = testsupport::Hex(
                                               "0805010024aec120cd0bddf8e9136de29591f9ecf3fc132aa8daf951127"
                                               "8424b08023c09f541504fcb")}}});
  DialOptions o;
  o.NewHello = [] {
    X25519Key k{};
    std::array<std::uint8_t, 16> r{};
    for (int i = 0; i < 32; i++) k[i] = static_cast<std::uint8_t>(1 + i);
    for (int i = 0; i < 16; i++) r[i] = static_cast<std::uint8_t>(0xA0 + i);
    return ClientHelloFrom(k, r);
  };
  auto s = DialTo(st, o);
  ASSERT_TRUE(s);
  // Must stay the first request of the session: it takes sequence 1, which enters the sealing, so
  // an earlier call would change the expected request bytes.
  auto frames = s->Invoke(Background(), "si", testsupport::Hex("08 00"));
  ASSERT_TRUE(frames) << frames.error().text();
  ASSERT_EQ(frames->size(), 1u);
  EXPECT_EQ(testsupport::ToHex((*frames)[0].Body), "08 03 10 80 d0 95 ff bc 31 22 09 0a 02 73 68 10 e6 ad d3 09");
  auto reqs = st.Requests("/dh/si");
  ASSERT_EQ(reqs.size(), 1u);
  // Compares the sealed frame as sent, which pins the framing, the key derivation and the cipher
  // at once. The expected text goes through Hex and ToHex so that both sides have the same
  // spacing.
  EXPECT_EQ(testsupport::ToHex(reqs[0].frame),
            testsupport::ToHex(testsupport::Hex(
                "0805010b1d0633488c0b7ba28d0b6677ff3a09ecc37e95b95896abb946a7ebccd33f")));
}

TEST(SessionTest, SequencesAndFunctionNames) {
  FakeTcpStation st;
  for (const char* fn : {"/dh/k", "fc/f", "/dh/ss"}) st.SetReply(fn, Body("ok"));
  auto s = DialTo(st);
  ASSERT_TRUE(s);
  for (const char* name : {"k", " k ", "/dh/k"}) ASSERT_TRUE(s->Invoke(Background(), name, B("x")));
  // An unknown name is refused before a number is taken, which is why the next request below is
  // number 4 and not 5.
  auto bad = s->Invoke(Background(), "nope", B("x"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "unknown DH function \"nope\"");
  ASSERT_TRUE(s->Invoke(Background(), "fc/f", B("y")));
  ASSERT_TRUE(s->Subscribe(Background(), "u1", B("sub")));
  ASSERT_TRUE(s->Unsubscribe("u1", {}));
  ASSERT_TRUE(s->Invoke(Background(), "k", B("z")));
  // Unsubscribe returns without a reply, so the test counts arrivals: three forms of k, fc/f, the
  // subscription, its cancellation and the last k make 7; the refused name adds none.
  ASSERT_TRUE(st.WaitRequests(7, kPatience));

  struct Want {
    std::uint32_t seq;
    const char* function;
  };
  const Want want[] = {{1, "/dh/k"}, {2, "/dh/k"}, {3, "/dh/k"}, {4, "fc/f"},
                       {5, "/dh/ss"}, {6, "/dh/ss"}, {7, "/dh/k"}};
  auto reqs = st.Requests();
  ASSERT_EQ(reqs.size(), 7u);
  for (size_t i = 0; i < 7; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reqs[i].sequence, want[i].seq);
    EXPECT_EQ(reqs[i].function, want[i].function);
    EXPECT_EQ(reqs[i].flags, FlagCrypto);
  }
  EXPECT_EQ(reqs[0].body, B("x"));
  EXPECT_TRUE(reqs[0].options.empty());
  EXPECT_EQ(reqs[4].options, (Options{{"@UNI", "u1"}}));
  EXPECT_EQ(reqs[4].body, B("sub"));
  EXPECT_EQ(reqs[5].options, (Options{{"@UNI", "u1"}}));
  EXPECT_TRUE(reqs[5].body.empty());

  EXPECT_EQ(s->Subscribe(Background(), "", {}).error().text(), "a subscription needs a non-empty @UNI");
  EXPECT_EQ(s->Unsubscribe("", {}).error().text(), "an unsubscribe needs a non-empty @UNI");
}

TEST(SessionTest, ReplyShapes) {
  const std::uint8_t C = FlagChunk, Z = FlagCompressZstd;
  const Bytes text = B("abcdefghijklmnopqrstuvwxyz0123456789");
  const Bytes z = fakes::Zstd(text);
  // Splits the compressed bytes, not the text: single chunks cannot be decompressed, so the
  // session must join them first.
  auto zchunks = fakes::Chunks(z, 7, Z);
  zchunks[0].options["keep"] = "me";
  const Bytes zerr = fakes::Zstd(fakes::ErrorBody(4, 77, "no data", "st-9"));
  auto mixed = fakes::Chunks(z, 10, Z);
  mixed[1].flags = C;  // this chunk claims no compression
  auto badoff = fakes::Chunks(z, 10, Z);
  // With 10-byte chunks the second one starts at 10; claiming 11 leaves a one-byte gap.
  badoff[1].options["@ChunkFileOffSet"] = "11";

  struct Case {
    const char* name;
    std::vector<TcpFrame> frames;
    std::size_t want_frames;  // 0: an error is expected
    // Start of the expected text; %d stands for the request's sequence number.
    std::string want_err;
    // Zero skips the check; otherwise the first frame's flags must equal it and the "keep" option
    // must have survived the joining.
    std::uint8_t want_flags = 0;
  };
  // The 36-byte text in 5-byte chunks makes 7 full chunks and one of a single byte, hence 8
  // frames. A compressed reply counts as 1 however many chunks arrived. The error rows concern one
  // reply alone, so the cases can share one session.
  const Case cases[] = {
      {"one frame", {TcpFrame{.body = text}}, 1, ""},
      {"unsealed frame", {TcpFrame{.body = text, .sealed = false}}, 1, ""},
      {"chunks arrive as frames", fakes::Chunks(text, 5), 8, ""},
      {"compressed chunks joined", zchunks, 1, "", FlagCrypto},
      {"error frame", {TcpFrame{.type = TypeError, .body = fakes::ErrorBody(1, 2, "busy", "s1")}}, 0,
       "request %d: station error type 1 code 2 from s1: busy"},
      {"error after chunks",
       {TcpFrame{.flags = C, .body = B("x")}, TcpFrame{.type = TypeError, .body = fakes::ErrorBody(1, 2, "", "")}},
       0, "request %d: station error type 1 code 2 from : remote error"},
      {"compressed error", {TcpFrame{.type = TypeError, .flags = Z, .body = zerr}}, 0,
       "request %d: station error type 4 code 77 from st-9: no data"},
      {"compression changes", mixed, 0, "request %d: compression changed between chunks"},
      {"bad chunk offset", badoff, 0, "request %d: chunk 1 starts at 11 but 10 bytes have arrived"},
      {"unknown compression", {TcpFrame{.flags = 0x20, .body = text}}, 0,
       "request %d: frame uses compression 0x20, which this build does not implement"},
      {"broken zstd", {TcpFrame{.flags = Z, .body = text}}, 0, "request %d: decompress zstd frame: "},
  };
  FakeTcpStation st;
  std::vector<TcpFrame> current;
  std::mutex mu;
  st.SetHandler("/dh/k", [&](const TcpRequest&) {
    std::lock_guard<std::mutex> l(mu);
    return TcpReply{.frames = current};
  });
  auto s = DialTo(st);
  ASSERT_TRUE(s);
  std::uint32_t seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> l(mu);
      current = c.frames;
    }
    auto got = s->Invoke(Background(), "k", {});
    // Counted for failing cases too, since a request uses up its number whatever the reply.
    seq++;
    if (c.want_frames == 0) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().text().starts_with(core::fmt::Sprintf(c.want_err, seq)))
          << got.error().text();
      continue;
    }
    ASSERT_TRUE(got) << got.error().text();
    ASSERT_EQ(got->size(), c.want_frames);
    auto joined = Reassemble(*got);
    ASSERT_TRUE(joined) << joined.error().text();
    EXPECT_EQ(*joined, text);
    if (c.want_flags != 0) {
      EXPECT_EQ((*got)[0].Flags, c.want_flags);
      EXPECT_EQ((*got)[0].Options.at("keep"), "me");
    }
  }
  // None of it ended the session.
  EXPECT_FALSE(s->Done().Done());
}

TEST(SessionTest, AuthenticationFailureFailsEveryWaiter) {
  struct Case {
    const char* name;
    TcpFrame bad;
    std::string want;
  };
  // The number 2 in the texts is the second request's; the waiting one took 1. The second case is
  // sealed for 999 but arrives as frame 2, so it is opened with the wrong nonce. The third is
  // unsealed, so the length check is reached: its 1-byte body is too short for 99 option bytes.
  const Case cases[] = {
      {"tampered", TcpFrame{.body = B("x"), .tamper = true},
       "open frame 2: frame 2 failed authentication: message authentication failed"},
      {"sealed under another sequence", TcpFrame{.body = B("x"), .seal_sequence = 999},
       "open frame 2: frame 2 failed authentication: message authentication failed"},
      {"option length past payload", TcpFrame{.body = B("x"), .sealed = false, .option_length = 99},
       "frame 2: option length 99 exceeds payload 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTcpStation st;
    st.SetReply("/dh/k", TcpReply{.frames = {c.bad}, .delay = 100ms});
    auto s = DialTo(st);
    ASSERT_TRUE(s);
    // A request with no answer is waiting when the bad frame arrives.
    std::optional<core::errors::Error> waiter_err;
    std::thread waiter([&] {
      auto r = s->Invoke(Background(), "m", {});
      if (!r) waiter_err = r.error();
    });
    // Makes sure that request has taken sequence 1 and is waiting; otherwise the two calls could
    // swap numbers.
    ASSERT_TRUE(st.WaitRequests(1, kPatience, "/dh/m"));
    auto got = s->Invoke(Background(), "k", {});
    waiter.join();
    ASSERT_FALSE(got);
    const std::string& want = c.want;
    EXPECT_EQ(got.error().text(), want);
    ASSERT_TRUE(waiter_err);
    EXPECT_EQ(waiter_err->text(), want);
    EXPECT_TRUE(WaitDone(*s));
    EXPECT_EQ(s->Invoke(Background(), "k", {}).error().text(), want);
    EXPECT_FALSE(s->Pushes().Recv().has_value());  // closed
  }
}

TEST(SessionTest, StationEndsTheConnection) {
  struct Case {
    const char* name;
    TcpReply reply;
    std::string want;
    bool session_closed_kind;
  };
  // A station that closes between frames gives ErrSessionClosed, even when chunks of a reply were
  // already held; those are lost. A cut inside a frame is a different error and lacks that kind,
  // so callers can tell the two apart.
  const Case cases[] = {
      {"clean close", TcpReply{.ending = Ending::kClose},
       "datahost session is closed: station closed the connection", true},
      {"close after chunk", TcpReply{.frames = {TcpFrame{.flags = FlagChunk, .body = B("ab")}}, .ending = Ending::kClose},
       "datahost session is closed: station closed the connection", true},
      {"cut inside a frame", TcpReply{.frames = {TcpFrame{.body = Bytes(100, 1)}}, .ending = Ending::kCutMidFrame},
       "frame ended early", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTcpStation st;
    st.SetReply("/dh/k", c.reply);
    auto s = DialTo(st);
    ASSERT_TRUE(s);
    auto got = s->Invoke(Background(), "k", {});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.want);
    EXPECT_EQ(core::errors::Is(got.error(), ErrSessionClosed), c.session_closed_kind);
    EXPECT_TRUE(WaitDone(*s));
    EXPECT_EQ(s->Invoke(Background(), "k", {}).error().text(), c.want);
  }
}

TEST(SessionTest, CloseIsIdempotentAndAnswersWaiters) {
  FakeTcpStation st;  // no handler: nothing is ever answered
  auto s = DialTo(st);
  ASSERT_TRUE(s);
  std::optional<core::errors::Error> waiter_err;
  std::thread waiter([&] {
    auto r = s->Invoke(Background(), "k", {});
    if (!r) waiter_err = r.error();
  });
  // Without this wait Close() could run before the request is registered, and the request would be
  // refused instead of answered while waiting.
  ASSERT_TRUE(st.WaitRequests(1, kPatience));
  s->Close();
  // Must not replace the recorded error or answer a waiter twice.
  s->Close();
  waiter.join();
  const std::string want = "datahost session is closed: closed by the caller";
  ASSERT_TRUE(waiter_err);
  EXPECT_EQ(waiter_err->text(), want);
  EXPECT_TRUE(core::errors::Is(*waiter_err, ErrSessionClosed));
  auto after = s->Invoke(Background(), "k", {});
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().text(), want);
  EXPECT_FALSE(s->Unsubscribe("u", {}));
  EXPECT_TRUE(WaitDone(*s));
  EXPECT_FALSE(s->Pushes().Recv().has_value());
}

TEST(SessionTest, CancelledRequestLeavesSessionUsable) {
  FakeTcpStation st;
  // "slow" is answered only once its caller has given up.
  st.SetHandler("/dh/k", [](const TcpRequest& r) { return r.body == B("slow") ? TcpReply{} : Body("late"); });
  auto s = DialTo(st);
  ASSERT_TRUE(s);
  auto [ctx, cancel] = core::context::WithTimeout(Background(), 30ms);
  auto got = s->Invoke(ctx, "k", B("slow"));
  cancel();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "context deadline exceeded");
  // The late reply arrives and finds nobody (when the request went out
  // before the deadline); it comes before the next request's reply.
  if (st.WaitRequests(1, kPatience)) st.Push(st.Requests()[0], Body("late").frames);
  auto again = s->Invoke(Background(), "k", B("fast"));
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ((*again)[0].Body, B("late"));

  auto [cctx, ccancel] = core::context::WithCancel(Background());
  // Cancelled before the call, to show that a cancelled context gives its own error and, like a
  // deadline, leaves the session open.
  ccancel();
  auto cancelled = s->Invoke(cctx, "k", B("slow"));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().text(), "context canceled");
  EXPECT_FALSE(s->Done().Done());
}

TEST(SessionTest, RepliesOutOfOrder) {
  FakeTcpStation st;
  // The first request is answered only after the second one's reply has
  // reached its caller.
  st.SetHandler("/dh/k", [](const TcpRequest& r) {
    // Only "first" stays unanswered; other requests get their own body back, so order records
    // which reply went to whom.
    return r.body == B("first") ? TcpReply{} : Body(std::string(r.body.begin(), r.body.end()));
  });
  auto s = DialTo(st);
  ASSERT_TRUE(s);
  std::vector<std::string> order;
  std::mutex mu;
  auto call = [&](std::string body) {
    auto r = s->Invoke(Background(), "k", B(body));
    ASSERT_TRUE(r);
    std::lock_guard<std::mutex> l(mu);
    order.emplace_back((*r)[0].Body.begin(), (*r)[0].Body.end());
  };
  std::thread a(call, "first");
  // Starting the second call only now fixes which request is Requests()[0], the one answered by
  // hand below.
  const bool first_arrived = st.WaitRequests(1, kPatience);
  std::thread b(call, "second");
  b.join();
  if (first_arrived) {
    st.Push(st.Requests()[0], Body("first").frames);
  } else {
    s->Close();  // lets the first caller go
  }
  a.join();
  EXPECT_TRUE(first_arrived);
  EXPECT_EQ(order, (std::vector<std::string>{"second", "first"}));
}

TEST(SessionTest, ManyThreadsInterleavedChunks) {
  FakeTcpStation st;
  std::atomic<unsigned> seed{1};
  st.SetHandler("/dh/k", [&seed](const TcpRequest& r) {
    std::mt19937 rng(seed.fetch_add(1));
    Bytes body = r.body;
    body.insert(body.end(), body.begin(), body.end());  // the answer: the request twice
    TcpReply reply;
    reply.delay = std::chrono::milliseconds(rng() % 4);
    const bool compress = rng() % 2 == 0;
    const Bytes wire = compress ? fakes::Zstd(body) : body;
    // Chunks of 1 to 16 bytes with pauses of 0 or 1 ms let frames of different replies mix on the
    // wire, which tests that the reader joins them by sequence number.
    reply.frames = fakes::Chunks(wire, 1 + rng() % 16, compress ? FlagCompressZstd : 0);
    for (TcpFrame& f : reply.frames) f.delay = std::chrono::milliseconds(rng() % 2);
    return reply;
  });
  auto s = DialTo(st);
  ASSERT_TRUE(s);
  constexpr int kThreads = 32, kRequests = 50;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests; i++) {
        // Unique per call, so a reply that reached the wrong caller would fail the comparison.
        std::string req = "thread-" + std::to_string(t) + "-request-" + std::to_string(i) + "-";
        auto r = s->Invoke(Background(), "k", B(req));
        if (!r) {
          ADD_FAILURE() << r.error().text();
          return;
        }
        auto joined = Reassemble(*r);
        if (joined && *joined == B(req + req)) ok++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), kThreads * kRequests);
  auto reqs = st.Requests();
  std::set<std::uint32_t> seqs;
  for (const auto& r : reqs) seqs.insert(r.sequence);
  // 32 threads with 50 requests make 1600. That many distinct numbers with 1 as the lowest and
  // 1600 as the highest leave no room for a gap or a repeat.
  EXPECT_EQ(seqs.size(), static_cast<size_t>(kThreads * kRequests));
  EXPECT_EQ(*seqs.begin(), 1u);
  EXPECT_EQ(*seqs.rbegin(), static_cast<std::uint32_t>(kThreads * kRequests));
}

TEST(SessionTest, PushQueueDropsNewFramesWhenFull) {
  FakeTcpStation st;
  st.SetReply("/dh/ss", Body("subscribed"));
  st.SetReply("/dh/k", Body("sync"));
  auto s = DialTo(st);
  ASSERT_TRUE(s);
  auto first = s->Subscribe(Background(), "uni-1", B("body"));
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ((*first)[0].Body, B("subscribed"));
  const TcpRequest sub = st.Requests("/dh/ss")[0];

  std::vector<TcpFrame> burst;
  // 300 pushes against a capacity of 256: push-0 to push-255 stay and the last 44 are dropped,
  // because a full queue refuses new frames and does not displace old ones.
  for (int i = 0; i < 300; i++) burst.push_back(TcpFrame{.body = B("push-" + std::to_string(i))});
  // An error reply on the subscription is neither queued nor delivered.
  burst.push_back(TcpFrame{.type = TypeError, .body = fakes::ErrorBody(1, 1, "x", "y")});
  st.Push(sub, burst);
  // Replies go out in order: once this one is back, every push has been read.
  ASSERT_TRUE(s->Invoke(Background(), "k", {}));
  EXPECT_EQ(s->Pushes().Size(), PushQueueSize);
  for (size_t i = 0; i < PushQueueSize; i++) {
    auto f = s->Pushes().TryRecv();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Body, B("push-" + std::to_string(i)));
    EXPECT_EQ(f->Sequence, sub.sequence);
  }
  EXPECT_FALSE(s->Pushes().TryRecv());
  // The session goes on, and so does the stream.
  st.Push(sub, {TcpFrame{.body = B("again")}});
  ASSERT_TRUE(s->Invoke(Background(), "k", {}));
  auto again = s->Pushes().TryRecv();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Body, B("again"));

  // Pushes queued before the end stay readable after it.
  st.Push(sub, {TcpFrame{.body = B("last")}});
  ASSERT_TRUE(s->Invoke(Background(), "k", {}));
  s->Close();
  auto last = s->Pushes().Recv();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Body, B("last"));
  EXPECT_FALSE(s->Pushes().Recv());
}

TEST(SessionTest, HandshakeFailures) {
  struct Case {
    const char* name;
    fakes::HelloScript hello;
    std::string want_prefix;
  };
  // The first two cases are refused by the frame header check, before the body is parsed;
  // FlagCrypto appears as 8 in the text. The cipher case passes that check and is refused for its
  // body. The last runs into the handshake's deadline.
  const Case cases[] = {
      {"sequence 1", {.sequence = 1}, "unexpected handshake frame flags=0 type=2 sequence=1 option_length=0"},
      {"a flag set", {.flags = FlagCrypto}, "unexpected handshake frame flags=8 type=2 sequence=0 option_length=0"},
      {"other cipher", {.body = testsupport::Hex("01 aa ac 80 03")},
       "server chose cipher 0xc02c, only 0xc02b is offered"},
      {"no answer", {.answer = false}, "read server hello: read tcp "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTcpStation st;
    st.SetHello(c.hello);
    // Calls Dial directly because DialTo counts a failed dial as a test failure. The 300 ms also
    // bound the handshake, which keeps the case of the silent station short.
    auto s = Session::Dial(Background(), st.Address(), 300ms, {.Labels = st.Labels()});
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().text().starts_with(c.want_prefix)) << s.error().text();
    if (!c.hello.answer) {
      EXPECT_TRUE(core::errors::IsDeadline(s.error()));
    }
  }
  auto refused = Session::Dial(Background(), FakeTcpStation::ClosedAddress(), 1s);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("dial 127.0.0.1:")) << refused.error().text();
  EXPECT_TRUE(refused.error().text().ends_with(": connect: connection refused"));
}

TEST(SessionTest, DifferentLabelsNeverWork) {
  FakeTcpStation st(KeyLabels{"other-srv-key1", "other-srv-iv1", "other-cli-key1", "other-cli-iv1"});
  st.SetReply("/dh/k", Body("x"));
  // Succeeds although the labels differ, since the hellos are not sealed and neither side has used
  // its derived keys yet.
  auto s = Session::Dial(Background(), st.Address(), kPatience, {.Labels = kTestLabels});
  ASSERT_TRUE(s);
  auto got = (*s)->Invoke(Background(), "k", {});
  ASSERT_FALSE(got);
  // The kind shows how the mismatch surfaces: the stream ends while the caller waits, and the
  // reader reports that as ErrSessionClosed, not as a failed authentication.
  EXPECT_TRUE(core::errors::Is(got.error(), ErrSessionClosed)) << got.error().text();
}

TEST(SessionTest, SequenceExhaustionEndsTheSession) {
  FakeTcpStation st;
  st.SetReply("/dh/k", Body("x"));
  // One below the highest number, so exactly one request is left: it takes 0xFFFFFFFF, and the
  // next finds the counter at its limit.
  auto s = DialTo(st, {.LastSequence = 0xFFFFFFFE});
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->Invoke(Background(), "k", {}));
  EXPECT_EQ(st.Requests()[0].sequence, 0xFFFFFFFFu);
  auto got = s->Invoke(Background(), "k", {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "datahost session is closed: sequence numbers exhausted");
  EXPECT_TRUE(WaitDone(*s));
  EXPECT_EQ(st.Requests().size(), 1u);  // no number was handed out twice
}

TEST(SessionTest, WritesHaveDeadlines) {
  Gate reading;
  FakeTcpStation st;
  // While this handler waits the station reads nothing more; a write that
  // waited for it would succeed once the gate opens instead of failing.
  st.SetHandler("/dh/m", [&reading](const TcpRequest&) {
    reading.Wait();
    return Body("m");
  });
  auto s = DialTo(st);
  ASSERT_TRUE(s);
  std::thread stall([&] { (void)s->Invoke(Background(), "m", {}); });
  ASSERT_TRUE(st.WaitRequests(1, kPatience));
  // 32 MiB, more than the socket buffers are expected to take while the station does not read, so
  // the write stops partway and runs into its deadline.
  const Bytes big(32 << 20, 1);
  std::optional<core::errors::Error> second;
  std::thread other([&] {
    // Gives the large request time to take the write token first.
    std::this_thread::sleep_for(20ms);
    auto [ctx, cancel] = core::context::WithTimeout(Background(), 100ms);
    auto r = s->Invoke(ctx, "k", B("small"));
    cancel();
    if (!r) second = r.error();
  });
  auto [ctx, cancel] = core::context::WithTimeout(Background(), 100ms);
  auto got = s->Invoke(ctx, "k", big);
  cancel();
  other.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with("send /dh/k: write tcp ")) << got.error().text();
  EXPECT_TRUE(core::errors::IsDeadline(got.error()));
  // The writer waiting for its turn gave up on its own deadline.
  ASSERT_TRUE(second);
  EXPECT_TRUE(core::errors::IsDeadline(*second)) << second->text();
  // Half a frame went out: the stream is out of step, so the session ended.
  EXPECT_TRUE(WaitDone(*s));
  reading.Open();
  stall.join();
}

TEST(SessionTest, UnfinishedRepliesAreCapped) {
  FakeTcpStation st;
  // Chunks that never end, on a sequence nobody waits for.
  std::vector<TcpFrame> endless;
  // A chunk counts 300 bytes plus 64 of overhead, 364 in all: two make 728, and the third brings
  // 1092, past the limit of 1000. The remaining chunks are not needed.
  for (int i = 0; i < 5; i++) {
    endless.push_back(TcpFrame{.flags = FlagChunk, .body = Bytes(300, 7), .sequence = 4242});
  }
  st.SetReply("/dh/k", TcpReply{.frames = endless});
  auto s = DialTo(st, {.MaxUnfinishedBytes = 1000});
  ASSERT_TRUE(s);
  auto got = s->Invoke(Background(), "k", {});
  ASSERT_FALSE(got);
  // The caller waited on sequence 1, yet gets the error of 4242, because exceeding the cap ends
  // the whole session.
  EXPECT_EQ(got.error().text(), "frame 4242: unfinished reply exceeds 1000 bytes");
}

}  // namespace
}  // namespace market_sdk::dhproto
