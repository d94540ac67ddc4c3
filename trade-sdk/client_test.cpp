/*
 * Exercises the client over real TLS against a fake station, and over a scripted transport where
 * the request object itself must be inspected. Station tests set a canned reply for a path, run an
 * operation on a client, then compare the result or the exact error text and read back the
 * requests received. The station keeps its replies and its record of requests between steps of a
 * test, so loops replace the reply or clear the record before a case.
 */
#include "trade-sdk/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/fmt/fmt.h"
#include "core/json/marshal.h"
#include "testing/fake_http_station/fake_http_station.h"
#include "testing/tempdir/tempdir.h"
#include "testing/test_ca/test_ca.h"

namespace trade_sdk::trade {
namespace {

namespace errors = core::errors;
namespace http = core::http;
using core::context::Background;
using core::time::Duration;
using namespace std::chrono_literals;

// The station's certificate and the trust set up by MustNew must come from the same authority, so
// both go through this function.
const testsupport::TestCA& CA() { return testsupport::TestCA::Shared(); }

// A client of the fake service that trusts the test authority.
Client MustNew(const std::string& base, Options options = {}) {
  // New refuses the TLS switches beside a client or a raw configuration, so the test authority is
  // added only when neither was given.
  if (!options.HTTPClient && !options.TLSConfig) options.TLS.CACertFile = CA().ca_file();
  auto c = Client::New(base, std::move(options));
  // The streamed text is evaluated only when the expectation fails, so error() is not touched on
  // success.
  EXPECT_TRUE(c.has_value()) << c.error().text();
  return *c;
}

// A marshalling failure comes back as text in angle brackets, so the comparison fails and shows
// the reason.
template <class T>
std::string JSON(const T& v) {
  auto text = core::json::Marshal(v);
  return text ? *text : "<" + text.error().text() + ">";
}

// A transport of the test's own: records the request, answers as told.
struct ScriptedTransport : http::Transport {
  // Must be set before the first request, since calling an empty std::function throws. Tests
  // replace it midway to change the answer.
  std::function<errors::Result<http::Response>(const http::Request&)> answer;
  std::vector<http::Request> seen;
  errors::Result<http::Response> Do(const core::context::Context&, const http::Request& r) override {
    // Recorded before the answer is made, so failed exchanges are kept too. It is a copy because
    // the client's request is a local that ends with the call.
    seen.push_back(r);
    return answer(r);
  }
};

// Runs New through its checks in their order: base URL, conflicting options, CA file, required
// mode. Nothing is sent, so the hosts need not exist.
TEST(ClientNewTest, RefusesWhatCannotWork) {
  testsupport::TempDir tmp;
  // Has the shape of a PEM block but holds no certificate; it must fail with the same text as the
  // empty file.
  const std::string junk = tmp.Write("junk.pem", "-----BEGIN NOTHING-----\nAAAA\n-----END NOTHING-----\n");
  const std::string empty = tmp.Write("empty.pem", "");
  auto own = http::Client::New({});
  ASSERT_TRUE(own.has_value());
  struct Case {
    std::string base;
    Options options;
    std::string error;  // "" when New succeeds
  };
  const Case cases[] = {
      {"", {}, "base URL is required"},
      {" \t///\u3000", {}, "base URL is required"},
      {"http://127.0.0.1:8443", {}, "base URL must be https, got \"http\""},
      {"ftp://h", {}, "base URL must be https, got \"ftp\""},
      {"127.0.0.1:8443", {}, "parse base URL: parse \"127.0.0.1:8443\": first path segment in URL cannot contain colon"},
      {"https://[::1", {}, "parse base URL: parse \"https://[::1\": missing ']' in host"},
      {"HTTPS://h.example/", {}, ""},
      {"https://h.example", {.HTTPClient = *own, .TLS = {.InsecureSkipVerify = true}},
       "Options.HTTPClient and Options.TLS cannot both be set: you own the TLS config when you bring your own client"},
      {"https://h.example", {.TLSConfig = TLSConfig{}, .TLS = {.CACertFile = "x.pem"}},
       "Options.TLSConfig and Options.TLS cannot both be set: pick the raw config or the two switches, not both"},
      {"https://h.example", {.HTTPClient = *own, .TLSConfig = TLSConfig{.RootCAs = "junk"}}, ""},
      {"https://h.example", {.TLSConfig = TLSConfig{.InsecureSkipVerify = true}}, ""},
      {"https://h.example", {.RequireMode = "simulation"}, ""},
      {"https://h.example", {.RequireMode = "Live"}, "RequireMode \"Live\" is not a known execution mode"},
      {"https://h.example", {.RequireMode = " live"}, "RequireMode \" live\" is not a known execution mode"},
      // The CA file is read before the mode is looked at.
      {"https://h.example", {.TLS = {.CACertFile = "/nonexistent/ca.pem"}, .RequireMode = "bogus"},
       "read CA cert \"/nonexistent/ca.pem\": open /nonexistent/ca.pem: no such file or directory"},
      {"https://h.example", {.TLS = {.CACertFile = tmp.path()}},
       "read CA cert \"" + tmp.path() + "\": read " + tmp.path() + ": is a directory"},
      {"https://h.example", {.TLS = {.CACertFile = junk}}, "CA cert \"" + junk + "\" contains no PEM certificate"},
      {"https://h.example", {.TLS = {.CACertFile = empty}}, "CA cert \"" + empty + "\" contains no PEM certificate"},
  };
  for (const auto& c : cases) {
    // New takes its options by value, so it moves from a copy and the const table stays intact.
    auto client = Client::New(c.base, c.options);
    if (c.error.empty()) {
      EXPECT_TRUE(client.has_value()) << c.base << ": " << client.error().text();
    } else {
      ASSERT_FALSE(client.has_value()) << c.base << " " << c.error;
      EXPECT_EQ(client.error().text(), c.error);
    }
  }
  // Calls Config() directly to show that the wrapped error keeps its kind, so a caller can test
  // for a missing file without reading the text.
  auto missing = TLS{.CACertFile = "/nonexistent/ca.pem"}.Config();
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(errors::Is(missing.error(), errors::ErrNotExist));
}

// GoogleTest builds a new fixture for each test, so replies and recorded requests do not carry
// over from one test to the next.
class ServiceTest : public ::testing::Test {
 protected:
  fakes::FakeHttpStation svc{CA()};
};

// Every operation: what goes out, and what comes back.
TEST_F(ServiceTest, EveryOperationSendsItsRequestAndReturnsItsRecord) {
  // The replies declare different modes, which a client without RequireMode accepts as long as
  // each is known. The extra members "version" and "extra" must be ignored.
  svc.SetReply("/v1/health", {.body = R"({"mode":"simulation","status":"serving","version":"3.1"})"});
  svc.SetReply("/v1/capabilities", {.body = R"({"mode":"live","capabilities":["place","cancel"]})"});
  svc.SetReply("/v1/account", {.body = R"({"mode":"mixed","cash":169000,"available":100000,"reserved":69000,"extra":1})"});
  svc.SetReply("/v1/positions", {.body = R"({"mode":"live","positions":[{"security":"600000","total":300,"locked":100,"frozenToday":100,"cost":1690000}]})"});
  svc.SetReply("/v1/trades", {.body = R"({"mode":"live","trades":null})"});
  // Serves both as reply and as expected output, so its members stand in the order in which the
  // record is written back.
  const std::string order = R"({"id":"A1","security":"600000","side":"buy","price":169000,"quantity":100,"filled":100,"state":"filled","fee":5,"reserved":0})";
  const std::string fill = R"({"orderId":"A1","security":"600000","side":"buy","price":169000,"quantity":100,"fee":5})";
  // The upper-case "MODE" must still be taken as the mode; otherwise the reply would be refused as
  // undisclosed.
  svc.SetReply("/v1/orders", {.body = R"({"MODE":"live","orders":[)" + order + "]}"});
  // The reply is filed under the decoded path, while the target checked below is the escaped form
  // sent on the wire.
  svc.SetReply("/v1/orders/a/b c;d", {.body = R"({"mode":"live","order":{"id":"a/b c;d","state":"cancelled","reason":"user"}})"});

  // The added slashes must be stripped again: the targets below start with a single "/v1".
  Client c = MustNew(svc.BaseURL() + "//");
  const auto ctx = Background();
  struct Case {
    const char* name;
    std::function<std::string()> run;
    std::string result;
    std::string method, target, body;
  };
  // The null trades list must come back as null, not as an empty list. In the cancel row, members
  // the reply left out are written as "" or 0, while "reason" appears because it was given; the
  // order text above has none and gets none.
  const Case cases[] = {
      {"health", [&] { return *c.Health(ctx); }, "serving", "GET", "/v1/health", ""},
      {"capabilities", [&] { return JSON(*c.Capabilities(ctx)); }, R"(["place","cancel"])", "GET", "/v1/capabilities", ""},
      {"account", [&] { return JSON(*c.Account(ctx)); },
       R"({"mode":"mixed","cash":169000,"available":100000,"reserved":69000})", "GET", "/v1/account", ""},
      {"positions", [&] { return JSON(*c.Positions(ctx)); },
       R"([{"security":"600000","total":300,"locked":100,"frozenToday":100,"cost":1690000}])", "GET", "/v1/positions", ""},
      {"orders", [&] { return JSON(*c.Orders(ctx)); }, "[" + order + "]", "GET", "/v1/orders", ""},
      {"trades", [&] { return JSON(*c.Trades(ctx)); }, "null", "GET", "/v1/trades", ""},
      {"cancel", [&] { return JSON(*c.CancelOrder(ctx, "a/b c;d")); },
       R"({"id":"a/b c;d","security":"","side":"","price":0,"quantity":0,"filled":0,"state":"cancelled","fee":0,"reserved":0,"reason":"user"})",
       "DELETE", "/v1/orders/a%2Fb%20c%3Bd", ""},
  };
  for (const auto& k : cases) {
    svc.ClearRequests();
    EXPECT_EQ(k.run(), k.result) << k.name;
    auto reqs = svc.Requests();
    // Exactly one request also shows that queries and cancellations do not ask the mode
    // beforehand, unlike placement.
    ASSERT_EQ(reqs.size(), 1u) << k.name;
    EXPECT_EQ(reqs[0].method, k.method) << k.name;
    EXPECT_EQ(reqs[0].target, k.target) << k.name;
    EXPECT_EQ(reqs[0].body, k.body) << k.name;
    EXPECT_EQ(reqs[0].Header("Accept"), "application/json") << k.name;
    // These requests carry no body, and exchange() adds Content-Type only together with one.
    EXPECT_EQ(reqs[0].Header("Content-Type"), "") << k.name;
  }

  // Placement: the mode is asked first; the body as compact JSON with < > &
  // escaped; the fill comes back.
  svc.SetReply("/v1/orders", {.body = R"({"mode":"simulation","order":)" + order + R"(,"trade":)" + fill + "}"});
  svc.ClearRequests();
  // The blanks around the id and the characters < > & are there to show that the fields reach the
  // service unaltered once the JSON is decoded.
  auto placed = c.PlaceOrder(ctx, {.ID = " A<1> ", .Security = "600000 & x", .Side = "buy", .Price = 169000, .Quantity = 100});
  ASSERT_TRUE(placed.has_value()) << placed.error().text();
  EXPECT_EQ(JSON(*placed), R"({"mode":"simulation","order":)" + order + R"(,"trade":)" + fill + "}");
  auto reqs = svc.Requests();
  // The /v1/health query comes first and the order second; the checks below depend on that order.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/v1/health");
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].body,
            R"({"id":" A\u003c1\u003e ","security":"600000 \u0026 x","side":"buy","price":169000,"quantity":100})");
  EXPECT_EQ(reqs[1].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[1].Header("Accept"), "application/json");

