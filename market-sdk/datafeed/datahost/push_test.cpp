// Push subscriptions and the quote cache against the fake TCP station:
// scripted pushes and the cache after each script, queue overflow, the
// stream ending by itself, Close during a burst, readers racing the
// consumer. Run under ThreadSanitizer.
#include "market-sdk/datafeed/datahost/push.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <thread>

#include "market-sdk/datafeed/datahost/datahost.h"
#include "market-sdk/datafeed/datahost/stations_test.h"
#include "market-sdk/internal/dhproto/push.h"
#include "market-sdk/internal/dhproto/session.h"
#include "testing/fake_http_station/fake_http_station.h"
#include "testing/fake_tcp_station/fake_tcp_station.h"
#include "testing/proto_builder/proto_builder.h"

namespace market_sdk::datahost {
namespace {

using namespace std::chrono_literals;
namespace errors = core::errors;
using fakes::FakeTcpStation;
using fakes::TcpFrame;
using fakes::TcpReply;
using testing::ClientOfStations;
using testing::StatusOf;
using testing::Tcp;
using testsupport::Msg;

// The context is built on the first call and shared by later ones; being static, it outlives every
// test that holds the reference.
const core::context::Context& Bg() {
  static const core::context::Context ctx = core::context::Background();
  return ctx;
}

// Err() is compared with this text for exact equality, whether just the pump stopped or the whole
// session failed.
constexpr std::string_view kEnded = "the push session ended; the cache is frozen at its last values";

// One pushed entry; prices are scaled integers with precision `pdp`.
struct Entry {
  // Sent as given, without normalising, so an empty string makes an entry that has no usable
  // security.
  std::string sec;
  // Whole seconds here; some tests set milliseconds instead, since the conversion accepts both.
  uint64_t time = 1704153600;
  // With the default pdp of 2 this reads as 10.00.
  int64_t last = 1000;
  uint64_t pdp = 2;
  // A limit of 0 means the station does not know it, so the converted quote has no limit rather
  // than a price of 0.
  int64_t up = 0;
  int64_t down = 0;
};

// The first argument of each call is the wire field number. Only time, last price, precision and
// limits vary; the rest are fixed and match the values in ConvertsPushedSnapshots, such as 990 for
// the open and 995 for the previous close at precision 2.
Msg EntryMsg(const Entry& e) {
  Msg snap;
  snap.U(1, e.time).I(2, 990).I(3, e.last).I(4, 1010).I(5, 980).U(6, 12345).I(7, 678900);
  snap.I(12, 1).U(14, e.pdp).I(32, e.up).I(33, e.down).I(34, 995);
  Msg entry;
  entry.Str(1, e.sec).Sub(2, snap);
  return entry;
}

// Entries repeat under field 1 in the order given, and the cache applies them in that order, so a
// later entry for the same code wins.
dhproto::Bytes PushBody(const std::vector<Entry>& entries) {
  Msg body;
  for (const Entry& e : entries) body.Sub(1, EntryMsg(e));
  return body.bytes;
}

TcpFrame PushFrame(const std::vector<Entry>& entries) { return TcpFrame{.body = PushBody(entries)}; }

// A station that accepts the codes in `accepted` of any subscription.
void Accept(FakeTcpStation& st, std::vector<std::string> accepted) {
  // The reply is fixed in advance and does not depend on what was asked for, so it must be set
  // before the client subscribes. That lets a test have one of its requested codes left out.
  Msg body;
  for (const auto& a : accepted) body.Str(1, a);
  st.SetReply("/dh/ss", TcpReply{.frames = {TcpFrame{.body = body.bytes}}});
}

// The subscription request the station received (the first "/dh/ss").
fakes::TcpRequest SubscriptionRequest(const FakeTcpStation& st) {
  // Tests pass the result to Push to name the subscription, and compare its @UNI and sequence with
  // those of the later cancellation.
  EXPECT_TRUE(st.WaitRequests(1, 5000ms, "/dh/ss"));
  return st.Requests("/dh/ss").front();
}

// Reads `n` change notices, or fewer when the queue closes first.
std::vector<std::string> ReadChanges(QuoteCache& cache, size_t n) {
  // The 5 s limit applies to each notice, not to the whole read. A time-out also ends the loop, so
  // callers check the size or content of the result to notice a missing notice.
  std::vector<std::string> out;
  while (out.size() < n) {
    auto got = cache.Changes().RecvFor(5s);
    if (!got) break;
    out.push_back(*got.item);
  }
  return out;
}

// Every remaining notice up to the end of the queue.
std::vector<std::string> DrainChanges(QuoteCache& cache) {
  // Meant for a queue that is closed or about to close. On a live cache it would wait 5 s after
  // the last notice and then fail the expectation, because a time-out is not the status kClosed.
  std::vector<std::string> out;
  for (;;) {
    auto got = cache.Changes().RecvFor(5s);
    if (!got) {
      EXPECT_EQ(got.status, core::channel::RecvStatus::kClosed) << "the notices never ended";
      return out;
    }
    out.push_back(*got.item);
  }
}

// Members are destroyed in reverse order, so the cache and the client go while the station they
// talk to still exists. The station is held by pointer, which keeps its address unchanged when the
// struct is returned or moved.
struct Opened {
  std::unique_ptr<FakeTcpStation> st = std::make_unique<FakeTcpStation>();
  ClientPtr client;
  std::shared_ptr<QuoteCache> cache;
  fakes::TcpRequest sub;
};

// The defaults normalise to the two codes the station accepts. When subscribing fails the cache
// stays null, which is why callers start with ASSERT_TRUE(o.cache).
Opened OpenCache(std::vector<std::string> securities = {"600000", "sz000001"}) {
  Opened o;
  Accept(*o.st, {"sh600000", "sz000001"});
  o.client = ClientOfStations({{.Address = Tcp(*o.st)}});
  auto cache = o.client->SubscribeQuotes(Bg(), securities);
  // The text after << is evaluated only when the expectation fails, so error() is not called on a
  // successful result. The same pattern is used throughout these tests.
  EXPECT_TRUE(cache.has_value()) << cache.error().text();
  if (cache) o.cache = *cache;
  o.sub = SubscriptionRequest(*o.st);
  return o;
}

TEST(PushTest, SubscribeQuotesRefusesBeforeContactingAnyone) {
  FakeTcpStation tcp;
  fakes::FakeHttpStation http;
  struct Case {
    std::vector<StationSpec> stations;
    std::vector<std::string> securities;
    std::string want;
  } cases[] = {
      {{{.Address = Tcp(tcp)}}, {},
       "at least one security is required; an empty list means unsubscribe on the wire"},
      {{{.Address = http.BaseURL()}}, {"600000"},
       "no push-capable station: push stream requires a tcp station (configure a tcp:// station "
       "to subscribe)"},
      {{{.Address = Tcp(tcp), .Enabled = false}}, {"600000"},
       "no push-capable station: no enabled station available (configure a tcp:// station to "
       "subscribe)"},
      {{{.Address = Tcp(tcp)}}, {"600000", "??"},
       "invalid quote query: "},  // the normaliser's text follows
  };
  // Each case gets its own client, so station state left by one refusal cannot affect the next.
  // Comparing only the start of the text lets the last case leave out the normaliser's wording.
  for (const Case& tc : cases) {
    auto c = ClientOfStations(tc.stations);
    auto got = c->SubscribeQuotes(Bg(), tc.securities);
    ASSERT_FALSE(got.has_value()) << tc.want;
    EXPECT_TRUE(got.error().text().starts_with(tc.want)) << got.error().text();
  }
  // Checked once after the loop: a single connection from any case would show that a refusal came
  // after dialling instead of before.
  EXPECT_EQ(tcp.Connections(), 0);
  EXPECT_TRUE(http.Requests().empty());
}

// Subscribe is called directly here, below the client, and has to validate for itself. Nothing
// listens at the address, so a dial made before the validation would give a connection error
// instead of ErrBadQuery.
TEST(PushTest, SubscribeInputErrorsAreBadQueries) {
  auto empty = Subscribe(Bg(), FakeTcpStation::ClosedAddress(), 1s, {});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().text(), "invalid quote query: a subscription needs at least one security");
  EXPECT_TRUE(errors::Is(empty.error(), quote::ErrBadQuery));

