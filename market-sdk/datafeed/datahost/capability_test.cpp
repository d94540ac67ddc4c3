// The data capabilities of the client (breadth, readiness, derivative bar
// fields): input checks before any request, the request each sends over both
// transports, and what each makes of the stations' answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fmt/fmt.h"
#include "core/time/format.h"
#include "core/time/tz_for_test.h"
#include "market-sdk/datacapability/datacapability.h"
#include "testing/two_transports/two_transports.h"

namespace market_sdk::datahost {
namespace {

namespace dc = datacapability;
namespace errors = core::errors;
using core::time::Time;
using testsupport::Msg;
using testsupport::ToHex;
using namespace testsupport;  // the two-transport table helpers

Time At(int64_t unix_seconds, int64_t nsec = 0) { return core::time::Unix(unix_seconds, nsec); }

// For tests that look only at the request sent and do not care that the answer is an error.
template <class R>
void Discard(const R&) {}

// Prints the offset of the time's zone, which is why the tests that compare such text fix the
// machine's zone first.
std::string Show(const Time& t) { return t.Format(core::time::RFC3339Nano); }

// The capability error's three fields and its kind, whatever the text says.
void ExpectCapabilityError(const errors::Error& err, const std::string& capability,
                           const std::string& operation, const std::string& reason) {
  EXPECT_TRUE(errors::Is(err, dc::ErrUnavailable)) << err.text();
  // Wraps the error once to prove that its kind and its details can still be found under another
  // layer.
  const errors::Error wrapped = errors::Wrap(err, "datafeed");
  EXPECT_TRUE(errors::Is(wrapped, dc::ErrUnavailable));
  const auto* detail = errors::As<dc::Error>(wrapped);
  // Stops this helper before the null pointer is used; the calling test carries on after it.
  ASSERT_NE(detail, nullptr) << err.text();
  EXPECT_EQ(detail->Capability, capability);
  EXPECT_EQ(detail->Operation, operation);
  EXPECT_EQ(detail->Reason, reason);
  // Compared on the error before wrapping, so the whole text can be given exactly.
  EXPECT_EQ(err.text(), capability + " capability unavailable for " + operation + ": " + reason);
}

// --- Breadth ---------------------------------------------------------------

// 2024-01-02 14:59:00 and 15:00:00 at UTC+8: the last bar's window.
constexpr int64_t kFrom = 1704178740;
// One minute after kFrom; BreadthQ uses it both as the target time and as the end of the window.
constexpr int64_t kThrough = 1704178800;

// A query that passes every input check. Each refusal case spoils one part of a fresh copy, so the
// reason it gets can only come from that part.
dc::BreadthQuery BreadthQ() {
  dc::BreadthQuery q;
  q.Market = "sh";
  q.Times = {At(kFrom - 60), At(kFrom), At(kThrough)};
  q.TargetTime = At(kThrough);
  q.ObservationFrom = At(kFrom);
  q.ObservationThrough = At(kThrough);
  return q;
}

// Turns points into lines of text that the shared table helper can compare; an error is handed on
// unchanged.
errors::Result<std::vector<std::string>> ShowBreadth(const ClientPtr& c,
                                                     const dc::BreadthQuery& q) {
  auto got = c->Breadth(Bg(), q);
  RETURN_IF_ERROR(got);
  std::vector<std::string> out;
  for (const auto& p : *got) {
    out.push_back(Show(p.Time) + " observed " + Show(p.ObservedAt) + " up " +
                  std::to_string(p.AdvanceCount) + " down " + std::to_string(p.DeclineCount));
  }
  return out;
}

// Every refusal must carry its exact reason and must happen before the station is reached.
TEST(BreadthTest, InputRefusedBeforeAnyQuery) {
  struct Case {
    const char* name;
    std::function<void(dc::BreadthQuery&)> change;
    std::string reason;
  };
  const std::string no_representative =
      "DC snapshot requires a supported exchange representative; board breadth is not available";
  const std::string no_window =
      "target time and observation window are required for a realtime snapshot";
  const std::string not_final = "target time must be the final requested formula time";
  const std::string not_increasing =
      "requested formula times must be non-zero and strictly increasing";
  // Each case passes the checks that come before the one it aims at. Swapping the first two times,
  // for example, leaves the last one equal to the target, so the query gets as far as the order
  // check. The reversed window ends at 1704178739, one second before it starts.
  const Case cases[] = {
      {"unknown market", [](auto& q) { q.Market = "hk"; }, no_representative},
      {"blank market", [](auto& q) { q.Market = " "; }, no_representative},
      {"a board", [](auto& q) { q.Board = "880001"; }, no_representative},
      {"no target", [](auto& q) { q.TargetTime = {}; }, no_window},
      {"no window start", [](auto& q) { q.ObservationFrom = {}; }, no_window},
      {"no window end", [](auto& q) { q.ObservationThrough = {}; }, no_window},
      {"window reversed", [](auto& q) { q.ObservationThrough = At(kFrom - 1); },
       "observation window is invalid"},
      {"no times", [](auto& q) { q.Times.clear(); }, not_final},
      {"target not last", [](auto& q) { q.Times.pop_back(); }, not_final},
      {"target a nanosecond off", [](auto& q) { q.TargetTime = At(kThrough, 1); }, not_final},
      {"a zero time", [](auto& q) { q.Times[0] = {}; }, not_increasing},
      {"a repeated time", [](auto& q) { q.Times[0] = q.Times[1]; }, not_increasing},
      {"times reversed", [](auto& q) { std::swap(q.Times[0], q.Times[1]); }, not_increasing},
  };
  fakes::FakeHttpStation st;
  // A good answer is ready on purpose: a check that let its query through would then succeed and
  // fail the test.
  st.SetReply("/dh/s", {.body = R"({"time":1704178790,"up_all":1,"down_all":2})"});
  auto c = ClientOf({st.BaseURL()});
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    dc::BreadthQuery q = BreadthQ();
    tc.change(q);
    auto got = c->Breadth(Bg(), q);
    ASSERT_FALSE(got.has_value());
    ExpectCapabilityError(got.error(), "DC-MARKET-BREADTH", "Breadth", tc.reason);
  }
  // Counted once after all cases, since they share one station.
  EXPECT_EQ(st.Hits(), 0u);
}

TEST(BreadthTest, QueriesTheMarketsRepresentative) {
  struct Case {
    const char* market;
    std::string sec;
  };
  // Mixes case, spaces and a tab to show that the market is normalized before the lookup, and
  // covers both names of each exchange.
  const Case cases[] = {
      {" SSE ", "sh000001"}, {"sh", "sh000001"}, {"Sz", "sz399001"},
      {"szse", "sz399001"},  {"bj", "bj899050"}, {"BSE\t", "bj899050"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.market);
    dc::BreadthQuery q = BreadthQ();
    q.Market = tc.market;
    // Blank boards must be let through, or no request would be sent at all.
    q.Board = "  ";

    fakes::FakeHttpStation http;
    // An empty object makes Breadth fail on missing counters, which does not matter here: the
    // request has been recorded by then.
    http.SetReply("/dh/s", {.body = "{}"});
    Discard(ShowBreadth(ClientOf({http.BaseURL()}), q));
    auto sent = http.Requests("/dh/s");
    // Guards the access to the first request below.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"sec":")" + tc.sec + R"("})");

    fakes::FakeTcpStation tcp;
    tcp.SetReply("/dh/s", fakes::TcpReply{.frames = {fakes::TcpFrame{.body = {}}}});
    Discard(ShowBreadth(ClientOf({"tcp://" + tcp.Address()}), q));
    auto received = tcp.Requests("/dh/s");
    ASSERT_EQ(received.size(), 1u);
    // The binary request holds the security in field 1 and nothing else.
    EXPECT_EQ(ToHex(received[0].body), ToHex(Msg().Str(1, tc.sec).bytes));
  }
}

// One point at the target time, observed when the snapshot says, in the
// machine's zone; both ends of the window belong to it.
TEST(BreadthTest, AnswersOverBothTransports) {
  // Fixes the zone, so that the expected texts can carry +08:00 on any machine.
  core::time::ScopedTZ tz("Asia/Shanghai");
  // The binary snapshot has its time in field 1, the advance count in field 66 and the decline
  // count in field 67.
  auto snapshot = [](uint64_t time) { return Msg().U(1, time).U(66, 1200).U(67, 800); };
  // The first time is the target in every successful case; just the observation and the counts
  // vary.
  const std::string point = R"(["2024-01-02T15:00:00+08:00 observed )";
  const char* prefix = "DC-MARKET-BREADTH capability unavailable for Breadth: ";
  const std::string missing = std::string(prefix) + "snapshot is missing time, up_all, or down_all";
  const std::string out_of_range =
      std::string(prefix) + "snapshot time is zero or outside the supported range";
  const std::string outside =
      std::string(prefix) + "snapshot observation is outside the target bar window";
  // Each case pairs a JSON and a binary reply that must lead to the same result, and nullopt
  // stands where a transport has no reply. The binary form has no "no time" case, because leaving
  // field 1 out reads as time 0. The last two cases miss the window by the smallest step of their
  // unit: 1704178739 is a second too early and 1704178800001 a millisecond too late.
  const Case cases[] = {
      {"seconds, quoted counters",
       {R"({"time":1704178790,"up_all":"1200","down_all":800,"now":5})",
        snapshot(1704178790).bytes},
       point + R"(2024-01-02T14:59:50+08:00 up 1200 down 800"])",
       ""},
      {"milliseconds from 10,000,000,000 on",
       {R"({"time":"1704178790250","up_all":1200,"down_all":800})", snapshot(1704178790250).bytes},
       point + R"(2024-01-02T14:59:50.25+08:00 up 1200 down 800"])",
       ""},
      {"window start included",
       {R"({"time":1704178740,"up_all":0,"down_all":0})",
        Msg().U(1, 1704178740).U(66, 0).U(67, 0).bytes},
       point + R"(2024-01-02T14:59:00+08:00 up 0 down 0"])",
       ""},
      {"window end included",
       {R"({"time":1704178800000,"up_all":1200,"down_all":800})", snapshot(1704178800000).bytes},
       point + R"(2024-01-02T15:00:00+08:00 up 1200 down 800"])",
       ""},
      {"no up_all",
       {R"({"time":1704178790,"down_all":800})", Msg().U(1, 1704178790).U(67, 800).bytes},
       "",
       missing},
      {"no down_all",
       {R"({"time":1704178790,"up_all":1})", Msg().U(1, 1704178790).U(66, 1).bytes},
       "",
       missing},
      {"no time", {R"({"up_all":1,"down_all":2,"time":null})", std::nullopt}, "", missing},
      {"time zero",
       {R"({"time":0,"up_all":1,"down_all":2})", Msg().U(66, 1).U(67, 2).bytes},
       "",
       out_of_range},
      {"time beyond the signed range",
       {R"({"time":9223372036854775808,"up_all":1,"down_all":2})",
        snapshot(9223372036854775808ULL).bytes},
       "",
       out_of_range},
      {"a second before the window", {std::nullopt, snapshot(1704178739).bytes}, "", outside},
      {"a millisecond after the window",
       {std::nullopt, snapshot(1704178800001).bytes},
       "",
       outside},
  };
  ExpectCases("/dh/s", cases, [](const ClientPtr& c) { return ShowBreadth(c, BreadthQ()); });
}