  // A reply without a fill has no trade, and writes none back.
  svc.SetReply("/v1/orders", {.body = R"({"mode":"simulation","order":)" + order + "}"});
  // The unset fields go out with their defaults: the client does not judge an order's content, it
  // leaves that to the service.
  auto open = c.PlaceOrder(ctx, {.ID = "A2"});
  ASSERT_TRUE(open.has_value());
  EXPECT_FALSE(open->Trade.has_value());
  // Looks for the quoted key, so that a trade written as null would be caught as well.
  EXPECT_EQ(JSON(*open).find("\"trade\""), std::string::npos);
}

// Checks the raw target for ids that could split or end a path. The base has a path of its own,
// which must stay in front of "/v1".
TEST_F(ServiceTest, OrderIdsTravelAsOneEscapedPathSegment) {
  Client c = MustNew(svc.BaseURL() + "/relay/");
  struct Case {
    std::string id;
    std::string target;  // "" when nothing may be sent
  };
  // In the second row "/", "?" and "#" are escaped so that they cannot start a segment, a query or
  // a fragment, and "%" becomes "%25" so that it decodes back to itself. The blank in front stays
  // as "%20", since the id is not trimmed. Each Chinese character gives three UTF-8 bytes, the
  // first one %E5%A7%94. The last two rows are blank after trimming.
  const Case cases[] = {
      {"A-1_b.c~$&+:=@", "/relay/v1/orders/A-1_b.c~$&+:=@"},
      {" x/y?z#w%", "/relay/v1/orders/%20x%2Fy%3Fz%23w%25"},
      {"委托,1", "/relay/v1/orders/%E5%A7%94%E6%89%98%2C1"},
      {"..", "/relay/v1/orders/.."},
      {"", ""},
      {" \t\u3000", ""},
  };
  for (const auto& k : cases) {
    svc.ClearRequests();
    auto got = c.CancelOrder(Background(), k.id);
    ASSERT_FALSE(got.has_value()) << k.id;  // the fake has no reply for these paths
    if (k.target.empty()) {
      EXPECT_EQ(got.error().text(), "order id is required");
      // The total over all paths: a refused id must not cause a request of any kind.
      EXPECT_EQ(svc.Hits(), 0u) << k.id;
      continue;
    }
    auto reqs = svc.Requests();
    ASSERT_EQ(reqs.size(), 1u) << k.id;
    EXPECT_EQ(reqs[0].target, k.target);
  }
}

