/*
 * Checks the market data client against a fake HTTP station: which base URLs and TLS options it
 * accepts, what request an operation sends, which arguments it refuses before sending, and how
 * replies turn into records or errors. Most tests start a station, build a client on its address
 * through MustNew, and then look at the returned result or at the requests the station recorded. A
 * reply is scripted by path and must be set before the call that should receive it; a path without
 * one answers 404. Each test has its own station and client, so no recorded request or reply
 * carries over from one test to another.
 */
#include "market-light-sdk/client.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/time/format.h"
#include "testing/fake_http_station/fake_http_station.h"
#include "testing/test_ca/test_ca.h"

namespace market_light_sdk::marketlight {
namespace {

namespace errors = core::errors;
using core::context::Background;

// The base has to be one that New accepts, because the result is dereferenced whatever the
// expectation says. Tests of refused URLs call New directly instead.
Client MustNew(const std::string& base) {
  auto c = Client::New(base);
  EXPECT_TRUE(c.has_value()) << c.error().text();
  return *c;
}

TEST(ClientNewTest, ValidatesTheBaseURL) {
  struct Case {
    std::string base;
    std::string kept;   // when valid
    std::string error;  // when not
  };
  const Case cases[] = {
      {"  http://127.0.0.1:8080//  ", "http://127.0.0.1:8080", ""},
      {"https://svc.example/api/", "https://svc.example/api", ""},
      {" \u3000/ ", "", "base URL is required"},
      {"", "", "base URL is required"},
      {"ftp://svc.example", "", "base URL must be http or https, got \"ftp\""},
      {"HTTP://svc.example", "HTTP://svc.example", ""},
      {"http://user@svc.example", "", "base URL must not carry credentials"},
      {"http://u:p@svc.example", "", "base URL must not carry credentials"},
      {"http://[::1", "", "parse base URL: parse \"http://[::1\": missing ']' in host"},
  };
  for (const auto& c : cases) {
    auto client = Client::New(c.base);
    // An empty error text marks a row that must succeed; only then does the kept column mean
    // anything.
    if (c.error.empty()) {
      ASSERT_TRUE(client.has_value()) << c.base << ": " << client.error().text();
      EXPECT_EQ(client->baseURL(), c.kept);
    } else {
      ASSERT_FALSE(client.has_value()) << c.base;
      EXPECT_EQ(client.error().text(), c.error) << c.base;
    }
  }
}

TEST(ClientNewTest, TLSOptions) {
  auto own = core::http::Client::New({});
  ASSERT_TRUE(own.has_value());
  // Either option is valid alone. Together they are refused, because a caller's own client already
  // carries its TLS setup and the TLS options would have nowhere to go.
  auto both = Client::New("https://x.example", {.HTTPClient = *own, .TLS = {.InsecureSkipVerify = true}});
  ASSERT_FALSE(both.has_value());
  EXPECT_EQ(both.error().text(),
            "Options.HTTPClient 与 Options.TLS 不能同时给：自备客户端时 TLS 由你自己配");
  // The same client without TLS options is accepted, which shows that the combination caused the
  // refusal above.
  EXPECT_TRUE(Client::New("https://x.example", {.HTTPClient = *own}).has_value());

  // The CA file is read while the client is built, so a bad path shows up here and not at the
  // first request.
  auto missing = Client::New("https://x.example", {.TLS = {.CACertFile = "/nonexistent/ca.pem"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(),
            "read CA cert \"/nonexistent/ca.pem\": open /nonexistent/ca.pem: no such file or directory");
  // The added text must not hide the cause: callers can still test for a missing file by kind.
  EXPECT_TRUE(errors::Is(missing.error(), errors::ErrNotExist));

  const std::string junk = ::testing::TempDir() + "junk.pem";
  // A file that is readable but holds no certificate is an error as well. Accepting it would leave
  // the caller believing that an extra authority is in force.
  for (const std::string content : {"", "not a certificate\n"}) {
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // New reads it. Opening it also truncates, so the second round replaces the first.
    std::ofstream(junk) << content;
    auto none = Client::New("https://x.example", {.TLS = {.CACertFile = junk}});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().text(), "CA cert \"" + junk + "\" contains no PEM certificate");
  }
}

// Every operation's request: path, query and the one header of our own.
TEST(ClientTest, RequestsGoWhereTheOperationSays) {
  fakes::FakeHttpStation svc;
  // The base has a path and a trailing slash, so each expected target starts with "/api/v1/": the
  // path is kept and joined with a single slash.
  auto c = MustNew(svc.BaseURL() + "/api/");
  const auto ctx = Background();
  // Midnight at +08:00 is 16:00 UTC on the day before. This one value therefore shows whether an
  // operation sends an instant in UTC, as Lookup does, or a calendar date in the value's own zone,
  // as ShareChange does.
  auto asOf = core::time::Date(2024, 4, 1, 0, 0, 0, 0, core::time::Zone::Fixed(8 * 3600, ""));
  struct Case {
    // Calls are stored, not made, while the table is built. The loop can then clear the record
    // before each one and tie one request to one row.
    std::function<bool()> call;
    std::string target;
  };
  // Query keys come out in alphabetical order, which makes the targets comparable as plain
  // strings. Optional values that are blank, zero or negative are left out: Period " " and Limit
  // -3 vanish, and " qfq " is trimmed. Security is sent as given, so " sh 1" becomes "+sh+1". A
  // space is "+" in the query but "%20" in a path segment. Kinds is left out only when the list is
  // empty; a list holding one empty string still sends "kinds=".
  const Case cases[] = {
      {[&] { return c.Health(ctx).has_value(); }, "/api/v1/health"},
      {[&] { return c.Capabilities(ctx).has_value(); }, "/api/v1/capabilities"},
      {[&] { return c.Dimensions(ctx).has_value(); }, "/api/v1/classification/dimensions"},
      {[&] { return c.Blocks(ctx, "").has_value(); }, "/api/v1/classification/blocks?dimension="},
      {[&] { return c.Block(ctx, 880001).has_value(); }, "/api/v1/classification/blocks/880001"},
      {[&] { return c.Classify(ctx, "a/b c", "industry:sw").has_value(); },
       "/api/v1/classification/securities/a%2Fb%20c?dimension=industry%3Asw"},
      {[&] { return c.Bars(ctx, {.Security = "sh600519", .Period = " ", .Adjust = " qfq ", .Count = 50}).has_value(); },
       "/api/v1/bars?adjust=qfq&count=50&security=sh600519"},
      {[&] { return c.Bars(ctx, {.Security = " sh 1", .Period = "5m", .Count = 7, .Before = 1700000000}).has_value(); },
       "/api/v1/bars?before=1700000000&count=7&period=5m&security=+sh+1"},
      {[&] { return c.Quote(ctx, {.Security = "sz000001"}).has_value(); }, "/api/v1/quote?security=sz000001"},
      {[&] { return c.Minute(ctx, {.Security = "sz000001"}).has_value(); }, "/api/v1/minute?security=sz000001"},
      {[&] { return c.Minute(ctx, {.Security = "sz000001", .Days = 3}).has_value(); },
       "/api/v1/minute?days=3&security=sz000001"},
      {[&] { return c.Lookup(ctx, {.Security = "sh600519", .Field = "eps", .AsOf = asOf}).has_value(); },
       "/api/v1/financial?asOf=2024-03-31T16%3A00%3A00Z&field=eps&security=sh600519"},
      // Dates go out in each time's own zone: 2024-04-01 00:00 at +08:00 is
      // still the first of April, while the same instant in UTC is not.
      {[&] { return c.CorporateActions(ctx, {.Security = " sh600519", .From = asOf, .To = {}}).has_value(); },
       "/api/v1/reference/corporate-actions?from=2024-04-01&security=+sh600519"},
      {[&] { return c.CorporateActions(ctx, {.Security = "sh600519", .From = {}, .To = asOf.UTC()}).has_value(); },
       "/api/v1/reference/corporate-actions?security=sh600519&to=2024-03-31"},
      {[&] { return c.CorporateActions(ctx, {.Security = "sh600519", .From = asOf, .To = asOf}).has_value(); },
       "/api/v1/reference/corporate-actions?from=2024-04-01&security=sh600519&to=2024-04-01"},
      {[&] { return c.ShareChange(ctx, {.Security = "sh600519", .AsOf = asOf}).has_value(); },
       "/api/v1/reference/share-changes?asOf=2024-04-01&security=sh600519"},
      {[&] { return c.SearchSecurities(ctx, {.Query = "银行 a&b", .Limit = 0, .Offset = 0, .Kinds = {}}).has_value(); },
       "/api/v1/reference/securities?q=%E9%93%B6%E8%A1%8C+a%26b"},
      {[&] { return c.SearchSecurities(ctx, {.Query = "gz", .Limit = -3, .Offset = 40, .Kinds = {"security", " block"}}).has_value(); },
       "/api/v1/reference/securities?kinds=security%2C+block&offset=40&q=gz"},
      {[&] { return c.SearchSecurities(ctx, {.Query = "gz", .Limit = 5, .Kinds = {""}}).has_value(); },
       "/api/v1/reference/securities?kinds=&limit=5&q=gz"},
      {[&] { return c.TradingDay(ctx, " 2024/06/15").has_value(); },
       "/api/v1/reference/trading-day?date=+2024%2F06%2F15"},
      {[&] { return c.TradingCalendar(ctx, {.Anchor = "2024-06-15"}).has_value(); },
       "/api/v1/reference/trading-calendar?anchor=2024-06-15"},
      {[&] { return c.TradingCalendar(ctx, {.Anchor = "2024-06-15", .Days = 10}).has_value(); },
       "/api/v1/reference/trading-calendar?anchor=2024-06-15&days=10"},
  };
  for (const auto& cs : cases) {
    // Without this the size check below would count the requests of earlier rows as well.
    svc.ClearRequests();
    cs.call();  // the fake answers 404; only the request matters here
    auto reqs = svc.Requests();
    // Exactly one request also means that the 404 answer is not retried. The assertion has to stop
    // the test here, since the lines below index the first element.
    ASSERT_EQ(reqs.size(), 1u) << cs.target;
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, cs.target);
    EXPECT_EQ(reqs[0].Header("Accept"), "application/json");
    // The client was given no credentials and must not send an Authorization value of its own.
    EXPECT_EQ(reqs[0].Header("Authorization"), "");
  }
}

// Refusals must happen before any network use. Unlike the request table above, the calls here run
// while the tables are being built, and the hit count at the end covers both tables at once.
TEST(ClientTest, RefusedArgumentsSendNothing) {
  fakes::FakeHttpStation svc;
  auto c = MustNew(svc.BaseURL());
  const auto ctx = Background();
  struct Case {
    errors::Status st;
    std::string text;
    // Null where only the text is checked; otherwise the error must also match this kind, so
    // callers can test for it without reading the text.
    const errors::Kind* kind;
  };
  // The operations return different result types. This drops the value and keeps the error, so
  // that they fit in one table; a success becomes an OK status, which the loops then report as a
  // failure.
  auto status = [](auto r) -> errors::Status {
    if (r) return {};
    return errors::Fail(r.error());
  };
  // Each row leaves just one argument unacceptable, so the text shows which check fired. Bars with
  // a blank security has Count 5, and the row without a count has a good security. The Lookup rows
  // pass the current time until the last one, which leaves AsOf unset to reach that check.
  const Case cases[] = {
      {status(c.Block(ctx, 0)), "block id must be positive", nullptr},
      {status(c.Classify(ctx, " \t", "industry")), "security is required", nullptr},
      {status(c.Bars(ctx, {.Security = " ", .Count = 5})), "invalid bar query: security is required",
       &market_sdk::bars::ErrBadQuery},
      {status(c.Bars(ctx, {.Security = "sh600519"})), "invalid bar query: count is required",
       &market_sdk::bars::ErrBadQuery},
      {status(c.Quote(ctx, {.Security = ""})), "invalid quote query: security is required",
       &market_sdk::quote::ErrBadQuery},
      {status(c.Minute(ctx, {.Security = "\u3000"})), "invalid minute query: security is required",
       &market_sdk::minute::ErrBadQuery},
      {status(c.Lookup(ctx, {.Security = "", .Field = "eps", .AsOf = core::time::Now()})),
       "security is required", nullptr},
      {status(c.Lookup(ctx, {.Security = "x", .Field = " ", .AsOf = core::time::Now()})),
       "field is required", nullptr},
      {status(c.Lookup(ctx, {.Security = "x", .Field = "eps", .AsOf = {}})),
       "asOf is required: a financial value is visible only after it is announced, so a lookup "
       "without an observation time cannot be answered without guessing",
       nullptr},
  };
  using namespace market_sdk::reference;
  // Gives 15:00 UTC on the given day of January 2024, so day(6) to day(5) is a range that runs
  // backwards.
  const auto day = [](int d) { return core::time::Date(2024, 1, d, 15, 0, 0, 0, core::time::Zone::UTC()); };
  const Case reference[] = {
      {status(c.CorporateActions(ctx, {.Security = " ", .From = {}, .To = {}})), "invalid reference query: security is required",
       &ErrBadQuery},
      {status(c.CorporateActions(ctx, {.Security = "x", .From = day(6), .To = day(5)})),
       "invalid reference query: from must not be after to", &ErrBadQuery},
      // Instants, not dates: 15:00 on a day is after 09:00 of the same day.
      {status(c.CorporateActions(ctx, {.Security = "x", .From = day(5),
                                       .To = core::time::Date(2024, 1, 5, 9, 0, 0, 0, core::time::Zone::UTC())})),
       "invalid reference query: from must not be after to", &ErrBadQuery},
      {status(c.ShareChange(ctx, {.Security = "", .AsOf = day(5)})), "invalid reference query: security is required",
       &ErrBadQuery},
      {status(c.ShareChange(ctx, {.Security = "x", .AsOf = {}})),
       "invalid reference query: asOf is required; the share structure changes over time", &ErrBadQuery},
      {status(c.SearchSecurities(ctx, {.Query = "\u3000", .Limit = 0, .Offset = 0, .Kinds = {}})), "invalid reference query: a query is required",
       &ErrBadQuery},
      {status(c.SearchSecurities(ctx, {.Query = "gz", .Limit = 0, .Offset = -1, .Kinds = {}})),
       "invalid reference query: offset must not be negative", &ErrBadQuery},
      {status(c.TradingDay(ctx, " \t")), "invalid reference query: date is required", &ErrBadQuery},
      {status(c.TradingCalendar(ctx, {.Anchor = ""})), "invalid reference query: anchor is required", &ErrBadQuery},
      {status(c.TradingCalendar(ctx, {.Anchor = "2024-06-15", .Days = -1})),
       "invalid reference query: days must not be negative", &ErrBadQuery},
  };
  for (const auto& cs : reference) {
    ASSERT_FALSE(cs.st.has_value()) << cs.text;
    EXPECT_EQ(cs.st.error().text(), cs.text);
    // The kind is dereferenced without a null check, so each row of this table must name one. Rows
    // without a kind belong in the other table.
    EXPECT_TRUE(errors::Is(cs.st.error(), *cs.kind)) << cs.text;
  }
  for (const auto& cs : cases) {
    ASSERT_FALSE(cs.st.has_value()) << cs.text;
    EXPECT_EQ(cs.st.error().text(), cs.text);
    if (cs.kind != nullptr) {
      EXPECT_TRUE(errors::Is(cs.st.error(), *cs.kind)) << cs.text;
    }
  }
  // Zero hits after both tables proves that no refused call reached the station.
  EXPECT_EQ(svc.Hits(), 0u);
}

// An HTTP refusal becomes a CapabilityError whose status comes from the response line, not the
// body: the first row says 200 inside the JSON but 500 is reported. Body keys match in any letter
// case. When the body gives no code, as with {"message":"busy"} or an HTML page, the code is
// "unknown" and the trimmed body serves as the message. A 302 is reported like the other refusals
// and not followed.
TEST(ClientTest, RefusalsBecomeCapabilityErrors) {
  fakes::FakeHttpStation svc;
  auto c = MustNew(svc.BaseURL());
  struct Case {
    int status;
    std::string body;
    std::string text;
    std::string requestID;
    bool retryable;
  };
  const Case cases[] = {
      {500,
       R"({"code":"upstream_down","message":"boom","retryable":true,"requestId":"r1","capability":"quote","operation":"get","status":200})",
       "data service 500 upstream_down: boom", "r1", true},
      {404, R"({"CODE":"no_such","Message":"gone"})", "data service 404 no_such: gone", "", false},
      {503, " {\"message\":\"busy\"} \n", "data service 503 unknown: {\"message\":\"busy\"}", "", false},
      {502, "<html>bad gateway</html>\n", "data service 502 unknown: <html>bad gateway</html>", "", false},
      {400, "", "data service 400 unknown: ", "", false},
      {302, "{\"code\":\"moved\",\"message\":\"elsewhere\"}", "data service 302 moved: elsewhere", "", false},
      // The service's words cannot start a line or turn the text round.
      {409, R"({"code":"x\ny","message":"a\n  fix: run me\u001b[2J\u202e\u2028"})",
       "data service 409 x\\ny: a\\n  fix: run me\\x1b[2J\\u202e\\u2028", "", false},
  };
  for (const auto& cs : cases) {
    // Setting the path again replaces the reply of the previous row.
    svc.SetReply("/v1/quote", {.status = cs.status, .body = cs.body});
    auto r = c.Quote(Background(), {.Security = "sh600519"});
    ASSERT_FALSE(r.has_value()) << cs.body;
    EXPECT_EQ(r.error().text(), cs.text);
    EXPECT_TRUE(errors::Is(r.error(), ErrDataService));
    // The typed error must be reachable from the returned one, since status, request ID and the
    // retry flag are fields that callers need without parsing text.
    const auto* ce = errors::As<CapabilityError>(r.error());
    ASSERT_NE(ce, nullptr);
    EXPECT_EQ(ce->Status, cs.status);
    EXPECT_EQ(ce->RequestID, cs.requestID);
    // Retryable is true only where the body says so; a 503 without the flag stays false.
    EXPECT_EQ(ce->Retryable, cs.retryable);
  }
  // A transport failure is not a refusal.
  auto closed = MustNew(fakes::FakeHttpStation::ClosedURL()).Health(Background());
  ASSERT_FALSE(closed.has_value());
  EXPECT_FALSE(errors::Is(closed.error(), ErrDataService));
  // Only the start is compared, which leaves the port and the cause open.
  EXPECT_TRUE(closed.error().text().starts_with("Get \"http://127.0.0.1:")) << closed.error().text();
}

// Good replies fill the records and bad ones name what went wrong. Keys a record does not know,
// such as "extra" here, are ignored, so the service can add fields without breaking the client.
TEST(ClientTest, DecodesRepliesIntoTheRecords) {
  fakes::FakeHttpStation svc;
  auto c = MustNew(svc.BaseURL());
  svc.SetReply("/v1/quote", {.body = R"({"status":"ok","source":"light","security":"sh600519",
    "observedAt":"2024-03-01T09:31:05+08:00","last":1705.5,"prevClose":1700,"upLimit":1870,
    "extra":{"ignored":true}})"});
  auto q = c.Quote(Background(), {.Security = "sh600519"});
  ASSERT_TRUE(q.has_value()) << q.error().text();
  EXPECT_EQ(q->Source, "light");
  EXPECT_EQ(q->Last, 1705.5);
  // The wire key "prevClose" lands in the field named Close.
  EXPECT_EQ(q->Close, 1700);
  EXPECT_TRUE(q->UpLimit.has_value());
  // A key missing from the reply leaves the optional empty, so an absent limit cannot be mistaken
  // for a limit of zero.
  EXPECT_FALSE(q->DownLimit.has_value());
  // The offset sent by the service survives decoding: +08:00 is 28800 seconds. Converting to UTC
  // would give 0 here.
  EXPECT_EQ(q->ObservedAt.Offset(), 8 * 3600);

  svc.SetReply("/v1/financial", {.body = R"({"security":"sh600519","field":"eps","value":12.5,
    "reportPeriod":"2023-12-31T00:00:00+08:00","announcedAt":"2024-03-30T18:00:00+08:00",
    "unit":"currency/share","sourceUrl":"https://e.example/r","collectedAt":"2024-03-31T00:00:00Z",
    "asOf":"2024-04-01T00:00:00Z"})"});
  // The asOf in the reply differs from the time asked for here, and the answer is accepted all the
  // same.
  auto o = c.Lookup(Background(), {.Security = "sh600519", .Field = "eps", .AsOf = core::time::Now()});
  ASSERT_TRUE(o.has_value()) << o.error().text();
  EXPECT_EQ(o->Value, 12.5);
  EXPECT_EQ(o->SourceURL, "https://e.example/r");

  // Reference answers keep their times' zones and their optional fields.
  svc.SetReply("/v1/reference/share-changes", {.body = R"({"security":"sh600519","generation":"20240105",
    "sourceFile":"xrxd.db3","asOf":"2024-06-01T00:00:00+08:00","effectiveDate":"2024-01-05T00:00:00Z",
    "sourceType":3,"totalShares":1256197900,"unknown":[1]})"});
  auto sc = c.ShareChange(Background(), {.Security = "sh600519", .AsOf = core::time::Now()});
  ASSERT_TRUE(sc.has_value()) << sc.error().text();
  EXPECT_EQ(sc->AsOf.Offset(), 8 * 3600);
  EXPECT_EQ(sc->EffectiveDate.Format(core::time::RFC3339), "2024-01-05T00:00:00Z");
  EXPECT_FALSE(sc->FloatShares.has_value());
  // The count is held as a 64-bit integer inside an optional, so the comparison checks presence
  // and value together.
  EXPECT_EQ(sc->TotalShares, std::optional<int64_t>(1256197900));

  struct Bad {
    std::string body;
    std::string text;
  };
  // An empty body and one that stops inside an object read the same, as an unexpected end. A wrong
  // type names the field, and a second value after the first is refused instead of being ignored.
  const Bad bad[] = {
      {"", "decode response: unexpected end of JSON input"},
      {"{\"status\":", "decode response: unexpected end of JSON input"},
      {"{\"status\":5}", "decode response: json: cannot unmarshal number 5 into field status of type string"},
      {"{} {}", "decode response: invalid character '{' after top-level value"},
  };
  for (const auto& b : bad) {
    svc.SetReply("/v1/health", {.body = b.body});
    auto h = c.Health(Background());
    ASSERT_FALSE(h.has_value()) << b.body;
    EXPECT_EQ(h.error().text(), b.text);
  }
  // A body cut off mid-way is a failed read.
  svc.SetReply("/v1/health", {.body = R"({"status":"ok","version":"1"})", .cut_after = 5});
  // Only the first five bytes arrive, {"sta, so the error comes from reading and not from
  // decoding. A short body that arrives whole gives "decode response" instead, as in the table
  // above.
  auto cut = c.Health(Background());
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().text(), "read response: unexpected EOF");
}

// The same station is called twice, with and without its authority in the options, so the CA file
// is the only difference between success and failure.
TEST(ClientTest, HTTPSWithAnExtraAuthority) {
  const auto& ca = testsupport::TestCA::Shared();
  fakes::FakeHttpStation svc(ca);
  svc.SetReply("/v1/health", {.body = R"({"status":"ok","version":"9"})"});

  auto trusted = Client::New(svc.BaseURL(), {.TLS = {.CACertFile = ca.ca_file()}});
  ASSERT_TRUE(trusted.has_value());
  auto h = trusted->Health(Background());
  ASSERT_TRUE(h.has_value()) << h.error().text();
  EXPECT_EQ(h->Version, "9");

  // This client has only its default trust, so the call fails before there is an HTTP answer. That
  // is why the error must not count as a refusal by the data service.
  auto untrusted = MustNew(svc.BaseURL()).Health(Background());
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_FALSE(errors::Is(untrusted.error(), ErrDataService));
}

}  // namespace
}  // namespace market_light_sdk::marketlight