  // One bad code refuses the whole list; the valid 600000 beside it is not subscribed alone.
  auto bad = Subscribe(Bg(), FakeTcpStation::ClosedAddress(), 1s, {"600000", ""});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(errors::Is(bad.error(), quote::ErrBadQuery)) << bad.error().text();
  EXPECT_TRUE(bad.error().text().starts_with("invalid quote query: ")) << bad.error().text();
}

TEST(PushTest, SubscribesOnTheTcpStationAndRecordsIt) {
  Opened o = OpenCache({"600000", "000001.SZ", "600001"});
  ASSERT_TRUE(o.cache);

  // The request: the normalised codes, the push address, a fresh identifier.
  Msg want;
  want.Str(1, "sh600000").Str(1, "sz000001").Str(1, "sh600001").Str(3, "/push/dh/s");
  // The whole body must match, so the codes have to keep the caller's order: 000001.SZ becomes
  // sz000001 and stays second. Hex makes a mismatch readable.
  EXPECT_EQ(testsupport::ToHex(o.sub.body), testsupport::ToHex(want.bytes));
  const std::string uni = o.sub.options["@UNI"];
  EXPECT_EQ(uni.size(), 32u);
  EXPECT_EQ(uni.find_first_not_of("0123456789abcdef"), std::string::npos) << uni;

  // sh600001 was not accepted.
  auto accepted = o.cache->Accepted();
  // Compared as sets, so the order of the accepted codes is left open.
  EXPECT_EQ(std::set<std::string>(accepted.begin(), accepted.end()),
            (std::set<std::string>{"sh600000", "sz000001"}));

  auto status = StatusOf(o.client, Tcp(*o.st));
  EXPECT_EQ(status.State, "connected");
  EXPECT_TRUE(status.Measured);
  // A subscription marks the station as connected and measured but supplies no round-trip time, so
  // the value stays 0.
  EXPECT_EQ(status.LastRoundTrip.ns, 0);

  // The cache stores whatever is pushed, accepted or not, under the exact code.
  o.st->Push(o.sub, {PushFrame({{.sec = "sh600001", .last = 777}})});
  // Pushes arrive asynchronously, so the test waits for the notice before reading. This relies on
  // the quote being stored before its notice can be received.
  ASSERT_EQ(ReadChanges(*o.cache, 1), std::vector<std::string>{"sh600001"});
  auto q = o.cache->Get("sh600001");
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->Source, Tcp(*o.st));
  EXPECT_EQ(q->Status, "ok");
  // 777 at precision 2 is 7.77.
  EXPECT_EQ(q->Last, 7.77);
  // Get does not normalise its argument: the bare code finds nothing although sh600001 is stored.
  EXPECT_FALSE(o.cache->Get("600001").has_value());
  EXPECT_FALSE(o.cache->Err().has_value());
}