// An observation exactly at AsOf is accepted, and an AsOf one nanosecond earlier refuses it.
TEST(BreadthTest, AsOfBoundsTheObservation) {
  core::time::ScopedTZ tz("UTC");
  fakes::FakeHttpStation st;
  st.SetReply("/dh/s", {.body = R"({"time":1704178790,"up_all":3,"down_all":4})"});
  auto c = ClientOf({st.BaseURL()});
  dc::BreadthQuery q = BreadthQ();
  q.AsOf = At(1704178790);
  auto at_bound = ShowBreadth(c, q);
  ASSERT_TRUE(at_bound.has_value()) << at_bound.error().text();
  EXPECT_EQ(*at_bound, std::vector<std::string>{
                           "2024-01-02T07:00:00Z observed 2024-01-02T06:59:50Z up 3 down 4"});
  // One nanosecond before the snapshot's 1704178790.
  q.AsOf = At(1704178789, 999999999);
  auto after = c->Breadth(Bg(), q);
  ASSERT_FALSE(after.has_value());
  ExpectCapabilityError(after.error(), "DC-MARKET-BREADTH", "Breadth",
                        "snapshot observation is after the requested asOf upper bound");
}

// A failed query's text becomes the reason; the error stays a capability
// error.
TEST(CapabilityTest, FailedStationIsTheReason) {
  // One station refuses all three paths in the same way, so the three methods can be held to the
  // same reason.
  fakes::FakeHttpStation st;
  for (const char* path : {"/dh/s", "/dh/si", "/dh/k"}) {
    st.SetReply(path, {.status = 503, .body = "", .headers = {{"X-Err", "busy"}}});
  }
  auto c = ClientOf({st.BaseURL()});

  auto breadth = c->Breadth(Bg(), BreadthQ());
  ASSERT_FALSE(breadth.has_value());
  const auto* b = errors::As<dc::Error>(breadth.error());
  ASSERT_NE(b, nullptr);
  // The text is checked in two pieces, the start and the status, without fixing what stands
  // between them.
  EXPECT_TRUE(b->Reason.starts_with("all DataHost endpoints failed: " + st.BaseURL())) << b->Reason;
  EXPECT_NE(b->Reason.find("status 503: busy"), std::string::npos) << b->Reason;
  // The reason is compared with itself here; what this call adds is the capability, the operation
  // and the full text.
  ExpectCapabilityError(breadth.error(), "DC-MARKET-BREADTH", "Breadth", b->Reason);

  auto readiness = c->Readiness(Bg(), {.Market = "sh", .AsOf = {}});
  ASSERT_FALSE(readiness.has_value());
  // Uses the reason found for Breadth: the text must not depend on which path was asked.
  ExpectCapabilityError(readiness.error(), "DC-PROVIDER-READINESS", "Readiness", b->Reason);

  auto field = c->DerivativeField(Bg(), {.Security = "sqrb2405",
                                         .Period = "day",
                                         .Field = "open-interest",
                                         .Times = {At(1704153600)}});
  ASSERT_FALSE(field.has_value());
  // The operation is the requested field, not the name of the method.
  ExpectCapabilityError(field.error(), "DC-DERIVATIVE-BAR", "open-interest", b->Reason);
}

