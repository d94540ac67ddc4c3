// The ranking session over both transports: what each operation sends, how
// the answers become results, and the input checks that send nothing.
#include <gtest/gtest.h>

#include "core/fmt/fmt.h"
#include "market-sdk/datafeed/datahost/ranking_session.h"
#include "testing/two_transports/two_transports.h"

namespace market_sdk::datahost {
namespace {

using testsupport::Msg;
using testsupport::ToHex;
using namespace testsupport;  // the two-transport table helpers

// Builds a fresh session on each call over the shared client. The check is EXPECT_TRUE because
// gtest's ASSERT macros work only in functions that return void.
std::shared_ptr<ranking::Session> SessionOf(const ClientPtr& c) {
  auto s = NewRankingSession(c);
  EXPECT_TRUE(s.has_value());
  return *s;
}

// In Unix time these are 1704187800 and 1704207600 seconds. The expected requests below carry them
// times 1000, as milliseconds, so changing either constant means changing those bodies too.
const core::time::Time kOpening = core::time::Date(2024, 1, 2, 9, 30, 0, 0, core::time::Zone::UTC());
const core::time::Time kClosing = core::time::Date(2024, 1, 2, 15, 0, 0, 0, core::time::Zone::UTC());

// Sets the block and nothing else. The fields left at their defaults go out as zeros in the JSON
// body and are absent from the binary one.
ranking::Query BlockQuery(uint32_t block) {
  ranking::Query q;
  q.Universe.BlockID = block;
  return q;
}

// Each case runs one operation against an HTTP station and then a TCP station, and compares the
// captured body with a literal. The JSON is compared as text, so key order and the presence of
// zero fields count as well as the values.
TEST(RankingSessionTest, RequestsOnBothTransports) {
  struct Case {
    const char* name;
    std::string path;
    // Returns nothing because the operations have different result types and only the request
    // matters here.
    std::function<void(ranking::Session&)> query;
    std::string http_body;
    Msg tcp_body;
  };
  // An explicit list with the same sort that the block case sends to the station. With a list and
  // an empty mode the request carries sort 0/0 instead. The codes travel as written: "000001" gets
  // no market prefix here, whereas the index overview turns "399001" into "sz399001".
  auto list = [] {
    ranking::Query q;
    q.Universe.Securities = {"sh600000", "000001", "sz300750"};
    q.Sort = ranking::Sort{.ColumnID = 20, .Descending = true, .Mode = ""};
    return q;
  };
  // The two forms differ on zeros: the first case writes seven JSON keys but only field 1 in
  // binary. Real data is different in JSON as well: the daily case is given a Begin, yet neither
  // body carries a begin or an end.
  const Case cases[] = {
      {"rank of a block, station's order", "/dh/r",
       [](ranking::Session& s) { (void)s.Rank(Bg(), BlockQuery(880001)); },
       R"({"block_id":880001,"filter":0,"row_count":0,"sort_id":0,"sort_kind":0,"start_idx":0,"zsmin":0})",
       Msg().U(1, 880001)},
      {"rank sorted by the station, a page, a filter", "/dh/r",
       [](ranking::Session& s) {
         // Each setting has its own number so that swapped fields show up: start 40 is binary
         // field 2, row count 100 field 3, column 20 field 4, descending 1 field 5, and the two
         // filter bits together make 5 in field 6. The ZSMinutes value, also 5, goes in field 31.
         auto q = BlockQuery(7);
         q.Sort = ranking::Sort{.ColumnID = 20, .Descending = true, .Mode = ""};
         q.Page = {.StartIndex = 40, .RowCount = 100};
         q.Filter = ranking::FilterKCB | ranking::FilterST;
         q.ZSMinutes = 5;
         (void)s.Rank(Bg(), q);
       },
       R"({"block_id":7,"filter":5,"row_count":100,"sort_id":20,"sort_kind":1,"start_idx":40,"zsmin":5})",
       Msg().U(1, 7).U(2, 40).U(3, 100).U(4, 20).U(5, 1).U(6, 5).U(31, 5)},
      {"an explicit list is sorted locally: no sort sent", "/dh/r",
       [&](ranking::Session& s) { (void)s.Rank(Bg(), list()); },
       R"({"block_id":0,"filter":0,"row_count":0,"secs":["sh600000","000001","sz300750"],"sort_id":0,"sort_kind":0,"start_idx":0,"zsmin":0})",
       Msg().Str(11, "sh600000").Str(11, "000001").Str(11, "sz300750")},
      {"capital game locating a security", "/dh/cg",
       [](ranking::Session& s) {
         // The located security uses the same "secs" key and binary field 11 as an explicit list.
         // What tells the two requests apart is the block id, 9 here and 0 for a list.
         auto q = BlockQuery(9);
         q.Universe.LocateSecurity = "sh600000";
         (void)s.CapitalGame(Bg(), q);
       },
       R"({"block_id":9,"filter":0,"row_count":0,"secs":["sh600000"],"sort_id":0,"sort_kind":0,"start_idx":0,"zsmin":0})",
       Msg().U(1, 9).Str(11, "sh600000")},
      {"replay by minute", "/dh/rr",
       [](ranking::Session& s) {
         // ReplayMinute goes out as 2, in "replay_type" and binary field 41, and the replay time
         // as milliseconds in field 42.
         ranking::ReplayQuery q;
         q.Universe.BlockID = 3;
         q.ReplayTime = kOpening;
         q.Mode = ranking::ReplayMinute;
         (void)s.Replay(Bg(), q);
       },
       R"({"block_id":3,"filter":0,"replay_time":1704187800000,"replay_type":2,"row_count":0,"sort_id":0,"sort_kind":0,"start_idx":0,"zsmin":0})",
       Msg().U(1, 3).U(41, 2).U(42, 1704187800000)},
      {"range ranking, forward adjusted, a sort never sent", "/dh/rrk",
       [](ranking::Session& s) {
         // Even with mode "server" the sort leaves as 0/0, since range rows are sorted after they
         // arrive. "qfq" becomes adjust_mode 1, and this request has no "zsmin" key.
         ranking::RangeQuery q;
         q.Universe.BlockID = 3;
         q.Sort = ranking::Sort{.ColumnID = 1, .Descending = true, .Mode = "server"};
         q.Start = kOpening;
         q.End = kClosing;
         q.Adjust = "qfq";
         (void)s.RangeRank(Bg(), q);
       },
       R"({"adjust_mode":1,"block_id":3,"end_time":1704207600000,"filter":0,"row_count":0,"sort_id":0,"sort_kind":0,"start_idx":0,"start_time":1704187800000})",
       Msg().U(1, 3).U(7, 1704187800000).U(8, 1704207600000).U(9, 1)},
      {"block data keeps the column order", "/dh/bd",
       [](ranking::Session& s) {
         (void)s.BlockData(Bg(), {.BlockID = 5, .ColumnIDs = {100, 20, 1}, .Filter = 0, .ZSMinutes = 0});
       },
       R"({"block_id":5,"col_ids":[100,20,1],"filter":0,"zsmin":0})",
       Msg().U(1, 5).U(12, 100).U(12, 20).U(12, 1)},
      {"capital-flow top, cache order descending", "/dh/cf",
       [](ranking::Session& s) {
         (void)s.CapitalFlowTop(Bg(), {.Window = ranking::CFWindowQuarter, .SortColumnID = 0, .Descending = true});
       },
       R"({"cftype":4,"sort_id":0,"sort_kind":1})", Msg().U(1, 4).U(3, 1)},
      {"index overview, codes normalised", "/dh/i",
       [](ranking::Session& s) { (void)s.IndexOverview(Bg(), {"399001", "sh000001"}); },
       R"({"secs":["sz399001","sh000001"]})", Msg().Str(1, "sz399001").Str(1, "sh000001")},
      {"daily real data: no range", "/dh/rd",
       [](ranking::Session& s) {
         (void)s.RealData(Bg(), {.BlockID = 8, .Daily = true, .Begin = kOpening, .End = {}});
       },
       R"({"block_id":8,"type":2})", Msg().U(1, 8).U(2, 2)},
      {"minute real data with its range", "/dh/rd",
       [](ranking::Session& s) {
         (void)s.RealData(Bg(), {.BlockID = 8, .Daily = false, .Begin = kOpening, .End = kClosing});
       },
       R"({"begin":1704187800000,"block_id":8,"end":1704207600000,"type":1})",
       Msg().U(1, 8).U(2, 1).U(3, 1704187800000).U(4, 1704207600000)},
  };
  // Both stations are created anew for each case, so the count of one request cannot include
  // traffic from an earlier case.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    fakes::FakeHttpStation http;
    // The reply must be in place before the query runs. An empty object is enough, because the
    // results are thrown away.
    http.SetReply(tc.path, {.body = "{}"});
    // The temporary session lives until the end of the full expression, so the reference passed to
    // the query stays valid for the whole call.
    tc.query(*SessionOf(ClientOf({http.BaseURL()})));
    auto sent = http.Requests(tc.path);
    // Stops the case before sent[0] is read if nothing was captured, and also catches an operation
    // that sends its request twice.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, tc.http_body);

    fakes::FakeTcpStation tcp;
    tcp.SetReply(tc.path, fakes::TcpReply{.frames = {fakes::TcpFrame{.body = {}}}});
    tc.query(*SessionOf(ClientOf({"tcp://" + tcp.Address()})));
    auto received = tcp.Requests(tc.path);
    ASSERT_EQ(received.size(), 1u);
    // Compared as hex so that a mismatch prints readable bytes.
    EXPECT_EQ(ToHex(received[0].body), ToHex(tc.tcp_body.bytes));
  }
}

// Each case holds only the part of the message after the common prefix "invalid ranking query: ".
// The cases share one station, whose hit count is checked once at the end.
TEST(RankingSessionTest, InputErrorsSendNothing) {
  struct Case {
    const char* name;
    std::function<core::errors::Status(ranking::Session&)> query;
    std::string err;
  };
  // Generic because the operations return different result types. It drops the value but passes
  // the error on, so the error can still be matched against ErrBadQuery.
  auto status = [](const auto& r) -> core::errors::Status {
    if (r) return {};
    return core::errors::Fail(r.error());
  };
  // Several cases sit one step past a value accepted elsewhere in these tests: 101 rows against
  // 100, column 101 against 100, window 5 against 4, capital-flow column 8 against 7. One bad code
  // refuses a whole list, as with "sh" after the good "sh000001".
  const Case cases[] = {
      {"101 rows",
       [&](ranking::Session& s) {
         auto q = BlockQuery(1);
         q.Page.RowCount = 101;
         return status(s.Rank(Bg(), q));
       },
       "row count must be at most 100 (the station clamps silently)"},
      {"empty universe", [&](ranking::Session& s) { return status(s.CapitalGame(Bg(), {})); },
       "an empty universe would draw a silent empty success from the station"},
      {"unknown filter bit",
       [&](ranking::Session& s) {
         // 64 is bit 6, which the message prints in hex as 0x40.
         auto q = BlockQuery(1);
         q.Filter = 64;
         return status(s.Rank(Bg(), q));
       },
       "filter carries unknown bits 0x40; only six named bits exist"},
      {"unsortable column for the station",
       [&](ranking::Session& s) {
         // An explicit "server" mode is binding: if the station cannot sort by the column, the
         // call fails instead of falling back to a local sort.
         auto q = BlockQuery(1);
         q.Sort = ranking::Sort{.ColumnID = 63, .Descending = false, .Mode = "server"};
         return status(s.Rank(Bg(), q));
       },
       "column 63 is not in the station's sortable set (rank_sort); refusing to silently degrade "
       "to local sorting"},
      {"replay: the missing time comes first",
       [&](ranking::Session& s) {
         // This query has three faults: no universe, no time and mode 1. The expected text fixes
         // the order of the checks, with the time ahead of the other two.
         ranking::ReplayQuery q;
         q.Mode = 1;
         return status(s.Replay(Bg(), q));
       },
       "a replay time is required"},
      {"replay mode 1",
       [&](ranking::Session& s) {
         // The same mode 1, now with a block and a time, so the mode check is the one that
         // answers.
         ranking::ReplayQuery q;
         q.Universe.BlockID = 1;
         q.ReplayTime = kOpening;
         q.Mode = 1;
         return status(s.Replay(Bg(), q));
       },
       "unsupported replay mode 1"},
      {"range: start equal to end",
       [&](ranking::Session& s) {
         // The start must be strictly before the end, so equal times are refused as an empty
         // range.
         ranking::RangeQuery q;
         q.Universe.BlockID = 1;
         q.Start = q.End = kOpening;
         return status(s.RangeRank(Bg(), q));
       },
       "a start/end range with start before end is required"},
      {"range: bad adjustment",
       [&](ranking::Session& s) {
         ranking::RangeQuery q;
         q.Universe.BlockID = 1;
         q.Start = kOpening;
         q.End = kClosing;
         q.Adjust = "both";
         return status(s.RangeRank(Bg(), q));
       },
       "unsupported adjustment \"both\""},
      {"range: sort with a page",
       [&](ranking::Session& s) {
         // A local sort sees only the rows that were returned, so a page would be ordered within
         // itself and not across the ranking. The same kind of sort without a page is accepted in
         // the range ranking case further down.
         ranking::RangeQuery q;
         q.Universe.BlockID = 1;
         q.Start = kOpening;
         q.End = kClosing;
         q.Sort = ranking::Sort{.ColumnID = 1};
         q.Page.RowCount = 20;
         return status(s.RangeRank(Bg(), q));
       },
       "range-rank sorting is local-only and cannot be combined with Page"},
      {"block data without a block",
       [&](ranking::Session& s) { return status(s.BlockData(Bg(), {.ColumnIDs = {1}})); },
       "a block id is required"},
      {"block data without columns",
       [&](ranking::Session& s) { return status(s.BlockData(Bg(), {.BlockID = 1})); },
       "at least one column id is required; the station echoes columns in request order"},
      {"block data column 101",
       [&](ranking::Session& s) {
         // Columns 101 and 200 are both outside the layout; the message names the first one in
         // request order.
         return status(s.BlockData(Bg(), {.BlockID = 1, .ColumnIDs = {5, 101, 200}}));
       },
       "column id 101 is outside the rank layout (0..100); the station would answer zeros "
       "without complaint"},
      {"capital-flow window 5",
       [&](ranking::Session& s) { return status(s.CapitalFlowTop(Bg(), {.Window = 5})); },
       "unknown capital-flow window 5 (the station would answer an empty success)"},
      {"capital-flow column 8",
       [&](ranking::Session& s) {
         return status(s.CapitalFlowTop(Bg(), {.Window = 4, .SortColumnID = 8}));
       },
       "capital-flow sort column must be 1..7 (or 0 for cache order)"},
      {"index overview of nothing",
       [&](ranking::Session& s) { return status(s.IndexOverview(Bg(), {})); },
       "at least one security is required"},
      {"index overview of a bad code",
       [&](ranking::Session& s) { return status(s.IndexOverview(Bg(), {"sh000001", "sh"})); },
       "security must be a six-digit stock code or a market-prefixed futures contract"},
      {"real data without a block",
       [&](ranking::Session& s) { return status(s.RealData(Bg(), {.Daily = true})); },
       "a block id is required"},
      {"minute real data without an end",
       [&](ranking::Session& s) {
         // Begin alone is not enough for minute data. Daily data needs neither end of the range.
         return status(s.RealData(Bg(), {.BlockID = 1, .Daily = false, .Begin = kOpening}));
       },
       "minute real-data requires an explicit begin/end range (end exclusive)"},
  };
  fakes::FakeHttpStation st;
  auto session = SessionOf(ClientOf({st.BaseURL()}));
  for (const Case& tc : cases) {
    auto got = tc.query(*session);
    // Must be an ASSERT: the lines below read the error, which a successful result does not have.
    ASSERT_FALSE(got.has_value()) << tc.name;
    // The text and the wrapped ErrBadQuery are checked separately, since a message could match
    // without the error being recognisable to callers.
    EXPECT_EQ(got.error().text(), "invalid ranking query: " + tc.err) << tc.name;
    EXPECT_TRUE(core::errors::Is(got.error(), ranking::ErrBadQuery)) << tc.name;
  }
  // Counted after the loop, so a single request from any of the cases fails the test.
  EXPECT_EQ(st.Hits(), 0u);
}

// A rank row in both forms; the floats are exact in 32 bits.
struct RankRow {
  std::string sec;
  // By position: the first integer becomes the row's time, the second its status; a third does not
  // show in the results. The status is the low 32 bits read as signed, so 0x100000005 gives 5.
  std::vector<int64_t> ints;
  std::vector<float> values;

