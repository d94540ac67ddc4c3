/*
 * Checks the ranking rules through tables of cases: universe and filter checks, the choice of who
 * sorts, value lookup by layout, local sorting and the JSON text. Small helpers build rows of a
 * wanted width and reduce a result to its security codes, so a case states just what matters to
 * it. Error texts are compared in full, which also fixes the order of the checks where an input
 * breaks several rules.
 */
#include "market-sdk/datafeed/ranking/ranking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "core/json/json.h"

namespace market_sdk::ranking {
namespace {

// A successful status becomes an empty string, so one expected text per case covers both outcomes.
std::string ErrText(const core::errors::Status& st) { return st ? "" : st.error().text(); }

// The same code is repeated n times; that is enough to test the size limit, and shows that
// duplicates are accepted.
std::vector<std::string> Codes(size_t n) { return std::vector<std::string>(n, "sh600000"); }

TEST(RankingTest, UniverseChecksInOrder) {
  struct Case {
    const char* name;
    Universe u;
    std::string err;
  };
  // The sizes 4096 and 4097 stand on both sides of the limit. The case with all three fields set
  // breaks two rules and expects the message of the first.
  const Case cases[] = {
      {"block alone", {.BlockID = 7}, ""},
      {"block and a located security", {.BlockID = 7, .LocateSecurity = "sh600000"}, ""},
      {"explicit list of 4096", {.Securities = Codes(4096)}, ""},
      {"list and located security, also with a block",
       {.BlockID = 7, .Securities = {"a"}, .LocateSecurity = "b"},
       "invalid ranking query: Securities and LocateSecurity are mutually exclusive"},
      {"block and list",
       {.BlockID = 7, .Securities = {"a"}},
       "invalid ranking query: a block and an explicit list cannot be combined; use "
       "LocateSecurity to find one security's page inside a block"},
      {"located security without a block",
       {.LocateSecurity = "x"},
       "invalid ranking query: LocateSecurity requires a BlockID"},
      {"empty", {}, "invalid ranking query: an empty universe would draw a silent empty success from the station"},
      {"4097 securities",
       {.Securities = Codes(4097)},
       "invalid ranking query: at most 4096 securities per request (the station caps there "
       "silently)"},
  };
  for (const Case& c : cases) {
    auto st = c.u.Validate();
    EXPECT_EQ(ErrText(st), c.err) << c.name;
    if (!st) {
      EXPECT_TRUE(core::errors::Is(st.error(), ErrBadQuery)) << c.name;
    }
  }
}

TEST(RankingTest, FilterChecks) {
  struct Case {
    Filter filter, mask;
    std::string err;
  };
  // Passing 63 shows that the six named bits are accepted together, and filter 0 passes even under
  // a full mask. Bits 1 and 4 make 5, which shares nothing with mask 2.
  const Case cases[] = {
      {63, 0, ""},
      {0, 63, ""},
      {64, 0, "invalid ranking query: filter carries unknown bits 0x40; only six named bits exist"},
      {0xFF, 0, "invalid ranking query: filter carries unknown bits 0xC0; only six named bits exist"},
      {5, 4,
       "invalid ranking query: this block declares filter bits 0x4 unsupported; applying them is "
       "undefined behaviour"},
      {FilterKCB | FilterST, FilterCYB, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrText(ValidateFilter(c.filter, c.mask)), c.err) << c.filter;
}

TEST(RankingTest, ResolveSort) {
  const Universe block{.BlockID = 1};
  const Universe list{.Securities = {"sh600000", "sz000001"}};
  const Page whole{};
  const Page twenty{.StartIndex = 0, .RowCount = 20};
  struct Case {
    const char* name;
    std::optional<Sort> sort;
    Universe u;
    Page page;
    bool server, local;
    std::string err;
  };
  // Column 20 is one the station sorts and column 63 is one it does not. With an empty mode, the
  // page changes the outcome in opposite ways: it moves a list from client to station, but turns
  // an unsortable column from a local sort into an error.
  const Case cases[] = {
      {"no sort", std::nullopt, list, whole, false, false, ""},
      {"block, no page: station", Sort{20, true, ""}, block, whole, true, false, ""},
      {"list, no page: client", Sort{20, true, ""}, list, whole, false, true, ""},
      {"list with a page: station", Sort{20, false, ""}, list, twenty, true, false, ""},
      {"a start index alone is a page", Sort{20, false, ""}, list, Page{.StartIndex = 5}, true, false, ""},
      {"unsortable column with a page",
       Sort{63, false, ""}, block, twenty, false, false,
       "invalid ranking query: SortLocal requires the whole set; it cannot be combined with Page"},
      {"unsortable column without a page: client", Sort{63, false, ""}, block, whole, false, true, ""},
      {"unsortable column for the station",
       Sort{63, false, "server"}, block, whole, false, false,
       "invalid ranking query: column 63 is not in the station's sortable set (rank_sort); "
       "refusing to silently degrade to local sorting"},
      {"a sortable id no dictionary names", Sort{10001, false, "server"}, block, whole, true, false, ""},
      {"local asked on a block", Sort{20, false, "local"}, block, whole, false, true, ""},
      {"unknown mode", Sort{20, false, "Server"}, block, whole, false, false,
       "invalid ranking query: unknown sort mode \"Server\""},
  };
  for (const Case& c : cases) {
    auto got = ResolveSort(c.sort, c.u, c.page);
    // For a failing case the two flags in the table are placeholders and are not compared; the
    // loop moves on before reading a decision that the result does not hold.
    if (!c.err.empty()) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().text(), c.err) << c.name;
      EXPECT_TRUE(core::errors::Is(got.error(), ErrBadQuery));
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
    EXPECT_EQ(got->sendToServer, c.server) << c.name;
    EXPECT_EQ(got->wantLocal, c.local) << c.name;
  }
}

// The three columns show that being sortable and being named are independent: 20 is both, 10001 is
// sortable only, 64 is named only.
TEST(RankingTest, Capability) {
  auto named = Capability(20);
  EXPECT_TRUE(named.ServerSortable);
  EXPECT_EQ(named.Source, "rank");
  auto extra = Capability(10001);
  EXPECT_TRUE(extra.ServerSortable);
  EXPECT_EQ(extra.Source, "unknown");
  auto deprecated = Capability(64);
  EXPECT_FALSE(deprecated.ServerSortable);
  EXPECT_EQ(deprecated.Source, "rank");
}

TEST(RankingTest, CapabilityFromManyThreadsAtFirstUse) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so that no write moves the storage, and made of int because
  // vector<bool> packs neighbours into shared words, where writes from different threads would
  // race.
  std::vector<int> sortable(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { sortable[i] = Capability(static_cast<uint32_t>(i)).Source == "rank"; });
  }
  // Joining first makes the threads' writes visible to the loop that reads them.
  for (auto& t : threads) t.join();
  for (int s : sortable) EXPECT_EQ(s, 1);
}

