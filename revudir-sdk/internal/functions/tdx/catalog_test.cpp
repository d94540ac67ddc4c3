/*
 * Checks the tdx and ths catalogs as they come out of the table of built-ins. The first test walks
 * every entry for structural rules, the next pins the tdx look-ahead functions, aliases and
 * special rules by name, and the third compares chosen entries with their exact JSON. The last one
 * holds the two catalogs against each other. A row added to or changed in the table will often
 * need the counts and lists here changed with it.
 */
#include "revudir-sdk/internal/functions/tdx/catalog.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/marshal.h"
#include "revudir-sdk/internal/functions/ths/catalog.h"

namespace revudir_sdk::functions {
namespace {

// Looks at single-argument rules only; a signature whose sole restriction is in Checks counts as
// having none.
bool hasRules(const spec::Signature& s) { return !s.IntegerArgs.empty() || !s.NumericArgs.empty(); }

TEST(Catalogs, Invariants) {
  struct Case {
    const char* dialect;
    const spec::Catalog* cat;
    size_t size;
    // Entries with neither integer nor numeric rules: 53 of 136 in tdx, so 83 have at least one;
    // 19 of 38 in ths.
    size_t withoutRules;
  } cases[] = {{"tdx", &tdx::Signatures(), 136, 53}, {"ths", &ths::Signatures(), 38, 19}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialect);
    EXPECT_EQ(c.cat->size(), c.size);
    size_t plain = 0;
    for (const auto& [name, s] : *c.cat) {
      SCOPED_TRACE(name);
      if (!hasRules(s)) ++plain;
      EXPECT_EQ(s.Evidence, "official-documented");
      EXPECT_EQ(s.OfficialName, "");
      // The flag and the kind must agree: a kind without the flag fails just as a flag without a
      // kind does.
      EXPECT_EQ(s.Future, !s.FutureKind.empty());
      // Shared by both loops below, so one argument cannot carry an integer rule and a numeric
      // rule at once.
      std::set<int> seen;
      // Starts below the first valid index so that a rule for argument 0 passes the strict
      // comparison.
      int last = -1;
      for (const auto& r : s.IntegerArgs) {
        EXPECT_LT(r.Index, s.Arity);
        EXPECT_GT(r.Index, last);
        last = r.Index;
        EXPECT_TRUE(seen.insert(r.Index).second);
      }
      // Each list ascends on its own, so the numeric one starts afresh: integer rules ending at
      // index 4 may be followed by a numeric rule at index 1.
      last = -1;
      for (const auto& r : s.NumericArgs) {
        EXPECT_LT(r.Index, s.Arity);
        EXPECT_GT(r.Index, last);
        last = r.Index;
        EXPECT_TRUE(seen.insert(r.Index).second);
      }
      // Lookup does not fold case, so a name with a lower-case letter could not be found by its
      // upper-case spelling.
      for (char ch : name) EXPECT_FALSE(ch >= 'a' && ch <= 'z');
    }
    EXPECT_EQ(plain, c.withoutRules);
  }
}

TEST(TdxCatalog, LookAheadAliasesAndSpecialRules) {
  std::vector<std::string> future, confirm, npa;
  std::vector<std::pair<std::string, std::string>> aliases;
  for (const auto& [name, s] : tdx::Signatures()) {
    // Any kind other than "confirm" lands in future; the loop further down then requires those to
    // be "direct", so an unknown kind cannot slip through.
    if (s.Future) (s.FutureKind == "confirm" ? confirm : future).push_back(name);
    if (!s.AliasOf.empty()) aliases.emplace_back(name, s.AliasOf);
    for (const auto& r : s.IntegerArgs) {
      // Adds the name once per matching rule, so a function with two such rules would show up
      // twice and fail the comparison.
      if (r.NonPositiveMeansAll) npa.push_back(name);
    }
  }
  // The catalog iterates in name order, so the expected lists here have to be alphabetical.
  EXPECT_EQ(future, (std::vector<std::string>{"ALIGNRIGHT", "BARSNEXT", "CONST", "FILTERX", "REFX", "XMA"}));
  for (const auto& n : future) EXPECT_EQ(tdx::Signatures().at(n).FutureKind, "direct");
  EXPECT_EQ(confirm, std::vector<std::string>{"BACKSET"});
  EXPECT_EQ(aliases, (std::vector<std::pair<std::string, std::string>>{
                         {"EXPMA", "EMA"}, {"IFF", "IF"}, {"MEMA", "SMA"}, {"SGN", "SIGN"}}));
  EXPECT_EQ(npa, std::vector<std::string>{"COUNT"});

  // Written out in full because the numbers have gaps, such as 2 to 4, 14 and 26. The vector
  // comparison also checks that they ascend.
  const std::vector<int64_t> selectors = {1,  5,  6,  7,  8,  9,  10, 11, 12, 13, 15, 16, 17, 18,
                                          19, 20, 21, 22, 23, 24, 25, 27, 28, 30, 31, 32, 34, 37,
                                          39, 40, 46, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58,
                                          59, 60, 61, 62, 64, 66, 67, 80, 85, 90, 91, 99, 102};
  EXPECT_EQ(tdx::financeSelectorValues(), selectors);
  const auto& fin = tdx::Signatures().at("FINANCE").IntegerArgs.at(0);
  // The same list must reach the FINANCE rule, which shows that the table takes its allowed values
  // from the registry's selectors.
  EXPECT_EQ(fin.Allowed, selectors);
  EXPECT_TRUE(fin.IgnoreMaxPeriod);
  const auto& icon = tdx::Signatures().at("DRAWICON").IntegerArgs.at(0);
  // Asserted first, since front() and back() need a non-empty list. A size of 51 with ends 1 and
  // 51 fits the full run of whole numbers between them.
  ASSERT_EQ(icon.Allowed.size(), 51u);
  EXPECT_EQ(icon.Allowed.front(), 1);
  EXPECT_EQ(icon.Allowed.back(), 51);
  EXPECT_FALSE(icon.IgnoreMaxPeriod);
  // ISNULL is the one name that ths has and tdx lacks.
  EXPECT_EQ(tdx::Signatures().count("ISNULL"), 0u);
}

// Spot entries in their JSON form, which also checks every field at once.
TEST(Catalogs, SpotEntries) {
  // MA appears for both dialects and differs only in dynamic. COUNT differs in its minimum: 1 with
  // nonPositiveMeansAll in tdx, 0 without it in ths.
  struct Case {
    const spec::Catalog* cat;
    const char* name;
    const char* want;
  } cases[] = {
      {&tdx::Signatures(), "ABS", R"({"arity":1,"future":false,"evidence":"official-documented"})"},
      {&tdx::Signatures(), "MA",
       R"({"arity":2,"integerArgs":[{"index":1,"dynamic":true,"minimum":1}],"future":false,"evidence":"official-documented"})"},
      {&ths::Signatures(), "MA",
       R"({"arity":2,"integerArgs":[{"index":1,"dynamic":false,"minimum":1}],"future":false,"evidence":"official-documented"})"},
      {&tdx::Signatures(), "SAR",
       R"({"arity":3,"integerArgs":[{"index":0,"dynamic":false,"minimum":1}],"numericArgs":[)"
       R"({"index":1,"dynamic":false,"minimum":0,"maximum":100,"exclusiveMinimum":true},)"
       R"({"index":2,"dynamic":false,"minimum":0,"maximum":100,"exclusiveMinimum":true}],)"
       R"("future":false,"evidence":"official-documented"})"},
      {&tdx::Signatures(), "DMA",
       R"({"arity":2,"numericArgs":[{"index":1,"dynamic":true,"minimum":0,"maximum":1,)"
       R"("exclusiveMinimum":true,"exclusiveMaximum":true}],"future":false,"evidence":"official-documented"})"},
      {&tdx::Signatures(), "TMA",
       R"({"arity":3,"numericArgs":[{"index":1,"dynamic":false,"maximum":1,"exclusiveMaximum":true},)"
       R"({"index":2,"dynamic":false,"maximum":1,"exclusiveMaximum":true}],"future":false,"evidence":"official-documented"})"},
      {&tdx::Signatures(), "ZTPRICE",
       R"({"arity":2,"numericArgs":[{"index":0,"dynamic":true,"minimum":0,"exclusiveMinimum":true},)"
       R"({"index":1,"dynamic":true,"minimum":0,"maximum":1}],"future":false,"evidence":"official-documented"})"},
      {&tdx::Signatures(), "STICKLINE",
       R"({"arity":5,"integerArgs":[{"index":4,"dynamic":false,"minimum":-1,"allowed":[-1,0,1,2,3]}],)"
       R"("future":false,"evidence":"official-documented"})"},
      {&tdx::Signatures(), "COUNT",
       R"({"arity":2,"integerArgs":[{"index":1,"dynamic":false,"minimum":1,"nonPositiveMeansAll":true}],)"
       R"("future":false,"evidence":"official-documented"})"},
      {&tdx::Signatures(), "TFILT",
       R"({"arity":5,"integerArgs":[{"index":1,"dynamic":false,"minimum":101,"ignoreMaxPeriod":true},)"
       R"({"index":2,"dynamic":false,"minimum":0,"maximum":2359,"ignoreMaxPeriod":true},)"
       R"({"index":3,"dynamic":false,"minimum":101,"ignoreMaxPeriod":true},)"
       R"({"index":4,"dynamic":false,"minimum":0,"maximum":2359,"ignoreMaxPeriod":true}],)"
       R"("future":false,"evidence":"official-documented"})"},
      {&tdx::Signatures(), "BACKSET",
       R"({"arity":2,"integerArgs":[{"index":1,"dynamic":false,"minimum":1}],"future":true,)"
       R"("futureKind":"confirm","evidence":"official-documented"})"},
      {&tdx::Signatures(), "MEMA",
       R"({"arity":2,"integerArgs":[{"index":1,"dynamic":false,"minimum":1}],"future":false,)"
       R"("evidence":"official-documented","aliasOf":"SMA"})"},
      {&tdx::Signatures(), "HORCALC",
       R"({"arity":4,"integerArgs":[{"index":1,"dynamic":false,"minimum":100},{"index":2,"dynamic":false,"minimum":0},)"
       R"({"index":3,"dynamic":false,"minimum":0}],"future":false,"evidence":"official-documented"})"},
      {&tdx::Signatures(), "DATETODAY",
       R"({"arity":1,"integerArgs":[{"index":0,"dynamic":true,"minimum":901219,"maximum":1341231,)"
       R"("ignoreMaxPeriod":true}],"future":false,"evidence":"official-documented"})"},
      {&ths::Signatures(), "ISNULL", R"({"arity":1,"future":false,"evidence":"official-documented"})"},
      {&ths::Signatures(), "COUNT",
       R"({"arity":2,"integerArgs":[{"index":1,"dynamic":false,"minimum":0}],"future":false,"evidence":"official-documented"})"},
  };
  for (const auto& c : cases) {
    const spec::Signature* s = spec::Find(*c.cat, c.name);
    // Names the missing function and stops before the null pointer is used.
    ASSERT_NE(s, nullptr) << c.name;
    auto got = core::json::Marshal(*s);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// The THS catalog is the TDX one, minus most names, plus ISNULL, with the
// periods of nine functions made constant.
TEST(ThsCatalog, AgreesWithTdxExceptListedRules) {
  // COUNT is listed although its tdx period is constant already: its minimum and
  // NonPositiveMeansAll differ, so it would fail the full comparison below.
  const std::set<std::string> stricter = {"MA",    "EMA",     "STD", "STDP", "VAR",
                                          "VARP",  "SLOPE",   "FORCAST", "REF", "COUNT"};
  for (const auto& [name, s] : ths::Signatures()) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(s.Future);
    EXPECT_TRUE(s.AliasOf.empty());
    // Only integer rules are walked here; numeric ones are covered by the full comparison for
    // names outside the stricter set.
    for (const auto& r : s.IntegerArgs) {
      EXPECT_FALSE(r.Dynamic);
      EXPECT_FALSE(r.Maximum.has_value());
      EXPECT_FALSE(r.IgnoreMaxPeriod);
      EXPECT_TRUE(r.Allowed.empty());
      EXPECT_FALSE(r.NonPositiveMeansAll);
    }
    // There is no tdx entry to compare it with, so only the checks above apply.
    if (name == "ISNULL") continue;
    const spec::Signature* t = spec::Find(tdx::Signatures(), name);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(s.Arity, t->Arity);
    if (stricter.count(name) == 0) {
      // Compares every member, Checks included, so the tdx entry must itself have no dynamic rule,
      // look-ahead or alias.
      EXPECT_EQ(s, *t);
      continue;
    }
    // Both sizes are asserted before element 0 is read.
    ASSERT_EQ(s.IntegerArgs.size(), 1u);
    ASSERT_EQ(t->IntegerArgs.size(), 1u);
    EXPECT_EQ(s.IntegerArgs[0].Index, t->IntegerArgs[0].Index);
    // For MA both minimums are 1; for COUNT ths has 0 where tdx has 1.
    EXPECT_EQ(s.IntegerArgs[0].Minimum, name == "COUNT" ? 0 : t->IntegerArgs[0].Minimum);
  }
  // EXPMA and IFF are aliases, BARSNEXT and XMA look ahead, and FILTER is neither, yet all of them
  // must be absent from ths.
  for (const char* tdxOnly : {"EXPMA", "IFF", "BARSNEXT", "FILTER", "XMA"}) {
    EXPECT_EQ(spec::Find(ths::Signatures(), tdxOnly), nullptr) << tdxOnly;
  }
}

}  // namespace
}  // namespace revudir_sdk::functions
