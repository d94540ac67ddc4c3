/*
 * Runs the integer and real parsers over tables of input, settings and expected outcome. Each
 * table test feeds its rows through ExpectParsed, which checks either the value or the error kind,
 * with a label naming the row. NaN has a test of its own, because it equals nothing, itself
 * included, and so cannot be a wanted value in a table.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/strconv/strconv.h"

namespace core::strconv {
namespace {

// The want field of a kSyntax or kRange row is not compared; those rows carry 0 as a filler.
enum Outcome { kOk, kSyntax, kRange };

// Checks one reading against the outcome a case expects.
template <class T>
void ExpectParsed(const errors::Result<T>& got, Outcome outcome, T want, const std::string& where) {
  // A failed ASSERT leaves only this helper, so the calling loop goes on to the next row. The
  // value is compared exactly, for doubles too, which means a result one step off the nearest
  // double fails.
  if (outcome == kOk) {
    ASSERT_TRUE(got.has_value()) << where << ": " << got.error().text();
    EXPECT_EQ(*got, want) << where;
    return;
  }
  ASSERT_FALSE(got.has_value()) << where << " gave " << *got;
  const errors::Error& e = got.error();
  // A bad base or bit size matches neither kind, so such input cannot be a row here; it would fail
  // under both error outcomes.
  EXPECT_TRUE(errors::Is(e, outcome == kRange ? ErrRange : ErrSyntax)) << where << ": " << e.text();
}

// Base and bits belong in the label because the same text appears in several rows with different
// results, such as "010", which is 8 in base 0 and 10 in base 10.
std::string Where(const std::string& in, int base, int bits) {
  return in + " base " + std::to_string(base) + " bits " + std::to_string(bits);
}

// Rows sit on both sides of each limit, since the negative side reaches one further: at 8 bits
// -128 passes and 128 does not. "08" fails because its leading zero selects octal, and "0x10"
// fails in base 16 because a given base strips no prefix and "x" is no hex digit. "zz" in base 36
// is 35 * 36 + 35 = 1295.
TEST(ParseInt, Table) {
  struct Case {
    std::string in;
    int base;
    int bits;
    Outcome outcome;
    int64_t want;
  } cases[] = {
      // Base 0: the prefix decides, "_" may separate digits.
      {"0", 0, 64, kOk, 0},
      {"-0", 0, 64, kOk, 0},
      {"+42", 0, 64, kOk, 42},
      {"-1", 0, 64, kOk, -1},
      {"010", 0, 64, kOk, 8},
      {"08", 0, 64, kSyntax, 0},
      {"0x1F", 0, 64, kOk, 31},
      {"0X1f", 0, 64, kOk, 31},
      {"-0x10", 0, 64, kOk, -16},
      {"0o17", 0, 64, kOk, 15},
      {"0O17", 0, 64, kOk, 15},
      {"0b101", 0, 64, kOk, 5},
      {"0B101", 0, 64, kOk, 5},
      {"0b2", 0, 64, kSyntax, 0},
      {"0x", 0, 64, kSyntax, 0},
      {"0b", 0, 64, kSyntax, 0},
      {"1_000", 0, 64, kOk, 1000},
      {"0x_ff", 0, 64, kOk, 255},
      {"0_7", 0, 64, kOk, 7},
      {"_1", 0, 64, kSyntax, 0},
      {"1_", 0, 64, kSyntax, 0},
      {"1__0", 0, 64, kSyntax, 0},
      {"-_1", 0, 64, kSyntax, 0},
      {"", 0, 64, kSyntax, 0},
      {"-", 0, 64, kSyntax, 0},
      {"+-1", 0, 64, kSyntax, 0},
      {" 1", 0, 64, kSyntax, 0},
      {"1 ", 0, 64, kSyntax, 0},
      {"1.0", 0, 64, kSyntax, 0},
      {"1e3", 0, 64, kSyntax, 0},
      {"abc", 0, 64, kSyntax, 0},
      {"9223372036854775807", 0, 64, kOk, INT64_MAX},
      {"-9223372036854775808", 0, 64, kOk, INT64_MIN},
      {"9223372036854775808", 0, 64, kRange, 0},
      {"-9223372036854775809", 0, 64, kRange, 0},
      {"0x8000000000000000", 0, 64, kRange, 0},
      {"99999999999999999999", 0, 64, kRange, 0},
      {"99999999999999999999x", 0, 64, kRange, 0},  // the range is found before the bad digit
      // A given base: no prefix, no "_".
      {"010", 10, 64, kOk, 10},
      {"1_000", 10, 64, kSyntax, 0},
      {"0x10", 16, 64, kSyntax, 0},
      {"-ff", 16, 64, kOk, -255},
      {"FF", 16, 64, kOk, 255},
      {"zz", 36, 64, kOk, 1295},
      {"102", 2, 64, kSyntax, 0},
      {"a", 10, 64, kSyntax, 0},
      // Narrow sizes; 0 means 64.
      {"127", 10, 8, kOk, 127},
      {"128", 10, 8, kRange, 0},
      {"-128", 10, 8, kOk, -128},
      {"-129", 10, 8, kRange, 0},
      {"2147483647", 10, 32, kOk, INT32_MAX},
      {"-2147483649", 10, 32, kRange, 0},
      {"9223372036854775807", 10, 0, kOk, INT64_MAX},
      {"9223372036854775808", 10, 0, kRange, 0},
  };
  for (const auto& c : cases) {
    ExpectParsed(ParseInt(c.in, c.base, c.bits), c.outcome, c.want, Where(c.in, c.base, c.bits));
  }
}

// Signs are refused outright, even in "-0", whose value would fit. The binary rows show the width
// limit apart from 64-bit overflow: eight ones make 255, and a one with eight zeros makes 256, one
// too many for 8 bits.
TEST(ParseUint, Table) {
  struct Case {
    std::string in;
    int base;
    int bits;
    Outcome outcome;
    uint64_t want;
  } cases[] = {
      {"0", 0, 64, kOk, 0},
      {"18446744073709551615", 0, 64, kOk, UINT64_MAX},
      {"0xffffffffffffffff", 0, 64, kOk, UINT64_MAX},
      {"18446744073709551616", 0, 64, kRange, 0},
      {"0x10000000000000000", 0, 64, kRange, 0},
      {"-1", 0, 64, kSyntax, 0},
      {"+1", 0, 64, kSyntax, 0},
      {"-0", 10, 64, kSyntax, 0},
      {"010", 0, 64, kOk, 8},
      {"09", 0, 64, kSyntax, 0},
      {"1_000_000", 0, 64, kOk, 1000000},
      {"1_000", 10, 64, kSyntax, 0},
      {"4294967295", 10, 32, kOk, UINT32_MAX},
      {"4294967296", 10, 32, kRange, 0},
      {"1.5", 10, 32, kSyntax, 0},
      {"11111111", 2, 8, kOk, 255},
      {"100000000", 2, 8, kRange, 0},
      {"18446744073709551615", 10, 0, kOk, UINT64_MAX},
  };
  for (const auto& c : cases) {
    ExpectParsed(ParseUint(c.in, c.base, c.bits), c.outcome, c.want, Where(c.in, c.base, c.bits));
  }
}

// Wanted values for 32 bits are floats widened to double, as the result type is double either way;
// 0.1f widened differs from 0.1. In the half-way row, a double would hold exactly 1 + 2^-24, and
// the tie would then go to the even neighbour, 1. Too large is an error, but too small is a good
// reading of 0. "infin" fails because only three or eight matched letters count.
TEST(ParseFloat, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string in;
    int bits;
    Outcome outcome;
    double want;
  } cases[] = {
      {"0", 64, kOk, 0},
      {"1.5", 64, kOk, 1.5},
      {"-.5", 64, kOk, -0.5},
      {"5.", 64, kOk, 5},
      {"+1e3", 64, kOk, 1000},
      {"1E-2", 64, kOk, 0.01},
      {"1_000.5", 64, kOk, 1000.5},
      {"1e1_0", 64, kOk, 1e10},
      {"0x1.8p1", 64, kOk, 3},
      {"0x1p-2", 64, kOk, 0.25},
      {"0x_1p0", 64, kOk, 1},
      {"0x1.8", 64, kSyntax, 0},  // hex needs its exponent
      {"0x", 64, kSyntax, 0},
      {"1e", 64, kSyntax, 0},
      {"1e+", 64, kSyntax, 0},
      {"1p3", 64, kSyntax, 0},
      {".", 64, kSyntax, 0},
      {"1..2", 64, kSyntax, 0},
      {"1_.5", 64, kSyntax, 0},
      {"_1", 64, kSyntax, 0},
      {"", 64, kSyntax, 0},
      {" 1", 64, kSyntax, 0},
      {"1,5", 64, kSyntax, 0},
      {"inf", 64, kOk, inf},
      {"+Inf", 64, kOk, inf},
      {"-INFINITY", 64, kOk, -inf},
      {"infin", 64, kSyntax, 0},
      {"infx", 64, kSyntax, 0},
      {"infinityx", 64, kSyntax, 0},
      {"1e400", 64, kRange, 0},
      {"-1e400", 64, kRange, 0},
      {"1e-400", 64, kOk, 0},
      {"0x1p-2000", 64, kOk, 0},
      {"2.2250738585072011e-308", 64, kOk, 2.2250738585072011e-308},
      {"0.1", 64, kOk, 0.1},
      // A float: rounded once, to the nearest float.
      {"0.1", 32, kOk, static_cast<double>(0.1f)},
      {"3.4028235e38", 32, kOk, static_cast<double>(std::numeric_limits<float>::max())},
      {"3.5e38", 32, kRange, 0},
      {"1e39", 32, kRange, 0},
      {"1e-50", 32, kOk, 0},
      {"1e300", 32, kRange, 0},
      // Half-way between two floats once rounded to a double first; the
      // direct reading rounds up.
      {"1.00000005960464477550", 32, kOk, static_cast<double>(1.0000001192092896f)},
      {"-inf", 32, kOk, -inf},
  };
  for (const auto& c : cases) {
    ExpectParsed(ParseFloat(c.in, c.bits), c.outcome, c.want,
                 c.in + " bits " + std::to_string(c.bits));
  }
}

// Checked with isnan, as EXPECT_EQ on two NaNs fails.
TEST(ParseFloat, NaN) {
  for (const char* nan : {"nan", "NaN", "NAN"}) {
    auto got = ParseFloat(nan, 64);
    ASSERT_TRUE(got.has_value()) << nan;
    EXPECT_TRUE(std::isnan(*got)) << nan;
  }
  // A sign is allowed before infinity only, so "+nan" goes on to the ordinary number syntax and
  // fails there for want of digits.
  for (const char* bad : {"+nan", "-nan", "nanx", "na"}) {
    auto got = ParseFloat(bad, 64);
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_TRUE(errors::Is(got.error(), ErrSyntax)) << bad;
  }
}

}  // namespace
}  // namespace core::strconv