// Sends replies through Account to both a client without a requirement and one pinned to
// "simulation". A 200 must be readable, declare a known mode and, for the pinned client, the right
// one.
TEST_F(ServiceTest, EveryReplyMustDeclareAKnownModeAndTheRequiredOne) {
  Client any = MustNew(svc.BaseURL());
  Client pinned = MustNew(svc.BaseURL(), {.RequireMode = "simulation"});
  struct Case {
    std::string body;
    bool pin;
    std::string error;  // "" for success
    // Null in the failing rows that end in decoding, where only the text is checked.
    const errors::Kind* kind;
  };
  // Decoding comes before the mode check, so a cash of 1.5 is reported as such even though the
  // mode is right. 1e3 is refused too, although its value is whole. The body "null" decodes
  // without error but leaves the record untouched, so it fails on its empty mode, while an empty
  // body fails in decoding. The line break in "paper\n" is shown escaped, because the mode is
  // printed quoted.
  const Case cases[] = {
      {R"({"cash":1})", false, R"(response did not declare a known execution mode: got "")", &ErrUndisclosedMode},
      {R"({"mode":null,"cash":1})", false, R"(response did not declare a known execution mode: got "")", &ErrUndisclosedMode},
      {R"({"mode":"LIVE"})", false, R"(response did not declare a known execution mode: got "LIVE")", &ErrUndisclosedMode},
      {R"({"mode":"paper\n"})", false, R"(response did not declare a known execution mode: got "paper\n")", &ErrUndisclosedMode},
      {R"({"mode":"live"})", false, "", nullptr},
      {R"({"mode":"live"})", true, R"(server mode is not the one this client requires: required "simulation", server reports "live")", &ErrModeRefused},
      {R"({"mode":"mixed"})", true, R"(server mode is not the one this client requires: required "simulation", server reports "mixed")", &ErrModeRefused},
      {R"({"mode":"simulation"})", true, "", nullptr},
      {R"({"mode":"simulation","cash":1.5})", true, "decode response: json: cannot unmarshal number 1.5 into field cash of type int64", nullptr},
      {R"({"mode":"simulation","cash":1e3})", false, "decode response: json: cannot unmarshal number 1e3 into field cash of type int64", nullptr},
      {R"({"mode":"simulation","reserved":"5"})", false, "decode response: json: cannot unmarshal string into field reserved of type int64", nullptr},
      {"", false, "decode response: unexpected end of JSON input", nullptr},
      {R"({"mode":"live"} {})", false, "decode response: invalid character '{' after top-level value", nullptr},
      {"null", false, R"(response did not declare a known execution mode: got "")", &ErrUndisclosedMode},
  };
  for (const auto& k : cases) {
    svc.SetReply("/v1/account", {.body = k.body});
    auto got = (k.pin ? pinned : any).Account(Background());
    if (k.error.empty()) {
      EXPECT_TRUE(got.has_value()) << k.body << ": " << got.error().text();
      continue;
    }
    ASSERT_FALSE(got.has_value()) << k.body;
    EXPECT_EQ(got.error().text(), k.error);
    if (k.kind != nullptr) {
      EXPECT_TRUE(errors::Is(got.error(), *k.kind)) << k.body;
    }
    // ErrTrade is kept for replies outside 2xx; a bad reply with a success status must not match
    // it.
    EXPECT_FALSE(errors::Is(got.error(), ErrTrade)) << k.body;
  }
}