// --- Readiness -------------------------------------------------------------

errors::Result<std::string> ShowReadiness(const ClientPtr& c, const dc::ReadinessQuery& q) {
  auto got = c->Readiness(Bg(), q);
  RETURN_IF_ERROR(got);
  std::string text = "observed " + Show(got->ObservedAt) + " day " +
                     (got->TradingDay ? std::to_string(*got->TradingDay) : "absent") +
                     (got->Initialized ? " initialized" : " not initialized");
  // Readiness does not set this value, so if one appeared, the longer text would break the
  // expected strings.
  if (got->LastSuccessfulBarTime) text += " last bar " + Show(*got->LastSuccessfulBarTime);
  return text;
}

// One entry of the server's market list: the code in field 1 and the trading day in field 2.
Msg ServerMarket(std::string_view code, uint32_t day) { return Msg().Str(1, code).U(2, day); }

// The replies cover what Readiness accepts and each reason it gives for refusing an answer, apart
// from the AsOf bound, which has its own test.
TEST(ReadinessTest, AnswersOverBothTransports) {
  core::time::ScopedTZ tz("Asia/Shanghai");
  const char* prefix = "DC-PROVIDER-READINESS capability unavailable for Readiness: ";
  auto fails = [&](const char* reason) { return std::string(prefix) + reason; };
  // The part shared by the binary replies, with the timestamp in field 2; the markets are added as
  // field 4.
  auto info = [](uint64_t ts) { return Msg().U(1, 3).U(2, ts); };
  // The faulty entry often follows a good "sh" entry, so a search that stopped at the first match
  // would wrongly succeed. "SH" and "sh" clash after normalizing, and the reason names the
  // normalized code. The missing trading day is tried in JSON alone. Day 0 counts as present over
  // both transports and gives "not initialized".
  const Case cases[] = {
      {"the requested market, seconds",
       {R"({"timestamp":1704178790,"markets":[{"code":"sz","tradingday":20240102},)"
        R"({"code":" SH ","tradingday":"20240102"}]})",
        info(1704178790)
            .Sub(4, ServerMarket("sz", 20240102))
            .Sub(4, ServerMarket(" SH ", 20240102))
            .bytes},
       R"("observed 2024-01-02T14:59:50+08:00 day 20240102 initialized")",
       ""},
      {"milliseconds, trading day 0",
       {R"({"timestamp":"1704178790500","markets":[{"code":"sh","tradingday":0}]})",
        info(1704178790500).Sub(4, ServerMarket("sh", 0)).bytes},
       R"("observed 2024-01-02T14:59:50.5+08:00 day 0 not initialized")",
       ""},
      {"no timestamp",
       {R"({"markets":[{"code":"sh","tradingday":20240102}]})", std::nullopt},
       "",
       fails("server timestamp is missing or zero")},
      {"timestamp zero",
       {R"({"timestamp":0,"markets":[{"code":"sh","tradingday":20240102}]})",
        info(0).Sub(4, ServerMarket("sh", 20240102)).bytes},
       "",
       fails("server timestamp is missing or zero")},
      {"timestamp beyond the signed range",
       {R"({"timestamp":18446744073709551615,"markets":[{"code":"sh","tradingday":1}]})",
        info(18446744073709551615ULL).Sub(4, ServerMarket("sh", 1)).bytes},
       "",
       fails("server timestamp is outside the supported range")},
      {"no markets",
       {R"({"timestamp":1704178790})", info(1704178790).bytes},
       "",
       fails("server markets are missing or empty")},
      {"a blank code after the requested market",
       {R"({"timestamp":1704178790,"markets":[{"code":"sh","tradingday":1},{"code":" ","tradingday":1}]})",
        info(1704178790).Sub(4, ServerMarket("sh", 1)).Sub(4, ServerMarket(" ", 1)).bytes},
       "",
       fails("server market code is missing")},
      {"a market without a trading day",
       {R"({"timestamp":1704178790,"markets":[{"code":"sh","tradingday":1},{"code":"BJ"}]})",
        std::nullopt},
       "",
       fails("server market tradingday is missing for bj")},
      {"the requested market twice, in two cases",
       {R"({"timestamp":1704178790,"markets":[{"code":"SH","tradingday":1},{"code":"sh","tradingday":2}]})",
        info(1704178790).Sub(4, ServerMarket("SH", 1)).Sub(4, ServerMarket("sh", 2)).bytes},
       "",
       fails("server returned duplicate market sh")},
      {"the market absent",
       {R"({"timestamp":1704178790,"markets":[{"code":"sz","tradingday":1}]})",
        info(1704178790).Sub(4, ServerMarket("sz", 1)).bytes},
       "",
       fails("market is absent from the server response")},
  };
  // Asks for " Sh ", so each case also shows that the requested market is trimmed and lowered.
  ExpectCases("/dh/si", cases,
              [](const ClientPtr& c) { return ShowReadiness(c, {.Market = " Sh ", .AsOf = {}}); });
}