  // Only the second integer is quoted, so a row with two or more integers mixes plain and quoted
  // numbers in one array.
  std::string JSON() const {
    std::string out = R"({"sec":")" + sec + R"(","idatas":[)";
    for (size_t i = 0; i < ints.size(); ++i) {
      // The station may quote its numbers.
      out += (i ? "," : "") + (i == 1 ? "\"" + std::to_string(ints[i]) + "\"" : std::to_string(ints[i]));
    }
    out += R"(],"fdatas":[)";
    for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + core::fmt::Sprintf("%g", values[i]);
    return out + "]}";
  }
  // The second-slot layout: integers 1, code 2, floats 3.
  Msg Binary() const {
    Msg m;
    // Without integers the binary row leaves field 1 out entirely, while the JSON row still has an
    // empty "idatas" array.
    if (!ints.empty()) {
      Msg inner;
      // The cast keeps the two's complement bits: -1 becomes 2^64-1, a ten-byte varint, and must
      // come back as status -1.
      for (int64_t v : ints) inner.RawVarint(static_cast<uint64_t>(v));
      m.Sub(1, inner);
    }
    m.Str(2, sec);
    // Writes one tagged field per float. Other tests below use the packed form, so the reader has
    // to accept both.
    for (float v : values) m.F32(3, v);
    return m;
  }
};

// Value i is i + 0.5, so a shifted column is visible, and halves are exact in a float. Column 20
// is replaced only when the row reaches it: Values(2) is {0.5, 1.5}, and Values(21) ends in 0.
std::vector<float> Values(size_t n, float at20 = 0) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i) + 0.5f;
  if (n > 20) v[20] = at20;
  return v;
}