Row R(std::string sec, std::vector<double> values, bool suspended = false) {
  return Row{.Security = std::move(sec), .Values = std::move(values), .Suspended = suspended};
}

std::vector<std::string> Order(const Result& r) {
  std::vector<std::string> out;
  for (const Row& row : r.Rows) out.push_back(row.Security);
  return out;
}

// Each value is 1.0 except the one at index 20, so a lookup of column 20 that reads another
// position shows up. A width of 20 or less has no such index, and at20 is then ignored.
std::vector<double> Full(size_t width, double at20) {
  std::vector<double> v(width, 1.0);
  if (width > 20) v[20] = at20;
  return v;
}

// How an identifier becomes a position depends on the layout, and a row too short for the column
// must give nullopt, not a neighbour's value.
TEST(RankingTest, ValueByLayout) {
  Result rank{.Layout = "rank"};
  const Row full = R("a", Full(101, 3.5));
  // The suspended row holds three values, yet column 2 must give nothing while column 1 gives 9.6:
  // a value being there is not enough for a short rank row.
  const Row suspended = R("b", {9.5, 9.6, 9.7}, true);
  EXPECT_EQ(rank.Value(full, 20), 3.5);
  EXPECT_EQ(rank.Value(full, 101), std::nullopt);
  EXPECT_EQ(rank.Value(suspended, 1), 9.6);
  EXPECT_EQ(rank.Value(suspended, 2), std::nullopt);

  // In a full row of 22, column 21 is the last value. The suspended row of 21 gives nothing even
  // for column 0, although it holds a value at that position.
  Result cg{.Layout = "cg"};
  EXPECT_EQ(cg.Value(R("c", std::vector<double>(22, 2)), 21), 2);
  EXPECT_EQ(cg.Value(R("c", std::vector<double>(21, 2), true), 0), std::nullopt);

  // Capital-flow identifiers start at 1, so column 1 reads the first value, column 3 the third,
  // and column 0 matches nothing.
  Result cf{.Layout = "cf"};
  const Row flow = R("d", {10, 20, 30});
  EXPECT_EQ(cf.Value(flow, 0), std::nullopt);
  EXPECT_EQ(cf.Value(flow, 1), 10);
  EXPECT_EQ(cf.Value(flow, 3), 30);
  EXPECT_EQ(cf.Value(flow, 4), std::nullopt);

  // Here the identifier is the zero-based position itself, and a short row without the suspended
  // mark can still be read up to its end.
  Result rrk{.Layout = "rrk"};
  EXPECT_EQ(rrk.Value(R("e", {4, 5}), 1), 5);
  EXPECT_EQ(rrk.Value(R("e", {4, 5}), 2), std::nullopt);

  // The position comes from ColumnIDs: column 1 is its second entry and reads 8. Column 20 is
  // listed twice and reads 7, not 9. A listed column beyond the row's end and an unlisted one both
  // give nullopt.
  Result bd{.Layout = "requested", .ColumnIDs = {20, 1, 20}};
  EXPECT_EQ(bd.Value(R("f", {7, 8, 9}), 1), 8);
  EXPECT_EQ(bd.Value(R("f", {7, 8, 9}), 20), 7);  // the first entry naming it
  EXPECT_EQ(bd.Value(R("f", {7}), 1), std::nullopt);
  EXPECT_EQ(bd.Value(R("f", {7, 8}), 5), std::nullopt);

  Result other{.Layout = "x"};
  EXPECT_EQ(other.Value(R("g", {1}), 0), std::nullopt);
}

