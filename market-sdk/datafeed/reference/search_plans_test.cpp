// The security search answers the same whatever plan it takes: through the
// name-history shortcut, through the computed columns over an in-memory
// copy of the history, or through the history attached as it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.h"
#include "market-sdk/datafeed/reference/internal.h"
#include "market-sdk/datafeed/reference/test_store.h"

namespace market_sdk::reference {
namespace {

using testsupport::Database;
using testsupport::SQLValue;
using N = std::nullptr_t;

std::string Str(const char* s) { return s; }

// One setting of the process-wide tuning that steers which statement runs and how the history is
// attached.
struct Plan {
  const char* name;
  bool shortcut;
  int64_t copy_limit;
};
// The first entry supplies the answer that the others are held against. It still falls back to the
// computed columns for a query with a comma or wildcard.
const Plan kPlans[] = {
    {"shortcut", true, 64 << 20},
    {"indexed copy", false, 64 << 20},
    {"attached file", false, 0},
};

// Every page of size 3 of the query, as JSON.
std::string allPages(const FileStore& store, const std::string& q) {
  std::string out;
  // The step equals the limit of 3, so pages neither overlap nor leave gaps. An error ends the
  // walk and becomes part of the text, so plans must also agree on failures.
  for (int64_t offset = 0;; offset += 3) {
    auto r = store.SearchSecurities(bg, {q, 3, offset, {}});
    if (!r) return out + "error: " + r.error().text();
    out += core::json::Marshal(*r).value_or("?") + "\n";
    if (!r->HasMore) return out;
  }
}

// Rows chosen to strain the join and the comma-joined list: a name with a comma, a numeric name,
// repeated names, null symbol and abbreviation, and codes stored as text and as integer. The
// NOCASE symbol lets "ABC" and "abc" share a history, as SQLite uses the left operand's collation
// in n.symbol = code.
Database names() {
  Database db;
  db.tables.push_back({"name_changes",
                       {{"symbol", "TEXT COLLATE NOCASE"}, {"name", ""}, {"abbr", ""}},
                       {
                           {Str("ABC"), Str("旧名,带逗号"), Str("JM")},
                           {Str("abc"), Str("Old Name"), Str("OLD")},
                           {Str("000001"), int64_t{123}, Str("X")},
                           {Str("000001"), Str("深发展A"), Str("SFZA")},
                           {Str("000001"), Str("深发展A"), Str("SFZA2")},
                           {N{}, Str("无主"), Str("WZ")},
                           {Str("600000"), Str("浦发旧名"), N{}},
                           {Str("600000"), Str("浦发旧名"), Str("PF")},
                           {Str("1"), Str("一号旧名"), Str("YH")},
                           {int64_t{2}, Str("二号旧名"), Str("EH")},
                           {Str("abc "), Str("尾随空格"), Str("WS")},
                       }});
  return db;
}

Database codes(const char* code_type, const char* table_options,
               std::vector<std::vector<SQLValue>> rows, const char* extra_column = nullptr) {
  Database db;
  testsupport::Table t{"SecTable", {{"code", code_type}, {"name", "TEXT"}, {"pinyin", "TEXT"}}, {}};
  if (extra_column != nullptr) {
    t.columns.push_back({extra_column, ""});
    // Each row needs a value for the added column to stay as wide as the table.
    for (auto& r : rows) r.push_back(Str("x"));
  }
  t.rows = std::move(rows);
  db.tables.push_back(t);
  // The rebuilt table takes code as its primary key, so the rows given must have distinct codes.
  // An extra column would be lost in the rebuild.
  if (*table_options != '\0') {
    // Rebuild the table with the options (WITHOUT ROWID needs a key).
    db.statements = {"CREATE TABLE t2(code " + std::string(code_type) +
                         " PRIMARY KEY, name TEXT, pinyin TEXT)" + table_options,
                     "INSERT INTO t2 SELECT code, name, pinyin FROM SecTable",
                     "DROP TABLE SecTable", "ALTER TABLE t2 RENAME TO SecTable"};
  }
  return db;
}

// Includes a row without a name and a second 000001, both of which the search must skip in the
// same way under each plan.
std::vector<std::vector<SQLValue>> textRows() {
  return {
      {Str("000001"), Str("平安银行"), Str("PAYH")}, {Str("600000"), Str("浦发银行"), Str("PFYH")},
      {Str("abc"), Str("小写代码"), Str("XXDM")},    {Str("ABC"), Str("大写代码"), Str("DXDM")},
      {Str("abc "), Str("尾空代码"), Str("WKDM")},   {Str("1"), Str("一号"), Str("YH1")},
      {Str("2"), Str("二号"), Str("EH2")},           {Str("600001"), N{}, Str("XX")},
      {Str("000001"), Str("平安重复"), Str("PACF")},
  };
}

// The variants change how codes compare with history symbols, by type affinity or by a missing or
// hidden rowid; the last two test the shortcut's fallback and its choice of another alias.
TEST(SearchPlans, AgreeOnTrickyData) {
  struct Variant {
    const char* name;
    Database code_table;
  } variants[] = {
      {"text codes", codes("TEXT", "", textRows())},
      {"integer codes", codes("INTEGER", "",
                              {{int64_t{1}, Str("一号"), Str("YH1")},
                               {int64_t{2}, Str("二号"), Str("EH2")},
                               {int64_t{600000}, Str("浦发银行"), Str("PFYH")},
                               {Str("abc"), Str("小写代码"), Str("XXDM")}})},
      {"untyped codes", codes("", "",
                              {{int64_t{1}, Str("一号"), Str("YH1")},
                               {Str("2"), Str("二号"), Str("EH2")},
                               {2.0, Str("二号实数"), Str("EH3")},
                               {Str("000001"), Str("平安银行"), Str("PAYH")}})},
      {"without rowid",
       codes("TEXT", " WITHOUT ROWID",
             {{Str("000001"), Str("平安银行"), Str("PAYH")}, {Str("abc"), Str("小写代码"), Str("XXDM")}})},
      {"a column named rowid", codes("TEXT", "", textRows(), "RowID")},
  };
  // Queries with ",", "%" or "_" cannot use the shortcut; "zz" and lower-case "sfza" test an
  // answer with few or no rows and the folding of case.
  const char* queries[] = {"深发展",  "a",   "abc", "OLD", "名", "123", "PF",   "带逗号",
                           "旧名,带", "浦_", "%",   "zz",  "1",  "号",  "空格", "sfza"};
  for (const auto& v : variants) {
    testsupport::Generation g;
    g.files["CodeTable.db3"] = v.code_table;
    g.files["symbol_names.db3"] = names();
    Published p(g);
    for (const char* q : queries) {
      std::string first;
      for (const auto& plan : kPlans) {
        // Set before each search because the settings are read at search time; the same published
        // generation serves all three plans.
        tuning().shortcut = plan.shortcut;
        tuning().namesCopyLimit = plan.copy_limit;
        std::string got = allPages(p.store, q);
        // Even a search without matches yields a page of JSON, so an empty string safely means
        // that no plan has run yet for this query.
        if (first.empty()) {
          first = got;
          EXPECT_EQ(got.find("error"), std::string::npos) << v.name << " " << q << ": " << got;
        } else {
          EXPECT_EQ(got, first) << v.name << " / " << q << " / " << plan.name;
        }
      }
    }
  }
  // The settings outlive the test, so they are put back for tests that run later in the process.
  // EXPECT checks do not leave the function, so a mismatch still gets here.
  tuning().shortcut = true;
  tuning().namesCopyLimit = 64 << 20;
}

}  // namespace
}  // namespace market_sdk::reference