// Uses the same %g format as RankRow::JSON, so the expected text shows a value just as it was
// sent.
std::string ValuesJSON(const std::vector<float>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + core::fmt::Sprintf("%g", v[i]);
  return out + "]";
}

// Builds one answer in both forms from the same rows. A start of 0 is written as "0" in JSON but
// left out of the binary form, which must then read back as 0.
Answer RankAnswer(const std::vector<RankRow>& rows, uint32_t start) {
  std::string json = R"({"datas":[)";
  Msg bin;
  for (size_t i = 0; i < rows.size(); ++i) {
    json += (i ? "," : "") + rows[i].JSON();
    bin.Sub(1, rows[i].Binary());
  }
  json += R"(],"start_idx":")" + std::to_string(start) + "\"}";
  if (start != 0) bin.U(2, start);
  return Answer{json, bin.bytes};
}

TEST(RankingSessionTest, RankRowsOverBothTransports) {
  // Has the full 101 values, columns 0 to 100, so the row is not suspended. The next row has 99
  // and is marked suspended even though it carries a time and a status.
  const RankRow full{"sh600000", {1704159000, 0x100000005LL, 9}, Values(101, 2.5f)};
  const RankRow suspended{"sz000001", {1704159000, -1}, Values(99, 7.5f)};
  // With a single integer the row has a time but no status, and the expected text leaves the
  // status out instead of showing 0.
  const RankRow one_int{"sz300750", {1704159000}, {1.5f, 2.25f}};
  // The second case shows that an answer without any fields is a success with an empty row list,
  // not an error.
  const Case cases[] = {
      {"full, suspended and short rows, station's order",
       RankAnswer({full, suspended, one_int}, 40),
       R"({"function":"rank","layout":"rank","rows":[)"
       R"({"security":"sh600000","values":)" + ValuesJSON(full.values) +
           R"(,"timeUnix":1704159000,"status":5},)"
           R"({"security":"sz000001","values":)" + ValuesJSON(suspended.values) +
           R"(,"timeUnix":1704159000,"status":-1,"suspended":true},)"
           R"({"security":"sz300750","values":[1.5,2.25],"suspended":true}],)"
           R"("source":"SRC","startIndex":40})",
       ""},
      {"nothing answered", {R"({})", Msg().bytes}, R"({"function":"rank","layout":"rank","rows":[],"source":"SRC","startIndex":0})", ""},
  };
  ExpectCases("/dh/r", cases, [](const ClientPtr& c) { return SessionOf(c)->Rank(Bg(), BlockQuery(1)); });
}

