/*
 * Pins down the exact text the formatter produces, faults included, by comparing whole output
 * strings. Most rows sit in one table whose results are computed while it is built and compared
 * afterwards. The smaller tests cover what that table does not show: that a copied Arg has text of
 * its own, and that Errorf keeps the kinds of what it wraps with %w. Padding is tested apart, with
 * widths counted in runes. The tests share only constant data, so their order does not matter.
 */
#include "core/fmt/fmt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace core::fmt {
namespace {

// Used both as a value to print and as the kind that errors::Is looks for in the Errorf test.
const errors::Kind kErrBad{"pkg: bad thing"};

// Stands for a caller's type that can be printed through String(). That method itself runs
// Sprintf, so formatting nests: Point{5, 6} becomes (5,6), five runes, and %-7v then adds two
// spaces.
struct Point {
  int x, y;
  std::string String() const { return Sprintf("(%d,%d)", x, y); }
};

// A bad verb or argument leaves its fault in the text at the place where it occurs, as in "1
// %!d(MISSING)". Arguments no verb took are listed at the end with their types.
TEST(Sprintf, Table) {
  const errors::Error boom = errors::Error::New("boom");
  struct Case {
    std::string got, want;
  };
  // Zero padding counts a sign but not a 0x prefix: %05d of -42 gives -0042, while %#08x of 255
  // gives 0x and eight digits. Infinity is padded with spaces even under the 0 flag. Rounding
  // follows the stored double: 2.675 is held slightly below that value and gives 2.67, 0.05
  // slightly above and gives 0.1.
  const Case cases[] = {
      // Texts: width and precision count runes.
      {Sprintf("%s|%v", "abc", "中文"), "abc|中文"},
      {Sprintf("[%-8s]", "中文"), "[中文      ]"},
      {Sprintf("[%8s]", "中文"), "[      中文]"},
      {Sprintf("[%2s]", "abcdef"), "[abcdef]"},  // never truncates
      {Sprintf("[%.3s]", "中文字符"), "[中文字]"},
      {Sprintf("[%5.1s]", "xyz"), "[    x]"},
      {Sprintf("%x|%X|% x|%#x", "hi", "\xff", "abc", "hi"), "6869|FF|61 62 63|0x6869"},
      {Sprintf("%q", "a\"b\n中\x01\xff"), R"("a\"b\n中\x01\xff")"},
      {Sprintf("%+q|%#q|%#q", "中", "a\"b", "a`b"), R"("\u4e2d"|`a"b`|"a`b")"},
      {Sprintf("%#v", "x"), R"("x")"},
      // Integers.
      {Sprintf("%d|%v|%d", 42, -7, uint64_t{18446744073709551615u}), "42|-7|18446744073709551615"},
      {Sprintf("[%5d][%-5d|][%05d][%+d][%+d][% d]", 42, 7, -42, 5, -5, 5),
       "[   42][7    |][-0042][+5][-5][ 5]"},
      {Sprintf("%x|%X|%x|%08X|%#x|%#08x|%#X", 255, 255, -255, 255, 255, 255, 255),
       "ff|FF|-ff|000000FF|0xff|0x000000ff|0XFF"},
      {Sprintf("%o|%#o|%O|%b|%#b", 8, 8, 8, 5, 5), "10|010|0o10|101|0b101"},
      {Sprintf("[%.3d][%6.3d][%.0d][%3.0d]", 7, -7, 0, 0), "[007][  -007][][   ]"},
      {Sprintf("%d", std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Sprintf("%c|%c|%-3c|%c", 0x4E2D, 'x', 'y', -1), "中|x|y  |\ufffd"},
      {Sprintf("%q|%q|%+q", 'x', 0x4E2D, 0x4E2D), R"('x'|'中'|'\u4e2d')"},
      {Sprintf("%U|%#U|%U", 0x4E2D, 0x4E2D, 0x1F600), "U+4E2D|U+4E2D '中'|U+1F600"},
      {Sprintf("%#v", 255u), "0xff"},
      {Sprintf("%+v", 5), "5"},  // '+' on %v asks for field names, not a sign
      {Sprintf("%T|%T|%T", 1, "x", 2.0), "int|string|float64"},
      // Reals.
      {Sprintf("%v|%g|%v|%v", 1e6, 123456.0, 0.1 + 0.2, 1e-5), "1e+06|123456|0.30000000000000004|1e-05"},
      {Sprintf("%.2f|%.3f|%.6f|%6.2f|%f", 2.675, 3.14159, 1.0 / 3, 3.14159, 1.5),
       "2.67|3.142|0.333333|  3.14|1.500000"},
      {Sprintf("%e|%.2e|%E", 1500.0, 12345.678, 1e-7), "1.500000e+03|1.23e+04|1.000000E-07"},
      {Sprintf("[%-8g][%8.3f][%08.3f][%+.1f][% .1f]", 1.5, -3.14159, -3.14159, 2.0, 2.0),
       "[1.5     ][  -3.142][-003.142][+2.0][ 2.0]"},
      {Sprintf("%v|%v|%v|[%05v]|%+v|%+f", std::numeric_limits<double>::infinity(),
               -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
               std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
               std::numeric_limits<double>::quiet_NaN()),
       "+Inf|-Inf|NaN|[ +Inf]|NaN|+NaN"},
      {Sprintf("%#g|%#.3g|%#.0f", 1.0, 2.0, 3.0), "1.00000|2.00|3."},
      {Sprintf("%v|%.1f", 0.5, 0.05), "0.5|0.1"},
      // A float prints its own shortest digits, a widened float the double's.
      {Sprintf("%v|%v|%.3f|%s", 12.34f, static_cast<double>(12.34f), 12.34f, 1.5f),
       "12.34|12.34000015258789|12.340|%!s(float32=1.5)"},
      // Bools, errors, kinds, String()-able values.
      {Sprintf("%t|%v|%6t", true, false, true), "true|false|  true"},
      {Sprintf("%s|%v|%w|%q", boom, boom, boom, boom), R"(boom|boom|boom|"boom")"},
      {Sprintf("%v: %s", kErrBad, "x"), "pkg: bad thing: x"},
      {Sprintf("%v %s [%-7v]", Point{1, 2}, Point{3, 4}, Point{5, 6}), "(1,2) (3,4) [(5,6)  ]"},
      // Percent signs and faults.
      {Sprintf("100%%"), "100%"},
      {Sprintf("%d%%", 5), "5%"},
      {Sprintf("%d %d", 1), "1 %!d(MISSING)"},
      {Sprintf("%s"), "%!s(MISSING)"},
      {Sprintf("%d", 1, "x", 2.5), "1%!(EXTRA string=x, float64=2.5)"},
      {Sprintf("x", true), "x%!(EXTRA bool=true)"},
      {Sprintf("%d", "hello"), "%!d(string=hello)"},
      {Sprintf("%s", 5), "%!s(int=5)"},
      {Sprintf("%z", 1), "%!z(int=1)"},
      {Sprintf("%d", true), "%!d(bool=true)"},
      {Sprintf("%t", 1.5), "%!t(float64=1.5)"},
      {Sprintf("%d", boom), "%!d(error=boom)"},
      {Sprintf("%w", 3), "%!w(int=3)"},
      {Sprintf("%中", 1), "%!中(int=1)"},
      {Sprintf("abc%"), "abc%!(NOVERB)"},
      {Sprintf("%-"), "%!(NOVERB)"},
      {Sprintf("%5.2"), "%!(NOVERB)"},
      {Sprintf("%99999999d", 1), "%!(NOVERB)%!(EXTRA int=1)"},
  };
  // EXPECT rather than ASSERT, so the rows after a failing one are still compared.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Arg, CopyKeepsStringText) {
  Arg a(Point{7, 8});
  Arg b(a);
  EXPECT_EQ(b.string_value(), "(7,8)");
  // Equal text at a different address: a copy that still pointed into a would dangle once a is
  // gone.
  EXPECT_NE(b.string_value().data(), a.string_value().data());
  // An Arg passed to Sprintf prints as the value it holds, so ready-made Args and plain values
  // format alike.
  EXPECT_EQ(Sprintf("%v|%d", b, Arg(3)), "(7,8)|3");
}

// Checks text and identity separately, since an error can read correctly and yet fail to match its
// kind.
TEST(Errorf, WrapsKindsAndCauses) {
  const errors::Kind kCause{"cause kind"};
  errors::Error cause = errors::WithKind(kCause, "deep");

  errors::Error e1 = Errorf("%w: empty code %q", kErrBad, "x");
  EXPECT_EQ(e1.text(), R"(pkg: bad thing: empty code "x")");
  EXPECT_TRUE(errors::Is(e1, kErrBad));
  // A wrapped Kind becomes the error's own kind and leaves the cause empty.
  EXPECT_EQ(e1.cause(), nullptr);

  errors::Error e2 = Errorf("read %s: %w", "cal.txt", cause);
  EXPECT_EQ(e2.text(), "read cal.txt: cause kind: deep");
  // The kind is found through the wrapped error, as the format itself names none.
  EXPECT_TRUE(errors::Is(e2, kCause));
  EXPECT_FALSE(errors::Is(e2, kErrBad));

  errors::Error e3 = Errorf("%w: %w", kErrBad, cause);
  EXPECT_EQ(e3.text(), "pkg: bad thing: cause kind: deep");
  // With two %w, a Kind and an Error, both must stay matchable.
  EXPECT_TRUE(errors::Is(e3, kErrBad));
  EXPECT_TRUE(errors::Is(e3, kCause));

  // Other verbs print the text only.
  errors::Error e4 = Errorf("%v / %s", kErrBad, cause);
  EXPECT_EQ(e4.text(), "pkg: bad thing / cause kind: deep");
  EXPECT_FALSE(errors::Is(e4, kErrBad));
  EXPECT_FALSE(errors::Is(e4, kCause));

  errors::Error e5 = Errorf("%w", 7);
  // An int cannot be wrapped: %w then prints the usual wrong-type fault and the error gets no
  // kind.
  EXPECT_EQ(e5.text(), "%!w(int=7)");
  EXPECT_EQ(e5.kind(), nullptr);

  // A second wrapped error still lends its kind.
  errors::Error e6 = Errorf("%w, %w", errors::Error::New("plain"), cause);
  EXPECT_EQ(e6.text(), "plain, cause kind: deep");
  EXPECT_TRUE(errors::Is(e6, kCause));
}

TEST(Pad, ByRunes) {
  struct Case {
    std::string s;
    // Counted in runes, not bytes: "中文" is six bytes but two runes, so width 4 adds two spaces. An
    // invalid byte such as \xff counts as one rune.
    size_t width;
    // Each side is where the spaces go: right is the result of PadRight, with spaces after the
    // text. Text already at or over the width comes back unchanged.
    std::string right, left;
  };
  const Case cases[] = {
      {"中文", 4, "中文  ", "  中文"},
      {"abc", 3, "abc", "abc"},
      {"abcd", 2, "abcd", "abcd"},
      {"", 2, "  ", "  "},
      {"\xff", 2, "\xff ", " \xff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PadRight(c.s, c.width), c.right);
    EXPECT_EQ(PadLeft(c.s, c.width), c.left);
  }
}

}  // namespace
}  // namespace core::fmt
