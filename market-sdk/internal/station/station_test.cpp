/*
 * Checks address normalisation and the pool's ordering, state changes and stream selection,
 * without any network. Most pool tests build a Fixture, feed it successes and failures as a client
 * would, then compare the resulting order and the transitions the observer collected. Durations
 * are passed in as plain values, so nothing depends on real timing.
 */
#include "market-sdk/internal/station/station.h"

#include <gtest/gtest.h>

#include "core/fmt/fmt.h"

namespace market_sdk::station {
namespace {

using namespace std::chrono_literals;
namespace errors = core::errors;

// An empty err marks a case that must succeed; only then are address and transport compared.
TEST(NormalizeAddressTest, Table) {
  struct Case {
    std::string in;
    std::string address, transport, err;
  };
  const Case cases[] = {
      {"  10.0.0.1:7709 ", "tcp://10.0.0.1:7709", "tcp", ""},
      {"HTTP://Host:1/Base", "HTTP://Host:1/Base", "http", ""},
      {"https://h:443", "https://h:443", "https", ""},
      {"tcp://h:1", "tcp://h:1", "tcp", ""},
      {" \t", "", "", "station address is required"},
      {"ftp://h:1", "", "", "unsupported station transport \"ftp\""},
      {"http://u:pw@h:1", "", "", "station address must not carry credentials"},
      {"http://h:1/%zz", "", "",
       "parse station address \"http://h:1/%zz\": parse \"http://h:1/%zz\": invalid URL escape "
       "\"%zz\""},
      // A password never shows, even when the address does not parse.
      {"http://u:pw@h:1/%zz", "", "",
       "parse station address \"http://u:xxxxx@h:1/%zz\": parse \"http://u:xxxxx@h:1/%zz\": "
       "invalid URL escape \"%zz\""},
  };
  for (const auto& tc : cases) {
    auto got = NormalizeAddress(tc.in);
    if (tc.err.empty()) {
      ASSERT_TRUE(got.has_value()) << tc.in << ": " << got.error().text();
      EXPECT_EQ(got->address, tc.address);
      EXPECT_EQ(got->transport, tc.transport);
    } else {
      ASSERT_FALSE(got.has_value()) << tc.in;
      EXPECT_EQ(got.error().text(), tc.err);
    }
  }
}

// Builds stations that are still disabled. At most one is the default, and an index outside the
// list gives none.
std::vector<Station> Stations(std::vector<std::string> addrs, int default_index = 0) {
  std::vector<Station> out;
  for (size_t i = 0; i < addrs.size(); ++i) {
    auto s = NewStation("", addrs[i], static_cast<int>(i) == default_index);
    EXPECT_TRUE(s.has_value());
    out.push_back(*s);
  }
  return out;
}

std::vector<std::string> Addresses(const std::vector<Station>& stations) {
  std::vector<std::string> out;
  for (const auto& s : stations) out.push_back(s.Address);
  return out;
}

// A pool whose stations are all enabled and whose transitions collect in seen. The observer
// captures this, so the object has to stay where it was built; Pool's deleted copy constructor
// sees to that.
struct Fixture {
  explicit Fixture(std::vector<std::string> addrs, ReconnectStrategy strategy = "sticky",
                   int default_index = 0)
      : pool(Stations(addrs, default_index), strategy) {
    for (const auto& a : addrs) EXPECT_TRUE(pool.SetEnabled(a, true).has_value());
    pool.SetObserver([this](const Transition& t) {
      // The pool's lock is free while the observer runs.
      (void)pool.Stations();
      seen.push_back(t);
    });
  }
  Pool pool;
  std::vector<Transition> seen;
};

// All http, so none of these three can serve a push stream.
const std::string A = "http://a:1", B = "http://b:1", C = "http://c:1";

TEST(PoolTest, StickyOrderFollowsTheLastSuccess) {
  Fixture f({A, B, C});
  EXPECT_EQ(Addresses(f.pool.Order()), (std::vector<std::string>{A, B, C}));
  f.pool.RecordSuccess(C, 3ms);
  EXPECT_EQ(Addresses(f.pool.Order()), (std::vector<std::string>{C, A, B}));
  ASSERT_TRUE(f.pool.Active().has_value());
  EXPECT_EQ(f.pool.Active()->Address, C);
  // Failing the active station clears the active index, and the order falls back to the configured
  // one instead of to an earlier success.
  EXPECT_TRUE(f.pool.RecordFailure(C, FailureClass::kUnavailable, errors::Error::New("refused")));
  EXPECT_EQ(Addresses(f.pool.Order()), (std::vector<std::string>{A, B, C}));
  EXPECT_FALSE(f.pool.Active().has_value());
  // One transition for the success and one for the failure.
  ASSERT_EQ(f.seen.size(), 2u);
  EXPECT_EQ(StateName(f.seen[0].Current), "connected");
  EXPECT_EQ(f.seen[0].Reason, "request succeeded");
  EXPECT_EQ(StateName(f.seen[1].Previous), "connected");
  EXPECT_EQ(StateName(f.seen[1].Current), "unavailable");
  EXPECT_EQ(f.seen[1].Reason, "refused");
  EXPECT_EQ(f.seen[1].Failures, 1);
}

TEST(PoolTest, QualityAwareTail) {
  {
    // No active station: the first stays first even when it is invalid.
    Fixture f({A, B, C}, "quality_aware");
    // A and B both rank 1 and C ranks 0. A keeps the head because the sort starts behind it, and
    // in the tail C passes B.
    f.pool.RecordFailure(A, FailureClass::kInvalidResponse, std::nullopt);
    f.pool.RecordFailure(B, FailureClass::kInvalidResponse, std::nullopt);
    EXPECT_EQ(Addresses(f.pool.Order()), (std::vector<std::string>{A, C, B}));
  }
  {
    // Connected by round trip, then default; a measured failure before standby.
    const std::string D = "http://d:1", E = "http://e:1";
    Fixture f({A, B, C, D, E}, "quality_aware", /*default_index=*/3);
    f.pool.RecordSuccess(B, 9ms);
    f.pool.RecordSuccess(C, 5ms);
    f.pool.RecordSuccess(E, 5ms);
    f.pool.RecordSuccess(D, 5ms);
    // D is active by now and stays so. B keeps its measured 9 ms but is no longer connected, which
    // puts it behind C, D and E.
    f.pool.RecordFailure(B, FailureClass::kUnavailable, std::nullopt);
    // The last success decides the head. Without it D would lead and A, on standby and never
    // measured, would come last: D, C, E, B, A.
    f.pool.RecordSuccess(A, 1ms);
    // A active; D (default) before C and E of equal round trip; B measured before nothing else.
    EXPECT_EQ(Addresses(f.pool.Order()), (std::vector<std::string>{A, D, C, E, B}));
  }
}

TEST(PoolTest, TimeoutsAndCancellationsAreNotRecorded) {
  Fixture f({A, B});
  f.pool.RecordSuccess(A, 1ms);
  // Drops the transition of the success above, so that the final check sees only what the failures
  // cause.
  f.seen.clear();
  // The last case wraps the time-out in another message: the check has to look through the chain
  // of causes and not just at the outermost error.
  const errors::Error cases[] = {
      errors::ErrTimeout,
      errors::ErrDeadlineExceeded,
      errors::ErrCanceled,
      core::fmt::Errorf("Post \"http://a:1/dh/k\": %w", errors::Error(errors::ErrTimeout)),
  };
  for (const auto& err : cases) {
    EXPECT_FALSE(f.pool.RecordFailure(A, FailureClass::kUnavailable, err)) << err.text();
  }
  auto stations = f.pool.Stations();
  // RecordFailure returns before it touches the station, so state, count and active index are all
  // as the success left them.
  EXPECT_EQ(StateName(stations[0].State), "connected");
  EXPECT_EQ(stations[0].Failures, 0);
  EXPECT_EQ(f.pool.Active()->Address, A);
  EXPECT_EQ(Addresses(f.pool.Order()), (std::vector<std::string>{A, B}));
  EXPECT_TRUE(f.seen.empty());
}

TEST(PoolTest, RepeatedFailuresCountWithOneTransition) {
  Fixture f({A, B});
  f.seen.clear();
  EXPECT_TRUE(f.pool.RecordFailure(A, FailureClass::kUnavailable, std::nullopt));
  EXPECT_TRUE(f.pool.RecordFailure(A, FailureClass::kUnavailable, std::nullopt));
  // The first failure goes from standby to unavailable. The second finds the state already there,
  // so it raises the count to 2 without a report.
  ASSERT_EQ(f.seen.size(), 1u);
  EXPECT_EQ(f.seen[0].Reason, "request failed");
  EXPECT_EQ(f.pool.Stations()[0].Failures, 2);
  // An address that is not configured records nothing, hence false.
  EXPECT_FALSE(f.pool.RecordFailure("http://zz:1", FailureClass::kUnavailable, std::nullopt));
}

TEST(PoolTest, EnablingAndDisabling) {
  Fixture f({A, B});
  f.pool.RecordSuccess(A, 1ms);
  f.seen.clear();
  // A is enabled and connected already, so the call succeeds but changes no state and the observer
  // hears nothing.
  ASSERT_TRUE(f.pool.SetEnabled(A, true).has_value());
  EXPECT_TRUE(f.seen.empty());
  ASSERT_TRUE(f.pool.SetEnabled(A, false).has_value());
  ASSERT_EQ(f.seen.size(), 1u);
  EXPECT_EQ(StateName(f.seen[0].Current), "disabled");
  EXPECT_EQ(f.seen[0].Reason, "disabled by operator");
  // Disabling the active station also gives up its place as active, so the order starts with B.
  EXPECT_FALSE(f.pool.Active().has_value());
  EXPECT_EQ(Addresses(f.pool.Order()), (std::vector<std::string>{B}));
  auto missing = f.pool.SetEnabled("http://zz:1", true);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "station http://zz:1 is not configured");
  ASSERT_TRUE(f.pool.SetEnabled(B, false).has_value());
  // With both stations off the order is empty, and the stream error must then be ErrNoStation, not
  // the one about tcp.
  EXPECT_TRUE(f.pool.Order().empty());
  auto none = f.pool.SelectForStream();
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(errors::Is(none.error(), ErrNoStation));
}

TEST(PoolTest, SelectForStreamWantsTCP) {
  // Both stations are enabled, so the refusal can only come from their transport.
  Fixture http_only({A, B});
  auto r = http_only.pool.SelectForStream();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errors::Is(r.error(), ErrStreamUnsupported));
  EXPECT_EQ(r.error().text(), "push stream requires a tcp station");

  // A comes first in the order but speaks http, so the selection passes over it and takes the next
  // station.
  Fixture mixed({A, "tcp://t:1"});
  auto s = mixed.pool.SelectForStream();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->Address, "tcp://t:1");
}

}  // namespace
}  // namespace market_sdk::station