// A station that answers with an error or cannot be reached becomes unavailable. A cancelled
// context or an expired time-out says nothing certain about the station, so neither may mark it
// that way.
TEST(PushTest, FailedSubscriptionsAreRecordedUnlessTimedOut) {
  {  // An error frame from the station.
    FakeTcpStation st;
    st.SetReply("/dh/ss", TcpReply{.frames = {TcpFrame{
                                       .type = dhproto::TypeError,
                                       .body = fakes::ErrorBody(1, 7, "no push", "hub")}}});
    auto c = ClientOfStations({{.Address = Tcp(st)}});
    auto got = c->SubscribeQuotes(Bg(), {"600000"});
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().text().find("no push"), std::string::npos) << got.error().text();
    EXPECT_EQ(StatusOf(c, Tcp(st)).State, "unavailable");
  }
  {  // Nobody listens.
    const std::string addr = "tcp://" + FakeTcpStation::ClosedAddress();
    auto c = ClientOfStations({{.Address = addr}});
    auto got = c->SubscribeQuotes(Bg(), {"600000"});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(StatusOf(c, addr).State, "unavailable");
  }
  {  // The caller gave up before anything was dialled: nothing recorded.
    FakeTcpStation st;
    auto c = ClientOfStations({{.Address = Tcp(st)}});
    auto [ctx, cancel] = core::context::WithCancel(Bg());
    // Cancelled before the call, so the failure comes from the caller's context alone. The state
    // is only required to differ from unavailable, with no exact value fixed.
    cancel();
    auto got = c->SubscribeQuotes(ctx, {"600000"});
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(errors::Is(got.error(), errors::ErrCanceled)) << got.error().text();
    EXPECT_NE(StatusOf(c, Tcp(st)).State, "unavailable");
  }
  {  // A station that never answers the subscription: bounded by the time-out.
    FakeTcpStation st;
    // The short client time-out keeps this case quick; Bg() has no deadline of its own, so nothing
    // else would end the wait.
    auto c = ClientOfStations({{.Address = Tcp(st)}}, 300ms);
    auto got = c->SubscribeQuotes(Bg(), {"600000"});
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(errors::Is(got.error(), errors::ErrDeadlineExceeded)) << got.error().text();
    EXPECT_NE(StatusOf(c, Tcp(st)).State, "unavailable");
  }
}