TEST(RankingSessionTest, LocalAndServerSorts) {
  // Column 20 holds 3, 9 and 6 in a, b and c. The rows are sent as a, s, b, c, an order that no
  // sort on that column gives, so a local sort cannot be mistaken for the station's order.
  const RankRow a{"sh600000", {}, Values(101, 3)};
  const RankRow b{"sh600001", {}, Values(101, 9)};
  const RankRow s{"sh600002", {}, Values(2)};  // suspended: no column 20
  const RankRow c{"sh600003", {}, Values(101, 6)};
  // Returns the error text on failure, so one comparison covers both outcomes. Each code is
  // followed by a space, hence the trailing space in the expected strings.
  auto order = [](const core::errors::Result<ranking::Result>& r) {
    std::string out;
    if (!r) return r.error().text();
    for (const auto& row : r->Rows) out += row.Security + " ";
    return out;
  };
  for (const Answer& answer : {RankAnswer({a, s, b, c}, 0)}) {
    fakes::FakeHttpStation http;
    http.SetReply("/dh/r", {.body = *answer.json});
    fakes::FakeTcpStation tcp;
    tcp.SetReply("/dh/r", fakes::TcpReply{.frames = {fakes::TcpFrame{.body = *answer.binary}}});
    for (const std::string& address : {http.BaseURL(), "tcp://" + tcp.Address()}) {
      SCOPED_TRACE(address);
      auto session = SessionOf(ClientOf({address}));
      ranking::Query list;
      list.Universe.Securities = {"sh600000", "sh600001", "sh600002", "sh600003"};
      list.Sort = ranking::Sort{.ColumnID = 20, .Descending = true, .Mode = ""};
      auto local = session->Rank(Bg(), list);
      // Descending by column 20 gives 9, 6, 3. The row without that column goes last instead of
      // counting as 0.
      EXPECT_EQ(order(local), "sh600001 sh600003 sh600000 sh600002 ");
      ASSERT_TRUE(local.has_value());
      // An empty ServerSorted tells the caller that the order was not made by the station.
      EXPECT_FALSE(local->ServerSorted.has_value());

      // The station sorts: its order stands and the sort is kept.
      auto server = BlockQuery(1);
      // The same sort as for the list, again with an empty mode; only the universe differs. A
      // block makes it the station's job, so the rows must stay as sent.
      server.Sort = ranking::Sort{.ColumnID = 20, .Descending = true, .Mode = ""};
      auto sorted = session->Rank(Bg(), server);
      EXPECT_EQ(order(sorted), "sh600000 sh600002 sh600001 sh600003 ");
      ASSERT_TRUE(sorted.has_value());
      EXPECT_EQ(sorted->ServerSorted, server.Sort);
      EXPECT_EQ(sorted->Universe.BlockID, 1u);

      // A local sort that finds the column nowhere fails the call.
      list.Sort->ColumnID = 105;
      // The rank layout ends at column 100, so no row can hold 105. The message names the result's
      // layout, yet it has the same prefix as the input checks.
      EXPECT_EQ(order(session->Rank(Bg(), list)),
                "invalid ranking query: column 105 is not present in this result (layout rank); "
                "it cannot be sorted locally");
    }
  }
}

