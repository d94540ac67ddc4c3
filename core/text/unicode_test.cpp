/*
 * Pins the Unicode helpers with tables of inputs and expected results, each walked by a loop that
 * names the failing row. The rows gather at the edges: first and last runes of a range, runes
 * outside Unicode, invalid or cut UTF-8, and letters whose upper and lower forms are not a simple
 * pair. Rune-level tests come first and the string functions built on them follow, so a wrong
 * table entry tends to show up in both. The tests share no state and can run in any order.
 */
#include "core/text/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core::text {
namespace {

// Turns a rune into a plain integer, which can be streamed in hex; streaming a char32_t to a char
// stream is deleted since C++20.
uint32_t Cp(char32_t r) { return static_cast<uint32_t>(r); }

// Each row fixes the answer of all eight predicates, so a rune that wrongly gains a second
// property fails as surely as one that loses its own.
TEST(Classes, Table) {
  struct Case {
    char32_t r;
    // The rows are filled by position, so a new flag needs its column in the same place in every
    // row.
    bool space, print, graphic, letter, digit, number, punct, control;
  };
  // '+' is only printable and graphic because no predicate here covers symbols. U+200A and U+200B
  // stand on both sides of the end of a space range, and 0x110000, past the last code point, must
  // be false throughout.
  const Case cases[] = {
      // r        space  print  graph  letter digit  number punct  control
      {'a',       false, true,  true,  true,  false, false, false, false},
      {'Z',       false, true,  true,  true,  false, false, false, false},
      {'7',       false, true,  true,  false, true,  true,  false, false},
      {'_',       false, true,  true,  false, false, false, true,  false},
      {'+',       false, true,  true,  false, false, false, false, false},
      {' ',       true,  true,  true,  false, false, false, false, false},
      {'\t',      true,  false, false, false, false, false, false, true},
      {'\v',      true,  false, false, false, false, false, false, true},
      {0x7F,      false, false, false, false, false, false, false, true},
      {0x85,      true,  false, false, false, false, false, false, true},
      {0xA0,      true,  false, true,  false, false, false, false, false},
      {0xAD,      false, false, false, false, false, false, false, false},  // soft hyphen, Cf
      {0xB2,      false, true,  true,  false, false, true,  false, false},  // superscript two, No
      {0x1680,    true,  false, true,  false, false, false, false, false},
      {0x180E,    false, false, false, false, false, false, false, false},  // Cf, not space
      {0x2000,    true,  false, true,  false, false, false, false, false},
      {0x200A,    true,  false, true,  false, false, false, false, false},
      {0x200B,    false, false, false, false, false, false, false, false},  // zero width space, Cf
      {0x2028,    true,  false, false, false, false, false, false, false},
      {0x2029,    true,  false, false, false, false, false, false, false},
      {0x202F,    true,  false, true,  false, false, false, false, false},
      {0x205F,    true,  false, true,  false, false, false, false, false},
      {0x3000,    true,  false, true,  false, false, false, false, false},
      {0xFEFF,    false, false, false, false, false, false, false, false},
      {0x4E2D,    false, true,  true,  true,  false, false, false, false},  // 中
      {0xFF11,    false, true,  true,  false, true,  true,  false, false},  // full-width 1
      {0xFF21,    false, true,  true,  true,  false, false, false, false},  // full-width A
      {0xFF1B,    false, true,  true,  false, false, false, true,  false},  // full-width ；
      {0xFF08,    false, true,  true,  false, false, false, true,  false},  // full-width （
      {0x2160,    false, true,  true,  false, false, true,  false, false},  // Roman numeral, Nl
      {0x0301,    false, true,  true,  false, false, false, false, false},  // combining acute
      {0x0660,    false, true,  true,  false, true,  true,  false, false},  // Arabic-Indic zero
      {0x1F600,   false, true,  true,  false, false, false, false, false},  // emoji, So
      {0xE000,    false, false, false, false, false, false, false, false},  // private use
      {0xD800,    false, false, false, false, false, false, false, false},  // surrogate
      {0xE0001,   false, false, false, false, false, false, false, false},  // language tag, Cf
      {0x10FFFF,  false, false, false, false, false, false, false, false},  // unassigned
      {0xFFFD,    false, true,  true,  false, false, false, false, false},
      {0x110000,  false, false, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    // The checks below would otherwise report just true against false; the trace adds the rune to
    // each failure.
    SCOPED_TRACE(testing::Message() << std::hex << "U+" << static_cast<uint32_t>(c.r));
    EXPECT_EQ(IsSpace(c.r), c.space);
    EXPECT_EQ(IsPrint(c.r), c.print);
    EXPECT_EQ(IsGraphic(c.r), c.graphic);
    EXPECT_EQ(IsLetter(c.r), c.letter);
    EXPECT_EQ(IsDigit(c.r), c.digit);
    EXPECT_EQ(IsNumber(c.r), c.number);
    EXPECT_EQ(IsPunct(c.r), c.punct);
    EXPECT_EQ(IsControl(c.r), c.control);
  }
}

// Checks how the finer table classes merge: '5' is a decimal digit and U+00BD another number, yet
// both give kNumber. '\n' gives kOther although IsSpace accepts it, since the category comes from
// the table.
TEST(CategoryOf, Table) {
  struct Case {
    char32_t r;
    Category want;
  };
  const Case cases[] = {
      {'x', Category::kLetter},     {0x01C5, Category::kLetter},  // Lt
      {0x02B0, Category::kLetter},  // Lm
      {0x0300, Category::kMark},    {0x0903, Category::kMark},    // Mc
      {'5', Category::kNumber},     {0x00BD, Category::kNumber},
      {'!', Category::kPunct},      {0x3002, Category::kPunct},   // 。
      {'$', Category::kSymbol},     {0x00A9, Category::kSymbol},
      {' ', Category::kSeparator},  {0x2028, Category::kSeparator},
      {'\n', Category::kOther},     {0x0378, Category::kOther},   // unassigned
      {0x20000, Category::kLetter}, {0x2A6DF, Category::kLetter}, // CJK ext B ends
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CategoryOf(c.r), c.want) << std::hex << static_cast<uint32_t>(c.r);
  }
}

// Both directions are listed because one does not undo the other: U+0130 lowers to i, but i uppers
// to I.
TEST(CaseMapping, Runes) {
  struct Case {
    char32_t r, lower, upper;
  };
  // U+0100 and U+0101 test the stride of an alternating block: a mapping that ignored it would
  // lower U+0101 to U+0102. Runes without a one-rune mapping, such as U+0149, must come back
  // unchanged.
  const Case cases[] = {
      {'A', 'a', 'A'},
      {'z', 'z', 'Z'},
      {'1', '1', '1'},
      {0x00C0, 0x00E0, 0x00C0},  // À
      {0x00DF, 0x00DF, 0x00DF},  // ß: no one-rune upper case
      {0x1E9E, 0x00DF, 0x1E9E},  // ẞ
      {0x0130, 0x0069, 0x0130},  // İ lowers to plain i
      {0x0131, 0x0131, 0x0049},  // ı
      {0x017F, 0x017F, 0x0053},  // ſ
      {0x00FF, 0x00FF, 0x0178},  // ÿ
      {0x01C4, 0x01C6, 0x01C4},  // Ǆ
      {0x01C5, 0x01C6, 0x01C4},  // ǅ title case
      {0x01C6, 0x01C6, 0x01C4},  // ǆ
      {0x03A3, 0x03C3, 0x03A3},  // Σ
      {0x03C2, 0x03C2, 0x03A3},  // final ς
      {0x1FB3, 0x1FB3, 0x1FBC},  // ᾳ upper is its title case form
      {0x1F80, 0x1F80, 0x1F88},
      {0x0149, 0x0149, 0x0149},  // ŉ: only a two-rune upper case
      {0x212A, 0x006B, 0x212A},  // Kelvin sign
      {0x0410, 0x0430, 0x0410},  // Cyrillic А
      {0x0101, 0x0101, 0x0100},  // ā (alternating block)
      {0x0100, 0x0101, 0x0100},
      {0xFF21, 0xFF41, 0xFF21},  // full-width A
      {0xAB70, 0xAB70, 0x13A0},  // Cherokee small letter
      {0x13A0, 0xAB70, 0x13A0},
      {0x10400, 0x10428, 0x10400},  // Deseret
      {0x4E2D, 0x4E2D, 0x4E2D},
      {0x110000, 0x110000, 0x110000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cp(ToLower(c.r)), Cp(c.lower)) << std::hex << Cp(c.r);
    EXPECT_EQ(Cp(ToUpper(c.r)), Cp(c.upper)) << std::hex << Cp(c.r);
  }
}

// Covers results whose byte length differs from the input: İ takes two bytes and its lower case i
// one, while the single byte 0xFF becomes the three bytes of U+FFFD.
TEST(CaseMapping, Strings) {
  struct Case {
    std::string in, lower, upper;
  };
  // In the last row a three-byte rune is cut after two bytes. Each byte left is invalid by itself,
  // so two U+FFFD are expected, not one.
  const Case cases[] = {
      {"", "", ""},
      {"Hello, World", "hello, world", "HELLO, WORLD"},
      {"DAY", "day", "DAY"},
      {"İstanbul", "istanbul", "İSTANBUL"},
      {"Straße", "straße", "STRAßE"},
      {"ΑΒΓ σς", "αβγ σς", "ΑΒΓ ΣΣ"},
      {"中文Ab", "中文ab", "中文AB"},
      {"a\xffZ", "a\xef\xbf\xbdz", "A\xef\xbf\xbdZ"},  // invalid byte -> U+FFFD
      {"\xe4\xb8", "\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToLower(c.in), c.lower) << c.in;
    EXPECT_EQ(ToUpper(c.in), c.upper) << c.in;
  }
  // Unlike ToLower and ToUpper, the ASCII versions do not decode: À keeps its case and the invalid
  // byte 0xFF stays one byte.
  EXPECT_EQ(ASCIIToLower("ÀBC\xff"), "Àbc\xff");
  EXPECT_EQ(ASCIIToUpper("àbc\xff"), "àBC\xff");
}

// Checks that folding is neither plain lower-casing nor full folding: σ equals ς, but ß does not
// equal SS.
TEST(EqualFold, Table) {
  struct Case {
    std::string a, b;
    bool want;
  };
  const Case cases[] = {
      {"", "", true},
      {"Go", "GO", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"ab", "abc", false},
      {"@", "`", false},           // 0x40 and 0x60 differ by 32 but are not letters
      {"[", "{", false},
      {"Kelvin", "\u212Aelvin", true},  // Kelvin sign folds to k
      {"k", "\u212A", true},
      {"s", "\u017F", true},       // long s
      {"S", "\u017F", true},
      {"σ", "ς", true},
      {"Σ", "ς", true},
      {"ϑ", "ϴ", true},            // four-rune theta orbit
      {"θ", "ϴ", true},
      {"µ", "Μ", true},            // micro sign and capital mu
      {"ǅ", "ǆ", true},
      {"Ǆ", "ǅ", true},
      {"ß", "ẞ", true},
      {"Straße", "STRASSE", false},  // no full folding
      {"İ", "i", false},           // Turkic dotted I folds to nothing
      {"ı", "I", false},
      {"ı", "i", false},
      {"Ab中文", "aB中文", true},
      {"中文", "中丈", false},
      {"ꭰ", "Ꭰ", true},            // Cherokee
      {"\xff", "\xfe", true},      // invalid bytes are both U+FFFD
      {"\xff", "a", false},
      {"AÀ", "aà", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // The swapped call matters because EqualFold treats its sides differently: its loop runs on
    // the first text and checks the second for an early end. Rows such as "abc" and "ab" reach
    // both ways of running out.
    EXPECT_EQ(EqualFold(c.b, c.a), c.want) << c.b << " vs " << c.a;
  }
}

// Left and right trimming have their own expected values because they decode in opposite
// directions, and TrimSpace must agree with the two combined.
TEST(Trim, Table) {
  struct Case {
    // The expected values stand in the order both, left, right.
    std::string in, both, left, right;
  };
  // U+00A0 is the bytes 0xC2 0xA0. In the last row the blank goes, but the lone 0xC2 left over is
  // invalid and must end the trimming from the right.
  const Case cases[] = {
      {"", "", "", ""},
      {"  ", "", "", ""},
      {"abc", "abc", "abc", "abc"},
      {" \t\n\v\f\ra b\r\n", "a b", "a b\r\n", " \t\n\v\f\ra b"},
      {"\u3000中文\u00a0", "中文", "中文\u00a0", "\u3000中文"},
      {"\u0085x\u2029", "x", "x\u2029", "\u0085x"},
      {"\u2000\u200a\u202f\u205f\u1680x", "x", "x", "\u2000\u200a\u202f\u205f\u1680x"},
      {"\ufeffx\ufeff", "\ufeffx\ufeff", "\ufeffx\ufeff", "\ufeffx\ufeff"},  // BOM is not space
      {"\u200bx", "\u200bx", "\u200bx", "\u200bx"},
      {" \xff ", "\xff", "\xff ", " \xff"},
      {"\xc2 ", "\xc2", "\xc2 ", "\xc2"},  // a cut U+00A0 is not space
  };
  for (const auto& c : cases) {
    // PrintToString is used so that white space and invalid bytes can be told apart in a failure
    // message.
    EXPECT_EQ(TrimSpace(c.in), c.both) << testing::PrintToString(c.in);
    EXPECT_EQ(TrimLeftSpace(c.in), c.left) << testing::PrintToString(c.in);
    EXPECT_EQ(TrimRightSpace(c.in), c.right) << testing::PrintToString(c.in);
  }
}

// Runs of spaces count as one gap, so neither leading, trailing nor doubled spaces may produce an
// empty field.
TEST(Fields, Table) {
  using V = std::vector<std::string_view>;
  struct Case {
    std::string in;
    V want;
  };
  // U+3000 and U+00A0 split as an ASCII blank does, while U+FEFF and the invalid byte 0xFF stay
  // inside their field.
  const Case cases[] = {
      {"", V{}},
      {" \t\n", V{}},
      {"a", V{"a"}},
      {"  foo bar  baz ", V{"foo", "bar", "baz"}},
      {"中\u3000文\u00a0x", V{"中", "文", "x"}},
      {"a\xff b", V{"a\xff", "b"}},
      {"a\ufeffb", V{"a\ufeffb"}},
  };
  // The views in both vectors are compared by content, not by address. Those from Fields point
  // into c.in, which lives as long as the table.
  for (const auto& c : cases) EXPECT_EQ(Fields(c.in), c.want) << testing::PrintToString(c.in);
}

// In contrast to Fields, empty pieces are kept: the three commas of ",a,," give four pieces.
TEST(Split, Table) {
  using V = std::vector<std::string_view>;
  struct Case {
    std::string in, sep;
    V want;
  };
  // Matching goes left to right without overlap, so the three colons in "a::b:::c" are read as one
  // separator and a colon that starts the next piece. The last row covers the empty separator,
  // which gives one piece per rune.
  const Case cases[] = {
      {"", ",", V{""}},
      {"a", ",", V{"a"}},
      {"a,b,c", ",", V{"a", "b", "c"}},
      {",a,,", ",", V{"", "a", "", ""}},
      {"a::b:::c", "::", V{"a", "b", ":c"}},
      {"中，文", "，", V{"中", "文"}},
      {"ab", "", V{"a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.in, c.sep), c.want) << c.in << " / " << c.sep;
}

TEST(JoinAndIsBlank, Table) {
  // The vector type is spelled out because a bare braced list could fit either overload of Join.
  EXPECT_EQ(Join(std::vector<std::string>{}, ", "), "");
  EXPECT_EQ(Join(std::vector<std::string>{"a"}, ", "), "a");
  EXPECT_EQ(Join(std::vector<std::string>{"a", "", "中"}, " | "), "a |  | 中");
  // Split returns views, so this line covers the string_view overload; the views point into a
  // literal and stay valid.
  EXPECT_EQ(Join(Split("x,y", ","), "-"), "x-y");
  EXPECT_TRUE(IsBlank(""));
  EXPECT_TRUE(IsBlank(" \t\u3000"));
  EXPECT_FALSE(IsBlank(" a "));
}

// Includes matches at the very start and end, where the text copied before or after a match is
// empty.
TEST(ReplaceAll, Table) {
  struct Case {
    std::string in, old, repl, want;
  };
  // The "aaaa" and "aaa" rows fix the rule for overlaps: after a match at 0 the search resumes at
  // 2, which gives "bb" and "ba".
  const Case cases[] = {
      {"", "k", "***", ""},
      {"no match", "key", "***", "no match"},
      {"key", "key", "***", "***"},
      {"a key, b key", "key", "***", "a ***, b ***"},
      {"aaaa", "aa", "b", "bb"},
      {"aaa", "aa", "b", "ba"},
      {"x", "", "***", "x"},
      {"密钥abc密钥", "密钥", "*", "*abc*"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceAll(c.in, c.old, c.repl), c.want) << c.in;
}

}  // namespace
}  // namespace core::text
