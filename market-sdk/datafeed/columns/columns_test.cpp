/*
 * Checks the built-in column tables, the lookups on a dictionary made from them, the rules for
 * extensions and the set of sortable rank columns. Most tests build a dictionary with
 * NewDictionary and compare what Lookup or Columns returns with fixed values or exact error text.
 * The tables are checked both as a whole, by size, range and uniqueness, and by sampled entries,
 * so a row that is dropped, shifted or mistyped has a good chance of being noticed.
 */
#include "market-sdk/datafeed/columns/columns.h"

#include <gtest/gtest.h>

#include <set>

#include "market-sdk/datacapability/datacapability.h"

namespace market_sdk::columns {
namespace {

// NewDictionary already refuses a repeated identifier, so its success covers that part; the loop
// adds the sizes, the end points, and filled and distinct symbols.
TEST(ColumnsTest, BuiltinTablesHaveUniqueIdsAndEverySpace) {
  struct Want {
    std::string_view function;
    size_t size;
    uint32_t first, last;
  };
  // Size and range together reveal gaps: rank has 122 columns over 0..121 and so none, while fin
  // has 62 over 0..64, leaving three identifiers unused. cf starts at 1, not 0.
  const Want wants[] = {{"rank", 122, 0, 121},
                        {"cf", 7, 1, 7},
                        {"cg", 21, 0, 20},
                        {"rrk", 15, 0, 14},
                        {"fin", 62, 0, 64}};
  auto d = NewDictionary();
  ASSERT_TRUE(d.has_value()) << d.error().text();
  for (const Want& w : wants) {
    SCOPED_TRACE(w.function);
    auto cols = d->Columns(w.function);
    ASSERT_TRUE(cols.has_value());
    ASSERT_EQ(cols->size(), w.size);
    EXPECT_EQ(cols->front().ID, w.first);
    EXPECT_EQ(cols->back().ID, w.last);
    // Declared inside the loop, so symbols have to be unique within one space only.
    std::set<std::string> symbols;
    for (size_t i = 0; i < cols->size(); ++i) {
      const Column& c = (*cols)[i];
      // Strictly rising identifiers are part of what Columns promises; the first entry has no
      // predecessor to compare with.
      if (i > 0) {
        EXPECT_LT((*cols)[i - 1].ID, c.ID);
      }
      EXPECT_FALSE(c.Symbol.empty()) << c.ID;
      EXPECT_FALSE(c.Name.empty()) << c.ID;
      EXPECT_TRUE(symbols.insert(c.Symbol).second) << "symbol repeated: " << c.Symbol;
    }
  }
  // The built-in tables name each space once.
  std::set<std::string_view> spaces;
  // Reads the raw tables, because a space listed twice with different columns would be merged by
  // NewDictionary without an error.
  for (const builtinTable& t : builtinColumns()) EXPECT_TRUE(spaces.insert(t.function).second);
  EXPECT_EQ(spaces, (std::set<std::string_view>{"rank", "cf", "cg", "rrk", "fin"}));
}

// Samples entries across the spaces, among them first and last columns. Spellings are compared
// exactly as the tables hold them, such as AB_ASSETS in rank but AB_ASSERT in cf.
TEST(ColumnsTest, SpotChecks) {
  struct Case {
    std::string_view function;
    uint32_t id;
    std::string symbol, name;
  };
  const Case cases[] = {
      {"rank", 0, "ZSJ", "昨收"},
      {"rank", 4, "VOLUM", "总量"},
      {"rank", 8, "AMOUNT", "总金额(总成交额)"},
      {"rank", 20, "SF", "涨幅%"},
      {"rank", 63, "BUYLMT", "连续竞价买入价上限(弃用)"},
      {"rank", 72, "PCF", "市现率（*）"},
      {"rank", 75, "AB_ASSETS", "AB股总市值"},
      {"rank", 89, "TIME_OLD", "行情时间"},
      {"rank", 99, "5RJL", "5日均量(过去5个交易日每分钟平均成交量)"},
      {"rank", 113, "ZTDAYS_YEART", "年内涨停天数"},
      {"rank", 121, "LBDAYS_YESTERDAY", "昨日连板天"},
      {"cf", 1, "ZF", "涨幅"},
      {"cf", 3, "AB_ASSERT", "AB股总市值"},
      {"cf", 7, "DDX", "DDX"},
      {"cg", 8, "SHDZB", "散户单增比"},
      {"cg", 20, "MIN_SMALL_ORDER", "分钟周期小单"},
      {"rrk", 5, "CLOSE", "区间收盘/期末价"},
      {"rrk", 14, "QUANT_FIVE", "5日量比/5日均量"},
      {"fin", 9, "CRRR_LIAB", "流动负债(亿)"},
      {"fin", 27, "EPS_LASTEST_RP", "最新报告期每股收益"},
      {"fin", 42, "TDX_INDUSTRY", "通达信研究三级行业"},
      {"fin", 49, "RPT_PERIOD", "报告期"},
      {"fin", 53, "ZCFJ", "资产负债率%"},
      {"fin", 64, "LTBL", "流通比例%"},
  };
  auto d = NewDictionary();
  ASSERT_TRUE(d.has_value());
  for (const Case& c : cases) {
    auto got = d->Lookup(c.function, c.id);
    ASSERT_TRUE(got.has_value()) << c.function << " " << c.id;
    // Compares the whole record, so a right name under a wrong symbol or identifier fails as well.
    EXPECT_EQ(*got, (Column{c.id, c.symbol, c.name}));
  }
}

// Covers both ways a lookup can miss. Identifier 0 exists in rank but not in cf, 47 is one of the
// gaps in fin, and 10001 is sortable although the rank dictionary does not describe it. An unknown
// space gets a message of its own.
TEST(ColumnsTest, LookupAndListFailuresAreCapabilityErrors) {
  auto d = NewDictionary();
  ASSERT_TRUE(d.has_value());
  struct Case {
    std::string_view function;
    uint32_t id;
    std::string err;
  };
  const Case cases[] = {
      {"cf", 0,
       "DC-COLUMNS capability unavailable for lookup-column: column 0 is not in the cf "
       "dictionary; the id spaces are per-function and meanings must not be guessed across them"},
      {"fin", 47,
       "DC-COLUMNS capability unavailable for lookup-column: column 47 is not in the fin "
       "dictionary; the id spaces are per-function and meanings must not be guessed across them"},
      {"rank", 10001,
       "DC-COLUMNS capability unavailable for lookup-column: column 10001 is not in the rank "
       "dictionary; the id spaces are per-function and meanings must not be guessed across them"},
      {"bd", 1,
       "DC-COLUMNS capability unavailable for lookup-column: unknown function space \"bd\""},
  };
  for (const Case& c : cases) {
    auto got = d->Lookup(c.function, c.id);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), c.err);
    EXPECT_TRUE(core::errors::Is(got.error(), datacapability::ErrUnavailable));
  }
  auto list = d->Columns("requested");
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().text(),
            "DC-COLUMNS capability unavailable for list-columns: unknown function space "
            "\"requested\"");
  // The structured error must be reachable from the generic one, so that a caller can read the
  // operation without parsing text.
  const auto* rec = core::errors::As<datacapability::Error>(list.error());
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->Operation, "list-columns");
}