// Every entry is checked, also after the requested market was found.
TEST(ReadinessTest, DuplicateAfterTheRequestedMarketFails) {
  // The requested "sz" comes first and is fine by itself; the clash is between two entries for
  // another market.
  fakes::FakeHttpStation st;
  st.SetReply("/dh/si",
              {.body = R"({"timestamp":1704178790,"markets":[{"code":"sz","tradingday":1},)"
                       R"({"code":"SH","tradingday":1},{"code":"sh","tradingday":1}]})"});
  auto got = ClientOf({st.BaseURL()})->Readiness(Bg(), {.Market = "sz", .AsOf = {}});
  ASSERT_FALSE(got.has_value());
  ExpectCapabilityError(got.error(), "DC-PROVIDER-READINESS", "Readiness",
                        "server returned duplicate market sh");
}

// Covers the refusal of a blank market, the AsOf bound and the bytes of the request on each
// transport.
TEST(ReadinessTest, RequestAsOfAndMissingMarket) {
  fakes::FakeHttpStation http;
  http.SetReply("/dh/si",
                {.body = R"({"timestamp":1704178790,"markets":[{"code":"sh","tradingday":1}]})"});
  auto c = ClientOf({http.BaseURL()});

  // U+3000 is the ideographic space, so trimming has to know Unicode spaces and not just ASCII
  // ones.
  auto blank = c->Readiness(Bg(), {.Market = " \u3000", .AsOf = {}});
  ASSERT_FALSE(blank.has_value());
  ExpectCapabilityError(blank.error(), "DC-PROVIDER-READINESS", "Readiness", "market is required");
  EXPECT_EQ(http.Hits(), 0u);

  // The observation equals AsOf and passes; one second less is refused in the next call.
  ASSERT_TRUE(c->Readiness(Bg(), {.Market = "sh", .AsOf = At(1704178790)}).has_value());
  auto late = c->Readiness(Bg(), {.Market = "sh", .AsOf = At(1704178789)});
  ASSERT_FALSE(late.has_value());
  ExpectCapabilityError(late.error(), "DC-PROVIDER-READINESS", "Readiness",
                        "server observation is after the requested asOf upper bound");
  auto sent = http.Requests("/dh/si");
  // Two, not three, because the blank market was refused before anything was sent.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"reserved":0})");

  fakes::FakeTcpStation tcp;
  tcp.SetReply("/dh/si", fakes::TcpReply{.frames = {fakes::TcpFrame{.body = {}}}});
  Discard(ClientOf({"tcp://" + tcp.Address()})->Readiness(Bg(), {.Market = "sh", .AsOf = {}}));
  auto received = tcp.Requests("/dh/si");
  ASSERT_EQ(received.size(), 1u);
  // Field 1 is written with its zero value; an encoder that left zeros out would send an empty
  // body.
  EXPECT_EQ(ToHex(received[0].body), "08 00");
}

