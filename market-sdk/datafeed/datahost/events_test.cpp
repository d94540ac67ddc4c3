// The client's background machinery: event order and queue overflow, the
// probe loop, Close from a handler, lifetimes. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/fmt/fmt.h"
#include "market-sdk/datafeed/datahost/datahost.h"
#include "market-sdk/datafeed/datahost/stations_test.h"
#include "testing/fake_http_station/fake_http_station.h"
#include "testing/fake_tcp_station/fake_tcp_station.h"
#include "testing/patience/patience.h"

namespace market_sdk::datahost {
namespace {

using namespace std::chrono_literals;
namespace fmt = core::fmt;
using fakes::FakeHttpStation;

// The context lives in a function-local static, so the returned reference stays valid until the
// process ends, also for a thread that outlives one test.
const core::context::Context& Bg() {
  static const core::context::Context ctx = core::context::Background();
  return ctx;
}

using testing::ClientOfStations;

using testsupport::Eventually;
using testsupport::kPatience;

// Lines written by handlers on the dispatcher thread, read by the test.
class Log {
 public:
  // Notifies under the lock: a handler may still be returning when the test
  // ends and destroys the log.
  void Add(std::string line) {
    std::lock_guard l(mu_);
    lines_.push_back(std::move(line));
    cv_.notify_all();
  }
  // True means at least `n` lines, not exactly `n`; a test that needs an exact count checks the
  // size of Lines() as well. Lines added before the call count too, since the predicate is tested
  // before the first sleep.
  bool WaitFor(size_t n, std::chrono::milliseconds timeout = kPatience) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, timeout, [&] { return lines_.size() >= n; });
  }
  // Returns a copy taken under the lock, so a test can index it while the dispatcher goes on
  // appending.
  std::vector<std::string> Lines() {
    std::lock_guard l(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// The reason comes last, so a test can match everything before it as a prefix and cut the reason
// off.
std::string Line(const StationEvent& e) {
  return fmt::Sprintf("station %s %s->%s failures=%d (%s)", e.Address, e.Previous, e.Current,
                      e.Failures, e.Reason);
}
std::string Line(const AvailabilityEvent& e) {
  return fmt::Sprintf("available=%v enabled=%d reachable=%d (%s)", e.Available,
                      e.EnabledStations, e.ReachableStations, e.Reason);
}

// A one-shot gate between threads.
class Gate {
 public:
  // The gate never closes again: a Wait that begins after Open returns at once.
  void Open() {
    std::lock_guard l(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Returns false on timeout, so a missing event fails the test instead of hanging it.
  bool Wait(std::chrono::milliseconds timeout = kPatience) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, timeout, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(EventsTest, RegistrationReplaysTheCurrentState) {
  auto c = ClientOfStations({{.Address = "http://a:1"},
                       {.Address = "http://b:1", .Enabled = false},
                       {.Address = "tcp://c:1"}});
  Log log;
  c->SetStationHandler([&](const StationEvent& e) { log.Add(Line(e)); });
  c->SetAvailabilityHandler([&](const AvailabilityEvent& e) { log.Add(Line(e)); });
  // Three station events, the disabled station's among them, plus one availability event. The
  // order is fixed because both registrations queue from this thread. Standby counts as reachable,
  // so 2 of 2 enabled stations are reachable before any request is sent.
  ASSERT_TRUE(log.WaitFor(4));
  const std::vector<std::string> want = {
      "station http://a:1 standby->standby failures=0 (current state on registration)",
      "station http://b:1 disabled->disabled failures=0 (current state on registration)",
      "station tcp://c:1 standby->standby failures=0 (current state on registration)",
      "available=true enabled=2 reachable=2 (current state on registration)",
  };
  EXPECT_EQ(log.Lines(), want);
  EXPECT_TRUE(c->Close().has_value());

  auto off = ClientOfStations({{.Address = "http://a:1", .Enabled = false}});
  Log log2;
  off->SetAvailabilityHandler([&](const AvailabilityEvent& e) { log2.Add(Line(e)); });
  ASSERT_TRUE(log2.WaitFor(1));
  EXPECT_EQ(log2.Lines()[0],
            "available=false enabled=0 reachable=0 (current state on registration)");
}

TEST(EventsTest, FailoverGivesStationThenAvailabilityEventsInOrder) {
  FakeHttpStation b;
  b.SetReply("/dh/status", {.body = R"({"datas":[{"market":"sh","tradingday":20240102}]})"});
  const std::string a = FakeHttpStation::ClosedURL();
  auto c = ClientOfStations({{.Address = a}, {.Address = b.BaseURL()}});
  Log log;
  c->SetStationHandler([&](const StationEvent& e) { log.Add(Line(e)); });
  c->SetAvailabilityHandler([&](const AvailabilityEvent& e) { log.Add(Line(e)); });
  // Registration events first, two stations and one availability, so that the lines of the request
  // start at index 3.
  ASSERT_TRUE(log.WaitFor(3));

  auto st = c->Status(Bg());
  ASSERT_TRUE(st.has_value()) << st.error().text();
  // One request adds four lines: a's failure and b's success each give a station event followed by
  // an availability event, 3 + 4 = 7.
  ASSERT_TRUE(log.WaitFor(7));
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 7u);
  // The failure's reason is the error text, whatever the transport said.
  const std::string prefix = "station " + a + " standby->unavailable failures=1 (";
  // rfind with position 0 can match nowhere but at the start, so this is a starts-with test.
  EXPECT_EQ(lines[3].rfind(prefix, 0), 0u) << lines[3];
  // The cut text keeps its closing parenthesis, which is why the next expected line adds none.
  const std::string reason_a = lines[3].substr(prefix.size());
  EXPECT_EQ(lines[4], "available=true enabled=2 reachable=1 (" + reason_a);
  EXPECT_EQ(lines[5], "station " + b.BaseURL() + " standby->connected failures=0 (request succeeded)");
  // Same counts, another reason: delivered again.
  EXPECT_EQ(lines[6], "available=true enabled=2 reachable=1 (request succeeded)");

  // A request that changes no state gives no event.
  ASSERT_TRUE(c->Status(Bg()).has_value());
  // The absence of an event cannot be waited for; the pause gives a stray one time to show up.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(log.Lines().size(), 7u);
  EXPECT_TRUE(c->Close().has_value());
}

TEST(EventsTest, FullQueueDropsTheOldestDeliveries) {
  auto c = ClientOfStations({{.Address = "http://a:1"}});
  Gate entered, release;
  Log log;
  c->SetStationHandler([&](const StationEvent&) {
    log.Add("first");
    entered.Open();
    release.Wait();
  });
  // The first delivery must have left the queue before more are added; still queued, it would be
  // the oldest and be dropped itself. From here the blocked handler keeps the dispatcher from
  // draining anything.
  ASSERT_TRUE(entered.Wait());
  // Each registration queues one event that calls the handler it installed.
  const int kMore = 200;
  for (int i = 1; i <= kMore; ++i) {
    // `i` is captured by value because the handler runs long after the loop has moved on.
    c->SetStationHandler([&log, i](const StationEvent&) { log.Add(std::to_string(i)); });
  }
  release.Open();
  ASSERT_TRUE(log.WaitFor(1 + eventQueueSize));
  std::this_thread::sleep_for(50ms);
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1 + eventQueueSize);
  EXPECT_EQ(lines[0], "first");
  // The survivors are the newest registrations, still in order. With a queue size of 64, say, they
  // would run from 200 - 64 + 1 = 137 to 200. The test needs kMore to be at least the queue size.
  for (size_t k = 0; k < eventQueueSize; ++k) {
    EXPECT_EQ(lines[1 + k], std::to_string(kMore - static_cast<int>(eventQueueSize) + 1 +
                                           static_cast<int>(k)));
  }
  EXPECT_TRUE(c->Close().has_value());
}

TEST(EventsTest, ProbeLoopRunsAtItsIntervalUntilClose) {
  FakeHttpStation st;
  st.SetReply("/dh/status", {.body = R"({"datas":[]})"});
  fakes::FakeTcpStation tcp;
  auto c = ClientOfStations({{.Address = st.BaseURL()}, {.Address = "tcp://" + tcp.Address()}});
  // Must come before Start, which hands the loop thread its own copy of the interval.
  c->setPollInterval(20ms);
  Log log;
  c->SetStationHandler([&](const StationEvent& e) { log.Add(Line(e)); });
  ASSERT_TRUE(c->Start(Bg()).has_value());
  ASSERT_TRUE(c->Start(Bg()).has_value());  // already started: nothing more

  // The first pass runs at once and the next ones at 20, 40 and 60 ms, so four hits prove that the
  // loop repeats.
  EXPECT_TRUE(Eventually([&] { return st.Hits("/dh/status") >= 4; }));
  // Two registration events, then the first successful probe; later successes change no state and
  // add no line.
  ASSERT_TRUE(log.WaitFor(3));
  EXPECT_EQ(log.Lines()[2], "station " + st.BaseURL() +
                                " standby->connected failures=0 (request succeeded)");

  ASSERT_TRUE(c->Close().has_value());
  // The loop has stopped: only a request already on the wire (cancelled,
  // and at most one) may still reach the station.
  const size_t hits = st.Hits("/dh/status");
  // More than six intervals, so a loop still running would exceed the one extra hit allowed below.
  std::this_thread::sleep_for(130ms);
  EXPECT_LE(st.Hits("/dh/status"), hits + 1);
  EXPECT_EQ(tcp.Connections(), 0);         // tcp stations are not probed

  ASSERT_TRUE(c->Close().has_value());
  auto again = c->Start(Bg());
  // Start checks for closed before it checks for started, so this is an error and not the silent
  // success of a repeated Start.
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "the client is closed");
  // Still usable for requests.
  auto probes = c->Probe(Bg());
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].Error, "");
}

TEST(EventsTest, LoopEndsWithTheContextGivenToStart) {
  FakeHttpStation st;
  st.SetReply("/dh/status", {.body = "{}"});
  auto c = ClientOfStations({{.Address = st.BaseURL()}});
  c->setPollInterval(10ms);
  auto [ctx, cancel] = core::context::WithCancel(Bg());
  ASSERT_TRUE(c->Start(ctx).has_value());
  EXPECT_TRUE(Eventually([&] { return st.Hits() >= 2; }));
  // The loop waits on a context derived from this one, so the cancel also wakes it between two
  // passes.
  cancel();
  // The loop ends: only a request already on the wire (at most one) may
  // still reach the station.
  const size_t hits = st.Hits();
  std::this_thread::sleep_for(110ms);
  EXPECT_LE(st.Hits(), hits + 1);
  ASSERT_TRUE(c->Start(Bg()).has_value());  // started once: not restarted
  // Six intervals, enough for a second loop to show itself if Start had launched one.
  std::this_thread::sleep_for(60ms);
  EXPECT_LE(st.Hits(), hits + 1);
  EXPECT_TRUE(c->Close().has_value());
}

TEST(EventsTest, CloseFromAHandlerDoesNotDeadlock) {
  FakeHttpStation st;
  st.SetReply("/dh/status", {.body = "{}", .delay = 30ms});
  auto c = ClientOfStations({{.Address = st.BaseURL()}});
  c->setPollInterval(5ms);
  ASSERT_TRUE(c->Start(Bg()).has_value());
  EXPECT_TRUE(Eventually([&] { return st.Hits() >= 2; }));
  Gate closed;
  // Close runs on the dispatcher thread here: it joins the probe loop but detaches the dispatcher,
  // which cannot join itself.
  c->SetStationHandler([&](const StationEvent&) {
    EXPECT_TRUE(c->Close().has_value());
    closed.Open();
  });
  ASSERT_TRUE(closed.Wait());
  auto again = c->Start(Bg());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "the client is closed");
  // Bg() has no deadline, so the 30 ms reply arrives, whereas the loop's timed passes are cut off
  // after 5 ms.
  auto status = c->Probe(Bg());
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].Error, "");
}