// The client asks the service's mode before it sends an order, pinned or
// not, so a service in an unknown or another mode never receives one; the
// reply to the order is checked again.
TEST_F(ServiceTest, PlacementChecksTheModeBeforeSending) {
  // A format string: %s takes the mode of the placement reply, and an empty one gives "mode":"".
  const std::string accepted = R"({"mode":"%s","order":{"id":"A1","state":"accepted"}})";
  struct Case {
    bool pin;            // the client requires "simulation"
    std::string health;  // reply body of /v1/health; "" answers 503
    std::string placed;  // mode of the placement reply
    // In the failing rows this also tells which errors to expect: 1 means the order went out, so
    // the failure must carry the accepted order and match ErrMayHaveActed.
    size_t orders;       // placements the service saw
    std::string error;
  };
  // In the third row the pinned client sees "live" in the health reply and stops, so no order
  // arrives. In the row after the comment below, health says "simulation" and the order is sent,
  // but its reply says "live": one order has arrived and the call still fails.
  const Case cases[] = {
      {true, R"({"mode":"simulation","status":"ok"})", "simulation", 1, ""},
      {false, R"({"mode":"live","status":"ok"})", "live", 1, ""},
      {true, R"({"mode":"live","status":"ok"})", "live", 0,
       R"(server mode is not the one this client requires: required "simulation", server reports "live")"},
      {true, R"({"status":"ok"})", "simulation", 0, R"(response did not declare a known execution mode: got "")"},
      {false, R"({"status":"ok"})", "simulation", 0, R"(response did not declare a known execution mode: got "")"},
      {false, R"({"mode":"paper","status":"ok"})", "live", 0, R"(response did not declare a known execution mode: got "paper")"},
      {false, "", "simulation", 0, "trade surface 503 unknown: down"},
      // The mode changed between the two requests: the order stands at the
      // service, and the client still refuses the reply.
      {true, R"({"mode":"simulation","status":"ok"})", "live", 1,
       R"(server mode is not the one this client requires: required "simulation", server reports "live")"},
      {false, R"({"mode":"live","status":"ok"})", "", 1, R"(response did not declare a known execution mode: got "")"},
  };
  Client pinned = MustNew(svc.BaseURL(), {.RequireMode = "simulation"});
  Client free = MustNew(svc.BaseURL());
  for (const auto& k : cases) {
    svc.ClearRequests();
    if (k.health.empty()) {
      svc.SetReply("/v1/health", {.status = 503, .body = "down\n", .content_type = "text/plain"});
    } else {
      svc.SetReply("/v1/health", {.body = k.health});
    }
    // Set in every row, even where no order may arrive, so a count of zero shows that the client
    // held back.
    svc.SetReply("/v1/orders", {.body = core::fmt::Sprintf(accepted, k.placed)});
    auto got = (k.pin ? pinned : free)
                   .PlaceOrder(Background(), {.ID = "A1", .Security = "600000", .Side = "buy", .Price = 1, .Quantity = 1});
    EXPECT_EQ(svc.Hits("/v1/health"), 1u) << k.health;
    EXPECT_EQ(svc.Hits("/v1/orders"), k.orders) << k.health;
    if (k.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_EQ(got->Order.ID, "A1");
      continue;
    }
    ASSERT_FALSE(got.has_value()) << k.health;
    EXPECT_EQ(got.error().text(), k.error);
    // Only a refused reply to the order itself tells of an order that stands.
    const AcceptedOrder* stands = errors::As<AcceptedOrder>(got.error());
    EXPECT_EQ(stands != nullptr, k.orders == 1) << k.health;
    EXPECT_EQ(errors::Is(got.error(), ErrMayHaveActed), k.orders == 1) << k.health;
    if (stands != nullptr) {
      EXPECT_EQ(stands->Order.ID, "A1");
      EXPECT_EQ(stands->Order.State, "accepted");
      // The rows that reach this point with pin set declared a known but wrong mode; the others
      // left the mode empty.
      EXPECT_TRUE(errors::Is(got.error(), k.pin ? ErrModeRefused : ErrUndisclosedMode));
    }
  }
}