TEST(RankingSessionTest, OtherRankFamiliesOverBothTransports) {
  // Capital game: a row of 21 values is suspended.
  const RankRow cg_short{"sh600000", {1, 2}, Values(21)};
  // The integers 1 and 2 come back as time 1 and status 2, as in the rank layout. Values(21) fills
  // columns 0 to 20, which is still too short for a full row.
  const Case cg_cases[] = {
      {"capital game", RankAnswer({cg_short}, 0),
       R"({"function":"cg","layout":"cg","rows":[{"security":"sh600000","values":)" +
           ValuesJSON(cg_short.values) +
           R"(,"timeUnix":1,"status":2,"suspended":true}],"source":"SRC","startIndex":0})",
       ""},
  };
  ExpectCases("/dh/cg", cg_cases,
              [](const ClientPtr& c) { return SessionOf(c)->CapitalGame(Bg(), BlockQuery(2)); });

  // The function is "replay" but the layout is "rank", so its columns are read like those of a
  // rank result. Without integers the row shows neither time nor status.
  const Case replay_cases[] = {
      {"replay answers in the rank layout", RankAnswer({{"sh600000", {}, {1.5f}}}, 0),
       R"({"function":"replay","layout":"rank","rows":[{"security":"sh600000","values":[1.5],)"
       R"("suspended":true}],"source":"SRC","startIndex":0})",
       ""},
  };
  // The mode is left at its default, which passes the check that refuses mode 1.
  ExpectCases("/dh/rr", replay_cases, [](const ClientPtr& c) {
    ranking::ReplayQuery q;
    q.Universe.BlockID = 1;
    q.ReplayTime = kOpening;
    return SessionOf(c)->Replay(Bg(), q);
  });

  // Range ranking: code in field 1, floats in field 2; rows never suspended
  // and without time; sorted locally whatever the sort's mode.
  const Case rrk_cases[] = {
      {"range ranking sorted locally",
       {R"({"datas":[{"sec":"sh600000","idatas":[5,6],"fdatas":[1.5,2]},{"sec":"sz000001","fdatas":[0.5,4]}],"start_idx":2})",
        Msg()
            .Sub(1, Msg().Str(1, "sh600000").PackedF32(2, {1.5f, 2}))
            .Sub(1, Msg().Str(1, "sz000001").PackedF32(2, {0.5f, 4}))
            .U(2, 2)
            .bytes},
       R"({"function":"rrk","layout":"rrk","rows":[{"security":"sz000001","values":[0.5,4]},)"
       R"({"security":"sh600000","values":[1.5,2]}],"source":"SRC","startIndex":2})",
       ""},
  };
  ExpectCases("/dh/rrk", rrk_cases, [](const ClientPtr& c) {
    ranking::RangeQuery q;
    q.Universe.BlockID = 1;
    q.Start = kOpening;
    q.End = kClosing;
    // Column 1 is the second value of a row: 4 for sz000001 and 2 for sh600000, so the row sent
    // second comes first. The JSON row's integers 5 and 6 do not appear in the result, and the
    // start index 2 is kept after sorting.
    q.Sort = ranking::Sort{.ColumnID = 1, .Descending = true, .Mode = "server"};
    return SessionOf(c)->RangeRank(Bg(), q);
  });

  // The answer does not name its columns; their meaning comes from the request. With ids {20, 1},
  // 10.5 is column 20 and 3 is column 1, which is why the request order must be kept. The integers
  // are not shown as time or status.
  const Case bd_cases[] = {
      {"block data in the requested layout",
       {R"({"datas":[{"sec":"sh600000","idatas":[1,2],"fdatas":[10.5,3]}]})",
        Msg().Sub(1, Msg().PackedVarints(1, {1, 2}).Str(2, "sh600000").PackedF32(3, {10.5f, 3})).bytes},
       R"({"function":"bd","layout":"requested","rows":[{"security":"sh600000","values":[10.5,3]}],)"
       R"("source":"SRC","startIndex":0,"columnIds":[20,1]})",
       ""},
  };
  ExpectCases("/dh/bd", bd_cases, [](const ClientPtr& c) {
    return SessionOf(c)->BlockData(Bg(), {.BlockID = 1, .ColumnIDs = {20, 1}});
  });

  // Seven values make a full row here, and the row with one value is suspended. The date is quoted
  // text in JSON and a varint in field 4, and both must come out as the number 20240102.
  const Case cf_cases[] = {
      {"capital-flow top with its date",
       {R"({"datas":[{"sec":"sh600000","fdatas":[1,2,3,4,5,6,7]},{"sec":"sz000001","fdatas":[1]}],"date":"20240102"})",
        Msg()
            .Sub(1, Msg().Str(2, "sh600000").PackedF32(3, {1, 2, 3, 4, 5, 6, 7}))
            .Sub(1, Msg().Str(2, "sz000001").PackedF32(3, {1}))
            .U(4, 20240102)
            .bytes},
       R"({"function":"cf","layout":"cf","rows":[{"security":"sh600000","values":[1,2,3,4,5,6,7]},)"
       R"({"security":"sz000001","values":[1],"suspended":true}],"source":"SRC","startIndex":0,)"
       R"("date":20240102})",
       ""},
  };
  // The sort is checked here because the expected text does not include it. The query has no mode,
  // but the result reports "server".
  ExpectCases("/dh/cf", cf_cases, [](const ClientPtr& c) {
    auto got = SessionOf(c)->CapitalFlowTop(Bg(), {.Window = 1, .SortColumnID = 7, .Descending = true});
    if (got) {
      EXPECT_EQ(got->ServerSorted, (ranking::Sort{.ColumnID = 7, .Descending = true, .Mode = "server"}));
    }
    return got;
  });
}

