/*
 * Pins the two text checks made on an SQL statement: firstWord, which finds the leading word, and
 * hasSecondStatement, which looks for anything but blanks and comments after a top-level
 * semicolon. Both are plain functions of the text, so each test is a table of inputs and answers.
 */
#include <gtest/gtest.h>

#include "airesearch-sdk/aiquery/aiquery.h"

namespace airesearch_sdk::aiquery {
namespace {

// Only blanks end a word, U+3000 among them, and its case is kept. Hence "select*from t" yields
// "select*from", which is not the word select.
TEST(StatementTest, FirstWord) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"select 1", "select"},
      {"  \u3000SeLeCt\ta", "SeLeCt"},
      {"select*from t", "select*from"},
      {"(select 1)", "(select"},
      {"", ""},
      {" \n ", ""},
  };
  for (const auto& tc : cases) EXPECT_EQ(firstWord(tc.in), tc.want) << tc.in;
}

TEST(StatementTest, SecondStatementOutsideQuotesAndComments) {
  struct Case {
    std::string sql;
    bool second;
  };
  // In 'a\'' ; delete from t the plain reading takes '' as a doubled quote and never leaves the
  // text. With escapes \' is skipped, the next quote closes, and delete is found after the
  // semicolon.
  const Case cases[] = {
      {"select 1", false},
      {"select 1;", false},
      {"select 1 ;  ;\n", false},
      {"select 1;\u3000", false},
      {"select 1; -- done", false},
      {"select 1; /* done */", false},
      {"select ';' from t", false},
      {"select 'a'';b' from t", false},
      {R"(select "a;b" from t)", false},
      {"select `a;b` from t", false},
      {"select 1 -- ; delete from t\n from t", false},
      {"select 1 /* ; delete */ from t", false},
      {"select 1 /* never closed ;", false},
      {"select 'never closed ;", false},
      {"select 1; delete from t", true},
      {"select 1;delete", true},
      {"select 1;\u3000x", true},
      {"select 1; 'x'", true},
      {"select 1; /* c */ drop table t", true},
      // Not a comment to every database: "--" without a blank, "/*!" (code).
      {"select 1 --;delete from t", true},
      {"select 1 /*!; delete from t */", true},
      {"select 1 -- note\r; delete from t", true},
      // Texts read with and without backslash escapes: either reading that
      // ends a text sooner and finds a statement after it counts.
      {R"(select 'a\'; delete from t; --')", true},
      {R"(select 'a\'' ; delete from t)", true},
      {R"(select 'a\\'; delete from t)", true},
      {R"(select 'it\'s' from t)", false},
  };
  for (const auto& tc : cases) EXPECT_EQ(hasSecondStatement(tc.sql), tc.second) << tc.sql;
}

}  // namespace
}  // namespace airesearch_sdk::aiquery