// One scripted stream and the state expected after it. The flags separate two ways of ending: the
// pump can stop on an entry it cannot convert while the session still works, or the session can
// fail and take the pump with it.
struct Script {
  const char* name;
  std::vector<TcpFrame> frames;
  fakes::Ending ending = fakes::Ending::kKeepOpen;
  size_t notices;  // notices to read (live scripts), or expected before the end
  // When set, the notices must close without a call to Close, and Err() must report kEnded.
  bool ends;
  // Decides the result of Close: on a working session the cancellation can still be sent and Close
  // succeeds, on a failed one it returns an error.
  bool session_fails;  // the session itself ended, not just the pump
  // security -> Last price; others must be absent.
  std::map<std::string, double> want;
};

// All entries are encoded as one body before it is cut into pieces of `size` bytes, so an entry
// may span several frames and has to be reassembled.
std::vector<TcpFrame> Chunked(const std::vector<Entry>& entries, size_t size, uint8_t flags = 0) {
  return fakes::Chunks(PushBody(entries), size, flags);
}

TEST(PushTest, ScriptedPushes) {
  // a1 and a2 share a code and differ in time and price, which shows which of the two the cache
  // kept.
  const Entry a1{.sec = "sh600000", .time = 1704153600, .last = 1001};
  const Entry a2{.sec = "sh600000", .time = 1704153660, .last = 1002};
  // The same instant as a1, written in milliseconds where the others use seconds.
  const Entry b1{.sec = "sz000001", .time = 1704153600000, .last = 2001};
  TcpFrame zstd{.flags = dhproto::FlagCompressZstd, .body = fakes::Zstd(PushBody({a1, b1}))};
  // Where a script fails part-way, the notice count tells how far the pump got. In "precision 9"
  // the frame holds a1, a bad entry and b1: a1 is stored and announced, the pump stops at the
  // second, and b1 is never applied, giving one notice. "disconnect" delivers both frames, while
  // "cut mid-frame" loses b1.
  const Script scripts[] = {
      {"in order", {PushFrame({a1}), PushFrame({b1}), PushFrame({a2})}, {}, 3, false, false,
       {{"sh600000", 10.02}, {"sz000001", 20.01}}},
      // Arrival order wins, not the quote's time.
      {"out of order", {PushFrame({a2}), PushFrame({a1})}, {}, 2, false, false, {{"sh600000", 10.01}}},
      {"duplicates", {PushFrame({a1}), PushFrame({a1})}, {}, 2, false, false, {{"sh600000", 10.01}}},
      {"several entries in one frame", {PushFrame({a1, b1, a2})}, {}, 3, false, false,
       {{"sh600000", 10.02}, {"sz000001", 20.01}}},
      {"compressed", {zstd}, {}, 2, false, false, {{"sh600000", 10.01}, {"sz000001", 20.01}}},
      {"chunked", Chunked({a1, b1, a2}, 7), {}, 3, false, false,
       {{"sh600000", 10.02}, {"sz000001", 20.01}}},
      // The entries before the failing one are kept.
      {"precision 9", {PushFrame({a1, {.sec = "sz000001", .pdp = 9}, b1})}, {}, 1, true, false,
       {{"sh600000", 10.01}}},
      {"zero time", {PushFrame({a1}), PushFrame({{.sec = "sz000001", .time = 0}})}, {}, 1, true,
       false,
       {{"sh600000", 10.01}}},
      {"garbage body", {PushFrame({a1}), TcpFrame{.body = {0x0A, 0x05, 0x01}}, PushFrame({b1})},
       {}, 1, true, false, {{"sh600000", 10.01}}},
      {"entry without a security", {PushFrame({{.sec = ""}}), PushFrame({a1})}, {}, 0, true, false,
       {}},
      {"tampered frame", {PushFrame({a1}), TcpFrame{.body = PushBody({b1}), .tamper = true}}, {},
       1, true, true, {{"sh600000", 10.01}}},
      {"disconnect", {PushFrame({a1}), PushFrame({b1})}, fakes::Ending::kClose, 2, true,
       true, {{"sh600000", 10.01}, {"sz000001", 20.01}}},
      {"cut mid-frame", {PushFrame({a1}), PushFrame({b1})}, fakes::Ending::kCutMidFrame, 1, true,
       true, {{"sh600000", 10.01}}},
  };
  for (const Script& sc : scripts) {
    SCOPED_TRACE(sc.name);
    // A new station and cache for each script, so no quote or error carries over.
    Opened o = OpenCache();
    ASSERT_TRUE(o.cache);
    o.st->Push(o.sub, sc.frames, sc.ending);
    // Draining a stream that ends by itself also waits for its end, so Err() can be checked at
    // once. A live stream is read only up to the expected count, since draining it would time out.
    std::vector<std::string> notices =
        sc.ends ? DrainChanges(*o.cache) : ReadChanges(*o.cache, sc.notices);
    EXPECT_EQ(notices.size(), sc.notices);
    if (sc.ends) {
      auto err = o.cache->Err();
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(err->text(), kEnded);
    } else {
      EXPECT_FALSE(o.cache->Err().has_value());
    }
    for (const char* sec : {"sh600000", "sz000001"}) {
      auto q = o.cache->Get(sec);
      auto it = sc.want.find(sec);
      // A code missing from `want` must be missing from the cache too, which catches entries
      // applied after the failing one.
      if (it == sc.want.end()) {
        EXPECT_FALSE(q.has_value()) << sec;
        continue;
      }
      ASSERT_TRUE(q.has_value()) << sec;
      // Exact comparison holds because a scaled integer divided by an exact power of ten rounds to
      // the same double as the literal: 1002 / 100 equals 10.02.
      EXPECT_EQ(q->Last, it->second) << sec;
      EXPECT_EQ(q->Source, Tcp(*o.st));
    }
    // Ended or live, Close cancels on the wire and the notices end.
    auto st = o.cache->Close();
    EXPECT_EQ(st.has_value(), !sc.session_fails) << (st ? "" : st.error().text());
    if (sc.ends) {
      // Close must not clear or replace the error recorded when the stream ended.
      EXPECT_EQ(o.cache->Err()->text(), kEnded);
    }
    // A second end to the queue is checked inside DrainChanges; here no notice may be left over
    // after Close.
    EXPECT_TRUE(DrainChanges(*o.cache).empty());
  }
}