TEST(RankingSessionTest, IndexOverviewOverBothTransports) {
  // Three codes are asked for and one is answered. "399001" is normalised to sz399001, and since
  // that code was also given in full, the missing list holds it twice: one entry per code asked,
  // not per distinct security.
  const Case cases[] = {
      {"one of two answered",
       {R"({"datas":[{"sec":"sh000001","close":3000.5,"prev_close":"2990.25","total_money":1e11,"open":2995,"volume":123456789}]})",
        Msg()
            .Sub(1, Msg().Str(1, "sh000001").F32(2, 3000.5f).F32(3, 2990.25f).F32(4, 1e11f).F32(5, 2995).U(6, 123456789))
            .bytes},
       R"({"source":"SRC","quotes":[{"security":"sh000001","close":3000.5,"prevClose":2990.25,)"
       R"("totalMoney":99999997952,"open":2995,"volume":123456789}],"missing":["sz399001","sz399001"]})",
       ""},
  };
  // 1e11 is not exact in 32 bits; the HTTP answer says so too.
  Case http_exact = cases[0];
  // Both transports are held to one expected text. Floats near 1e11 are 8192 apart and the nearest
  // is 99999997952, so the JSON answer has to send that number too.
  http_exact.answer.json = ReplaceAll(*http_exact.answer.json, "1e11", "99999997952");
  const Case both[] = {http_exact};
  ExpectCases("/dh/i", both, [](const ClientPtr& c) {
    return SessionOf(c)->IndexOverview(Bg(), {"399001", "sh000001", "sz399001"});
  });
}