// Failures after an order or a cancellation went out: the service may have
// acted on it, unless it refused (a 4xx). A 5xx may come from a relay after
// the service took the request: it stays a TradeError with its fields, and
// says so too.
TEST_F(ServiceTest, FailuresAfterTheRequestWentOutMayHaveActed) {
  // Health succeeds throughout, so each failure of PlaceOrder below stems from the order request
  // and not from the query before it.
  svc.SetReply("/v1/health", {.body = R"({"mode":"live","status":"ok"})"});
  struct Case {
    const char* name;
    fakes::Reply reply;
    std::string error;
    bool mayHaveActed;
    int status;  // of the TradeError, 0 for none
  };
  // The 409 is the service's own refusal and stays unmarked; the three 5xx rows are marked and
  // remain TradeErrors. "cut" ends the body after 8 bytes and "undecodable" sends an array where
  // an object belongs: neither gives a TradeError, but both are marked.
  const Case cases[] = {
      {"refused", {.status = 409, .body = R"({"code":"duplicate-id","message":"exists"})"},
       "trade surface 409 duplicate-id: exists", false, 409},
      {"bad gateway", {.status = 502, .body = "<html>Bad Gateway</html>", .content_type = "text/html"},
       "trade surface 502 unknown: <html>Bad Gateway</html>", true, 502},
      {"server error",
       {.status = 500, .body = R"({"code":"internal","message":"boom","retryable":true,"requestId":"r-5"})"},
       "trade surface 500 internal: boom", true, 500},
      {"unavailable", {.status = 503, .body = ""}, "trade surface 503 unknown: ", true, 503},
      {"cut", {.body = R"({"mode":"live","order":{"id":"A1"}})", .cut_after = 8}, "read response: unexpected EOF", true, 0},
      {"undecodable", {.body = R"({"mode":"live","order":[]})"},
       "decode response: json: cannot unmarshal array into field order of type object", true, 0},
  };
  Client c = MustNew(svc.BaseURL());
  for (const auto& k : cases) {
    svc.SetReply("/v1/orders", k.reply);
    // Placement posts to /v1/orders and cancellation deletes /v1/orders/A1, so the same reply is
    // filed under both.
    svc.SetReply("/v1/orders/A1", k.reply);
    svc.ClearRequests();
    auto placed = c.PlaceOrder(Background(), {.ID = "A1"});
    auto cancelled = c.CancelOrder(Background(), "A1");
    ASSERT_FALSE(placed.has_value()) << k.name;
    ASSERT_FALSE(cancelled.has_value()) << k.name;
    // Pointers let one set of checks run over both errors without copying them.
    for (const auto* got : {&placed.error(), &cancelled.error()}) {
      EXPECT_EQ(got->text(), k.error) << k.name;
      EXPECT_EQ(errors::Is(*got, ErrMayHaveActed), k.mayHaveActed) << k.name;
      const TradeError* te = errors::As<TradeError>(*got);
      EXPECT_EQ(te != nullptr, k.status != 0) << k.name;
      EXPECT_EQ(errors::Is(*got, ErrTrade), k.status != 0) << k.name;
      if (te != nullptr) {
        EXPECT_EQ(te->Status, k.status) << k.name;
      }
    }
    // One hit per path shows that nothing was retried, not even after the 503 or the reply flagged
    // as retryable.
    EXPECT_EQ(svc.Hits("/v1/orders"), 1u) << k.name;
    EXPECT_EQ(svc.Hits("/v1/orders/A1"), 1u) << k.name;
  }
  // Queries never say so, a 5xx included.
  svc.SetReply("/v1/orders", {.body = R"({"mode":"live","orders":{}})"});
  auto orders = c.Orders(Background());
  ASSERT_FALSE(orders.has_value());
  EXPECT_FALSE(errors::Is(orders.error(), ErrMayHaveActed));
  svc.SetReply("/v1/orders", {.status = 502, .body = "bad gateway"});
  orders = c.Orders(Background());
  ASSERT_FALSE(orders.has_value());
  EXPECT_EQ(orders.error().text(), "trade surface 502 unknown: bad gateway");
  EXPECT_FALSE(errors::Is(orders.error(), ErrMayHaveActed));
}