// --- DerivativeField ---------------------------------------------------------

// 2024-01-02, 2024-01-03 and 2024-01-04 at midnight UTC.
constexpr int64_t kDay1 = 1704153600;
// Days are 86400 seconds apart, as these are midnights in UTC.
constexpr int64_t kDay2 = kDay1 + 86400;
constexpr int64_t kDay3 = kDay2 + 86400;

// The security is given in mixed case, so each query built here also relies on it being normalized
// to sqrb2405.
dc::DerivativeBarQuery FieldQ(std::string field, std::vector<Time> times) {
  return dc::DerivativeBarQuery{.Security = "SQrb2405",
                                .Period = "day",
                                .Field = std::move(field),
                                .Times = std::move(times)};
}

// Joins each time with its value in plain form, such as "2024-01-02T00:00:00Z 1234.56"; errors are
// handed on unchanged.
errors::Result<std::vector<std::string>> ShowValues(const ClientPtr& c,
                                                    const dc::DerivativeBarQuery& q) {
  auto got = c->DerivativeField(Bg(), q);
  RETURN_IF_ERROR(got);
  std::vector<std::string> out;
  for (const auto& v : *got) out.push_back(Show(v.Time) + " " + core::fmt::Sprintf("%v", v.Value));
  return out;
}

// As for breadth, each bad query must fail with its exact reason, and the station must see no
// request.
TEST(DerivativeFieldTest, InputRefusedBeforeAnyQuery) {
  struct Case {
    const char* name;
    dc::DerivativeBarQuery query;
    std::string operation;
    std::string reason;
  };
  std::vector<Time> too_many;
  // One more than the limit of 1024. The times are valid and increasing, so the count is the one
  // thing wrong.
  for (int i = 0; i < 1025; ++i) too_many.push_back(At(kDay1 + 60 * i));
  // Field names match by exact case, so "Open-Interest" is unsupported. The index in a range error
  // counts from 0. The time 9223372036854776 is the first second too large for milliseconds. For
  // the bad security the expected text is taken from NormalizeSecurity, which shows that its error
  // passes through word for word.
  const Case cases[] = {
      {"short-sale volume", FieldQ("short-sale-volume", {At(kDay1)}), "short-sale-volume",
       "the audited DC protocol has no Hong Kong short-sale field"},
      {"another field", FieldQ("Open-Interest", {At(kDay1)}), "Open-Interest",
       "unsupported derivative field"},
      {"bad security",
       {.Security = "", .Period = "day", .Field = "open-interest", .Times = {At(kDay1)}},
       "open-interest",
       NormalizeSecurity("").error().text()},
      {"bad period",
       {.Security = "sqrb2405", .Period = "2m", .Field = "open-interest", .Times = {At(kDay1)}},
       "open-interest",
       R"(unsupported bar period "2m")"},
      {"more than 1024 times", FieldQ("settlement-price", too_many), "settlement-price",
       "requested time count exceeds the DataHost bar limit of 1024"},
      {"a zero time", FieldQ("open-interest", {At(kDay1), Time{}}), "open-interest",
       "requested time 1 is outside the supported range"},
      {"before 1970", FieldQ("open-interest", {At(-1)}), "open-interest",
       "requested time 0 is outside the supported range"},
      {"too late for milliseconds", FieldQ("open-interest", {At(kDay1), At(9223372036854776)}),
       "open-interest", "requested time 1 is outside the supported range"},
      {"two times in one second", FieldQ("open-interest", {At(kDay1), At(kDay1, 500000000)}),
       "open-interest", "requested times must be strictly increasing"},
      {"times reversed", FieldQ("open-interest", {At(kDay2), At(kDay1)}), "open-interest",
       "requested times must be strictly increasing"},
  };
  fakes::FakeHttpStation st;
  // Holds a bar for kDay1, so a check that failed to stop its query would find a value and show up
  // as a success.
  st.SetReply("/dh/k",
              {.body = R"({"left_pdp":0,"left_datas":[{"time":1704153600,"open_interest":1}]})"});
  auto c = ClientOf({st.BaseURL()});
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto got = c->DerivativeField(Bg(), tc.query);
    ASSERT_FALSE(got.has_value());
    ExpectCapabilityError(got.error(), "DC-DERIVATIVE-BAR", tc.operation, tc.reason);
  }
  // The unix epoch itself is a supported time; no times at all ask nothing.
  auto none = c->DerivativeField(Bg(), FieldQ("open-interest", {}));
  // Unlike the cases above, an empty list of times must succeed, and still without a request.
  ASSERT_TRUE(none.has_value()) << none.error().text();
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(st.Hits(), 0u);
}