TEST(RankingSessionTest, RealDataOverBothTransports) {
  // Daily: times in seconds and milliseconds, the previous close only when
  // "adjusted" is not 0; a security without bars has null bars.
  Msg daily;
  // The two bars sit on either side of the step between seconds and milliseconds: 9999999999 is
  // kept as seconds, while 10000000000 is divided by 1000 to give 10000000.
  daily.Sub(1, Msg()
                   .Str(1, "sh600000")
                   .Sub(2, Msg().U(1, 9999999999).U(2, 1000).U(3, 1100).U(4, 900).U(5, 1050).U(6, 500).U(7, 52500).U(8, 990))
                   .Sub(2, Msg().U(1, 10000000000).U(2, 1000).U(3, 1000).U(4, 1000).U(5, 1000).U(6, 1).U(7, 100))
                   .U(3, 2))
      .Sub(1, Msg().Str(1, "sz000001"));
  // With precision 2, prices and money are divided by 100, so 1050 becomes 10.5 and 52500 becomes
  // 525, while the volume of 500 is left alone. A missing precision is an error only when there
  // are bars to scale: sz000001 has neither and passes.
  const Case daily_cases[] = {
      {"daily bars",
       {R"({"col":[{"sec":"sh600000","pdp":"2","datas":[)"
        R"({"time":9999999999,"open":1000,"high":1100,"low":900,"close":1050,"volume":500,"money":52500,"adjusted":990},)"
        R"({"time":"10000000000","open":1000,"high":1000,"low":1000,"close":1000,"volume":1,"money":100,"adjusted":0}]},)"
        R"({"sec":"sz000001"}]})",
        daily.bytes},
       R"({"source":"SRC","series":[{"security":"sh600000","bars":[)"
       R"({"timeUnix":9999999999,"open":10,"high":11,"low":9,"close":10.5,"volume":500,"money":525,"prevClose":9.9},)"
       R"({"timeUnix":10000000,"open":10,"high":10,"low":10,"close":10,"volume":1,"money":1}]},)"
       R"({"security":"sz000001","bars":null}]})",
       ""},
      {"bars without a precision",
       {R"({"col":[{"sec":"sh600000","datas":[{"time":1}]}]})", std::nullopt},
       "",
       "series sh600000: station returned data without a price precision (pdp); scaling cannot be guessed"},
      {"precision 9",
       {R"({"col":[{"sec":"sh600000","pdp":9,"datas":[{"time":1}]}]})", std::nullopt},
       "",
       "series sh600000: invalid price precision 9"},
  };
  ExpectCases("/dh/rd", daily_cases, [](const ClientPtr& c) {
    return SessionOf(c)->RealData(Bg(), {.BlockID = 1, .Daily = true});
  });

  // Precision 1 divides by 10, so 105 becomes 10.5. The 1234 in "adjusted" would be a previous
  // close in daily data but is dropped here, and prices absent from the answer read as 0.
  const Case minute_cases[] = {
      {"minute bars never carry a previous close",
       {R"({"col":[{"sec":"sh600000","pdp":1,"datas":[{"time":1704187800000,"close":105,"adjusted":1234}]}]})",
        Msg().Sub(1, Msg().Str(1, "sh600000").Sub(2, Msg().U(1, 1704187800000).U(5, 105).U(8, 1234)).U(3, 1)).bytes},
       R"({"source":"SRC","series":[{"security":"sh600000","bars":[{"timeUnix":1704187800,"open":0,)"
       R"("high":0,"low":0,"close":10.5,"volume":0,"money":0}]}]})",
       ""},
  };
  ExpectCases("/dh/rd", minute_cases, [](const ClientPtr& c) {
    return SessionOf(c)->RealData(Bg(), {.BlockID = 1, .Daily = false, .Begin = kOpening, .End = kClosing});
  });
}