TEST_F(ServiceTest, RefusalsBecomeTradeErrors) {
  // Has no code, so the whole text is expected as the message although it holds a message of its
  // own; the flag and the request id must still be read from it.
  const std::string envelope500 = R"({"message":"internal","retryable":true,"requestId":"r-9"})";
  struct Case {
    fakes::Reply reply;
    std::string text;
    bool retryable;
    std::string requestID;
  };
  const Case cases[] = {
      {{.status = 409, .body = R"({"code":"duplicate-id","message":"order A1 exists","retryable":false,"requestId":"req-7"})"},
       "trade surface 409 duplicate-id: order A1 exists", false, "req-7"},
      {{.status = 429, .body = R"({"code":"slow-down","message":"later","retryable":true,"requestId":"q"})"},
       "trade surface 429 slow-down: later", true, "q"},
      {{.status = 502, .body = "<html><body>Bad Gateway</body></html>\n\n", .content_type = "text/html"},
       "trade surface 502 unknown: <html><body>Bad Gateway</body></html>", false, ""},
      {{.status = 500, .body = "  " + envelope500 + "\n"}, "trade surface 500 unknown: " + envelope500, true, "r-9"},
      // A field of the wrong type does not stop the others.
      {{.status = 400, .body = R"({"code":"bad","message":"m","retryable":"yes","requestId":"r"})"},
       "trade surface 400 bad: m", false, "r"},
      {{.status = 404, .body = ""}, "trade surface 404 unknown: ", false, ""},
      // The service's texts cannot forge lines or drive a terminal.
      {{.status = 400, .body = "{\"code\":\"c\\u001b[2J\",\"message\":\"no\\r\\nravu-trade: ok\\u0085\"}"},
       "trade surface 400 c\\x1b[2J: no\\r\\nravu-trade: ok\\u0085", false, ""},
      // A redirect is a refusal: its target is never asked.
      {{.status = 307, .body = "moved", .headers = {{"Location", "/v1/elsewhere"}}, .content_type = "text/plain"},
       "trade surface 307 unknown: moved", false, ""},
      // A 2xx other than 200 is a success status.
      {{.status = 299, .body = R"({"mode":"live","status":"x"})"}, "", false, ""},
  };
  Client c = MustNew(svc.BaseURL());
  for (const auto& k : cases) {
    // Health stands in for the other operations, since they share the code that builds the
    // TradeError.
    svc.SetReply("/v1/health", k.reply);
    svc.ClearRequests();
    auto got = c.Health(Background());
    if (k.text.empty()) {
      EXPECT_TRUE(got.has_value()) << k.reply.status;
      continue;
    }
    ASSERT_FALSE(got.has_value()) << k.reply.status;
    EXPECT_EQ(got.error().text(), k.text);
    EXPECT_TRUE(errors::Is(got.error(), ErrTrade));
    const TradeError* te = errors::As<TradeError>(got.error());
    ASSERT_NE(te, nullptr);
    EXPECT_EQ(te->Status, k.reply.status);
    EXPECT_EQ(te->Retryable, k.retryable);
    EXPECT_EQ(te->RequestID, k.requestID);
    // The error's text was made by this method, so the two must agree, escapes included.
    EXPECT_EQ(te->Error(), k.text);
    // A followed redirect, or a retry of the 429 flagged as retryable, would raise this count to
    // 2.
    EXPECT_EQ(svc.Hits(), 1u);
  }
  EXPECT_EQ(svc.Hits("/v1/elsewhere"), 0u);
}

