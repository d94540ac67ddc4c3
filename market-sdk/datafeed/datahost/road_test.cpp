/*
 * Runs the request road against fake HTTP stations and checks which station answers, what the
 * error text says and what the pool remembers. The tests go through a real client, send the same
 * fixed record, and decode into a two-number reply record. Station states are read back afterwards
 * by address, because several rules are about what must not be recorded. The timing tests use
 * replies held far longer than the limit under test, so a slow machine does not change the
 * outcome.
 */
#include <gtest/gtest.h>

#include "core/json/json.h"
#include "market-sdk/datafeed/datahost/datahost.h"
#include "market-sdk/datafeed/datahost/road.h"
#include "market-sdk/datafeed/datahost/flexible.h"
#include "testing/fake_http_station/fake_http_station.h"
#include "testing/patience/patience.h"

namespace market_sdk::datahost {
namespace {

using namespace std::chrono_literals;
namespace errors = core::errors;
using fakes::FakeHttpStation;
using fakes::Reply;

// A reply record with two numbers, enough to see one member filled while the other fails or is
// missing. Its members accept a number or a number in quotes, so "3" reads as 3, while 1.5 is
// refused.
struct Pair {
  FlexibleInt64 a;
  FlexibleInt64 b;
  // Built on the first call and shared from then on. A key outside this table, such as "extra"
  // below, is ignored.
  static const core::json::Fields<Pair>& JSONFields() {
    static const core::json::Fields<Pair> fields{{"a", &Pair::a}, {"b", &Pair::b}};
    return fields;
  }
};

// Far past every deadline and time-out a road waits for, however loaded the
// machine: only a road that overlooked its limit takes this long.
constexpr auto kRoadHang = testsupport::kPatience;
// A reply held past every limit and bound here (less when its station
// stops).
constexpr std::chrono::milliseconds kNoReply = 1min;

// The default time-out is one no exchange with a fake station comes near.
ClientPtr RoadClient(const std::vector<std::string>& urls,
                     std::chrono::milliseconds timeout = 30000ms) {
  auto http = core::http::Client::New({.timeout = timeout});
  auto c = NewClient(urls, *http);
  EXPECT_TRUE(c.has_value()) << c.error().text();
  return *c;
}

// The keys are set in the order sec, count, adjust, so the ascending order expected on the wire
// cannot come from the insertion order.
Request Body() {
  Request r;
  r.Set("sec", std::string("sh600000")).Set("count", 5).Set("adjust", 0);
  return r;
}

// Passes no codec, so only HTTP stations can answer. The record and the reply slot are temporaries
// that live until the dispatcher returns.
errors::Result<std::string> Call(const ClientPtr& c, Pair* out,
                                 const core::context::Context& ctx = core::context::Background()) {
  return c->road().dispatchCapability(ctx, "/dh/x", Body(), ReplyInto(out), nullptr);
}

// Looks a station up by address, independent of its position. An unknown address fails the test
// and yields an empty status, so the caller's checks can still run.
source::StationStatus RoadStatus(const ClientPtr& c, const std::string& addr) {
  for (const auto& s : c->Stations()) {
    if (s.Address == addr) return s;
  }
  ADD_FAILURE() << "no station " << addr;
  return {};
}

TEST(RoadTest, FailsOverAndSticksToTheStationThatAnswered) {
  FakeHttpStation a, b;
  // The queued 503 is used up by the first request and the set reply serves later ones. Had the
  // road gone back to the first station, `a` would read 1 instead of 2.
  a.QueueReply("/dh/x", {.status = 503});
  a.SetReply("/dh/x", {.body = R"({"a":1})"});
  // One reply covers three tolerances: a number in quotes, an undeclared key, and text after the
  // first JSON value.
  b.SetReply("/dh/x", {.body = R"({"a":2,"b":"3","extra":[1,2]} trailing junk)"});
  auto c = RoadClient({a.BaseURL(), b.BaseURL()});
  Pair out;
  auto src = Call(c, &out);
  ASSERT_TRUE(src.has_value()) << src.error().text();
  EXPECT_EQ(*src, b.BaseURL());
  EXPECT_EQ(out.a.value, 2);
  EXPECT_EQ(out.b.value, 3);
  // One encoding, keys ascending, the same bytes at every station.
  const std::string want = R"({"adjust":0,"count":5,"sec":"sh600000"})";
  // Exactly one request: a failed station is not retried within the same call.
  ASSERT_EQ(a.Requests("/dh/x").size(), 1u);
  EXPECT_EQ(a.Requests("/dh/x")[0].body, want);
  EXPECT_EQ(b.Requests("/dh/x")[0].body, want);
  EXPECT_EQ(b.Requests("/dh/x")[0].Header("Content-Type"), "application/json");
  // An Expect header would ask the station for an interim answer before the body is sent.
  EXPECT_EQ(b.Requests("/dh/x")[0].Header("Expect"), "");

  auto sa = RoadStatus(c, a.BaseURL()), sb = RoadStatus(c, b.BaseURL());
  // The station answered, only with a bad status, so its state is a request error and not
  // unavailable.
  EXPECT_EQ(sa.State, "request_error");
  EXPECT_EQ(sa.Failures, 1);
  EXPECT_FALSE(sa.Active);
  EXPECT_EQ(sb.State, "connected");
  EXPECT_TRUE(sb.Active);
  EXPECT_TRUE(sb.Measured);
  EXPECT_GT(sb.LastRoundTrip.ns, 0);

  // The next request starts with the station that answered.
  ASSERT_TRUE(Call(c, &out).has_value());
  // The count stays at 1 although this station would now answer properly: the road begins with the
  // active station, not with the first configured one.
  EXPECT_EQ(a.Hits("/dh/x"), 1u);
  EXPECT_EQ(b.Hits("/dh/x"), 2u);
}

// A refused connection is classed as unavailable, unlike the 503 above, and still costs only this
// attempt: the next station answers the same call.
TEST(RoadTest, RefusedStationIsUnavailable) {
  FakeHttpStation b;
  b.SetReply("/dh/x", {.body = "{}"});
  const std::string a = FakeHttpStation::ClosedURL();
  auto c = RoadClient({a, b.BaseURL()});
  Pair out;
  auto src = Call(c, &out);
  ASSERT_TRUE(src.has_value());
  EXPECT_EQ(*src, b.BaseURL());
  EXPECT_EQ(RoadStatus(c, a).State, "unavailable");
  EXPECT_EQ(RoadStatus(c, a).Failures, 1);
}

TEST(RoadTest, AggregatedErrorListsEveryAttemptInOrder) {
  FakeHttpStation b;
  // In the escaped header a plus is a space and %3A a colon; the doubled space must come out
  // single in the message.
  b.SetReply("/dh/x", {.status = 502, .headers = {{"X-Err", "bad+gateway%3A++upstream"}}});
  const std::string a = FakeHttpStation::ClosedURL();
  auto c = RoadClient({a, b.BaseURL()});
  Pair out;
  auto src = Call(c, &out);
  ASSERT_FALSE(src.has_value());
  const std::string& text = src.error().text();
  // Only the start is compared, because what follows "dial tcp " is left to the network layer.
  EXPECT_TRUE(text.starts_with("all DataHost endpoints failed: " + a + ": Post \"" + a +
                               "/dh/x\": dial tcp "))
      << text;
  // The second attempt comes last and after a semicolon, which shows that the entries keep the
  // order of the attempts.
  EXPECT_TRUE(text.ends_with("; " + b.BaseURL() + ": status 502: bad gateway: upstream")) << text;
  EXPECT_EQ(RoadStatus(c, b.BaseURL()).State, "request_error");
}

TEST(RoadTest, FailedReplyDescriptions) {
  struct Case {
    Reply reply;
    std::string want;
  };
  // 100 bytes past the 200-byte excerpt, so the message must end in the ellipsis.
  const std::string x300(300, 'x');
  // Each character takes three bytes: 66 of them fill 198, and the remaining two bytes of the
  // excerpt are the first two of the next character.
  const std::string han = "汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉汉";
  const Case cases[] = {
      {{.status = 500, .body = x300}, "status 500: " + x300.substr(0, 200) + "…"},
      {{.status = 404, .content_type = ""}, "status 404（服务器未给出 X-Err，响应体也是空的）"},
      {{.status = 503, .body = " later\n", .headers = {{"X-Err", "busy"}}},
       "status 503: busy（响应体：later）"},
      {{.status = 400, .headers = {{"X-Err", " bad%zz  arg "}}}, "status 400: bad%zz  arg"},
      {{.status = 400, .headers = {{"X-Err", "a%0A%0Ab\tc"}}}, "status 400: a b c"},
      // The excerpt counts bytes: 200 bytes of 3-byte characters end
      // mid-character, and the cut character's bytes show escaped.
      {{.status = 500, .body = han}, "status 500: " + han.substr(0, 198) + "\\xe6\\xb1…"},
      // The station's words cannot start a line or turn the text round.
      {{.status = 502,
        .body = "down\r\nravu-datafeed: forged\x1b[2J\u202e",
        .headers = {{"X-Err", "a\x1b]0;t\x07%E2%80%AE"}}},
       "status 502: a\\x1b]0;t\\x07\\u202e（响应体：down\\r\\nravu-datafeed: forged\\x1b[2J\\u202e）"},
  };
  for (const auto& tc : cases) {
    FakeHttpStation st;
    st.SetReply("/dh/x", tc.reply);
    // A single station, so the aggregated error holds one entry and can be compared in full.
    auto c = RoadClient({st.BaseURL()});
    Pair out;
    auto src = Call(c, &out);
    ASSERT_FALSE(src.has_value());
    EXPECT_EQ(src.error().text(), "all DataHost endpoints failed: " + st.BaseURL() + ": " + tc.want);
    // 4xx and 5xx replies end in the same state; the status number appears in the text only.
    EXPECT_EQ(RoadStatus(c, st.BaseURL()).State, "request_error");
  }
}

TEST(RoadTest, InvalidRepliesAndClearedRecord) {
  struct Case {
    Reply reply;
    std::string want;  // after "invalid response: "
  };
  // The cases separate bad syntax, an empty body, a value that stops early, a connection cut after
  // five bytes, and valid JSON whose number does not fit the member.
  const Case cases[] = {
      {{.body = "not json"}, "invalid character 'o' in literal null (expecting 'u')"},
      {{.body = ""}, "EOF"},
      {{.body = R"({"a":1,"b":)"}, "unexpected EOF"},
      {{.body = R"({"a":1,"b":2})", .cut_after = 5}, "unexpected EOF"},
      {{.body = R"({"a":1.5})"}, "strconv.ParseInt: parsing \"1.5\": invalid syntax"},
  };
  for (const auto& tc : cases) {
    FakeHttpStation st;
    st.SetReply("/dh/x", tc.reply);
    auto c = RoadClient({st.BaseURL()});
    Pair out;
    auto src = Call(c, &out);
    ASSERT_FALSE(src.has_value());
    EXPECT_EQ(src.error().text(),
              "all DataHost endpoints failed: " + st.BaseURL() + ": invalid response: " + tc.want);
    // Unlike the previous test, the status was a success and only the body failed, which gives the
    // station a different state.
    EXPECT_EQ(RoadStatus(c, st.BaseURL()).State, "invalid_response");
  }
  // A reply past the 4 MiB cap is cut and fails to decode.
  {
    FakeHttpStation st;
    // The text is four bytes longer than the cap, so the cut falls before the closing bracket and
    // the value never completes.
    std::string big = "[\"" + std::string(maxReplyBytes, 'x') + "\"]";
    st.SetReply("/dh/x", {.body = big});
    auto c = RoadClient({st.BaseURL()});
    Pair out;
    auto src = Call(c, &out);
    ASSERT_FALSE(src.has_value());
    EXPECT_TRUE(src.error().text().ends_with("invalid response: unexpected EOF"));
  }
  // A station whose reply failed half-way leaves nothing in the record.
  {
    FakeHttpStation a, b;
    // `a` may already hold 7 when "x" fails for `b`. The second station's reply has no `a`, so a
    // value left over from here would show in the result.
    a.SetReply("/dh/x", {.body = R"({"a":7,"b":"x"})"});
    b.SetReply("/dh/x", {.body = R"({"b":3})"});
    auto c = RoadClient({a.BaseURL(), b.BaseURL()});
    Pair out;
    ASSERT_TRUE(Call(c, &out).has_value());
    // Zero proves that the record was cleared between the two attempts.
    EXPECT_EQ(out.a.value, 0);
    EXPECT_EQ(out.b.value, 3);
  }
}

TEST(RoadTest, NoStationToTry) {
  // The addresses need not exist: with both stations disabled, nothing is dialled.
  auto c = RoadClient({"http://a:1", "http://b:1"});
  ASSERT_TRUE(c->pool().SetEnabled("http://a:1", false).has_value());
  ASSERT_TRUE(c->pool().SetEnabled("http://b:1", false).has_value());
  Pair out;
  auto src = Call(c, &out);
  ASSERT_FALSE(src.has_value());
  EXPECT_TRUE(errors::Is(src.error(), station::ErrNoStation));
  EXPECT_EQ(src.error().text(),
            "no enabled station available: every configured DataHost station is disabled");

  // The station is enabled here, but without a codec it is skipped. The error is of the same kind
  // as above with another explanation, and it names the path in its short form, "/k".
  auto tcp = RoadClient({"tcp://a:1"});
  auto t = tcp->road().dispatchCapability(core::context::Background(), "/dh/k", Body(),
                                          ReplyInto(&out), nullptr);
  ASSERT_FALSE(t.has_value());
  EXPECT_TRUE(errors::Is(t.error(), station::ErrNoStation));
  EXPECT_EQ(t.error().text(),
            "no enabled station available: the only stations are TCP and /k has no protobuf-face "
            "codec yet");
}

TEST(RoadTest, CallerDeadlineEndsTheRoadAtOnce) {
  FakeHttpStation a, b;
  a.SetReply("/dh/x", {.body = "{}", .delay = kNoReply});
  b.SetReply("/dh/x", {.body = "{}"});
  // The client's own time-out past kRoadHang: only the caller's deadline
  // ends the road in time.
  auto c = RoadClient({a.BaseURL(), b.BaseURL()}, 2 * kRoadHang);
  // 200 ms is well under both the held reply and the client's time-out, so the deadline strikes
  // during the first attempt.
  auto [ctx, cancel] = core::context::WithTimeout(core::context::Background(), 200ms);
  Pair out;
  auto start = std::chrono::steady_clock::now();
  auto src = Call(c, &out, ctx);
  cancel();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kRoadHang);
  ASSERT_FALSE(src.has_value());
  // The context's error comes back bare, without the "all DataHost endpoints failed" text, so a
  // caller can tell its own deadline from failing stations.
  EXPECT_EQ(src.error().text(), "context deadline exceeded");
  EXPECT_TRUE(errors::Is(src.error(), errors::ErrDeadlineExceeded));
  // Still in the initial state with no failures: the attempt it was part of is charged to nobody.
  EXPECT_EQ(RoadStatus(c, a.BaseURL()).State, "standby");
  EXPECT_EQ(RoadStatus(c, a.BaseURL()).Failures, 0);
  // The second station would have answered at once; no hit means the road stopped instead of
  // moving on.
  EXPECT_EQ(b.Hits(), 0u);
}

TEST(RoadTest, ClientTimeoutIsNotRecordedAgainstTheStation) {
  FakeHttpStation a, b;
  // The first call gets this immediate answer and makes the station active; the second call then
  // meets the held reply.
  a.QueueReply("/dh/x", {.body = "{}"});
  a.SetReply("/dh/x", {.body = "{}", .delay = kNoReply});
  b.SetReply("/dh/x", {.body = R"({"a":9})"});
  // Only a's held reply outlasts it, however loaded the machine.
  auto c = RoadClient({a.BaseURL(), b.BaseURL()}, 5000ms);
  Pair out;
  ASSERT_EQ(*Call(c, &out), a.BaseURL());  // a connected and active
  auto src = Call(c, &out);
  ASSERT_TRUE(src.has_value()) << src.error().text();
  // The caller's context is still alive when the client's time-out strikes, so the road goes on to
  // the next station.
  EXPECT_EQ(*src, b.BaseURL());
  auto sa = RoadStatus(c, a.BaseURL());
  // The time-out leaves state and failure count as they were; only the active mark moves, to the
  // station that answered.
  EXPECT_EQ(sa.State, "connected");
  EXPECT_EQ(sa.Failures, 0);
  EXPECT_FALSE(sa.Active);
  EXPECT_TRUE(RoadStatus(c, b.BaseURL()).Active);

  // Every station timing out: listed, none recorded, the same start next time.
  FakeHttpStation slow1, slow2;
  slow1.SetReply("/dh/x", {.body = "{}", .delay = kNoReply});
  slow2.SetReply("/dh/x", {.body = "{}", .delay = kNoReply});
  // The time-out applies to each exchange, so the second station gets its own 200 ms after the
  // first has used up its share.
  auto c2 = RoadClient({slow1.BaseURL(), slow2.BaseURL()}, 200ms);
  auto all = Call(c2, &out);
  ASSERT_FALSE(all.has_value());
  // The second station's entry shows that the first time-out did not end the road.
  EXPECT_NE(all.error().text().find(slow2.BaseURL() + ": Post \""), std::string::npos);
  EXPECT_NE(all.error().text().find("Client.Timeout exceeded"), std::string::npos);
  // Neither station has ever answered, so both remain on standby and neither is marked as failed.
  EXPECT_EQ(RoadStatus(c2, slow1.BaseURL()).State, "standby");
  EXPECT_EQ(RoadStatus(c2, slow2.BaseURL()).State, "standby");
}

}  // namespace
}  // namespace market_sdk::datahost
