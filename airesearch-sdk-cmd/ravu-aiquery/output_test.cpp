/*
 * Checks cellText and reindentSchema, the two functions that return text instead of printing it,
 * by running tables of input and expected output.
 */
#include "airesearch-sdk-cmd/ravu-aiquery/output.h"

#include <gtest/gtest.h>

namespace airesearch_sdk_cmd::ravu_aiquery {
namespace {

TEST(OutputTest, CellTextDropsTheQuotesAtBothEnds) {
  struct Case {
    std::string raw, want;
  };
  const Case cases[] = {
      {R"("600000")", "600000"}, {"10.50", "10.50"}, {"null", "null"}, {R"("")", ""},
      {R"("a\"b")", R"(a\"b)"},  {R"("say ""x""")", R"(say ""x)"},
      {R"({"k":"v"})", R"({"k":"v"})"},
      // A cell cannot drive the terminal or forge a row.
      {"\"a\x1b[2J\r\nb\"", "a\\x1b[2J\\r\\nb"},
  };
  for (const auto& tc : cases) EXPECT_EQ(cellText(tc.raw), tc.want) << tc.raw;
}

TEST(OutputTest, SchemaIsReadAsPlainValues) {
  struct Case {
    std::string doc;
    std::string want;  // empty: cannot be re-read
  };
  // The first document covers three rules at once: a sorts before b, the second b replaces 1, and
  // 12345678901234567890 comes back as 12345678901234567000 because a real keeps only about 17
  // digits.
  const Case cases[] = {
      {R"({"b":1,"a":[true,null,"<x>"],"b":12345678901234567890,"c":{}})",
       "{\n  \"a\": [\n    true,\n    null,\n    \"\\u003cx\\u003e\"\n  ],\n  \"b\": 12345678901234567000,\n"
       "  \"c\": {}\n}"},
      {"[1.50, 2e3, -0]", "[\n  1.5,\n  2000,\n  -0\n]"},
      {R"("text")", R"("text")"},
      {"1e400", ""},
      {"{", ""},
  };
  for (const auto& tc : cases) {
    auto r = reindentSchema(tc.doc);
    if (tc.want.empty()) {
      EXPECT_FALSE(r.has_value()) << tc.doc;
    } else {
      // ASSERT leaves the test here on failure, so *r is never read without a value.
      ASSERT_TRUE(r.has_value()) << tc.doc << ": " << r.error().text();
      EXPECT_EQ(*r, tc.want);
    }
  }
}

}  // namespace
}  // namespace airesearch_sdk_cmd::ravu_aiquery