// Compares complete bodies, so an extra, missing or changed member fails the test on either
// transport.
TEST(DerivativeFieldTest, RequestOverBothTransports) {
  struct Case {
    const char* name;
    dc::DerivativeBarQuery query;
    std::string http_body;
    Msg tcp_body;
  };
  std::vector<Time> sixty;
  // Sixty is above the minimum of 50, so the count is sent as it is. The last time is 1704153600 +
  // 59 * 300 = 1704171300.
  for (int i = 0; i < 60; ++i) sixty.push_back(At(kDay1 + 300 * i));
  // The part of the JSON body that is the same in every case. The members come in alphabetical
  // order, so it fits between left_time and sec.
  const std::string tail = R"("right_count":0,"right_end":10596207065000,"right_time":0,)";
  // Writes the binary fields that are not zero; right_time, right_count and the adjust values are
  // 0 and have no place in the binary body.
  auto head = [](const char* sec, uint64_t frequency, uint64_t left_time, uint64_t left_count,
                 uint64_t multiple) {
    return Msg()
        .Str(1, sec)
        .U(2, frequency)
        .U(3, left_time)
        .U(4, left_count)
        .U(11, multiple)
        .U(15, 10596207065000ULL);
  };
  // The periods cover each frequency number used here: 1 for minutes with the multiple beside it,
  // 2 for days, 3 for weeks and 4 for months. The epoch case is written out by hand because its
  // left_time is 0 and so missing from the binary body, while the JSON body still carries it. The
  // 0.9 seconds of the first case do not reach the station.
  const Case cases[] = {
      {"one day: at least 50 bars, the last time's whole second in ms",
       FieldQ("open-interest", {At(kDay1, 900000000)}),
       R"({"adjust":0,"adjust_time":0,"freq_multiple":1,"frequency":2,"left_count":50,"left_time":1704153600000,)" +
           tail + R"("sec":"sqrb2405"})",
       head("sqrb2405", 2, 1704153600000, 50, 1)},
      {"sixty five-minute bars",
       {.Security = "rb2405.SQ", .Period = " 5M ", .Field = "settlement-price", .Times = sixty},
       R"({"adjust":0,"adjust_time":0,"freq_multiple":5,"frequency":1,"left_count":60,"left_time":1704171300000,)" +
           tail + R"("sec":"sqrb2405"})",
       head("sqrb2405", 1, 1704171300000, 60, 5)},
      {"weeks",
       {.Security = "600000",
        .Period = "week",
        .Field = "open-interest",
        .Times = {At(kDay1), At(kDay3)}},
       R"({"adjust":0,"adjust_time":0,"freq_multiple":1,"frequency":3,"left_count":50,"left_time":1704326400000,)" +
           tail + R"("sec":"sh600000"})",
       head("sh600000", 3, 1704326400000, 50, 1)},
      {"months, from the epoch",
       {.Security = "600000", .Period = "month", .Field = "open-interest", .Times = {At(0)}},
       R"({"adjust":0,"adjust_time":0,"freq_multiple":1,"frequency":4,"left_count":50,"left_time":0,)" +
           tail + R"("sec":"sh600000"})",
       Msg().Str(1, "sh600000").U(2, 4).U(4, 50).U(11, 1).U(15, 10596207065000ULL)},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    fakes::FakeHttpStation http;
    // The empty answer makes the call fail, which is ignored; only the recorded request counts.
    http.SetReply("/dh/k", {.body = "{}"});
    Discard(ClientOf({http.BaseURL()})->DerivativeField(Bg(), tc.query));
    auto sent = http.Requests("/dh/k");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, tc.http_body);

    fakes::FakeTcpStation tcp;
    tcp.SetReply("/dh/k", fakes::TcpReply{.frames = {fakes::TcpFrame{.body = {}}}});
    Discard(ClientOf({"tcp://" + tcp.Address()})->DerivativeField(Bg(), tc.query));
    auto received = tcp.Requests("/dh/k");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(ToHex(received[0].body), ToHex(tc.tcp_body.bytes));
  }
}