// Calls the conversion directly, without a station, so each field and limit can be checked on its
// own.
TEST(PushTest, ConvertsPushedSnapshots) {
  dhproto::PushedSnapshot p;
  p.Security = "sh600000";
  p.Snapshot = dhproto::Snapshot{.Time = 1704153600123, .Open = 990, .Now = 1001, .High = 1010,
                                 .Low = 980, .Volume = 12345, .Money = 678900, .Status = 3,
                                 .Scale = 2, .UpLimit = 1234, .DownLimit = 0, .PrevClose = 995};
  auto got = pushFrom(p);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->Security, "sh600000");
  EXPECT_EQ(got->ObservedAt.UnixMilli(), 1704153600123);
  const quote::Snapshot& q = got->Snapshot;
  // The station's numeric status of 3 is not carried over; a converted snapshot reads "ok".
  EXPECT_EQ(q.Status, "ok");
  // The conversion does not know the station; the cache fills in the source.
  EXPECT_EQ(q.Source, "");
  EXPECT_EQ(q.Security, "sh600000");
  EXPECT_EQ(q.Open, 9.9);
  EXPECT_EQ(q.High, 10.1);
  EXPECT_EQ(q.Low, 9.8);
  EXPECT_EQ(q.Last, 10.01);
  EXPECT_EQ(q.Close, 9.95);
  EXPECT_EQ(q.Volume, 12345);  // not scaled
  // The amount uses the price precision: 678900 / 100 = 6789.
  EXPECT_EQ(q.Amount, 6789);
  EXPECT_EQ(q.UpLimit, 12.34);
  EXPECT_FALSE(q.DownLimit.has_value());

  struct Case {
    uint64_t time;
    uint32_t pdp;
    std::string want;  // error text, empty when it converts
  } cases[] = {
      {1704153600, 8, ""},
      {1704153600, 9, "invalid pushed price precision 9"},
      {1704153600, 4294967295u, "invalid pushed price precision 4294967295"},
      {0, 2, "DataHost snapshot time is zero or outside the supported range"},
  };
  // The snapshot from above is reused, so time and precision are the only things that change. 8 is
  // the highest precision accepted and 9 the first refused; the largest 32-bit value must be
  // refused too and printed as a positive number.
  for (const Case& tc : cases) {
    p.Snapshot.Time = tc.time;
    p.Snapshot.Scale = tc.pdp;
    auto r = pushFrom(p);
    if (tc.want.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().text();
    } else {
      ASSERT_FALSE(r.has_value()) << tc.want;
      EXPECT_EQ(r.error().text(), tc.want);
    }
  }
}

