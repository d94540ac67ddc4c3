/*
 * Runs the four number parsers over tables of texts, each with the expected outcome and value.
 * OutcomeOf reduces an error to syntax or range, so the tables can tell the two apart without
 * comparing messages. NaN and the switch words have loops of their own, because they don't fit the
 * table form.
 */
#include "core/flag/number.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace core::flag {
namespace {

enum Outcome { kOk, kSyntax, kRange };

// Any error other than ErrRange counts as a syntax error, so a new error kind would pass as
// kSyntax.
Outcome OutcomeOf(const errors::Error& e) { return errors::Is(e, ErrRange) ? kRange : kSyntax; }

// Covers signs, base prefixes, underscores and the edges of the signed range. INT64_MIN's
// magnitude is accepted with a minus sign and out of range without one, and 0x8000000000000000 is
// that same magnitude in hex. In rows that expect an error, the wanted value is not looked at.
TEST(ParseInt, Table) {
  struct Case {
    std::string in;
    Outcome outcome;
    int64_t want;
  } cases[] = {
      {"0", kOk, 0},
      {"-0", kOk, 0},
      {"+42", kOk, 42},
      {"-1", kOk, -1},
      {"010", kOk, 8},
      {"08", kSyntax, 0},
      {"0x1F", kOk, 31},
      {"0X1f", kOk, 31},
      {"-0x10", kOk, -16},
      {"0o17", kOk, 15},
      {"0O17", kOk, 15},
      {"0b101", kOk, 5},
      {"0B101", kOk, 5},
      {"0b2", kSyntax, 0},
      {"0x", kSyntax, 0},
      {"0b", kSyntax, 0},
      {"1_000", kOk, 1000},
      {"0x_ff", kOk, 255},
      {"0_7", kOk, 7},
      {"_1", kSyntax, 0},
      {"1_", kSyntax, 0},
      {"1__0", kSyntax, 0},
      {"-_1", kSyntax, 0},
      {"", kSyntax, 0},
      {"-", kSyntax, 0},
      {"+-1", kSyntax, 0},
      {" 1", kSyntax, 0},
      {"1 ", kSyntax, 0},
      {"1.0", kSyntax, 0},
      {"1e3", kSyntax, 0},
      {"abc", kSyntax, 0},
      {"9223372036854775807", kOk, INT64_MAX},
      {"-9223372036854775808", kOk, INT64_MIN},
      {"9223372036854775808", kRange, 0},
      {"-9223372036854775809", kRange, 0},
      {"0x8000000000000000", kRange, 0},
      {"99999999999999999999", kRange, 0},
      {"99999999999999999999x", kRange, 0},  // the range is found before the bad digit
  };
  for (const auto& c : cases) {
    auto got = ParseInt(c.in);
    if (c.outcome == kOk) {
      ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      // Stops before got.error() is read, which would be wrong on a result that holds a value.
      ASSERT_FALSE(got.has_value()) << c.in << " gave " << *got;
      EXPECT_EQ(OutcomeOf(got.error()), c.outcome) << c.in << ": " << got.error().text();
    }
  }
}

// Unsigned texts take no sign at all, so "+1" fails here though ParseInt accepts "+42". The
// largest value is tried in decimal and hex, each followed by a row one higher: in decimal the
// last addition wraps, in hex the seventeenth digit meets the cutoff.
TEST(ParseUint, Table) {
  struct Case {
    std::string in;
    Outcome outcome;
    uint64_t want;
  } cases[] = {
      {"0", kOk, 0},
      {"18446744073709551615", kOk, UINT64_MAX},
      {"0xffffffffffffffff", kOk, UINT64_MAX},
      {"18446744073709551616", kRange, 0},
      {"0x10000000000000000", kRange, 0},
      {"-1", kSyntax, 0},
      {"+1", kSyntax, 0},
      {"010", kOk, 8},
      {"09", kSyntax, 0},
      {"1_000_000", kOk, 1000000},
  };
  for (const auto& c : cases) {
    auto got = ParseUint(c.in);
    if (c.outcome == kOk) {
      ASSERT_TRUE(got.has_value()) << c.in;
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      ASSERT_FALSE(got.has_value()) << c.in;
      EXPECT_EQ(OutcomeOf(got.error()), c.outcome) << c.in;
    }
  }
}

// Values are compared exactly, since both the parser and the compiler should give the double
// nearest to the text. The range is uneven on purpose: "1e400" is an error, while "1e-400" is
// accepted as 0. The row 2.2250738585072011e-308 lies just below the smallest normal double, where
// careless rounding shows.
TEST(ParseFloat, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string in;
    Outcome outcome;
    double want;
  } cases[] = {
      {"0", kOk, 0},
      {"1.5", kOk, 1.5},
      {"-.5", kOk, -0.5},
      {"5.", kOk, 5},
      {"+1e3", kOk, 1000},
      {"1E-2", kOk, 0.01},
      {"1_000.5", kOk, 1000.5},
      {"0x1.8p1", kOk, 3},
      {"0x1p-2", kOk, 0.25},
      {"0x1.8", kSyntax, 0},  // hex needs its exponent
      {"0x", kSyntax, 0},
      {"1e", kSyntax, 0},
      {"1e+", kSyntax, 0},
      {"1p3", kSyntax, 0},
      {".", kSyntax, 0},
      {"1..2", kSyntax, 0},
      {"1_.5", kSyntax, 0},
      {"_1", kSyntax, 0},
      {"", kSyntax, 0},
      {" 1", kSyntax, 0},
      {"inf", kOk, inf},
      {"+Inf", kOk, inf},
      {"-INFINITY", kOk, -inf},
      {"infin", kSyntax, 0},
      {"infx", kSyntax, 0},
      {"1e400", kRange, 0},
      {"-1e400", kRange, 0},
      {"1e-400", kOk, 0},
      {"2.2250738585072011e-308", kOk, 2.2250738585072011e-308},
      {"0.1", kOk, 0.1},
  };
  for (const auto& c : cases) {
    auto got = ParseFloat(c.in);
    if (c.outcome == kOk) {
      ASSERT_TRUE(got.has_value()) << c.in;
      // Also right for the infinite rows, as infinity equals itself.
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      ASSERT_FALSE(got.has_value()) << c.in << " gave " << *got;
      EXPECT_EQ(OutcomeOf(got.error()), c.outcome) << c.in;
    }
  }
  // Checked with isnan, because NaN compares unequal to everything, itself included, and would
  // fail in the table.
  for (const char* nan : {"nan", "NaN", "NAN"}) {
    auto got = ParseFloat(nan);
    ASSERT_TRUE(got.has_value()) << nan;
    EXPECT_TRUE(std::isnan(*got)) << nan;
  }
  // A sign is allowed before infinity but not before nan.
  EXPECT_FALSE(ParseFloat("+nan").has_value());
  EXPECT_FALSE(ParseFloat("nanx").has_value());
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
  // Matching is by exact spelling: mixed case such as "tRUE" and a leading space are refused, and
  // so are other numbers such as "2".
  for (const char* bad : {"", "yes", "tRUE", "2", "x", " true"}) {
    EXPECT_FALSE(ParseBool(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace core::flag