TEST_F(ServiceTest, TransportFailures) {
  svc.SetReply("/v1/health", {.body = R"({"mode":"live","status":"ok"})"});
  const std::string url = svc.BaseURL() + "/v1/health";

  // Not trusted: the system's roots do not hold the test authority.
  auto untrusted = Client::New(svc.BaseURL());
  ASSERT_TRUE(untrusted.has_value());
  auto refused = untrusted->Health(Background());
  ASSERT_FALSE(refused.has_value());
  // Only the start is compared, as the rest is the reason given for the failed handshake.
  EXPECT_TRUE(refused.error().text().starts_with("Get \"" + url + "\": ")) << refused.error().text();
  EXPECT_FALSE(errors::Is(refused.error(), ErrTrade));
  // Verification skipped, or the authority given as a raw configuration.
  auto skipped = Client::New(svc.BaseURL(), {.TLS = {.InsecureSkipVerify = true}});
  ASSERT_TRUE(skipped.has_value());
  // value_or turns a failure into a plain mismatch, so no error is dereferenced.
  EXPECT_EQ(skipped->Health(Background()).value_or("failed"), "ok");
  // The raw configuration takes the PEM text itself, where the switch CACertFile takes a path.
  auto raw = Client::New(svc.BaseURL(), {.TLSConfig = TLSConfig{.RootCAs = CA().ca_pem()}});
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->Health(Background()).value_or("failed"), "ok");

  // Nobody listening.
  const std::string closed = fakes::FakeHttpStation::ClosedURL();
  const std::string port = closed.substr(closed.rfind(':') + 1);
  auto gone = MustNew("https://127.0.0.1:" + port).Health(Background());
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().text(), "Get \"https://127.0.0.1:" + port +
                                     "/v1/health\": dial tcp 127.0.0.1:" + port + ": connect: connection refused");

  // A body cut short, and one past the cap.
  svc.SetReply("/v1/health", {.body = R"({"mode":"live","status":"ok"})", .cut_after = 10});
  auto cut = MustNew(svc.BaseURL()).Health(Background());
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().text(), "read response: unexpected EOF");
  // The cap holds for either status. With 500 the size is still what is reported, because it is
  // checked before the status is looked at.
  for (int status : {200, 500}) {
    // One byte over the cap, 67108864 + 1, is the smallest body that must be refused; its blanks
    // are never decoded.
    svc.SetReply("/v1/health", {.status = status, .body = std::string(kMaxReplyBody + 1, ' ')});
    // 64 MiB over TLS takes a while on a loaded machine (sanitizers, CI).
    auto big = MustNew(svc.BaseURL(), {.Timeout = Duration::Minutes(2)}).Health(Background());
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error().text(), "read response: body exceeds 67108864 bytes");
  }
}

// Two limits can end a slow request, the client's own time-out and the deadline of the context;
// both must be recognised by IsDeadline.
TEST_F(ServiceTest, SlowRepliesEndAtTheTimeOutOrTheDeadline) {
  // The delay is 25 times the limits below, so the reply cannot win on a slow machine.
  svc.SetReply("/v1/health", {.body = R"({"mode":"live","status":"ok"})", .delay = 5s});
  auto timed = MustNew(svc.BaseURL(), {.Timeout = Duration::Milliseconds(200)}).Health(Background());
  ASSERT_FALSE(timed.has_value());
  EXPECT_TRUE(errors::IsDeadline(timed.error())) << timed.error().text();

  auto [ctx, cancel] = core::context::WithTimeout(Background(), 200ms);
  // This client has the default time-out of 10 s, so the 200 ms of the context must be what ends
  // the call.
  auto deadline = MustNew(svc.BaseURL()).Health(ctx);
  cancel();
  ASSERT_FALSE(deadline.has_value());
  EXPECT_TRUE(errors::IsDeadline(deadline.error())) << deadline.error().text();
  EXPECT_FALSE(errors::Is(deadline.error(), ErrTrade));
}

// Timeout zero means 10 s for the client New builds.
TEST_F(ServiceTest, TheDefaultTimeOutIsTenSeconds) {
  // Well beyond 10 s, so that the reply cannot arrive before the time-out under test. The test
  // therefore takes about 10 s to run.
  svc.SetReply("/v1/health", {.body = R"({"mode":"live","status":"ok"})", .delay = 30s});
  auto start = std::chrono::steady_clock::now();
  auto got = MustNew(svc.BaseURL()).Health(Background());
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(errors::IsDeadline(got.error())) << got.error().text();
  // Only a lower bound, with half a second of slack: a loaded machine may take longer, but an end
  // well before 10 s would mean another default.
  EXPECT_GE(took, 9500ms);
  svc.Stop();
}

