/*
 * Checks quoting against fixed tables, one for strings in both the plain and the ASCII-only form,
 * one for single runes. Wanted texts in raw literals hold the backslashes themselves, while
 * ordinary literals hold the real character, which is how a row tells an escape from a printed
 * rune. Invalid bytes must come back as \x escapes of the same bytes, not as U+FFFD.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/fmt/fmt.h"

namespace core::fmt {
namespace {

TEST(Quote, Table) {
  struct Case {
    std::string in, quote, ascii;
  };
  // The row with a NUL passes its length, since a plain literal would end at the NUL and test only
  // "a".
  const Case cases[] = {
      {"", R"("")", R"("")"},
      {"hello world", R"("hello world")", R"("hello world")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")", R"("say \"hi\"\\")"},
      {"it's", R"("it's")", R"("it's")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")", R"("\a\b\f\n\r\t\v")"},
      {std::string("a\0b", 3), R"("a\x00b")", R"("a\x00b")"},
      {"\x1b[0m", R"("\x1b[0m")", R"("\x1b[0m")"},
      {"\x7f", R"("\x7f")", R"("\x7f")"},
      {"中文：测试", R"("中文：测试")", R"("\u4e2d\u6587\uff1a\u6d4b\u8bd5")"},
      {"\xff", R"("\xff")", R"("\xff")"},
      {"a\xe4\xb8", R"("a\xe4\xb8")", R"("a\xe4\xb8")"},  // cut 3-byte sequence
      {"\xed\xa0\x80", R"("\xed\xa0\x80")", R"("\xed\xa0\x80")"},  // surrogate bytes
      {"\u00a0", R"("\u00a0")", R"("\u00a0")"},
      {"\u3000", R"("\u3000")", R"("\u3000")"},
      {"\u200b", R"("\u200b")", R"("\u200b")"},
      {"\ufeff", R"("\ufeff")", R"("\ufeff")"},
      {"\u0085", R"("\u0085")", R"("\u0085")"},
      {"\u00ad", R"("\u00ad")", R"("\u00ad")"},
      {"\U0010ffff", R"("\U0010ffff")", R"("\U0010ffff")"},
      {"\U000e0001", R"("\U000e0001")", R"("\U000e0001")"},
      {"\U0001f600", "\"\U0001f600\"", R"("\U0001f600")"},  // emoji is printable
      {"e\u0301", "\"e\u0301\"", R"("e\u0301")"},             // combining mark is printable
      {"\ufffd", "\"\ufffd\"", R"("\ufffd")"},                // an encoded U+FFFD stays
      {"é", "\"é\"", R"("\u00e9")"},
  };
  for (const auto& c : cases) {
    // On failure the input is shown through PrintToString, as many rows hold control or invalid
    // bytes.
    EXPECT_EQ(Quote(c.in), c.quote) << testing::PrintToString(c.in);
    EXPECT_EQ(QuoteASCII(c.in), c.ascii) << testing::PrintToString(c.in);
  }
}

// Only the single quote is escaped here; a double quote stays bare, the reverse of the string
// form. Values that are no rune, 0xD800 and 0x110000, print as U+FFFD itself.
TEST(QuoteRune, Table) {
  struct Case {
    char32_t r;
    std::string want;
  };
  const Case cases[] = {
      {'a', "'a'"},
      {'\'', R"('\'')"},
      {'"', R"('"')"},
      {'\\', R"('\\')"},
      {'\n', R"('\n')"},
      {0, R"('\x00')"},
      {0x4E2D, "'中'"},
      {0x3000, R"('\u3000')"},
      {0xE0001, R"('\U000e0001')"},
      {0xD800, "'\ufffd'"},     // surrogate is not a rune
      {0x110000, "'\ufffd'"},
  };
  for (const auto& c : cases) {
    // The cast makes a failure show the rune as a number.
    EXPECT_EQ(QuoteRune(c.r), c.want) << static_cast<uint32_t>(c.r);
  }
}

}  // namespace
}  // namespace core::fmt
