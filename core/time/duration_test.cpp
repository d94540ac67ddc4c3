/*
 * Checks durations against tables of exact nanosecond counts and exact texts, including error
 * messages. Formatting, parsing and refusal each have a table, a round trip then ties String to
 * ParseDuration, and the rounding functions come last. Many cases sit at the ends of the int64
 * range, where negative values reach one further than positive ones and where a signed calculation
 * would overflow.
 */
#include "core/time/duration.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace core::time {
namespace {

constexpr int64_t kMax = INT64_MAX;
constexpr int64_t kMin = INT64_MIN;

// 999 and 1000 lie on both sides of a change of unit. 1100100 shows that trailing zeros go and
// inner ones stay, and the hour cases show that zero minutes and seconds are still written.
TEST(DurationString, Table) {
  struct Case {
    int64_t ns;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1000, "1\xC2\xB5s"},
      {1500, "1.5\xC2\xB5s"},
      {1100100, "1.1001ms"},
      {35000000, "35ms"},
      {1234000000, "1.234s"},
      {62500000000, "1m2.5s"},
      {3600000000000, "1h0m0s"},
      {-3720000000000, "-1h2m0s"},
      {-1, "-1ns"},
      {60000000000, "1m0s"},
      {90061000000001, "25h1m1.000000001s"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Duration{c.ns}.String(), c.want) << c.ns;
  }
}

// 9007199254740993 is 2^53 + 1, which a double cannot hold, so it passes only while whole numbers
// stay in integers. The fractions of 21 digits run past what LeadingFraction keeps, and their last
// digits must be consumed without changing the result.
TEST(ParseDuration, Accepts) {
  struct Case {
    const char* in;
    int64_t want;
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"5s", 5000000000},
      {"30s", 30000000000},
      {"1478s", 1478000000000},
      {"-5s", -5000000000},
      {"+5s", 5000000000},
      {"-0s", 0},
      {"5.0s", 5000000000},
      {"5.6s", 5600000000},
      {"5.s", 5000000000},
      {".5s", 500000000},
      {"1.004s", 1004000000},
      {"100.00100s", 100001000000},
      {"10ns", 10},
      {"11us", 11000},
      {"12\xC2\xB5s", 12000},
      {"12\xCE\xBCs", 12000},
      {"13ms", 13000000},
      {"14s", 14000000000},
      {"15m", 900000000000},
      {"16h", 57600000000000},
      {"3h30m", 12600000000000},
      {"10.5s4m", 250500000000},
      {"-2m3.4s", -123400000000},
      {"1h2m3s4ms5us6ns", 3723004005006},
      {"39h9m14.425s", 140954425000000},
      {"52763797000ns", 52763797000},
      {"0.3333333333333333333h", 1200000000000},
      {"9007199254740993ns", 9007199254740993},
      {"9223372036854775807ns", kMax},
      {"9223372036854775.807us", kMax},
      {"9223372036s854ms775us807ns", kMax},
      {"-9223372036854775808ns", kMin},
      {"-9223372036854775.808us", kMin},
      {"-2562047h47m16.854775808s", kMin},
      {"0.100000000000000000000h", 360000000000},
      {"0.830103483285477580700h", 2988372539827},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.in);
    // Ends the test before got is dereferenced without a value. The message is built only on
    // failure, so error() is not called on a good result.
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().text();
    EXPECT_EQ(got->ns, c.want) << c.in;
  }
}

// The sum in "9223372036854ms775us808ns" is exactly 2^63: each part fits, and only the last check
// for positive values refuses it. The wanted texts are raw literals, so \xc2\xb5 there stands for
// the escaped characters that the message contains, not for two bytes.
TEST(ParseDuration, Refuses) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", R"(time: invalid duration "")"},
      {"3", R"(time: missing unit in duration "3")"},
      {"30", R"(time: missing unit in duration "30")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.", R"(time: invalid duration "-.")"},
      {".s", R"(time: invalid duration ".s")"},
      {"+.s", R"(time: invalid duration "+.s")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"3x", R"(time: unknown unit "x" in duration "3x")"},
      {"7d", R"(time: unknown unit "d" in duration "7d")"},
      {"1.5 h", R"(time: unknown unit " h" in duration "1.5 h")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"9223372036854775.808us", R"(time: invalid duration "9223372036854775.808us")"},
      {"9223372036854ms775us808ns", R"(time: invalid duration "9223372036854ms775us808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"1\xC2\xB5", R"(time: unknown unit "\xc2\xb5" in duration "1\xc2\xb5")"},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_EQ(got.error().text(), c.want) << c.in;
  }
}

// The lowest value has a magnitude that no positive duration has, so it comes back only if both
// directions keep the sign apart from the digits.
TEST(ParseDuration, RoundTripsString) {
  for (int64_t ns : {int64_t{1}, int64_t{1500}, int64_t{-35000000}, int64_t{3723004005006}, kMax,
                     kMin}) {
    auto back = ParseDuration(Duration{ns}.String());
    ASSERT_TRUE(back.has_value()) << ns;
    EXPECT_EQ(back->ns, ns);
  }
}

// The highest value is held at the maximum for a step of 1 ms but not for 2 ms: the remainder is
// 775807 both times, over half of the first step and under half of the second. With kMax as the
// step, doubling the remainder would overflow an int64.
TEST(DurationRound, Table) {
  constexpr int64_t kMs = 1000000;
  struct Case {
    int64_t d, m, want;
  } cases[] = {
      {0, 1, 0},
      {1234567890, kMs, 1235000000},
      {1234499999, kMs, 1234000000},
      {1500000, kMs, 2000000},    // halfway rounds away from zero
      {-1500000, kMs, -2000000},
      {-1499999, kMs, -1000000},
      {7, 0, 7},                  // m <= 0 leaves it
      {7, -3, 7},
      {kMax, kMs, kMax},  // would overflow: saturates
      {kMin, kMs, kMin},
      {kMax, 2 * kMs, 9223372036854000000},
      {kMax - 1, kMax, kMax},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Duration{c.d}.Round(Duration{c.m}).ns, c.want) << c.d << " " << c.m;
  }
}

// The lowest value leaves remainder -2 when divided by 3, so cutting towards zero raises it by 2.
// Steps of zero or less return the value unchanged.
TEST(DurationTruncate, Table) {
  struct Case {
    int64_t d, m, want;
  } cases[] = {
      {1999, 1000, 1000}, {-1999, 1000, -1000}, {5, 0, 5}, {5, -1, 5}, {kMin, 3, kMin + 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Duration{c.d}.Truncate(Duration{c.m}).ns, c.want) << c.d << " " << c.m;
  }
}

}  // namespace
}  // namespace core::time