// The first client mixes transports, so one query has to be available as JSON for its first
// station and in binary for its second.
TEST(RankingSessionTest, FailoverAndStationErrors) {
  fakes::FakeTcpStation tcp;
  tcp.SetReply("/dh/r", fakes::TcpReply{.frames = {fakes::TcpFrame{
                            .body = RankAnswer({{"sh600000", {}, {1.5f}}}, 0).binary.value()}}});
  const std::string dead_http = fakes::FakeHttpStation::ClosedURL();
  auto c = ClientOf({dead_http, "tcp://" + tcp.Address()});
  auto got = SessionOf(c)->Rank(Bg(), BlockQuery(1));
  ASSERT_TRUE(got.has_value()) << got.error().text();
  // Source names the station that answered, not the first one tried.
  EXPECT_EQ(got->Source, "tcp://" + tcp.Address());
  // Index 0 is the closed HTTP address, first in the client's list. The failed attempt has to
  // leave its mark on that station's state.
  EXPECT_EQ(c->Stations()[0].State, "unavailable");

  // An answer that is not a ranking record is the station's failure.
  fakes::FakeHttpStation bad;
  // The body is valid JSON, but "x" is not a number. With no other station to turn to, the call
  // ends in the error for all endpoints.
  bad.SetReply("/dh/r", {.body = R"({"datas":[{"fdatas":["x"]}]})"});
  auto failed = SessionOf(ClientOf({bad.BaseURL()}))->Rank(Bg(), BlockQuery(1));
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().text().starts_with("all DataHost endpoints failed")) << failed.error().text();

  // A null client is refused when the session is created, not at its first query.
  EXPECT_EQ(NewRankingSession(nullptr).error().text(), "datahost ranking session requires a client");
}

}  // namespace
}  // namespace market_sdk::datahost