TEST(RankingTest, SortLocally) {
  struct Case {
    const char* name;
    Result result;
    uint32_t column;
    bool descending;
    std::vector<std::string> order;
    std::string err;
  };
  // Descending order must not be an ascending sort reversed: values 1, 2, 2, 1 for a to d have to
  // give b, c, a, d, while reversal would give c, b, d, a. NaN needs its own place behind the
  // numbers, since comparing with it is false both ways and would leave a comparison sort without
  // a consistent order.
  const Case cases[] = {
      {"suspended rank row goes last for column 20",
       Result{.Layout = "rank",
              .Rows = {R("s", {1, 2}, true), R("a", Full(101, 2)), R("b", Full(101, 1))}},
       20, false, {"b", "a", "s"}, ""},
      {"suspended rank row takes part for column 1",
       Result{.Layout = "rank", .Rows = {R("a", Full(101, 0)), R("s", {1, 0.5}, true)}},
       1, false, {"s", "a"}, ""},
      {"descending keeps the order of equal values",
       Result{.Layout = "rank",
              .Rows = {R("a", Full(101, 1)), R("b", Full(101, 2)), R("c", Full(101, 2)),
                       R("d", Full(101, 1))}},
       20, true, {"b", "c", "a", "d"}, ""},
      {"capital flow by column 1 reads the first value",
       Result{.Layout = "cf", .Rows = {R("a", {3}), R("b", {1}), R("c", {2})}},
       1, false, {"b", "c", "a"}, ""},
      {"capital flow column 0 is never present",
       Result{.Layout = "cf", .Rows = {R("a", {3})}}, 0, false, {"a"},
       "invalid ranking query: column 0 is not present in this result (layout cf); it cannot be "
       "sorted locally"},
      {"block data orders by the position of the column",
       Result{.Layout = "requested", .Rows = {R("a", {1, 9}), R("b", {2, 3})}, .ColumnIDs = {20, 1}},
       1, false, {"b", "a"}, ""},
      {"rows without the column keep their order behind",
       Result{.Layout = "rrk", .Rows = {R("x", {}), R("a", {5}), R("y", {}), R("b", {4})}},
       0, true, {"a", "b", "x", "y"}, ""},
      {"NaN values go behind the numbers either way",
       Result{.Layout = "rrk",
              .Rows = {R("n", {NAN}), R("a", {1}), R("m", {NAN}), R("b", {2})}},
       0, true, {"b", "a", "n", "m"}, ""},
      {"empty result", Result{.Layout = "rank"}, 1, false, {},
       "invalid ranking query: column 1 is not present in this result (layout rank); it cannot be "
       "sorted locally"},
  };
  // Each case is copied, because the table is const and SortLocally reorders the rows of the
  // result it is called on.
  for (Case c : cases) {
    auto st = c.result.SortLocally(c.column, c.descending);
    EXPECT_EQ(ErrText(st), c.err) << c.name;
    // The order is compared after a failure as well, so a refused sort must still leave the
    // expected rows in place.
    EXPECT_EQ(Order(c.result), c.order) << c.name;
  }
}