TEST(PushTest, SubscriptionIdentifiersAreFresh) {
  auto a = newUNI();
  auto b = newUNI();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST(PushTest, SubscriptionQueueDropsNewPushesWhenFull) {
  FakeTcpStation st;
  Accept(st, {"sh600000"});
  // Subscribing without a cache leaves the queue without a consumer, so it can fill up.
  auto sub = Subscribe(Bg(), st.Address(), testing::kPatientTimeout, {"600000"});
  ASSERT_TRUE(sub.has_value()) << sub.error().text();
  auto req = SubscriptionRequest(st);
  // 300 pushes nobody reads, then the station hangs up: the queue keeps the
  // first 256 in order, then ends.
  std::vector<TcpFrame> frames;
  for (int i = 0; i < 300; i++) frames.push_back(PushFrame({{.sec = "sh600000", .last = i + 1}}));
  st.Push(req, frames, fakes::Ending::kClose);
  // Waits up to 5 s for the queue to close. Reading sooner would free room and let in pushes that
  // ought to be dropped.
  for (int tries = 0; tries < 500 && !(*sub)->Pushes().Closed(); tries++) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE((*sub)->Pushes().Closed());
  std::vector<double> lasts;
  // A closed queue still hands out what it holds, so TryRecv empties it before returning nothing.
  while (auto p = (*sub)->Pushes().TryRecv()) {
    EXPECT_EQ(p->Snapshot.Source, "");  // only the cache names the station
    lasts.push_back(p->Snapshot.Last);
  }
  ASSERT_EQ(lasts.size(), pushQueueSize);
  // An unbroken run from 0.01 upward shows that the oldest pushes were kept in order and the
  // newest dropped.
  for (size_t i = 0; i < lasts.size(); i++) EXPECT_DOUBLE_EQ(lasts[i], (i + 1) / 100.0);
  // The session had already failed: the cancellation could not be sent.
  auto st1 = (*sub)->Close();
  ASSERT_FALSE(st1.has_value());
  EXPECT_TRUE(errors::Is(st1.error(), dhproto::ErrSessionClosed)) << st1.error().text();
  EXPECT_TRUE((*sub)->Close().has_value());  // later calls do nothing
}

TEST(PushTest, NoticesDropWhenUnreadButQuotesAreStored) {
  Opened o = OpenCache();
  ASSERT_TRUE(o.cache);
  // Each push gets its own code, sh600000 to sh600299, so a lost quote or notice can be named.
  auto code = [](int i) { return "sh" + std::to_string(600000 + i); };
  // Two batches, each smaller than a queue, so that no push can be lost on
  // the way; the notices are never read.
  for (auto [from, to] : {std::pair{0, 200}, std::pair{200, 300}}) {
    std::vector<TcpFrame> frames;
    for (int i = from; i < to; i++) frames.push_back(PushFrame({{.sec = code(i), .last = i + 1}}));
    // The second batch is sent only once the first is stored, so at most 200 pushes wait at a
    // time.
    o.st->Push(o.sub, frames);
    // Pushes are applied in order: the batch's last quote stored means all were.
    for (int tries = 0; tries < 1000 && !o.cache->Get(code(to - 1)); tries++) {
      std::this_thread::sleep_for(5ms);
    }
  }
  // Storing does not depend on room in the notice queue: all 300 quotes are there although some
  // notices were dropped.
  for (int i = 0; i < 300; i++) ASSERT_TRUE(o.cache->Get(code(i)).has_value()) << i;
  EXPECT_EQ(o.cache->Changes().Size(), changeQueueSize);
  auto first = ReadChanges(*o.cache, changeQueueSize);
  ASSERT_EQ(first.size(), changeQueueSize);
  // The notices kept are the first ones; a full queue refuses new notices instead of discarding
  // old ones.
  for (size_t i = 0; i < first.size(); i++) EXPECT_EQ(first[i], code(static_cast<int>(i)));
  ASSERT_TRUE(o.cache->Close().has_value());
}

TEST(PushTest, CloseOfALiveCacheCancelsOnTheWireOnce) {
  Opened o = OpenCache();
  ASSERT_TRUE(o.cache);
  o.st->Push(o.sub, {PushFrame({{.sec = "sh600000"}})});
  ASSERT_EQ(ReadChanges(*o.cache, 1).size(), 1u);

  auto st = o.cache->Close();
  EXPECT_TRUE(st.has_value()) << st.error().text();
  // Closing on request is not a failure, so Err() stays empty, unlike after a stream that ended by
  // itself.
  EXPECT_FALSE(o.cache->Err().has_value());
  EXPECT_TRUE(DrainChanges(*o.cache).empty());
  EXPECT_TRUE(o.cache->Get("sh600000").has_value());  // the last values stay readable

  ASSERT_TRUE(o.st->WaitRequests(2, 5000ms, "/dh/ss"));
  auto reqs = o.st->Requests("/dh/ss");
  ASSERT_EQ(reqs.size(), 2u);
  // The cancellation repeats the identifier of the subscription, with an empty list of codes and a
  // sequence number of its own.
  EXPECT_EQ(reqs[1].options["@UNI"], o.sub.options["@UNI"]);
  EXPECT_TRUE(reqs[1].body.empty());
  EXPECT_NE(reqs[1].sequence, o.sub.sequence);

  EXPECT_TRUE(o.cache->Close().has_value());
  // Absence cannot be waited for, so the pause gives an unwanted third request time to arrive.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(o.st->Requests("/dh/ss").size(), 2u);
}

TEST(PushTest, CloseAfterTheStreamEndedReportsTheSessionFailure) {
  Opened o = OpenCache();
  ASSERT_TRUE(o.cache);
  o.st->Push(o.sub, {PushFrame({{.sec = "sh600000"}})});
  // Read before the connections are cut, so the quote is known to be stored when the stream ends.
  ASSERT_EQ(ReadChanges(*o.cache, 1).size(), 1u);
  o.st->CloseConnections();
  EXPECT_TRUE(DrainChanges(*o.cache).empty());
  ASSERT_TRUE(o.cache->Err().has_value());

  // The first Close reports that the cancellation could not be sent; the second has nothing left
  // to do and succeeds.
  auto st = o.cache->Close();
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(errors::Is(st.error(), dhproto::ErrSessionClosed)) << st.error().text();
  EXPECT_EQ(o.cache->Err()->text(), kEnded);
  EXPECT_TRUE(o.cache->Get("sh600000").has_value());
  EXPECT_TRUE(o.cache->Close().has_value());
}

TEST(PushTest, CloseDuringABurstWithReaders) {
  Opened o = OpenCache();
  ASSERT_TRUE(o.cache);
  std::vector<TcpFrame> burst;
  for (int i = 0; i < 5000; i++) {
    // The code follows the parity of i: odd i gives sh600000 an even price (i = 1 gives 2, or
    // 0.02) and even i gives sz000001 an odd one. A reader can thus tell from the price alone
    // whether a quote belongs to its code.
    burst.push_back(PushFrame({{.sec = i % 2 ? "sh600000" : "sz000001", .last = i + 1}}));
  }
  o.st->Push(o.sub, burst);

  std::atomic<bool> stop{false};
  std::atomic<int> seen{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; r++) {
    readers.emplace_back([&] {
      double last = 0;
      while (!stop.load()) {
        if (auto q = o.cache->Get("sh600000")) {
          // A stored quote is whole: its price matches its code's pushes.
          EXPECT_EQ(std::lround(q->Last * 100) % 2, 0);
          // Pushes may be dropped when the queue is full but not reordered, so the prices a reader
          // sees for this code never fall.
          EXPECT_GE(q->Last, last);
          last = q->Last;
          seen++;
        }
        (void)o.cache->Err();
        (void)o.cache->Accepted();
      }
    });
  }
  // Recv has no time limit here, so this thread finishes only when Close ends the notices;
  // otherwise the join below would hang.
  std::thread notices([&] {
    while (o.cache->Changes().Recv()) {
    }
  });

  // Waits up to a second for a first successful read, so that Close normally meets active readers.
  for (int tries = 0; tries < 500 && seen.load() == 0; tries++) std::this_thread::sleep_for(2ms);
  auto st = o.cache->Close();
  EXPECT_TRUE(st.has_value()) << st.error().text();
  // Nothing is stored after Close returned.
  auto frozen = o.cache->Get("sh600000");
  std::this_thread::sleep_for(50ms);
  auto later = o.cache->Get("sh600000");
  // Both may be empty if no push for this code was applied before Close.
  ASSERT_EQ(frozen.has_value(), later.has_value());
  if (frozen) {
    EXPECT_EQ(frozen->Last, later->Last);
  }
  notices.join();  // the notices ended
  // Must come before the joins, since the readers loop until they see it.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_FALSE(o.cache->Err().has_value());
  // Whether the station reads the cancellation is not checked here: closing
  // a socket with pushes still unread resets the connection.
}

TEST(PushTest, DestroyingALiveCacheClosesIt) {
  Opened o = OpenCache();
  ASSERT_TRUE(o.cache);
  o.st->Push(o.sub, {PushFrame({{.sec = "sh600000"}})});
  ASSERT_EQ(ReadChanges(*o.cache, 1).size(), 1u);
  // Drops the test's reference without calling Close. The second request at the station is the
  // cancellation sent by the destructor.
  o.cache.reset();
  EXPECT_TRUE(o.st->WaitRequests(2, 5000ms, "/dh/ss"));
}

}  // namespace
}  // namespace market_sdk::datahost