// A bar with its time in field 1 and open interest in field 11, and no settlement price.
Msg OI(uint64_t time, uint64_t oi) { return Msg().U(1, time).U(11, oi); }
// Field 15 goes through the signed writer, as settlement prices may be negative.
Msg Settle(uint64_t time, int64_t settle) { return Msg().U(1, time).I(15, settle); }

// Runs the full path from reply to values for open interest, including each way in which the rows
// of a reply can be refused.
TEST(DerivativeFieldTest, OpenInterestOverBothTransports) {
  core::time::ScopedTZ tz("UTC");
  const char* prefix = "DC-DERIVATIVE-BAR capability unavailable for open-interest: ";
  auto fails = [&](std::string reason) { return prefix + reason; };
  // In the binary replies, fields 1 and 2 are the left rows and their precision, fields 3 and 4
  // the right ones. In the first case 20240102 means midnight and matches the requested
  // 00:00:00.5, whose fraction stays in the answer; the second bar has just a settlement price and
  // is left out. The repeated second is written once as 1704153600 and once as 1704153600000, and
  // the clash between zones pairs 20240103 with 1704240000.
  const Case cases[] = {
      {"times matched by second, in the requested order; a bar without the field skipped",
       {R"({"left_pdp":2,"left_datas":[{"time":20240102,"open_interest":"1500"},)"
        R"({"time":1704240000000,"settle_price":5}],"right_pdp":2,"right_datas":[{"time":1704326400,"open_interest":1700}]})",
        Msg()
            .Sub(1, OI(20240102, 1500))
            .Sub(1, Settle(1704240000000, 5))
            .U(2, 2)
            .Sub(3, OI(1704326400, 1700))
            .U(4, 2)
            .bytes},
       R"(["2024-01-02T00:00:00.5Z 1500","2024-01-04T00:00:00Z 1700"])",
       ""},
      {"times without a bar left out, precision of an empty zone not checked",
       {R"({"left_pdp":9,"right_pdp":0,"right_datas":[{"time":1704240000,"open_interest":0}]})",
        Msg().U(2, 9).Sub(3, OI(1704240000, 0)).bytes},
       R"(["2024-01-03T00:00:00Z 0"])",
       ""},
      {"nothing found",
       {R"({"left_pdp":0,"left_datas":[{"time":1,"open_interest":1}]})",
        Msg().Sub(1, OI(1, 1)).bytes},
       "",
       fails("open_interest is missing for all requested times")},
      {"no bars",
       {"{}", dhproto::Bytes{}},
       "",
       fails("open_interest is missing for all requested times")},
      {"precision 9 in a zone with rows",
       {R"({"right_pdp":9,"right_datas":[{"time":1704153600,"open_interest":1}]})",
        Msg().Sub(3, OI(kDay1, 1)).U(4, 9).bytes},
       "",
       fails("invalid price precision")},
      {"a bar date that is no date",
       {R"({"left_datas":[{"time":20241301,"open_interest":1}]})",
        Msg().Sub(1, OI(20241301, 1)).bytes},
       "",
       fails("invalid DataHost bar date 20241301")},
      {"a second repeated within a zone",
       {R"({"left_datas":[{"time":1704153600,"open_interest":1},{"time":1704153600000,"open_interest":2}]})",
        Msg().Sub(1, OI(kDay1, 1)).Sub(1, OI(1704153600000, 2)).bytes},
       "",
       fails("DataHost returned duplicate or unordered derivative bar times within a data zone")},
      {"a zone out of order",
       {std::nullopt, Msg().Sub(3, OI(kDay2, 1)).Sub(3, OI(kDay1, 2)).bytes},
       "",
       fails("DataHost returned duplicate or unordered derivative bar times within a data zone")},
      {"a second in both zones",
       {R"({"left_datas":[{"time":20240103,"open_interest":1}],"right_datas":[{"time":1704240000,"open_interest":2}]})",
        Msg().Sub(1, OI(20240103, 1)).Sub(3, OI(kDay2, 2)).bytes},
       "",
       fails("DataHost returned duplicate derivative bar times across data zones")},
  };
  ExpectCases("/dh/k", cases, [](const ClientPtr& c) {
    // The half second on the first time shows that matching goes by whole second.
    return ShowValues(c, FieldQ("open-interest", {At(kDay1, 500000000), At(kDay2), At(kDay3)}));
  });
}

