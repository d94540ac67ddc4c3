/*
 * Pins the exact error texts of the four parsers, the kind each failure matches and the spellings
 * ParseBool takes. The text and kind tests are separate because a message could read correctly
 * while errors::Is found no match.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/strconv/strconv.h"

namespace core::strconv {
namespace {

// Gives "ok" for a reading that succeeds, so an input accepted by mistake shows up as a plain text
// mismatch and error() is not asked of a good result.
template <class T>
std::string ErrorText(const errors::Result<T>& r) {
  return r ? "ok" : r.error().text();
}

// The parsers run while the array is built, and the loop then only compares strings. "-129" at 8
// bits fails in ParseInt itself: its digits 129 fit the unsigned limit of 255, but pass the 128
// allowed for a negative. The text must still show the sign that was stripped before the digits
// were read.
TEST(NumError, Texts) {
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {ErrorText(ParseInt("x", 10, 64)), R"(strconv.ParseInt: parsing "x": invalid syntax)"},
      // A signed reading shows the text with its sign.
      {ErrorText(ParseInt("-1x", 10, 64)), R"(strconv.ParseInt: parsing "-1x": invalid syntax)"},
      {ErrorText(ParseInt("-129", 10, 8)),
       R"(strconv.ParseInt: parsing "-129": value out of range)"},
      {ErrorText(ParseInt("+", 10, 64)), R"(strconv.ParseInt: parsing "+": invalid syntax)"},
      {ErrorText(ParseInt("99999999999999999999", 10, 64)),
       R"(strconv.ParseInt: parsing "99999999999999999999": value out of range)"},
      {ErrorText(ParseUint("4294967296", 10, 32)),
       R"(strconv.ParseUint: parsing "4294967296": value out of range)"},
      {ErrorText(ParseUint("", 10, 64)), R"(strconv.ParseUint: parsing "": invalid syntax)"},
      // The input is quoted as %q does.
      {ErrorText(ParseUint("a\"\n\xff", 10, 64)),
       R"(strconv.ParseUint: parsing "a\"\n\xff": invalid syntax)"},
      {ErrorText(ParseUint("1", 1, 64)), R"(strconv.ParseUint: parsing "1": invalid base 1)"},
      {ErrorText(ParseInt("-1", 37, 64)), R"(strconv.ParseInt: parsing "-1": invalid base 37)"},
      {ErrorText(ParseUint("1", 10, 65)), R"(strconv.ParseUint: parsing "1": invalid bit size 65)"},
      {ErrorText(ParseInt("1", 10, -1)), R"(strconv.ParseInt: parsing "1": invalid bit size -1)"},
      {ErrorText(ParseFloat("1e400", 64)),
       R"(strconv.ParseFloat: parsing "1e400": value out of range)"},
      {ErrorText(ParseFloat("1.2.3", 64)),
       R"(strconv.ParseFloat: parsing "1.2.3": invalid syntax)"},
      {ErrorText(ParseBool("yes")), R"(strconv.ParseBool: parsing "yes": invalid syntax)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(NumError, Kinds) {
  auto syntax = ParseInt("x", 10, 64);
  ASSERT_FALSE(syntax.has_value());
  EXPECT_TRUE(errors::Is(syntax.error(), ErrSyntax));
  EXPECT_FALSE(errors::Is(syntax.error(), ErrRange));

  // 256 is the first value past the 8-bit maximum of 255.
  auto range = ParseUint("256", 10, 8);
  ASSERT_FALSE(range.has_value());
  EXPECT_TRUE(errors::Is(range.error(), ErrRange));
  EXPECT_FALSE(errors::Is(range.error(), ErrSyntax));

  // A bad base is neither.
  auto base = ParseUint("1", 99, 64);
  // Asserted first, since error() is read only from a failed result.
  ASSERT_FALSE(base.has_value());
  EXPECT_FALSE(errors::Is(base.error(), ErrSyntax));
  EXPECT_FALSE(errors::Is(base.error(), ErrRange));
}

TEST(ParseBool, Table) {
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"}) {
    auto got = ParseBool(t);
    ASSERT_TRUE(got.has_value()) << t;
    EXPECT_TRUE(*got) << t;
  }
  for (const char* f : {"0", "f", "F", "false", "FALSE", "False"}) {
    auto got = ParseBool(f);
    ASSERT_TRUE(got.has_value()) << f;
    EXPECT_FALSE(*got) << f;
  }
  // Case is not folded, so "tRUE" fails though "TRUE" and "True" pass, and the blank in " true" is
  // not trimmed.
  for (const char* bad : {"", "yes", "tRUE", "2", "x", " true"}) {
    auto got = ParseBool(bad);
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_TRUE(errors::Is(got.error(), ErrSyntax)) << bad;
  }
}

}  // namespace
}  // namespace core::strconv
