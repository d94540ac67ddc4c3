/*
 * Runs the search client against fake HTTP servers and compares exact request bodies, results and
 * error texts. Most tests loop over a table of cases, each holding an input and what it must give.
 * OpenAt builds a client for a fake server's address, and SetReply decides what that server
 * answers to the next searches. Requests and hits pile up in the fake between cases, so a test
 * that counts them clears them first. The helpers and the query checks are also called directly,
 * with no server.
 */
#include "airesearch-sdk/websearch/websearch.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/json/json.h"
#include "core/text/unicode.h"
#include "testing/fake_ai_peers/fake_ai_peers.h"

namespace airesearch_sdk::websearch {
namespace {

using namespace std::chrono_literals;
namespace errors = core::errors;
using core::context::Background;
using core::time::Duration;
using fakes::FakeHttpStation;
using fakes::FakeSearchGateway;
using fakes::Reply;

// The fake gateway and OpenAt's clients share this key; a client with another key gets the
// gateway's 401.
constexpr char kKey[] = "search-key-0123456789";
// A complete, valid success body. It also serves the failure cases, where it shows that a good
// body does not rescue a 201 status or a reply cut short.
constexpr char kEmpty[] = R"({"results":[],"meta":{}})";

Client OpenAt(const std::string& endpoint, std::string key = kKey, std::string group = "",
              Duration timeout = Duration::Seconds(5)) {
  // The user id is padded on purpose: RequestBodyAndHeaders expects "u-42" in the header, which
  // proves that Open trims it.
  auto c = Open({.Endpoint = endpoint, .APIKey = std::move(key), .UserID = " u-42 ",
                 .GroupID = std::move(group), .Timeout = timeout});
  EXPECT_TRUE(c.has_value()) << c.error().text();
  return *c;
}

TEST(OpenTest, EndpointKeyAndUser) {
  struct Case {
    Config config;
    std::string endpoint;  // on success
    std::string err;       // else the error text
  };
  const std::string nc = "websearch: capability is not configured: ";
  const Case cases[] = {
      {{.Endpoint = " http://h/search/ ", .APIKey = "k", .UserID = "u"}, "http://h/search/", ""},
      {{.Endpoint = "\u3000", .APIKey = "k", .UserID = "u"}, defaultSearchEndpoint(), ""},
      {{.Endpoint = "Https://h", .APIKey = "k", .UserID = "u"}, "",
       nc + R"(endpoint must be an http(s) URL, got "Https://h")"},
      {{.Endpoint = "http://h", .APIKey = " ", .UserID = "u"}, "", nc + "an API key is required"},
      {{.Endpoint = "http://h", .APIKey = "k", .UserID = "\t"}, "",
       nc + "a stable UserID is required for rate-limit bucketing"},
      {{.Endpoint = "http://h", .APIKey = "", .UserID = ""}, "", nc + "an API key is required"},
  };
  for (const auto& tc : cases) {
    auto c = Open(tc.config);
    // An empty err marks a case that must open; any other must fail with exactly that text and the
    // kind ErrNotConfigured.
    if (tc.err.empty()) {
      ASSERT_TRUE(c.has_value()) << c.error().text();
      EXPECT_EQ(c->Endpoint(), tc.endpoint);
    } else {
      ASSERT_FALSE(c.has_value()) << tc.err;
      EXPECT_EQ(c.error().text(), tc.err);
      EXPECT_TRUE(errors::Is(c.error(), ErrNotConfigured));
    }
  }
  EXPECT_TRUE(defaultSearchEndpoint().starts_with("https://"));
  EXPECT_TRUE(defaultSearchEndpoint().ends_with("/api/internal/ravu_search"));
}

// Walks the edges of each limit: 1, 2, 500 and 501 characters, and -1, 0, 10 and 11 results. Wrong
// letter case is refused as an unknown value, and a blank RequestID is accepted.
TEST(QueryTest, FiltersTheGatewayWouldNotHonourAreRefused) {
  const std::string bad = "websearch: invalid query: ";
  std::string han500, han501;
  // Each of these characters takes three bytes in UTF-8, so han500 is 1500 bytes long. It passes
  // only if the limit counts characters.
  for (int i = 0; i < 500; ++i) han500 += "股";
  han501 = han500 + "票";
  struct Case {
    Query q;
    std::string err;  // empty: valid
  };
  const Case cases[] = {
      {{.Text = "ab"}, ""},
      {{.Text = han500}, ""},
      {{.Text = " a \u3000 b "}, ""},  // "a b": 3 characters
      {{.Text = "a"}, bad + "query text must be 2..500 characters after trimming, got 1"},
      {{.Text = " \u3000\t"}, bad + "query text must be 2..500 characters after trimming, got 0"},
      {{.Text = han501}, bad + "query text must be 2..500 characters after trimming, got 501"},
      {{.Text = "ab", .Intent = "NEWS"},
       bad + R"(unknown intent "NEWS" (the server would silently fall back to "docs"))"},
      {{.Text = "ab", .Intent = "research_report", .Market = "cn"},
       bad + R"(unknown market "cn" (the server would silently fall back to "global"))"},
      {{.Text = "ab", .Market = "global", .TimeRange = "hour"},
       bad + R"(unknown time range "hour" (the server would silently ignore it))"},
      {{.Text = "ab", .MaxResults = 11}, bad + "max results must be 1..10, got 11"},
      {{.Text = "ab", .MaxResults = -1}, bad + "max results must be 1..10, got -1"},
      {{.Text = "ab", .MaxResults = 10}, ""},
      {{.Text = "ab", .MaxResults = 0, .RequestID = "\n"}, ""},
      // The first failure in order: the text before the filters.
      {{.Text = "a", .Intent = "x", .MaxResults = 99},
       bad + "query text must be 2..500 characters after trimming, got 1"},
  };
  // The whole text is compared, so the table also fixes which failure is reported when a query has
  // several.
  for (const auto& tc : cases) {
    auto st = tc.q.validate();
    if (tc.err.empty()) {
      EXPECT_TRUE(st.has_value()) << tc.q.Text << ": " << st.error().text();
    } else {
      ASSERT_FALSE(st.has_value()) << tc.err;
      EXPECT_EQ(st.error().text(), tc.err);
      EXPECT_TRUE(errors::Is(st.error(), ErrBadQuery));
    }
  }

  // Search refuses before sending.
  FakeSearchGateway g(kKey);
  auto r = OpenAt(g.URL()).Search(Background(), {.Text = "ab", .Market = "cn"});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errors::Is(r.error(), ErrBadQuery));
  // Zero hits show that the bad market stopped the search before anything reached the server.
  EXPECT_EQ(g.server().Hits(), 0u);
}

// Compares the body byte for byte, which pins the key order, the collapsed blanks and the escaping
// of "<", "&" and ">". The second case sets no filter and leaves the group and request id blank,
// so their keys and headers must be absent.
TEST(SearchTest, RequestBodyAndHeaders) {
  FakeSearchGateway g(kKey, "/api/internal/ravu_search/");
  g.SetReply({.body = kEmpty});
  struct Case {
    Query q;
    std::string group;
    std::string body, requestID, groupHeader;
    bool hasRequestID, hasGroup;
  };
  const Case cases[] = {
      {{.Text = "  宁德\u3000 时代\n产能 <&> ", .Intent = "news", .Market = "CN", .TimeRange = "week",
        .RequirePDF = true, .MaxResults = 10, .RequestID = " r-1 "},
       " g-7 ",
       R"({"intent":"news","market":"CN","max_results":10,"query":"宁德 时代 产能 \u003c\u0026\u003e","require_pdf":true,"time_range":"week"})",
       "r-1", "g-7", true, true},
      {{.Text = "ab", .RequestID = " \u3000"}, "", R"({"query":"ab"})", "", "", false, false},
  };
  for (const auto& tc : cases) {
    // Without this the second round would see two requests and fail the size check.
    g.server().ClearRequests();
    // The key is padded here, yet the Authorization header below must carry it without blanks.
    Client c = OpenAt(g.URL(), std::string("  ") + kKey + " ", tc.group);
    auto r = c.Search(Background(), tc.q);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    auto reqs = g.Requests();
    ASSERT_EQ(reqs.size(), 1u);  // posted to the address as given, trailing "/" included
    const auto& req = reqs[0];
    EXPECT_EQ(req.body, tc.body);
    EXPECT_EQ(req.Header("Content-Type"), "application/json");
    EXPECT_EQ(req.Header("Authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(req.Header("X-Ravu-User-Id"), "u-42");
    // Header gives "" for a header that was not sent, so its value cannot tell a missing header
    // from an empty one. This looks for the name itself, ignoring case as HTTP does.
    auto has = [&req](const std::string& name) {
      for (const auto& [k, v] : req.headers) {
        if (core::text::EqualFold(k, name)) return true;
      }
      return false;
    };
    EXPECT_EQ(has("x-ravu-request-id"), tc.hasRequestID);
    EXPECT_EQ(req.Header("x-ravu-request-id"), tc.requestID);
    EXPECT_EQ(has("x-ravu-group-id"), tc.hasGroup);
    EXPECT_EQ(req.Header("x-ravu-group-id"), tc.groupHeader);
  }

  // The probe: one result for "ravu", traced as "probe".
  g.server().ClearRequests();
  // MaxResults is 1 here and so appears in the body, unlike the 0 of the second case above.
  ASSERT_TRUE(OpenAt(g.URL()).Probe(Background()).has_value());
  ASSERT_EQ(g.Requests().size(), 1u);
  EXPECT_EQ(g.Requests()[0].body, R"({"max_results":1,"query":"ravu"})");
  EXPECT_EQ(g.Requests()[0].Header("x-ravu-request-id"), "probe");
}

// Follows a reply from the gateway's keys to the record's own JSON. The keys "rank" and "extra"
// are unknown and must be ignored, and "TITLE" must still match title. The second result has just
// that key, so its other fields show their defaults.
TEST(SearchTest, ReplyBecomesTheResult) {
  FakeSearchGateway g(kKey);
  g.SetReply({.body = R"({"results":[
      {"title":"产能公告","source":"交易所","published_at":"2024-05-06","url":"https://x/1.pdf",
       "file_type":"pdf","snippet":"s","source_type":"announcement","confidence":0.75,
       "can_fetch_fulltext":true,"rank":3},
      {"TITLE":"bare"}],
    "meta":{"provider":"p1","cache":"miss","request_id":"rid","degraded_reason":" \u3000"},"extra":1})"});
  Client c = OpenAt(g.URL());
  auto r = c.Search(Background(), {.Text = "产能"});
  ASSERT_TRUE(r.has_value()) << r.error().text();
  // The reason in this reply is a space and an ideographic space: blank, so not degraded, though
  // the JSON below still carries it unchanged.
  EXPECT_FALSE(r->Degraded);
  EXPECT_EQ(*core::json::Marshal(*r),
            R"({"Evidence":[{"Title":"产能公告","Source":"交易所","PublishedAt":"2024-05-06","URL":"https://x/1.pdf",)"
            R"("FileType":"pdf","Snippet":"s","SourceType":"announcement","Confidence":0.75,"CanFetchFulltext":true},)"
            R"({"Title":"bare","Source":"","PublishedAt":"","URL":"","FileType":"","Snippet":"","SourceType":"",)"
            R"("Confidence":0,"CanFetchFulltext":false}],)"
            R"("Meta":{"Provider":"p1","Cache":"miss","RequestID":"rid","DegradedReason":" 　"},"Degraded":false})");

  struct Case {
    std::string body;
    bool degraded;
  };
  // Results may be missing or null; both must give an empty list, not an error. A reason with real
  // text sets Degraded even when there are no results.
  const Case cases[] = {
      {R"({"meta":{"degraded_reason":"provider timeout"}})", true},
      {R"({"results":null,"meta":{"degraded_reason":""}})", false},
      {"{}", false},
  };
  for (const auto& tc : cases) {
    g.SetReply({.body = tc.body});
    auto res = c.Search(Background(), {.Text = "产能"});
    ASSERT_TRUE(res.has_value()) << tc.body << ": " << res.error().text();
    EXPECT_EQ(res->Degraded, tc.degraded) << tc.body;
    EXPECT_TRUE(res->Evidence.empty());
    // An empty list must be written as [], never as null, for readers of the JSON.
    EXPECT_TRUE(core::json::Marshal(*res)->starts_with(R"({"Evidence":[],)"));
  }
}

// Each case gives a reply, the kind it must map to, the exact text and the wait. Together they
// cover the special statuses, the 4xx range, other statuses, bodies that do not decode and a body
// that breaks off.
TEST(SearchTest, StatusesMapToKinds) {
  FakeSearchGateway g(kKey);
  FakeHttpStation elsewhere;
  // This would be a good answer to a search. If the client followed the 302 below, the hit count
  // would show it.
  elsewhere.SetReply("/x", {.body = kEmpty});
  Client c = OpenAt(g.URL());
  struct Case {
    Reply reply;
    const errors::Kind* kind;
    std::string text;
    Duration retry;
  };
  // For waits, "30" gives 30s and " 150 " gives 2m30s, while a date, "-5", "0" and no header give
  // zero and the shorter text. For messages, a plain body is trimmed, the error field is kept with
  // its blanks, and an empty or non-string error shows the whole body. The case that puts kKey in
  // the body must come out as "***".
  const Case cases[] = {
      {{.status = 401, .body = R"({"error":"token expired"})"}, &ErrUnauthorized,
       "websearch: unauthorized: token expired", {}},
      {{.status = 429, .body = R"({"error":"slow down"})", .headers = {{"Retry-After", "30"}}},
       &ErrRateLimited, "websearch: rate limited (retry after 30s): slow down", Duration::Seconds(30)},
      {{.status = 429, .body = "busy", .headers = {{"Retry-After", " 150 "}}}, &ErrRateLimited,
       "websearch: rate limited (retry after 2m30s): busy", Duration::Seconds(150)},
      {{.status = 429, .body = "busy", .headers = {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}},
       &ErrRateLimited, "websearch: rate limited: busy", {}},
      {{.status = 429, .body = "busy", .headers = {{"Retry-After", "-5"}}}, &ErrRateLimited,
       "websearch: rate limited: busy", {}},
      {{.status = 429, .body = "busy", .headers = {{"Retry-After", "0"}}}, &ErrRateLimited,
       "websearch: rate limited: busy", {}},
      {{.status = 429, .body = "busy"}, &ErrRateLimited, "websearch: rate limited: busy", {}},
      {{.status = 403, .body = "  forbidden \n", .content_type = "text/plain"}, &ErrBadQuery,
       "websearch: invalid query: status 403: forbidden", {}},
      {{.status = 404, .body = R"({"error":"  no route  "})"}, &ErrBadQuery,
       "websearch: invalid query: status 404:   no route  ", {}},
      {{.status = 400, .body = R"({"error":""})"}, &ErrBadQuery,
       R"(websearch: invalid query: status 400: {"error":""})", {}},
      {{.status = 500, .body = R"({"error":7})"}, &ErrUpstream,
       R"(websearch: upstream failure: status 500: {"error":7})", {}},
      {{.status = 502, .body = "bad gateway"}, &ErrUpstream,
       "websearch: upstream failure: status 502: bad gateway", {}},
      {{.status = 201, .body = kEmpty}, &ErrUpstream,
       std::string("websearch: upstream failure: status 201: ") + kEmpty, {}},
      {{.status = 302, .headers = {{"Location", elsewhere.BaseURL() + "/x"}}}, &ErrUpstream,
       "websearch: upstream failure: status 302: ", {}},
      {{.status = 500, .body = std::string(R"({"error":"bad key )") + kKey + "\"}"}, &ErrUpstream,
       "websearch: upstream failure: status 500: bad key ***", {}},
      {{.body = "<html>"}, &ErrUpstream,
       "websearch: upstream failure: invalid response body: invalid character '<' looking for "
       "beginning of value",
       {}},
      {{.body = R"({"results":[{"confidence":"high"}]})"}, &ErrUpstream,
       "websearch: upstream failure: invalid response body: json: cannot unmarshal string into "
       "field confidence of type float64",
       {}},
      {{.body = kEmpty, .cut_after = 5}, &ErrUpstream,
       "websearch: upstream failure: read response: unexpected EOF", {}},
  };
  for (const auto& tc : cases) {
    g.SetReply(tc.reply);
    auto r = c.Search(Background(), {.Text = "ab"});
    ASSERT_FALSE(r.has_value()) << tc.text;
    EXPECT_EQ(r.error().text(), tc.text);
    EXPECT_TRUE(errors::Is(r.error(), *tc.kind)) << tc.text;
    // The detail must be present for 429 and absent for every other status, so callers can use it
    // to tell a rate limit apart.
    const RateLimitError* rl = errors::As<RateLimitError>(r.error());
    EXPECT_EQ(rl != nullptr, tc.kind == &ErrRateLimited) << tc.text;
    if (rl != nullptr) {
      EXPECT_EQ(rl->RetryAfter, tc.retry) << tc.text;
    }
  }
  // Checked after the loop, once the redirect case has run.
  EXPECT_EQ(elsewhere.Hits(), 0u);

  // A wrong key: the gateway's echo of it is masked.
  auto wrong = OpenAt(g.URL(), "wrong-key-987654321").Search(Background(), {.Text = "ab"});
  ASSERT_FALSE(wrong.has_value());
  // The mask works on the key this client holds, not on the one the gateway accepts, so a rejected
  // key is hidden too.
  EXPECT_EQ(wrong.error().text(), "websearch: unauthorized: invalid api key Bearer ***");
}

// Three kinds of limit in turn: no connection at all, a deadline from the context or from the
// client's own time-out, and the size cap on a reply body.
TEST(SearchTest, TransportDeadlinesAndTheCap) {
  const std::string closed = FakeHttpStation::ClosedURL() + "/s";
  // Nothing listens at this address, so the failure comes from the transport and must still be
  // ErrUpstream. Only the start of the text is compared, since the rest depends on the system.
  auto r = OpenAt(closed).Search(Background(), {.Text = "ab"});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errors::Is(r.error(), ErrUpstream));
  EXPECT_TRUE(r.error().text().starts_with("websearch: upstream failure: Post \"" + closed +
                                           "\": dial tcp"))
      << r.error().text();

  FakeSearchGateway g(kKey);
  // The reply is held past every limit and bound here (less when the gateway stops).
  g.SetReply({.body = kEmpty, .delay = 1min});
  auto start = std::chrono::steady_clock::now();
  auto [ctx, cancel] = core::context::WithTimeout(Background(), 200ms);
  // The client's own time-out is past the bound below.
  auto slow = OpenAt(g.URL(), kKey, "", Duration::Seconds(60)).Search(ctx, {.Text = "ab"});
  cancel();
  ASSERT_FALSE(slow.has_value());
  EXPECT_TRUE(errors::Is(slow.error(), ErrUpstream));
  EXPECT_NE(slow.error().text().find("context deadline exceeded"), std::string::npos);
  // The reverse of the search above: the context has no deadline and the client's 200 ms must end
  // the call. The two texts differ, which shows which limit was hit.
  auto quick = OpenAt(g.URL(), kKey, "", Duration::Milliseconds(200)).Search(Background(), {.Text = "ab"});
  ASSERT_FALSE(quick.has_value());
  EXPECT_NE(quick.error().text().find("Client.Timeout"), std::string::npos) << quick.error().text();
  // Far past both limits however loaded the machine: only a call that
  // overlooked its limit takes this long.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);

  // Ten bytes more than the cap. The message must hold exactly maxReplyBytes letters, 4194304 of
  // them, so the tail is dropped and the cut itself is not an error.
  g.SetReply({.status = 500, .body = std::string(maxReplyBytes + 10, 'x')});
  // The long time-out keeps a slow transfer of 4 MiB from failing for another reason.
  auto big = OpenAt(g.URL(), kKey, "", Duration::Seconds(60)).Search(Background(), {.Text = "ab"});
  ASSERT_FALSE(big.has_value());
  // EXPECT_EQ would print both strings of 4 MiB on a mismatch; comparing inside EXPECT_TRUE allows
  // just the first 200 bytes to be shown.
  EXPECT_TRUE(big.error().text() ==
              "websearch: upstream failure: status 500: " + std::string(maxReplyBytes, 'x'))
      << big.error().text().substr(0, 200);
}

TEST(HelpersTest, CollapseBlanksAndRetryAfter) {
  // Tabs, newlines and ideographic spaces all count as blanks, and a mixed run of them becomes one
  // plain space.
  EXPECT_EQ(collapseBlanks(" \u3000a\t\n b\u3000\u3000c "), "a b c");
  EXPECT_EQ(collapseBlanks("  "), "");
  struct Case {
    std::string header;
    Duration want;
  };
  // Two cases fail for different reasons: "99999999999999999999" does not fit in 64 bits and fails
  // to parse, while "9223372037" parses but is one second past the longest wait that can be held
  // in nanoseconds. "0x10" is refused because the number is read in base 10.
  const Case cases[] = {
      {"30", Duration::Seconds(30)}, {" 7 ", Duration::Seconds(7)}, {"0", {}},
      {"", {}},  {"-1", {}},  {"1.5", {}},  {"0x10", {}},
      {"Wed, 21 Oct 2015 07:28:00 GMT", {}},
      {"99999999999999999999", {}},  // does not fit: no usable wait
      {"9223372037", {}},            // seconds past the duration range
  };
  for (const auto& tc : cases) EXPECT_EQ(retryAfter(tc.header), tc.want) << tc.header;
}

}  // namespace
}  // namespace airesearch_sdk::websearch
