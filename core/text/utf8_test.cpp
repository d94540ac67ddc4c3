/*
 * Checks the UTF-8 functions against tables of literal byte strings, mostly taken at the edges
 * where the encoded length changes or a form stops being valid. Decoding is tested first, from the
 * front and from the back; encoding is then checked by decoding its result, and the whole-string
 * functions by how they count and replace bad bytes.
 */
#include "core/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace core::text {
namespace {

// Plain integers can be compared and streamed into a failure message; C++20 deletes the stream
// operator that would print a char32_t to a narrow stream.
uint32_t U(char32_t r) { return static_cast<uint32_t>(r); }

TEST(DecodeRune, Table) {
  struct Case {
    std::string in;
    char32_t rune;
    int size;
    bool valid;
  };
  // The NUL case passes its length, since a string built from the bare literal would stop at the
  // NUL and come out empty.
  const Case cases[] = {
      {"", kRuneError, 0, false},
      {"a", 'a', 1, true},
      {std::string("\0", 1), 0, 1, true},
      {"\x7f", 0x7F, 1, true},
      {"\xc2\x80", 0x80, 2, true},
      {"\xdf\xbf", 0x7FF, 2, true},
      {"\xe0\xa0\x80", 0x800, 3, true},
      {"中", 0x4E2D, 3, true},
      {"\xef\xbf\xbd", 0xFFFD, 3, true},  // an encoded U+FFFD is valid
      {"\xf0\x90\x80\x80", 0x10000, 4, true},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
      // Invalid: each yields one bad byte.
      {"\x80", kRuneError, 1, false},          // lone continuation byte
      {"\xff", kRuneError, 1, false},
      {"\xc0\x80", kRuneError, 1, false},      // overlong NUL
      {"\xc1\xbf", kRuneError, 1, false},      // overlong
      {"\xe0\x80\x80", kRuneError, 1, false},  // overlong 3-byte
      {"\xf0\x80\x80\x80", kRuneError, 1, false},
      {"\xed\xa0\x80", kRuneError, 1, false},  // surrogate U+D800
      {"\xed\xbf\xbf", kRuneError, 1, false},  // surrogate U+DFFF
      {"\xf4\x90\x80\x80", kRuneError, 1, false},  // past U+10FFFF
      {"\xf5\x80\x80\x80", kRuneError, 1, false},
      {"\xe4\xb8", kRuneError, 1, false},      // truncated 中
      {"\xf0\x9f\x98", kRuneError, 1, false},  // truncated emoji
      {"\xe4\x41\x41", kRuneError, 1, false},  // bad continuation
  };
  for (const auto& c : cases) {
    Decoded d = DecodeRune(c.in);
    // PrintToString escapes bytes that are not printable, so a failing case can be told from the
    // others.
    EXPECT_EQ(U(d.rune), U(c.rune)) << testing::PrintToString(c.in);
    EXPECT_EQ(d.size, c.size) << testing::PrintToString(c.in);
    EXPECT_EQ(d.valid, c.valid) << testing::PrintToString(c.in);
  }
}

TEST(DecodeLastRune, Table) {
  struct Case {
    std::string in;
    char32_t rune;
    int size;
  };
  // The five continuation bytes are longer than the longest rune: the search backwards stops after
  // four bytes without a start byte and still reports one bad byte.
  const Case cases[] = {
      {"", kRuneError, 0},
      {"ab", 'b', 1},
      {"a中", 0x4E2D, 3},
      {"a\xf0\x9f\x98\x80", 0x1F600, 4},
      {"中\xb8", kRuneError, 1},      // stray continuation after a full rune
      {"a\xe4\xb8", kRuneError, 1},   // cut sequence at the end
      {"\x80\x80\x80\x80\x80", kRuneError, 1},
  };
  for (const auto& c : cases) {
    Decoded d = DecodeLastRune(c.in);
    EXPECT_EQ(U(d.rune), U(c.rune)) << testing::PrintToString(c.in);
    EXPECT_EQ(d.size, c.size) << testing::PrintToString(c.in);
  }
}

TEST(EncodeRune, RoundTripsAndReplacesInvalid) {
  // The values sit on both sides of each change in length: 0x7F takes one byte and 0x80 two, 0x7FF
  // two and 0x800 three, 0xFFFF three and 0x10000 four.
  for (char32_t r : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string s = EncodeRune(r);
    Decoded d = DecodeRune(s);
    EXPECT_TRUE(d.valid) << U(r);
    EXPECT_EQ(U(d.rune), U(r));
    EXPECT_EQ(static_cast<size_t>(d.size), s.size());
  }
  EXPECT_EQ(EncodeRune(0xD800), "\xef\xbf\xbd");
  EXPECT_EQ(EncodeRune(0x110000), "\xef\xbf\xbd");
}

TEST(RuneCount, InvalidByteCountsOne) {
  struct Case {
    std::string in;
    size_t count;
    bool valid;
  };
  // ED A0 80 counts as three because ED is refused for its second byte, and A0 and 80 are then met
  // as lone continuation bytes.
  const Case cases[] = {
      {"", 0, true},
      {"abc", 3, true},
      {"中文", 2, true},
      {"a\xffz", 3, false},
      {"\xe4\xb8", 2, false},          // a cut sequence is two bad bytes
      {"\xed\xa0\x80", 3, false},      // an encoded surrogate is three
      {"x\xf0\x9f\x98\x80y", 3, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RuneCount(c.in), c.count) << testing::PrintToString(c.in);
    EXPECT_EQ(ValidUTF8(c.in), c.valid) << testing::PrintToString(c.in);
  }
}

TEST(ToValidUTF8, ReplacesEachBadByte) {
  // E4 has enough bytes after it but z is no continuation byte, so E4 and B8 are replaced one by
  // one and z is kept: four bytes become eight.
  EXPECT_EQ(ToValidUTF8("a\xe4\xb8z"), "a\xef\xbf\xbd\xef\xbf\xbdz");
  EXPECT_EQ(ToValidUTF8("中文"), "中文");
}

}  // namespace
}  // namespace core::text