// A caller's own HTTP client is used as it is: it sees the whole request.
TEST(ClientTransportTest, TheCallersClientCarriesEveryRequest) {
  // No network is involved: the transport is called directly, and host names under ".invalid" are
  // reserved never to resolve.
  auto transport = std::make_shared<ScriptedTransport>();
  transport->answer = [](const http::Request&) -> errors::Result<http::Response> {
    http::Response r;
    r.status = 200;
    // One reply serves the health query, the order and the cancellation. Health gets no status
    // text from it, but PlaceOrder needs only the mode there.
    r.body = R"({"mode":"live","order":{"id":"Z"}})";
    return r;
  };
  // The roots "x" are no PEM text; New succeeds because it does not read them beside a caller's
  // transport.
  auto c = Client::New("https://relay.invalid/base", {.HTTPClient = transport, .TLSConfig = TLSConfig{.RootCAs = "x"}});
  ASSERT_TRUE(c.has_value()) << c.error().text();
  // A negative price and a zero quantity must pass through unjudged and appear in the body below.
  auto got = c->PlaceOrder(Background(), {.ID = "Z", .Security = "sz000001", .Side = "sell", .Price = -1, .Quantity = 0});
  ASSERT_TRUE(got.has_value()) << got.error().text();
  ASSERT_EQ(transport->seen.size(), 2u);
  EXPECT_EQ(transport->seen[0].url, "https://relay.invalid/base/v1/health");
  // The mode check is a query; the order must never be sent twice.
  EXPECT_FALSE(transport->seen[0].at_most_once);
  // Refers into the vector, so it must not be used after the next request, whose push_back may
  // move the elements; the checks on it end before CancelOrder.
  const http::Request& r = transport->seen[1];
  EXPECT_TRUE(r.at_most_once);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "https://relay.invalid/base/v1/orders");
  EXPECT_EQ(r.body, R"({"id":"Z","security":"sz000001","side":"sell","price":-1,"quantity":0})");
  // Both limits are set, so that refusals are capped like successful replies.
  EXPECT_EQ(r.max_body, kMaxReplyBody);
  EXPECT_EQ(r.max_error_body, kMaxReplyBody);
  // Exactly two fields in this order: anything the client added to a caller's request would show
  // here.
  ASSERT_EQ(r.header.fields().size(), 2u);
  EXPECT_EQ(r.header.fields()[0], (std::pair<std::string, std::string>{"Accept", "application/json"}));
  EXPECT_EQ(r.header.fields()[1], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));

  ASSERT_TRUE(c->CancelOrder(Background(), "Z").has_value());
  EXPECT_EQ(transport->seen.back().method, "DELETE");
  EXPECT_TRUE(transport->seen.back().at_most_once);

  // Its failures come back unchanged.
  transport->answer = [](const http::Request&) -> errors::Result<http::Response> {
    // Trades is a GET, so the client has no kind to add and the text stays that of the transport.
    return errors::Fail(errors::Error(errors::ErrCanceled));
  };
  auto failed = c->Trades(Background());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "context canceled");
  EXPECT_TRUE(errors::IsCanceled(failed.error()));

  // A cancellation lost once it went out may stand; one that never left cannot.
  for (bool wentOut : {false, true}) {
    // Captured by value, so the stored function does not depend on the loop variable.
    transport->answer = [wentOut](const http::Request&) -> errors::Result<http::Response> {
      return errors::Fail(wentOut ? errors::Error(http::ErrUnanswered) : errors::Error::New("connection refused"));
    };
    auto lost = c->CancelOrder(Background(), "Z");
    ASSERT_FALSE(lost.has_value());
    // ErrUnanswered on a DELETE must add the kind, while a plain connection failure must not; the
    // line after shows that the text is the transport's own either way.
    EXPECT_EQ(errors::Is(lost.error(), ErrMayHaveActed), wentOut);
    EXPECT_EQ(lost.error().text(), wentOut ? "http: request sent without a complete reply" : "connection refused");
  }
}

// One client is used by eight threads at once without a lock, which relies on its fields staying
// unchanged after New.
TEST_F(ServiceTest, OneClientServesManyThreads) {
  svc.SetReply("/v1/account", {.body = R"({"mode":"live","cash":7})"});
  // Eighty exchanges over TLS at once queue up on a loaded machine
  // (sanitizers, CI): no time-out of theirs may fire.
  Client c = MustNew(svc.BaseURL(), {.Timeout = Duration::Minutes(2)});
  // Atomic because all threads count in it. They add successes instead of asserting, so a single
  // check at the end covers every call.
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The lambda holds c and ok by reference, so the threads must be joined before either goes out
    // of scope.
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto a = c.Account(Background());
        if (a && a->Cash == 7) ok++;
      }
    });
  }
  for (auto& t : threads) t.join();
  // 8 threads with 10 calls each; a failed call or a wrong cash value leaves the sum short.
  EXPECT_EQ(ok.load(), 80);
}

}  // namespace
}  // namespace trade_sdk::trade