// An extension may use a free identifier in a known space. The new column then behaves like a
// built-in one: cf grows from 7 to 8 columns, and 500 sorts behind 121 at the end of rank.
TEST(ColumnsTest, ExtensionsOnlyAdd) {
  auto added = NewDictionary({{"rank", {{500, "MY_COL", "自定义"}}}, {"cf", {{8, "X", "新"}}}});
  ASSERT_TRUE(added.has_value()) << added.error().text();
  EXPECT_EQ(added->Lookup("rank", 500)->Name, "自定义");
  EXPECT_EQ(added->Columns("cf")->size(), 8u);
  EXPECT_EQ(added->Columns("rank")->back().ID, 500u);
  // The built-in tables are left as they were.
  EXPECT_FALSE(NewDictionary()->Lookup("rank", 500).has_value());

  // The refusals: an identifier taken by a table, one taken by an earlier entry of the same
  // extension, and an unregistered space. The second gets the same wording as the first, since
  // both kinds of column share one map.
  struct Case {
    const char* name;
    std::map<Function, std::vector<Column>> ext;
    std::string err;
  };
  const Case cases[] = {
      {"redefines a built-in column",
       {{"rank", {{1, "P", "价格"}}}},
       "columns: extension redefines rank column 1 (\"价格\") which is builtin as \"现价\"; "
       "extensions may only add"},
      {"repeats its own column",
       {{"cg", {{30, "A", "甲"}, {30, "B", "乙"}}}},
       "columns: extension redefines cg column 30 (\"乙\") which is builtin as \"甲\"; "
       "extensions may only add"},
      {"unknown space", {{"bd", {{1, "A", "甲"}}}}, "columns: extension names an unknown function \"bd\""},
  };
  for (const Case& c : cases) {
    auto got = NewDictionary(c.ext);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().text(), c.err) << c.name;
  }
}

// Scans well past the last sortable identifier, so the count of 99 also rules out strays between
// the ranges. The two lists below then test the edges of each range from inside and outside.
TEST(ColumnsTest, ServerSortableRankSet) {
  std::set<uint32_t> sortable;
  for (uint32_t id = 0; id <= 20000; ++id) {
    if (ServerSortable(id)) sortable.insert(id);
  }
  EXPECT_EQ(sortable.size(), 99u);
  for (uint32_t id : {0u, 62u, 65u, 88u, 90u, 99u, 10001u, 10002u}) EXPECT_TRUE(sortable.count(id)) << id;
  for (uint32_t id : {63u, 64u, 89u, 100u, 121u, 10000u, 10003u}) EXPECT_FALSE(sortable.count(id)) << id;
  // The largest 32-bit value lies outside the scan and is checked separately.
  EXPECT_FALSE(ServerSortable(UINT32_MAX));
}

}  // namespace
}  // namespace market_sdk::columns