TEST(EventsTest, DroppingAStartedClientStopsItsThreads) {
  FakeHttpStation st;
  st.SetReply("/dh/status", {.body = "{}", .delay = 20ms});
  // Declared outside the block so that it outlives the client whose handler writes to it.
  Log log;
  {
    auto c = ClientOfStations({{.Address = st.BaseURL()}});
    c->setPollInterval(5ms);
    c->SetStationHandler([&](const StationEvent& e) { log.Add(Line(e)); });
    ASSERT_TRUE(c->Start(Bg()).has_value());
    EXPECT_TRUE(Eventually([&] { return st.Hits() >= 2; }));
  }  // no Close: the destructor stops the loop and the dispatcher
  const size_t hits = st.Hits();
  std::this_thread::sleep_for(80ms);
  EXPECT_LE(st.Hits(), hits + 1);  // at most a request already on the wire
}

TEST(EventsTest, AHandlerHoldingTheLastReferenceFreesTheClient) {
  auto c = ClientOfStations({{.Address = "http://a:1"}});
  Gate done;
  std::weak_ptr<Client> weak = c;
  // The delivery keeps the client alive until it has run; then the
  // dispatcher thread drops the last reference.
  c->SetStationHandler([held = c, &done](const StationEvent&) { done.Open(); });
  // The handler holds the client and the client holds the handler. Clearing it breaks that cycle
  // and queues no event, leaving the reference to the delivery already queued.
  c->SetStationHandler(nullptr);
  c.reset();
  ASSERT_TRUE(done.Wait());
  // The gate opens while the handler is still running and the reference goes later, so expiry has
  // to be polled for.
  EXPECT_TRUE(Eventually([&] { return weak.expired(); }));
}

TEST(EventsTest, ConcurrentRequestsAndProbesWhileHandlersChange) {
  FakeHttpStation a, b;
  a.SetReply("/dh/status", {.body = R"({"datas":[{"market":"sh","tradingday":1}]})"});
  b.SetReply("/dh/status", {.status = 503});
  auto c = ClientOfStations({{.Address = b.BaseURL()}, {.Address = a.BaseURL()}});
  c->setPollInterval(3ms);
  ASSERT_TRUE(c->Start(Bg()).has_value());
  std::atomic<int> seen{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&] {
      // Results are discarded: the point is the overlap of requests, probes and handler changes,
      // not which station answers.
      for (int i = 0; i < 20; ++i) (void)c->Status(Bg());
    });
  }
  for (int i = 0; i < 20; ++i) {
    c->SetStationHandler([&](const StationEvent&) { seen.fetch_add(1); });
    c->SetAvailabilityHandler([&](const AvailabilityEvent&) { seen.fetch_add(1); });
  }
  for (auto& t : workers) t.join();
  // Close waits for the dispatcher, so no handler touches `seen` after it returns.
  EXPECT_TRUE(c->Close().has_value());
  EXPECT_GT(seen.load(), 0);
}

}  // namespace
}  // namespace market_sdk::datahost