// Uses a different precision in each zone, so a scale taken from the wrong zone would give a wrong
// price.
TEST(DerivativeFieldTest, SettlementPriceScaledByItsZone) {
  core::time::ScopedTZ tz("UTC");
  // 123456 with precision 2 gives 1234.56, and -1500 with precision 3 gives -1.5. In the second
  // case the bar is found but lacks the field, which leaves the result empty and therefore an
  // error.
  const Case cases[] = {
      {"each zone's own precision; negative prices keep their sign",
       {R"({"left_pdp":2,"left_datas":[{"time":1704153600,"settle_price":"123456","open_interest":9}],)"
        R"("right_pdp":"3","right_datas":[{"time":1704240000,"settle_price":-1500}]})",
        Msg().Sub(1, Settle(kDay1, 123456)).U(2, 2).Sub(3, Settle(kDay2, -1500)).U(4, 3).bytes},
       R"(["2024-01-02T00:00:00Z 1234.56","2024-01-03T00:00:00Z -1.5"])",
       ""},
      {"open interest alone is not a settlement price",
       {R"({"left_pdp":2,"left_datas":[{"time":1704153600,"open_interest":9}]})",
        Msg().Sub(1, OI(kDay1, 9)).U(2, 2).bytes},
       "",
       "DC-DERIVATIVE-BAR capability unavailable for settlement-price: settle_price is missing "
       "for all requested times"},
  };
  ExpectCases("/dh/k", cases, [](const ClientPtr& c) {
    // Asks for two days, one for each zone of the first case.
    return ShowValues(c, FieldQ("settlement-price", {At(kDay1), At(kDay2)}));
  });
}

// The client serves the evaluator's capability interfaces as they are.
TEST(CapabilityTest, ClientIsACapabilitySet) {
  fakes::FakeHttpStation st;
  st.SetReply(
      "/dh/si",
      {.body = R"({"timestamp":1704178790,"markets":[{"code":"sh","tradingday":20240102}]})"});
  ClientPtr c = ClientOf({st.BaseURL()});
  // The assignments are part of the test: they compile only while the client's pointer converts to
  // each of the three capability types.
  dc::Set set;
  set.MarketBreadth = c;
  set.DerivativeBars = c;
  set.ProviderReadiness = c;
  // Calls through the set's member and not through the client, so the answer has to come by way of
  // the interface.
  auto got = set.ProviderReadiness->Readiness(Bg(), {.Market = "sh", .AsOf = {}});
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->TradingDay, 20240102u);
}

}  // namespace
}  // namespace market_sdk::datahost
