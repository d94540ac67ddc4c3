/*
 * Runs corporate-action and share-change queries against sample databases published as a
 * generation, and compares whole JSON texts or error texts. A Published fixture supplies the
 * store; failure cases first alter a copy of the sample, by adding rows or by removing or swapping
 * the database file, and publish that instead. Tables of cases cover date ranges, malformed
 * columns and zone handling. Separate tests check that a query is validated before any generation
 * is looked up, and that a cancelled context reaches the caller as such.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/errors/errors.h"
#include "core/json/json.h"
#include "core/time/time.h"
#include "market-sdk/datafeed/reference/reference.h"
#include "market-sdk/datafeed/reference/test_store.h"

namespace market_sdk::reference {
namespace {

using core::time::Zone;
using N = std::nullptr_t;

// Defaults to midnight UTC, so a case spells out a clock time or a zone only where that matters to
// it.
core::time::Time at(int64_t y, int m, int d, int hh = 0, int mm = 0, const Zone& z = Zone::UTC()) {
  return core::time::Date(y, m, d, hh, mm, 0, 0, z);
}
// Fixed offsets on both sides of UTC, so that a time's own date can differ from its UTC date
// without depending on zone data.
const Zone kEast = Zone::Fixed(8 * 3600, "CST");
const Zone kWest = Zone::Fixed(-5 * 3600, "EST");

// Flattens the actions to their dates, comma-separated in result order, so one string comparison
// checks both the selection and the sorting. No actions give an empty string.
std::string dates(const reference::CorporateActions& a) {
  std::string out;
  for (const auto& x : a.Actions) {
    out += (out.empty() ? "" : ",") + x.EffectiveDate.Format("2006-01-02");
  }
  return out;
}

// The sample's xrxd.db3 with one more xrxd row.
testsupport::Generation withActionRow(std::vector<testsupport::SQLValue> row) {
  // Tables are addressed by position: index 0 is xrxd, and index 1, used further down, is
  // share_change. An added row lists the symbol first, then the columns in the order the query
  // selects them, so its seventh value is allot_px.
  testsupport::Generation g = testsupport::SampleGeneration();
  auto db = testsupport::SampleXrxd();
  db.tables[0].rows.push_back(std::move(row));
  g.files["xrxd.db3"] = db;
  return g;
}

// The padded security shows that the query is trimmed before it is matched and echoed. In the JSON
// an absent ratio is left out while a stored 0 is written, and ratioBasis appears for source type
// 1 but not for type 2.
TEST(CorporateActions, SampleRowsAsJSON) {
  Published p;
  auto a = p.store.CorporateActions(bg, {" sh600519 ", {}, {}});
  ASSERT_TRUE(a.has_value()) << a.error().text();
  auto text = core::json::Marshal(*a);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(
      *text,
      R"({"security":"sh600519","generation":"20240105","sourceFile":"xrxd.db3","actions":[)"
      R"({"effectiveDate":"2023-06-30T00:00:00Z","sourceType":1,"ratioBasis":"per_10_shares",)"
      R"("cashDividendRatio":25.911,"description":"10派25.911元"},)"
      R"({"effectiveDate":"2024-01-05T00:00:00Z","sourceType":2,"stockDividendRatio":0,)"
      R"("allotmentRatio":0.3,"allotmentPriceRaw":1250,"description":"配股"}]})");
}

// Bounds are inclusive, as the one-day case shows, and either may be missing. A security without
// its market prefix matches nothing, because the symbol is compared whole.
TEST(CorporateActions, Ranges) {
  Published p;
  struct {
    const char* name;
    CorporateActionQuery q;
    const char* want;
  } cases[] = {
      {"open", {"sh600519", {}, {}}, "2023-06-30,2024-01-05"},
      {"one day", {"sh600519", at(2024, 1, 5), at(2024, 1, 5)}, "2024-01-05"},
      {"from alone", {"sh600519", at(2023, 7, 1), {}}, "2024-01-05"},
      {"to alone", {"sh600519", {}, at(2023, 6, 30)}, "2023-06-30"},
      {"late from", {"sh600519", at(2100, 1, 1), {}}, ""},
      {"other security", {"sz000001", {}, {}}, "2024-06-14"},
      {"no prefix", {"600519", {}, {}}, ""},
      // Bounds are dates in the times' own zones: 23:30 on 4 January west
      // of UTC is already 5 January in UTC, yet the bound stays the 4th.
      {"own zone", {"sh600519", {}, at(2024, 1, 4, 23, 30, kWest)}, "2023-06-30"},
      {"east", {"sh600519", at(2024, 1, 5, 7, 0, kEast), {}}, "2024-01-05"},
  };
  for (const auto& c : cases) {
    auto a = p.store.CorporateActions(bg, c.q);
    ASSERT_TRUE(a.has_value()) << c.name << ": " << a.error().text();
    EXPECT_EQ(dates(*a), c.want) << c.name;
  }
  // An unknown security is a success with no actions, and its list must be written as [] rather
  // than null or left out.
  auto none = p.store.CorporateActions(bg, {"sh688000", {}, {}});
  EXPECT_NE(core::json::Marshal(*none)->find(R"("actions":[])"), std::string::npos);
}

// The first two cases fail on the query itself, the next five on one bad stored value, and the
// last two on the database. The blank security also has a reversed range, which fixes the order of
// the two checks.
TEST(CorporateActions, Failures) {
  struct {
    const char* name;
    testsupport::Generation g;
    CorporateActionQuery q;
    std::string want;
    // Null where only the message is pinned, since those failures belong to no query error kind.
    const core::errors::Kind* kind;
  } cases[] = {
      {"blank security",
       testsupport::SampleGeneration(),
       {" ", at(2024, 1, 2), at(2024, 1, 1)},
       "invalid reference query: security is required",
       &ErrBadQuery},
      {"reversed on one day",
       testsupport::SampleGeneration(),
       {"sh600519", at(2024, 1, 5, 15, 0), at(2024, 1, 5, 9, 0)},
       "invalid reference query: from must not be after to",
       &ErrBadQuery},
      {"exec_date 0",
       withActionRow({std::string("sh600519"), int64_t{0}, int64_t{1}, N{}, N{}, N{}, N{}, N{}}),
       {"sh600519", {}, {}},
       "xrxd.db3 has an invalid exec_date 0: date must be positive",
       nullptr},
      {"exec_date not a date",
       withActionRow(
           {std::string("sh600519"), int64_t{20241340}, int64_t{1}, N{}, N{}, N{}, N{}, N{}}),
       {"sh600519", {}, {}},
       "xrxd.db3 has an invalid exec_date 20241340: parsing time \"20241340\": month out of range",
       nullptr},
      {"fractional price",
       withActionRow(
           {std::string("sh600519"), int64_t{20240201}, int64_t{1}, N{}, N{}, N{}, 12.5, N{}}),
       {"sh600519", {}, {}},
       "read xrxd.db3 row: sql: Scan error on column index 5, name \"allot_px\": converting REAL "
       "\"12.5\" to int64: invalid syntax",
       nullptr},
      {"NULL type",
       withActionRow({std::string("sh600519"), int64_t{20240201}, N{}, N{}, N{}, N{}, N{}, N{}}),
       {"sh600519", {}, {}},
       "read xrxd.db3 row: sql: Scan error on column index 1, name \"type\": converting NULL to "
       "int64 is unsupported",
       nullptr},
      {"text ratio",
       withActionRow({std::string("sh600519"), int64_t{20240201}, int64_t{1}, std::string("ten"),
                      N{}, N{}, N{}, N{}}),
       {"sh600519", {}, {}},
       "read xrxd.db3 row: sql: Scan error on column index 2, name \"stock_div_ratio\": "
       "converting TEXT \"ten\" to float64: invalid syntax",
       nullptr},
      {"no database",
       [] {
         auto g = testsupport::SampleGeneration();
         // The generation stays published and only its database is gone, so the error is about the
         // file and not about a missing generation.
         g.files.erase("xrxd.db3");
         return g;
       }(),
       {"sh600519", {}, {}},
       "read xrxd.db3: unable to open database file",
       nullptr},
      {"no table",
       [] {
         auto g = testsupport::SampleGeneration();
         // A readable database under the right name but without the xrxd table, so opening works
         // and the statement is what fails.
         g.files["xrxd.db3"] = testsupport::SampleNames();
         return g;
       }(),
       {"sh600519", {}, {}},
       "read xrxd.db3: no such table: xrxd",
       nullptr},
  };
  for (const auto& c : cases) {
    // Each case publishes its own generation, so a bad row cannot leak into the next case.
    Published p(c.g);
    auto a = p.store.CorporateActions(bg, c.q);
    ASSERT_FALSE(a.has_value()) << c.name;
    EXPECT_EQ(a.error().text(), c.want) << c.name;
    if (c.kind != nullptr) {
      EXPECT_TRUE(core::errors::Is(a.error(), *c.kind)) << c.name;
    }
    // A damaged file inside a published generation must not look like nothing having been
    // published, which callers may handle differently.
    EXPECT_FALSE(core::errors::Is(a.error(), ErrNoGeneration)) << c.name;
  }
}

// Nothing is published here, so getting a query error at all proves that the checks run first. The
// last call has a valid query and therefore does reach the generation lookup.
TEST(CorporateActions, QueryChecksComeBeforeTheFiles) {
  testsupport::GenerationRoot empty;  // nothing published
  FileStore store = storeOn(empty.root());
  auto a = store.CorporateActions(bg, {"", at(2024, 2, 1), at(2024, 1, 1)});
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().text(), "invalid reference query: security is required");
  auto r = store.CorporateActions(bg, {"x", at(2024, 2, 1), at(2024, 1, 1)});
  EXPECT_EQ(r.error().text(), "invalid reference query: from must not be after to");
  auto s = store.ShareChange(bg, {"", {}});
  EXPECT_EQ(s.error().text(), "invalid reference query: security is required");
  auto u = store.ShareChange(bg, {"x", {}});
  EXPECT_EQ(u.error().text(),
            "invalid reference query: asOf is required; the share structure changes over time "
            "and cannot be answered without a date");
  auto g = store.CorporateActions(bg, {"x", {}, {}});
  ASSERT_FALSE(g.has_value());
  EXPECT_TRUE(core::errors::Is(g.error(), ErrNoGeneration));
}

// The query takes the date in the time's own zone and returns the newest row not after it. At
// 2023-06-01 that is the row of 2020-01-01, since the next change is dated 2024-01-05.
TEST(ShareChange, LatestChangeOnOrBeforeTheDate) {
  Published p;
  struct {
    const char* name;
    core::time::Time as_of;
    std::string want;  // JSON, or the error text
  } cases[] = {
      {"on the change", at(2024, 1, 5, 9, 30, kEast),
       R"({"security":"sh600519","generation":"20240105","sourceFile":"xrxd.db3",)"
       R"("asOf":"2024-01-05T09:30:00+08:00","effectiveDate":"2024-01-05T00:00:00Z",)"
       R"("sourceType":3,"totalShares":1256197900})"},
      {"between", at(2023, 6, 1),
       R"({"security":"sh600519","generation":"20240105","sourceFile":"xrxd.db3",)"
       R"("asOf":"2023-06-01T00:00:00Z","effectiveDate":"2020-01-01T00:00:00Z",)"
       R"("sourceType":1,"floatShares":1256197800,"totalShares":1256197800})"},
      {"before the first", at(2019, 12, 31),
       "no such reference record: no share structure for sh600519 as of 2019-12-31"},
      // 2019-12-31 23:30 west of UTC is 2020-01-01 in UTC; the zone's own date counts.
      {"own zone", at(2019, 12, 31, 23, 30, kWest),
       "no such reference record: no share structure for sh600519 as of 2019-12-31"},
  };
  for (const auto& c : cases) {
    auto s = p.store.ShareChange(bg, {"sh600519", c.as_of});
    // Success and failure are folded into one string, so a case that unexpectedly succeeds shows
    // its JSON in the mismatch. A failure to marshal shows as a question mark.
    std::string got = s ? core::json::Marshal(*s).value_or("?") : s.error().text();
    EXPECT_EQ(got, c.want) << c.name;
    if (!s) {
      EXPECT_TRUE(core::errors::Is(s.error(), ErrNotFound)) << c.name;
    }
  }
}

// Covers a missing database, an impossible date and a text share count; each message names
// share_change rather than the file.
TEST(ShareChange, Failures) {
  auto without = testsupport::SampleGeneration();
  without.files.erase("xrxd.db3");
  Published missing(without);
  auto s = missing.store.ShareChange(bg, {"sh600519", at(2024, 1, 5)});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "read share_change: unable to open database file");
  EXPECT_FALSE(core::errors::Is(s.error(), ErrNoGeneration));

  auto bad_date = testsupport::SampleGeneration();
  auto db = testsupport::SampleXrxd();
  // As an integer 20231301 lies between 20200101 and 20240101, so the query below picks this row
  // as the newest and then fails to parse month 13.
  db.tables[1].rows.push_back({std::string("sh600519"), int64_t{20231301}, int64_t{1}, N{}, N{}});
  // Filed under another security so that the two broken rows are met by separate queries and each
  // yields its own error.
  db.tables[1].rows.push_back(
      {std::string("sz000001"), int64_t{20230101}, int64_t{1}, std::string("many"), N{}});
  bad_date.files["xrxd.db3"] = db;
  Published broken(bad_date);
  auto b = broken.store.ShareChange(bg, {"sh600519", at(2024, 1, 1)});
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().text(),
            "share_change has an invalid exec_date 20231301: parsing time \"20231301\": month "
            "out of range");
  auto m = broken.store.ShareChange(bg, {"sz000001", at(2024, 1, 1)});
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().text(),
            "read share_change: sql: Scan error on column index 2, name \"float_shares\": "
            "converting TEXT \"many\" to int64: invalid syntax");
}

// The context is cancelled before the call, which makes the outcome independent of timing. The
// cause must survive the wrapping, so that IsCanceled still recognises it.
TEST(CorporateActions, CancelledContext) {
  Published p;
  auto [ctx, cancel] = core::context::WithCancel(bg);
  cancel();
  auto a = p.store.CorporateActions(ctx, {"sh600519", {}, {}});
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().text(), "read xrxd.db3: context canceled");
  EXPECT_TRUE(core::errors::IsCanceled(a.error()));
  // ShareChange passes the same context to its query and reports the cancellation under its own
  // label.
  auto s = p.store.ShareChange(ctx, {"sh600519", at(2024, 1, 5)});
  EXPECT_EQ(s.error().text(), "read share_change: context canceled");
}

}  // namespace
}  // namespace market_sdk::reference
