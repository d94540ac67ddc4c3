// What each query sends: the JSON record an HTTP station receives and the
// binary body a TCP station receives, for the same query.
#include <gtest/gtest.h>

#include "core/time/tz_for_test.h"
#include "testing/two_transports/two_transports.h"

namespace market_sdk::datahost {
namespace {

using testsupport::Bg;
using testsupport::ClientOf;
using testsupport::Msg;
using testsupport::ToHex;

// One query with the exact request it should put on each transport. `query` is run once per
// transport, so it must depend on nothing but the client it is given. `http_body` is compared as
// text, so key order and zero members count.
struct RequestCase {
  const char* name;
  std::string path;
  std::function<void(const ClientPtr&)> query;  // its result does not matter here
  std::string http_body;
  Msg tcp_body;
};

// The queries return different result types; the template accepts each of them, so a case can drop
// its result whether the query succeeded or failed.
template <class R>
void Ignore(const R&) {}

// Each row runs its query against a fresh HTTP fake and then a fresh TCP fake. The recurring
// difference between the two forms is the zero or empty member: where the JSON record writes it,
// the binary body leaves its field out.
TEST(RequestsTest, SameQueryOnBothTransports) {
  // Pins the local zone while the test runs, so the expected date and time texts do not depend on
  // the machine's setting.
  core::time::ScopedTZ tz("UTC");
  // 2024-01-02 23:30 at UTC+8 is still the 2nd there, whatever this zone says.
  const core::time::Time late_evening =
      core::time::Date(2024, 1, 2, 23, 30, 0, 0, core::time::Zone::Fixed(8 * 3600, "CST"));
  // 10:00:00.5 UTC is 1704189600.5 seconds after the epoch, sent as 1704189600500: the end time
  // travels in milliseconds and the half second must survive.
  const core::time::Time half_second =
      core::time::Date(2024, 1, 2, 10, 0, 0, 500000000, core::time::Zone::UTC());
  const core::time::Time opening =
      core::time::Date(2024, 1, 2, 9, 30, 0, 0, core::time::Zone::UTC());
  // Returns a new message on every call, so a case can append its own fields without changing
  // another case's expectation.
  auto sec = [] { return Msg().Str(1, "sh600000"); };
  const RequestCase cases[] = {
      {"quote", "/dh/s",
       [](const ClientPtr& c) {
         // The suffix form "600000.SH" must leave as "sh600000", the same text the bare "600000"
         // gives in the cases below.
         Ignore(NewQuoteSource(c)->Quote(Bg(), {.Security = "600000.SH"}));
       },
       R"({"sec":"sh600000"})", sec()},
      {"minute", "/dh/m",
       [](const ClientPtr& c) {
         // `Days` becomes `left_day_count` in the JSON and field 2 in the binary body. The other
         // four numbers are zero and appear in the JSON only.
         Ignore(NewMinuteSource(c)->Minute(Bg(), {.Security = "600000", .Days = 5}));
       },
       R"({"left_begin":0,"left_day_count":5,"left_end":0,"right_begin":0,"right_end":0,"sec":"sh600000"})",
       sec().U(2, 5)},
      {"minute, days unbounded", "/dh/m",
       [](const ClientPtr& c) {
         // 4000000000 is above the signed 32-bit maximum of 2147483647 but fits an unsigned 32-bit
         // value, so a signed conversion or a clamp on the way would change the sent number.
         Ignore(NewMinuteSource(c)->Minute(Bg(), {.Security = "600000", .Days = 4000000000u}));
       },
       R"({"left_begin":0,"left_day_count":4000000000,"left_end":0,"right_begin":0,"right_end":0,"sec":"sh600000"})",
       sec().U(2, 4000000000u)},
      {"trades with an end", "/dh/t",
       [&](const ClientPtr& c) {
         Ignore(c->Trades(Bg(), {.Security = "600000", .End = half_second, .Count = 2048}));
       },
       R"({"count":2048,"end_time":1704189600500,"fillSS":0,"left_time":0,"sec":"sh600000"})",
       sec().U(2, 1704189600500).U(3, 2048)},
      {"trades without an end", "/dh/t",
       [](const ClientPtr& c) {
         // Without an end time the JSON says 0 and the binary body skips field 2; the count still
         // goes out as field 3, because field numbers do not move up to fill a gap.
         Ignore(c->Trades(Bg(), {.Security = "600000", .End = {}, .Count = 1}));
       },
       R"({"count":1,"end_time":0,"fillSS":0,"left_time":0,"sec":"sh600000"})", sec().U(3, 1)},
      {"auction", "/dh/a",
       [](const ClientPtr& c) { Ignore(c->Auction(Bg(), {.Security = "600000"})); },
       R"({"sec":"sh600000"})", sec()},
      {"price distribution", "/dh/p",
       [](const ClientPtr& c) { Ignore(c->PriceDistribution(Bg(), {.Security = "600000"})); },
       R"({"sec":"sh600000"})", sec()},
      {"capital flow", "/dh/scf",
       [](const ClientPtr& c) { Ignore(c->CapitalFlow(Bg(), {.Security = "600000", .Days = 7})); },
       R"({"range":7,"sec":"sh600000"})", sec().U(2, 7)},
      {"snapshots, repeats kept", "/dh/scm",
       [](const ClientPtr& c) {
         // A batch is one entry per requested security, in the caller's order. The third entry
         // repeats the first, so removing duplicates or sorting would fail here.
         Ignore(c->SnapshotCM(Bg(), {"600000", "sz000001", "600000"}));
       },
       R"({"data":[{"sec":"sh600000"},{"sec":"sz000001"},{"sec":"sh600000"}]})",
       Msg()
           .Sub(1, Msg().Str(10000, "sh600000"))
           .Sub(1, Msg().Str(10000, "sz000001"))
           .Sub(1, Msg().Str(10000, "sh600000"))},
      {"ranks of a security", "/dh/rcm",
       [](const ClientPtr& c) { Ignore(c->RankCM(Bg(), {.Security = "600000"})); },
       R"({"data":[{"sec":"sh600000","zsmin":0}]})", Msg().Sub(1, Msg().Str(10001, "sh600000"))},
      {"ranks of a block", "/dh/rcm",
       [](const ClientPtr& c) {
         // An empty security selects the block form: `sec` is absent and `block_id` takes its
         // place. In the case above it is the other way round, with `zsmin` still written as 0 in
         // the JSON.
         Ignore(c->RankCM(Bg(), {.Security = "", .BlockID = 880001, .ZSMinutes = 5}));
       },
       R"({"data":[{"block_id":880001,"zsmin":5}]})",
       Msg().Sub(1, Msg().U(10000, 880001).U(10002, 5))},
      {"trading day from a date in its own zone", "/dh/tradingday",
       [&](const ClientPtr& c) {
         // The blanks around the security are trimmed. The start date is the calendar day in the
         // time's own zone, and the offset may be negative, so it is built with `I` and not with
         // `U`.
         Ignore(
             c->TradingDay(Bg(), {.Security = " sh600000 ", .Start = late_evening, .Offset = -3}));
       },
       R"({"data":[{"offset":-3,"sec":"sh600000","start_date":"20240102"}]})",
       Msg().Sub(1, Msg().Str(10000, "sh600000").Str(10001, "20240102").I(10002, -3))},
      {"trading day from today, security not normalised", "/dh/tradingday",
       [](const ClientPtr& c) {
         // Here "600000" is sent without the "sh" that the other queries add. An unset start
         // becomes an empty text in the JSON, and it and the zero offset vanish from the binary
         // body.
         Ignore(c->TradingDay(Bg(), {.Security = "600000", .Start = {}, .Offset = 0}));
       },
       R"({"data":[{"offset":0,"sec":"600000","start_date":""}]})",
       Msg().Sub(1, Msg().Str(10000, "600000"))},
      {"trading time", "/dh/tradingtime",
       [&](const ClientPtr& c) {
         // The start carries the time of day as well: 09:30:00 on the 2nd becomes "20240102
         // 093000", with one space between date and time.
         Ignore(c->TradingTime(Bg(), {.Security = "sh600000", .Start = opening, .Offset = 30}));
       },
       R"({"data":[{"offset":30,"sec":"sh600000","start_time":"20240102 093000"}]})",
       Msg().Sub(1, Msg().Str(10000, "sh600000").Str(10001, "20240102 093000").U(10002, 30))},
  };
  for (const RequestCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    fakes::FakeHttpStation http;
    // An empty object is enough of an answer to end the exchange; what the query makes of it is
    // ignored, since only the request is checked.
    http.SetReply(tc.path, {.body = "{}"});
    tc.query(ClientOf({http.BaseURL()}));
    auto sent = http.Requests(tc.path);
    // With a single station configured, exactly one request must arrive. The assertion also guards
    // the index below.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, tc.http_body);
    EXPECT_EQ(sent[0].Header("Content-Type"), "application/json");

    fakes::FakeTcpStation tcp;
    // The TCP counterpart of "{}": one frame whose body has no bytes.
    tcp.SetReply(tc.path, fakes::TcpReply{.frames = {fakes::TcpFrame{.body = {}}}});
    tc.query(ClientOf({"tcp://" + tcp.Address()}));
    auto received = tcp.Requests(tc.path);
    ASSERT_EQ(received.size(), 1u);
    // Compared as hex text, so a mismatch prints readable bytes.
    EXPECT_EQ(ToHex(received[0].body), ToHex(tc.tcp_body.bytes));
  }
}

// A refused station of either transport is recorded and the next one, of the
// other transport, answers.
TEST(RequestsTest, FailoverBetweenTransports) {
  // `json` and `binary` hold the same reply in the two forms, so `source` must give an equivalent
  // result whichever transport answers.
  struct Query {
    const char* name;
    std::string path;
    std::string json;
    Msg binary;
    std::function<core::errors::Result<std::string>(const ClientPtr&)> source;
  };
  const Query queries[] = {
      {"quote", "/dh/s", R"({"time":1700000000,"pdp":2})", Msg().U(1, 1700000000).U(14, 2),
       [](const ClientPtr& c) -> core::errors::Result<std::string> {
         auto q = NewQuoteSource(c)->Quote(Bg(), {.Security = "600000"});
         RETURN_IF_ERROR(q);
         return q->Source;
       }},
      {"trading day", "/dh/tradingday", R"({"date":[20240105]})", Msg().U(1, 20240105),
       [](const ClientPtr& c) -> core::errors::Result<std::string> {
         // This result carries no station address, so the case returns the decoded day: 20240105
         // has to come back as 2024-01-05 from either form.
         auto d = c->TradingDay(Bg(), {.Security = "sh600000", .Start = {}, .Offset = 1});
         RETURN_IF_ERROR(d);
         return d->Format("2006-01-02");
       }},
  };
  for (const Query& q : queries) {
    SCOPED_TRACE(q.name);
    fakes::FakeHttpStation http;
    http.SetReply(q.path, {.body = q.json});
    fakes::FakeTcpStation tcp;
    tcp.SetReply(q.path, fakes::TcpReply{.frames = {fakes::TcpFrame{.body = q.binary.bytes}}});
    const std::string tcp_address = "tcp://" + tcp.Address();
    const std::string dead_http = fakes::FakeHttpStation::ClosedURL();
    const std::string dead_tcp = "tcp://" + fakes::FakeTcpStation::ClosedAddress();

    struct Order {
      std::string dead, live;
    };
    // Runs both directions: a dead HTTP station before a live TCP one, then a dead TCP station
    // before a live HTTP one.
    for (const Order& o : {Order{dead_http, tcp_address}, Order{dead_tcp, http.BaseURL()}}) {
      // A new client for each order, so no station state carries over from the previous run.
      auto c = ClientOf({o.dead, o.live});
      auto got = q.source(c);
      ASSERT_TRUE(got.has_value()) << got.error().text();
      if (q.path == "/dh/s") {
        EXPECT_EQ(*got, o.live);  // the quote names the station that answered
      } else {
        EXPECT_EQ(*got, "2024-01-05");
      }
      auto stations = c->Stations();
      // The list keeps the order given to the client, so index 0 is the dead station and index 1
      // the live one.
      EXPECT_EQ(stations[0].State, "unavailable") << o.dead;
      EXPECT_EQ(stations[1].State, "connected") << o.live;
      EXPECT_TRUE(stations[1].Active);
    }
  }
}

}  // namespace
}  // namespace market_sdk::datahost
