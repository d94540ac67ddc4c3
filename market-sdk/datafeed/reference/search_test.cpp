/*
 * Publishes small generations of SQLite files and checks what SearchSecurities returns for them,
 * from matches and paging to table discovery and error texts. Most tests start from the sample
 * generation, swap or remove files through sampleWith, and compare a one-line rendering of the
 * page made by page(). A fake candidate source covers merging and failure. Expected strings depend
 * on the row order and contents of the sample, so a change there affects many tests at once.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/json.h"
#include "core/text/unicode.h"
#include "market-sdk/datafeed/reference/reference.h"
#include "market-sdk/datafeed/reference/test_store.h"

namespace market_sdk::reference {
namespace {

using testsupport::Column;
using testsupport::Database;
using Fixture = testsupport::Generation;
using testsupport::SQLValue;
using testsupport::Table;
using N = std::nullptr_t;

std::string S(const char* s) { return s; }

// "code:matchedField=matchedValue" per item, then "+" when more remain.
std::string page(const SearchResult& r) {
  std::string out;
  for (const auto& c : r.Items) {
    if (!out.empty()) out += " ";
    // The kind is written out just for candidates that are not securities, which keeps the common
    // expectations short.
    out += (c.Kind == "security" ? "" : c.Kind + "/") + c.Code;
    // An item without a matched field appears as its bare code; that is how wildcard matches show
    // up.
    if (!c.MatchedField.empty()) out += ":" + c.MatchedField + "=" + c.MatchedValue;
  }
  return out + (r.HasMore ? " +" : "");
}

// Starts from the sample, removes first and adds afterwards, so a name in both lists ends up
// present with the new content. Adding a name the sample already has replaces that file.
Fixture sampleWith(std::initializer_list<std::pair<const char*, testsupport::File>> files,
                      std::initializer_list<const char*> removed = {}) {
  Fixture g = testsupport::SampleGeneration();
  for (const char* name : removed) g.files.erase(name);
  for (const auto& [name, content] : files) g.files[name] = content;
  return g;
}

Database oneTable(Table t) {
  Database db;
  db.tables.push_back(std::move(t));
  return db;
}

// Covers each way a row can match: name, stored pinyin, code, former name and history
// abbreviation. " gzmt " shows that the query is trimmed and case is ignored. "%" with limit 3
// matches more than three rows, hence the "+".
TEST(SearchSecurities, SampleQueries) {
  Published p;
  struct {
    SearchQuery q;
    const char* want;
  } cases[] = {
      {{"银行", 0, 0, {}}, "000001:name=平安银行 600000:name=浦发银行 601398:name=工商银行"},
      {{" gzmt ", 0, 0, {}}, "600519:pinyin=GZMT"},
      {{"深发展", 0, 0, {}}, "000001:formerName=深发展A,S深发展A"},
      {{"ssfza", 0, 0, {}}, "000001:pinyin=SFZA,SSFZA"},
      {{"万科", 0, 0, {}}, "000002:name=万科A"},
      {{"60051", 0, 0, {}}, "600519:code=600519"},
      // LIKE wildcards in the query match, with nothing literal to report.
      {{"浦_银行", 0, 0, {}}, "600000"},
      {{"%", 3, 0, {}}, "600519 000001 600000 +"},
      {{"nothing at all", 0, 0, {}}, ""},
  };
  // The metadata checks in this loop hold for all cases, including the one without matches: the
  // searched fields come from the columns present, not from what matched.
  for (const auto& c : cases) {
    auto r = p.store.SearchSecurities(bg, c.q);
    ASSERT_TRUE(r.has_value()) << c.q.Query << ": " << r.error().text();
    EXPECT_EQ(page(*r), c.want) << c.q.Query;
    EXPECT_EQ(r->Query, std::string(core::text::TrimSpace(c.q.Query)));
    EXPECT_EQ(r->Generation, "20240105");
    EXPECT_EQ(r->SourceFile, "CodeTable.db3");
    // code, name and pinyin are stored columns; formerName comes from the attached history. The
    // history's abbreviations share the label pinyin and add no fifth entry.
    EXPECT_EQ(joined(r->SearchedFields), "code,formerName,name,pinyin");
    EXPECT_EQ(joined(r->SearchedKinds), "security");
  }
}

// Fixes the names and order of the JSON members. The sample row has no long name or category, and
// those members are left out rather than written empty. The limit of 0 appears as 20.
TEST(SearchSecurities, ResultJSON) {
  Published p;
  auto r = p.store.SearchSecurities(bg, {"工商", 0, 0, {}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(
      *core::json::Marshal(*r),
      R"({"query":"工商","generation":"20240105","sourceFile":"CodeTable.db3",)"
      R"("searchedFields":["code","formerName","name","pinyin"],"searchedKinds":["security"],)"
      R"("offset":0,"limit":20,"hasMore":false,"items":[{"kind":"security","code":"601398",)"
      R"("name":"工商银行","pinyin":"GSYH","market":"sh","matchedField":"name",)"
      R"("matchedValue":"工商银行"}]})");
  // A search without matches must still carry an empty array, so that a reader of the JSON can
  // loop over items without a null check.
  auto none = p.store.SearchSecurities(bg, {"zzzz", 0, 0, {}});
  EXPECT_NE(core::json::Marshal(*none)->find(R"("hasMore":false,"items":[])"), std::string::npos);
}

TEST(SearchSecurities, Paging) {
  // "银行" matches 000001, 600000, 600000 (a repeated code), 601398; the
  // repeat is skipped without costing a place on the page.
  Published p;
  // With limit 2 and offset 0 the search wants three distinct codes, finds the third and reports
  // more. With offset 1 it wants four, finds three, and returns the last two without "+". The
  // maximal values check that offset plus limit does not wrap round.
  struct {
    int64_t limit, offset;
    const char* want;
    int64_t want_limit;
  } cases[] = {
      {2, 0, "000001 600000 +", 2},
      {2, 1, "600000 601398", 2},
      {2, 2, "601398", 2},
      {1, 2, "601398", 1},
      {3, 0, "000001 600000 601398", 3},
      {2, 3, "", 2},
      {2, 100, "", 2},
      {0, 0, "000001 600000 601398", 20},
      {-4, 0, "000001 600000 601398", 20},
      {std::numeric_limits<int64_t>::max(), 1, "600000 601398",
       std::numeric_limits<int64_t>::max()},
      {2, std::numeric_limits<int64_t>::max(), "", 2},
  };
  // Codes alone are compared here, as the matched field is the same for all items.
  for (const auto& c : cases) {
    auto r = p.store.SearchSecurities(bg, {"银行", c.limit, c.offset, {}});
    ASSERT_TRUE(r.has_value()) << r.error().text();
    std::string got;
    for (const auto& item : r->Items) got += (got.empty() ? "" : " ") + item.Code;
    if (r->HasMore) got += " +";
    EXPECT_EQ(got, c.want) << c.limit << "/" << c.offset;
    // A limit below 1 comes back as 20, while a positive one is returned unchanged, however large.
    EXPECT_EQ(r->Limit, c.want_limit);
    // The offset is echoed even when it lies far past the last candidate.
    EXPECT_EQ(r->Offset, c.offset);
  }
  // Exactly as many candidates as the page holds: no more.
  auto two = p.store.SearchSecurities(bg, {"a", 2, 0, {}});
  // HasMore must come from an extra candidate actually found, not from the page being full: two
  // matches on a page of two leave no "+".
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(page(*two), "000001:pinyin=PAYH 000002:name=万科A");
}

// Two separate concerns: rejected arguments, and the filter by kind.
TEST(SearchSecurities, QueryChecksAndKinds) {
  testsupport::GenerationRoot empty;
  // Nothing is published under this root, so getting ErrBadQuery rather than ErrNoGeneration
  // proves that the arguments are checked before the generation is opened.
  FileStore nothing = storeOn(empty.root());
  for (auto [q, text] :
       {std::pair<SearchQuery, const char*>{{" ", 0, 0, {}},
                                            "invalid reference query: a query is required"},
        {{"x", 0, -1, {}}, "invalid reference query: offset must not be negative"}}) {
    auto r = nothing.SearchSecurities(bg, q);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(core::errors::Is(r.error(), ErrBadQuery));
    EXPECT_EQ(r.error().text(), text);
  }
  Published p;
  // Kinds are trimmed, blanks are dropped and case counts. A list of nothing but blanks means no
  // filter, whereas "function", for which this store has no source, gives an empty page and no
  // error.
  struct {
    std::vector<std::string> kinds;
    const char* want;
  } cases[] = {
      {{"function"}, ""},
      {{" security ", " ", ""}, "601398:name=工商银行"},
      {{"Security"}, ""},
      {{"", "  "}, "601398:name=工商银行"},
  };
  for (const auto& c : cases) {
    auto r = p.store.SearchSecurities(bg, {"工商", 0, 0, c.kinds});
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(page(*r), c.want);
    // The available kinds are reported in full even when the filter excluded them.
    EXPECT_EQ(joined(r->SearchedKinds), "security");
  }
}

// Gives a fixed answer or a fixed error and remembers the queries it was asked.
class FakeSource : public CandidateSource {
 public:
  FakeSource(std::string kind, std::vector<Candidate> answer, bool fail = false)
      : kind_(std::move(kind)), answer_(std::move(answer)), fail_(fail) {}
  std::string Kind() const override { return kind_; }
  core::errors::Result<std::vector<Candidate>> Match(const core::context::Context&,
                                                     std::string_view query) const override {
    // Recorded before the failure check, so a failing source also shows that it was asked. The
    // list is mutable because Match is const in the interface.
    asked_.emplace_back(query);
    if (fail_) return core::errors::Fail(core::errors::Error::New("source broke"));
    return answer_;
  }
  mutable std::vector<std::string> asked_;

 private:
  std::string kind_;
  std::vector<Candidate> answer_;
  bool fail_;
};

// Checks that source candidates precede securities, share the same paging, and that a source's
// failure reaches the caller.
TEST(SearchSecurities, CandidateSourcesComeFirst) {
  testsupport::GenerationRoot root;
  root.Publish(testsupport::kSampleID, testsupport::SampleGeneration());
  auto gen = OpenGenerations(root.root());
  ASSERT_TRUE(gen.has_value());
  Candidate f1;
  f1.Code = "F1";
  // Must not survive: the merge sets Kind from the source, and the expected pages show "function"
  // instead.
  f1.Kind = "ignored";
  Candidate f2;
  f2.Code = "F2";
  f2.MatchedField = "name";
  f2.MatchedValue = "MACD";
  auto functions = std::make_shared<FakeSource>("function", std::vector<Candidate>{f1, f2});
  auto broken = std::make_shared<FakeSource>("broken", std::vector<Candidate>{}, true);

  // The null entry checks that a missing source is tolerated when the store is built.
  auto store = NewFileStore(*gen, {functions, nullptr});
  ASSERT_TRUE(store.has_value());
  // The two function candidates take the first places, so a page of three has room for one
  // security. The second page, at offset 3, carries on with the remaining two securities.
  struct {
    SearchQuery q;
    const char* want;
  } cases[] = {
      {{" 银行 ", 3, 0, {}}, "function/F1 function/F2:name=MACD 000001:name=平安银行 +"},
      {{"银行", 3, 3, {}}, "600000:name=浦发银行 601398:name=工商银行"},
      {{"银行", 0, 0, {"function"}}, "function/F1 function/F2:name=MACD"},
      {{"银行", 0, 0, {"security"}},
       "000001:name=平安银行 600000:name=浦发银行 601398:name=工商银行"},
  };
  for (const auto& c : cases) {
    auto r = store->SearchSecurities(bg, c.q);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(page(*r), c.want);
    // Both kinds are listed, in sorted order, even for a query limited to one of them.
    EXPECT_EQ(joined(r->SearchedKinds), "function,security");
  }
  // The first case passes " 银行 "; the source must receive it trimmed, just as the code table does.
  EXPECT_EQ(functions->asked_.front(), "银行");

  // The same store fails or succeeds depending on the filter. Without one, the broken source is
  // asked and its error comes back with no text added; limited to "function", it is not asked at
  // all.
  auto failing = NewFileStore(*gen, {functions, broken});
  auto r = failing->SearchSecurities(bg, {"银行", 0, 0, {}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "source broke");
  auto skipped = failing->SearchSecurities(bg, {"银行", 0, 0, {"function"}});
  ASSERT_TRUE(skipped.has_value()) << skipped.error().text();
}

// Checks which file is taken as the code table and how the search fails when there is none. The
// cases with two spellings of one name need a file system that tells upper and lower case apart.
TEST(SearchSecurities, CodeTableFiles) {
  Database table = testsupport::SampleCodeTable();
  // In "db3 before db" the .db file has no usable columns, so choosing it would fail visibly. In
  // "byte-later spelling" both spellings exist and the lower-case one wins. "codetable.db3/x"
  // creates a directory with the wanted name, which must be passed over. Dropping an AUTOINCREMENT
  // table leaves SQLite's sqlite_sequence behind as the sole table.
  struct {
    const char* name;
    Fixture g;
    std::string want;  // source file, or the error
  } cases[] = {
      {"upper case", sampleWith({{"CODETABLE.DB3", table}}, {"CodeTable.db3"}), "CODETABLE.DB3"},
      {"db3 before db",
       sampleWith(
           {{"codetable.db", oneTable({"SecTable", {{"x", ""}}, {}})}, {"codetable.db3", table}},
           {"CodeTable.db3"}),
       "codetable.db3"},
      {"byte-later spelling", sampleWith({{"codetable.db3", table}}), "codetable.db3"},
      {"only db", sampleWith({{"codetable.db", table}}, {"CodeTable.db3"}), "codetable.db"},
      {"none", sampleWith({}, {"CodeTable.db3"}),
       "no market file generation has been published: generation 20240105 carries no code "
       "table (looked for CodeTable.db3, CodeTable.db, codetable.db3, codetable.db)"},
      {"a directory is no file",
       sampleWith({{"codetable.db3/x", std::string("")}}, {"CodeTable.db3"}),
       "no market file generation has been published: generation 20240105 carries no code "
       "table (looked for CodeTable.db3, CodeTable.db, codetable.db3, codetable.db)"},
      {"not a database", sampleWith({{"CodeTable.db3", std::string(200, 'x')}}),
       "no market file generation has been published: open CodeTable.db3: file is not a "
       "database"},
      {"only internal tables",
       sampleWith({{"CodeTable.db3",
                    Database{{{"t", {{"id", "INTEGER PRIMARY KEY AUTOINCREMENT"}}, {{int64_t{1}}}}},
                             {"DROP TABLE t"}}}}),
       "no market file generation has been published: code table has no usable table"},
  };
  for (const auto& c : cases) {
    Published p(c.g);
    auto r = p.store.SearchSecurities(bg, {"银行", 0, 0, {}});
    // File names in the table have no space and error texts do, so a space in `want` marks a case
    // that must fail.
    if (c.want.find(' ') == std::string::npos) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
      EXPECT_EQ(r->SourceFile, c.want) << c.name;
      EXPECT_EQ(page(*r), "000001:name=平安银行 600000:name=浦发银行 601398:name=工商银行")
          << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().text(), c.want) << c.name;
      // Each of these failures counts as a generation that cannot serve, whatever the underlying
      // cause.
      EXPECT_TRUE(core::errors::Is(r.error(), ErrNoGeneration)) << c.name;
    }
  }
}

// Checks how tables and columns are recognised, by replacing the sample's code table while keeping
// its name history.
TEST(SearchSecurities, TablesAndColumns) {
  // Turns a braced list into a row, so that values of different types can be written side by side.
  auto row = [](std::initializer_list<SQLValue> v) { return std::vector<SQLValue>(v); };
  // "Name" and "na_me" share the normal form "name", so the later column supplies the name.
  // "symbol" serves as the name beside a code column but cannot be both at once. In the last case
  // the blank code and the nameless rows are skipped, the third row for code 1 is accepted, and
  // the fourth is a repeat.
  struct {
    const char* name;
    Database db;
    const char* query;
    std::string want;    // page, or the error text
    const char* fields;  // SearchedFields
  } cases[] = {
      {"sectable in any case wins",
       Database{{{"t", {{"id", "INTEGER PRIMARY KEY AUTOINCREMENT"}}, {{int64_t{1}}}},
                 {"Stocks", {{"code", ""}, {"name", ""}}, {row({S("1"), S("Stocks 银行")})}},
                 {"sectable", {{"code", ""}, {"name", ""}}, {row({S("2"), S("sectable 银行")})}}},
                {}},
       "银行", "2:name=sectable 银行", "code,name"},
      {"first usable table",
       oneTable({"Stocks", {{"code", ""}, {"name", ""}}, {row({S("1"), S("招商银行")})}}), "银行",
       "1:name=招商银行", "code,name"},
      {"written forms",
       oneTable({"SecTable",
                 {{"Sec_Code", "TEXT"},
                  {"SEC NAME", "TEXT"},
                  {"Full-Name", ""},
                  {"PY", ""},
                  {"spell", ""},
                  {"Nick_Name", ""},
                  {"used names", ""},
                  {"Exchange", ""},
                  {"SecType", ""}},
                 {row({S("600036"), S("招商银行"), S("招商银行股份有限公司"), S("ZSYH"),
                       S("zhaoshang"), S("招行"), S("招商"), S("sh"), S("stock")})}}),
       "zhaoshang", "600036:pinyin=zhaoshang", "alias,code,formerName,longName,name,pinyin"},
      {"later of two spellings",
       oneTable({"SecTable",
                 {{"code", ""}, {"Name", ""}, {"na_me", ""}},
                 {row({S("1"), S("first"), S("second 银行")})}}),
       "银行", "1:name=second 银行", "code,name"},
      {"symbol as name",
       oneTable({"SecTable", {{"code", ""}, {"symbol", ""}}, {row({S("1"), S("银行X")})}}), "银行",
       "1:name=银行X", "code,name"},
      {"symbol only", oneTable({"SecTable", {{"symbol", ""}}, {row({S("1")})}}), "1",
       "no market file generation has been published: code table CodeTable.db3 has no "
       "recognisable code or name column",
       ""},
      {"odd names are quoted",
       oneTable({"Sec\"Table; DROP TABLE x; --", {{"co\"de ", ""}, {" name", ""}}, {}}), "1",
       "no market file generation has been published: code table CodeTable.db3 has no "
       "recognisable code or name column",
       ""},
      {"odd names are quoted and used",
       oneTable({"my \"odd\" table",
                 {{"Sec-Code ", ""}, {" short\"name", ""}, {"Short_Name", ""}},
                 {row({S("7"), S("x"), S("奇怪银行")})}}),
       "银行", "7:name=奇怪银行", "code,name"},
      {"empty names and repeated codes",
       oneTable({"SecTable",
                 {{"code", ""}, {"name", ""}},
                 {row({S(" "), S("银行 a")}), row({S("1"), N{}}), row({S("1"), S("  ")}),
                  row({S("1"), S(" 银行 b ")}), row({S("1"), S("银行 c")}),
                  row({int64_t{2}, S("银行 d")})}}),
       "银行", "1:name=银行 b 2:name=银行 d", "code,name"},
  };
  for (const auto& c : cases) {
    // sampleWith replaces the file under the same name, so the history of the sample remains
    // beside the new table.
    Published p(sampleWith({{"CodeTable.db3", c.db}}));
    auto r = p.store.SearchSecurities(bg, {c.query, 0, 0, {}});
    // An empty `fields` marks a case that must fail; `want` is then the error text.
    if (*c.fields != '\0') {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
      EXPECT_EQ(page(*r), c.want) << c.name;
      // The sample's name history has no symbol matching these codes, but
      // it is attached: former names are searched.
      EXPECT_EQ(joined(r->SearchedFields),
                std::string(c.fields) == "code,name" ? "code,formerName,name,pinyin" : c.fields)
          << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().text(), c.want) << c.name;
    }
  }
}

// Varies the name history alone and watches three things: the searched fields, a search by former
// name and a search by abbreviation.
TEST(SearchSecurities, NameHistoryVariants) {
  // A name history of 000001 in a table and columns of the given names
  // (no abbreviation column when `abbr` is empty).
  auto names = [](const char* table, const char* symbol, const char* name, const char* abbr) {
    std::vector<Column> cols{{symbol, ""}, {name, ""}};
    if (*abbr != '\0') cols.push_back({abbr, ""});
    std::vector<std::vector<SQLValue>> rows;
    // Both rows get the same abbreviation, so "SFZA" is expected once although there are two
    // history rows; the names differ and are both listed.
    for (const char* former : {"深发展A", "S深发展A"}) {
      if (*abbr != '\0') {
        rows.push_back({S("000001"), S(former), S("SFZA")});
      } else {
        rows.push_back({S("000001"), S(former)});
      }
    }
    return oneTable({table, std::move(cols), std::move(rows)});
  };
  // "ticker" and "history" are not among the known names, so those histories are ignored as a
  // whole and formerName vanishes from the fields. A history that cannot be read has the same
  // effect, and the search itself still succeeds. Without an abbreviation column the former names
  // still work.
  struct {
    const char* name;
    Fixture g;
    const char* fields;
    const char* former;  // page for "深发展"
    const char* abbr;    // page for "SFZA"
  } cases[] = {
      {"sample", testsupport::SampleGeneration(), "code,formerName,name,pinyin",
       "000001:formerName=深发展A,S深发展A", "000001:pinyin=SFZA,SSFZA"},
      {"no abbreviation column",
       sampleWith({{"symbol_names.db3", names("name_changes", "symbol", "name", "")}}),
       "code,formerName,name,pinyin", "000001:formerName=深发展A,S深发展A", ""},
      {"spelled Name-Changes",
       sampleWith({{"symbol_names.db3", names("Name-Changes", "SecCode", "New_Name", "PY")}}),
       "code,formerName,name,pinyin", "000001:formerName=深发展A,S深发展A", "000001:pinyin=SFZA"},
      {"no symbol column",
       sampleWith({{"symbol_names.db3", names("name_changes", "ticker", "name", "abbr")}}),
       "code,name,pinyin", "", ""},
      {"no name table",
       sampleWith({{"symbol_names.db3", names("history", "symbol", "name", "abbr")}}),
       "code,name,pinyin", "", ""},
      {"not a database", sampleWith({{"symbol_names.db3", std::string(100, 'z')}}),
       "code,name,pinyin", "", ""},
      {"other spelling of the file",
       sampleWith({{"SymbolNames.DB", testsupport::SampleNames()}}, {"symbol_names.db3"}),
       "code,formerName,name,pinyin", "000001:formerName=深发展A,S深发展A",
       "000001:pinyin=SFZA,SSFZA"},
      {"absent", sampleWith({}, {"symbol_names.db3"}), "code,name,pinyin", "", ""},
  };
  for (const auto& c : cases) {
    Published p(c.g);
    auto former = p.store.SearchSecurities(bg, {"深发展", 0, 0, {}});
    // Success is required in all cases: trouble with the history must not surface as an error.
    ASSERT_TRUE(former.has_value()) << c.name << ": " << former.error().text();
    // "pinyin" stays in the list even without a history, because the code table has a stored
    // pinyin column.
    EXPECT_EQ(joined(former->SearchedFields), c.fields) << c.name;
    EXPECT_EQ(page(*former), c.former) << c.name;
    auto abbr = p.store.SearchSecurities(bg, {"SFZA", 0, 0, {}});
    ASSERT_TRUE(abbr.has_value()) << c.name << ": " << abbr.error().text();
    EXPECT_EQ(page(*abbr), c.abbr) << c.name;
  }
}

// Characters such as "?", "#" and "%" have a meaning in SQLite's file URIs. If a path were put
// into a URI unescaped, "q?mode=rwc" would be read as a file "q" with an option, and "%41" as "A".
TEST(SearchSecurities, OddRootNames) {
  for (const char* leaf : {"a?b#c%41", "空 格", "q?mode=rwc"}) {
    Published p(testsupport::SampleGeneration(), leaf);
    auto r = p.store.SearchSecurities(bg, {"深发展", 0, 0, {}});
    ASSERT_TRUE(r.has_value()) << leaf << ": " << r.error().text();
    // A former-name match is used on purpose: it needs both the code table and the history to have
    // been opened under the odd path.
    EXPECT_EQ(page(*r), "000001:formerName=深发展A,S深发展A") << leaf;
    // The other lookups of the store are run on the same root, as they have to cope with the path
    // as well.
    auto a = p.store.CorporateActions(bg, {"sh600519", {}, {}});
    ASSERT_TRUE(a.has_value()) << leaf << ": " << a.error().text();
    EXPECT_EQ(a->Actions.size(), 2u);
    EXPECT_TRUE(p.store.TradingDay(bg, "2024-06-14").has_value());
  }
}

// The expected text pins where the cancellation shows, at the first schema query. That step wraps
// its cause with %w, which is what lets IsCanceled recognise it through the added words.
TEST(SearchSecurities, CancelledContext) {
  Published p;
  auto [ctx, cancel] = core::context::WithCancel(bg);
  cancel();
  auto r = p.store.SearchSecurities(ctx, {"银行", 0, 0, {}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "inspect code table schema: context canceled");
  EXPECT_TRUE(core::errors::IsCanceled(r.error()));
}

}  // namespace
}  // namespace market_sdk::reference
