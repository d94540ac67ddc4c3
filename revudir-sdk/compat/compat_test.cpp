/*
 * Checks fixture decoding, the tolerance rule, comparison reports and the text form of diagnostics
 * by calling the library in process. FixtureText supplies a valid fixture with two bars, closing
 * at 10.5 and 11, and takes replacement JSON by top-level field, so a case spells out only what it
 * changes. Comparison cases pass through Decode, Compare and Marshal in that order and are checked
 * as complete JSON strings, which also pins field order and how absent values are written.
 */
#include <cmath>
#include <gtest/gtest.h>

#include "core/json/marshal.h"
#include "revudir-sdk/compat/compat.h"
#include "revudir-sdk/compat/internal.h"
#include "revudir-sdk/compat/test_fixture.h"

namespace revudir_sdk::compat {
namespace {

using testing::FixtureText;

// Rows follow the order of refusal: JSON shape first, then content after the value, then the
// validation rules. Some texts break more than one rule to show which is reported: a provenance
// holding only kind "x" also lacks platform, version and source, yet the kind is named. Blank
// strings count as missing for the id, the market fields and series names. The last row gives one
// value for two bars.
TEST(Decode, RefusesInTheOrderGiven) {
  // Starts with a comma and closes the object, so it completes a provenance that was left open
  // after exportedAt.
  const std::string prov_tail = R"(,"platform":"TDX","version":"7.6","source":"s"})";
  struct Case {
    std::string text, err;
  } cases[] = {
      {FixtureText({{"comment", R"("x")"}}), "decode fixture: json: unknown field \"comment\""},
      {FixtureText({{"market", R"({"security":"s","period":"d","adjustment":"a","x":1})"}}),
       "decode fixture: json: unknown field \"x\""},
      {FixtureText({{"parameters", "[1]"}}),
       "decode fixture: json: cannot unmarshal array into field parameters of type map[string]float64"},
      {FixtureText({{"parameters", R"({"N":"5"})"}}),
       "decode fixture: json: cannot unmarshal string into field parameters of type float64"},
      {FixtureText({{"expected", R"({"X":1})"}}),
       "decode fixture: json: cannot unmarshal number 1 into field expected of type []*float64"},
      {FixtureText({{"expected", R"({"X":[1,"a"]})"}}),
       "decode fixture: json: cannot unmarshal string into field expected of type float64"},
      {FixtureText() + FixtureText(), "fixture contains multiple JSON values"},
      {FixtureText() + " x",
       "decode trailing fixture content: invalid character 'x' looking for beginning of value"},
      {"", "decode fixture: EOF"},
      {FixtureText({{"schemaVersion", "2"}}), "schemaVersion must be 1"},
      {FixtureText({{"id", R"("  ")"}}), "id is required"},
      {FixtureText({{"dialect", R"("TDX")"}}), "dialect must be tdx or ths"},
      {FixtureText({{"revudir", ""}}), "revudir is required"},
      {FixtureText({{"provenance", R"({"kind":"x"})"}}),
       "provenance kind must be platform-export or documented-example"},
      {FixtureText({{"provenance", R"({"kind":"platform-export","exportedAt":"2024-01-02T03:04:05Z"})"}}),
       "provenance platform, version and source are required"},
      {FixtureText({{"provenance",
                     R"({"kind":"platform-export","exportedAt":"2024-01-02T03:04:05")" + prov_tail}}),
       "provenance exportedAt must be RFC3339: parsing time \"2024-01-02T03:04:05\" as "
       "\"2006-01-02T15:04:05Z07:00\": cannot parse \"\" as \"Z07:00\""},
      {FixtureText({{"market", R"({"security":"s","period":" ","adjustment":"a"})"}}),
       "market security, period and adjustment are required"},
      {FixtureText({{"bars", "[]"}}), "bars must not be empty"},
      {FixtureText({{"bars", R"([{"time":2,"open":1,"high":1,"low":1,"close":1},{"time":1,"open":1,"high":1,"low":1,"close":1}])"}}),
       "invalid bars: time must be strictly increasing at index 1"},
      {FixtureText({{"tolerance", R"({"absolute":-0.1})"}}),
       "tolerances must be finite and non-negative"},
      {FixtureText({{"expected", "{}"}}), "expected series must not be empty"},
      {FixtureText({{"matrix", R"({"suite":"s"})"}}),
       "matrix suite and family are required when matrix is present"},
      {FixtureText({{"expected", R"({" ":[1,2]})"}}), "expected series name must not be empty"},
      {FixtureText({{"expected", R"({"X":[1]})"}}), "expected series X has 1 values, want 2"},
  };
  for (const auto& c : cases) {
    auto got = Decode(c.text);
    // Stops the test if a text is accepted, since the next line reads an error that would not
    // exist.
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().text(), c.err) << c.text;
  }
  // Fractional seconds and a numeric offset are both valid; the refused time above differs in
  // having no zone at all.
  EXPECT_TRUE(Decode(FixtureText({{"provenance",
                                   R"({"kind":"platform-export","exportedAt":"2024-01-02T03:04:05.5+08:00")" +
                                       prov_tail}}))
                  .has_value());
  // White space after the value is allowed, unlike the second value and the stray "x" in the
  // table.
  EXPECT_TRUE(Decode(FixtureText() + " \n").has_value());
}

// With 0.5 absolute and 0.01 relative, an expected 100 allows 0.5 + 1 = 1.5 either way. The first
// four rows sit on both limits and 0.01 beyond them. Under zero tolerances only equal numbers
// pass, and -0.0 equals 0.0. NaN fails even with a tolerance of 1e9.
TEST(WithinTolerance, Table) {
  struct Case {
    double actual, expected, abs, rel;
    bool want;
  } cases[] = {
      {98.5, 100, 0.5, 0.01, true},   {101.5, 100, 0.5, 0.01, true},
      {98.49, 100, 0.5, 0.01, false}, {101.51, 100, 0.5, 0.01, false},
      {-0.0, 0.0, 0, 0, true},        {1, 1, 0, 0, true},
      {1.0000001, 1, 0, 0, false},    {std::nan(""), 1, 1e9, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withinTolerance(c.actual, c.expected, c.abs, c.rel), c.want)
        << c.actual << " vs " << c.expected;
  }
}

// Returns the report as JSON, or "error: " and the message when Compare fails. A decoding failure
// is recorded with EXPECT and followed by a plain return, because ASSERT macros can't be used in a
// function that returns a value.
std::string reportJSON(const std::string& text) {
  auto f = Decode(text);
  EXPECT_TRUE(f.has_value()) << (f ? "" : f.error().text());
  if (!f) return "";
  auto r = Compare(&*f);
  if (!r) return "error: " + r.error().text();
  return *core::json::Marshal(*r);
}

// In the second row |10.5 - 10.4| is within 0.1 but |11 - 11.2| is not, so only index 1 is listed.
// REF(C,1) has no value on the first bar and 10.5 on the second, which gives one mismatch of each
// presence kind. The last row names B before A and expects A first, with nothing compared.
TEST(Compare, ReportsMismatchesInOrder) {
  struct Case {
    std::string formula, expected, tolerance, want;
  } cases[] = {
      {"X:C;", R"({"X":[10.5,11]})", "", R"({"fixtureId":"close-echo","passed":true,"compared":2})"},
      {"X:C;", R"({"X":[10.4,11.2]})", R"({"absolute":0.1})",
       R"({"fixtureId":"close-echo","passed":false,"compared":2,"mismatches":[)"
       R"({"series":"X","index":1,"reason":"value exceeds tolerance","expected":11.2,"actual":11}]})"},
      {"X:REF(C,1);", R"({"X":[1,null]})", "",
       R"({"fixtureId":"close-echo","passed":false,"compared":2,"mismatches":[)"
       R"({"series":"X","index":0,"reason":"actual value is invalid","expected":1,"actual":null},)"
       R"({"series":"X","index":1,"reason":"expected invalid value","expected":null,"actual":10.5}]})"},
      {"X:C;", R"({"B":[null,null],"A":[1,2]})", "",
       R"({"fixtureId":"close-echo","passed":false,"compared":0,"mismatches":[)"
       R"({"series":"A","index":-1,"reason":"series is missing","expected":null,"actual":null},)"
       R"({"series":"B","index":-1,"reason":"series is missing","expected":null,"actual":null}]})"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> over{{"revudir", "\"" + c.formula + "\""},
                                            {"expected", c.expected}};
    // Without an entry here the tolerance that FixtureText supplies stays in force.
    if (!c.tolerance.empty()) over["tolerance"] = c.tolerance;
    EXPECT_EQ(reportJSON(FixtureText(over)), c.want) << c.formula;
  }
}

// Only the start and end of the compile error are checked, leaving the diagnostic's code, wording
// and positions free to change. The " }]" ending is the empty hint of the last diagnostic.
TEST(Compare, Errors) {
  EXPECT_EQ(Compare(nullptr).error().text(), "fixture is nil");
  std::string got = reportJSON(FixtureText({{"revudir", R"("X:NOSUCHFN(C);")"}}));
  EXPECT_EQ(got.rfind("error: compile fixture close-echo: [{", 0), 0u) << got;
  EXPECT_TRUE(got.ends_with(" }]")) << got;
}

// Passing the same item twice shows the separator, a single space without a comma. The span prints
// start and end inside one more pair of braces, and the empty hint leaves the space before each
// item's closing brace.
TEST(PlainDiagnostics, ValueForm) {
  diagnostic::Diagnostic d{"SEM002", "unknown function FOO", "error", "tdx",
                           span::Span{{2, 1, 3}, {8, 1, 9}}, ""};
  EXPECT_EQ(plainDiagnostics(std::vector{d, d}),
            "[{SEM002 unknown function FOO error tdx {{2 1 3} {8 1 9}} } "
            "{SEM002 unknown function FOO error tdx {{2 1 3} {8 1 9}} }]");
}

}  // namespace
}  // namespace revudir_sdk::compat