// Universe and ServerSorted are filled in so that the expected text proves they stay out of it.
// The second row shows the defaults: an empty values array is written as [], while a zero time and
// status vanish.
TEST(RankingTest, JSONForm) {
  Result r{.Function = "bd",
           .Layout = "requested",
           .Rows = {Row{.Security = "sh600000", .Values = {1.5, 2}, .TimeUnix = 1700000000,
                        .Status = -1, .HasStatus = true},
                    Row{.Security = "sz000001", .Suspended = true}},
           .Source = "http://h",
           .Universe = {.BlockID = 9},
           .ColumnIDs = {20, 1},
           .ServerSorted = Sort{1, true, "server"}};
  // If writing fails, the text becomes "?", which no expectation matches, so the comparison fails
  // without reading an absent value.
  EXPECT_EQ(core::json::Marshal(r).value_or("?"),
            R"({"function":"bd","layout":"requested","rows":[{"security":"sh600000",)"
            R"("values":[1.5,2],"timeUnix":1700000000,"status":-1},{"security":"sz000001",)"
            R"("values":[],"suspended":true}],"source":"http://h","startIndex":0,"columnIds":[20,1]})");
  EXPECT_EQ(core::json::Marshal(Result{.Function = "cf", .Layout = "cf", .StartIndex = 3, .Date = 20240102})
                .value_or("?"),
            R"({"function":"cf","layout":"cf","rows":[],"source":"","startIndex":3,"date":20240102})");
  // The two bars differ in PrevClose: the first has none and omits the field, the second holds 0.0
  // and must write it. The series without bars gives null, unlike the empty rows array above.
  RealData rd{.Source = "s",
              .Series = {RealSeries{.Security = "a"},
                         RealSeries{.Security = "b",
                                    .Bars = {RealBar{.TimeUnix = 1, .Close = 2.5},
                                             RealBar{.TimeUnix = 2, .PrevClose = 0.0}}}}};
  EXPECT_EQ(core::json::Marshal(rd).value_or("?"),
            R"({"source":"s","series":[{"security":"a","bars":null},{"security":"b","bars":[)"
            R"({"timeUnix":1,"open":0,"high":0,"low":0,"close":2.5,"volume":0,"money":0},)"
            R"({"timeUnix":2,"open":0,"high":0,"low":0,"close":0,"volume":0,"money":0,"prevClose":0}]}]})");
  IndexOverview io{.Source = "s", .Quotes = {IndexQuote{.Security = "sh000001", .Close = 3000.5}}};
  EXPECT_EQ(core::json::Marshal(io).value_or("?"),
            R"({"source":"s","quotes":[{"security":"sh000001","close":3000.5,"prevClose":0,)"
            R"("totalMoney":0,"open":0,"volume":0}]})");
  // The first text has no "missing" field because the list was empty; once it has an entry, a
  // search for that fragment is enough.
  io.Missing = {"sz399001"};
  EXPECT_NE(core::json::Marshal(io).value_or("?").find(R"("missing":["sz399001"])"), std::string::npos);
}

}  // namespace
}  // namespace market_sdk::ranking
