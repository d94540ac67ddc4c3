/*
 * Pins the input rules and the lenient JSON numbers through tables of inputs, each paired with a
 * result or an exact error text. RunTable drives the string normalisers through a function
 * pointer, while the number test decodes whole JSON objects into Flex and compares field by field.
 * Since error texts are compared in full, rewording a message in the code under test breaks these
 * rows.
 */
#include "market-sdk/datafeed/datahost/normalize.h"

#include <gtest/gtest.h>

#include "core/json/json.h"
#include "market-sdk/datafeed/datahost/flexible.h"

namespace market_sdk::datahost {
namespace {

// An empty err marks a row that must succeed; when err is set, want is not looked at.
struct NormalizeCase {
  std::string in, want, err;
};

// A failed ASSERT returns from this helper only: the remaining rows of that table are skipped, but
// the calling test carries on with its next statement.
void RunTable(const std::vector<NormalizeCase>& cases,
              core::errors::Result<std::string> (*fn)(std::string_view)) {
  for (const auto& tc : cases) {
    auto got = fn(tc.in);
    if (tc.err.empty()) {
      ASSERT_TRUE(got.has_value()) << "[" << tc.in << "] " << got.error().text();
      EXPECT_EQ(*got, tc.want) << tc.in;
    } else {
      ASSERT_FALSE(got.has_value()) << "[" << tc.in << "] gave " << *got;
      EXPECT_EQ(got.error().text(), tc.err) << tc.in;
    }
  }
}

const std::string kSixDigit =
    "security must be a six-digit stock code or a market-prefixed futures contract";

// The rows cover each way to find the market: in front, at the end, or from the first digit.
// "SQRB2405" gives "sqRB2405" because only the market is lowered. "sh60000" and "sh6000001" lose
// their prefix and leave five and seven digits, so both fail the shape check.
TEST(NormalizeSecurityTest, Table) {
  RunTable(
      {
          {"600000.SH", "sh600000", ""},
          {"SZ000001", "sz000001", ""},
          {"000001", "sz000001", ""},
          {"300750", "sz300750", ""},
          {"899050", "bj899050", ""},
          {"430047", "bj430047", ""},
          {"900901", "sh900901", ""},
          {"600000sh", "sh600000", ""},
          {" sh_600-000 ", "sh600000", ""},
          {"SQrb2405", "sqrb2405", ""},
          {"rb2405.SQ", "sqrb2405", ""},
          {"SQRB2405", "sqRB2405", ""},
          {"100001", "", "cannot infer exchange for security 100001"},
          {"159915", "", "cannot infer exchange for security 159915"},
          {"IF2406", "", "futures contract IF2406 requires an explicit market prefix"},
          {"SH", "", kSixDigit},
          {"sh60000", "", kSixDigit},
          {"", "", kSixDigit},
          {"sh6000001", "", kSixDigit},
          {"shabc", "", kSixDigit},
      },
      &NormalizeSecurity);
}

TEST(NormalizePeriodAndAdjustTest, Table) {
  RunTable(
      {
          {" 5M ", "5m", ""},
          {"", "day", ""},
          {"  ", "day", ""},
          {"120m", "120m", ""},
          {"WEEK", "week", ""},
          {"month", "month", ""},
          {"2m", "", "unsupported bar period \"2m\""},
          {" Hour ", "", "unsupported bar period \"hour\""},
      },
      &normalizePeriod);
  // " Xyz " comes back in the error with its spaces and capital, unlike " Hour " above, which the
  // period error shows as "hour".
  RunTable(
      {
          {" QFQ ", "forward", ""},
          {"", "none", ""},
          {"0", "none", ""},
          {"1", "forward", ""},
          {"2", "backward", ""},
          {"HfQ", "backward", ""},
          {" Xyz ", "", "unsupported adjustment \" Xyz \""},
      },
      &normalizeAdjust);
  EXPECT_EQ(periodMultiple("5m"), 5u);
  EXPECT_EQ(periodMultiple("120m"), 120u);
  EXPECT_EQ(periodMultiple("day"), 1u);
  EXPECT_EQ(periodMultiple("month"), 1u);
  // "xm" ends in 'm' but has no digits before it, hence 0. "month" ends in 'h', so it never enters
  // the minute branch and gives 1.
  EXPECT_EQ(periodMultiple("xm"), 0u);
}

// One field for each number type, plus an optional one to tell a missing or null value from a
// decoded one.
struct Flex {
  FlexibleInt64 i;
  FlexibleUint64 u;
  FlexibleUint32 u32;
  FlexibleFloat64 f;
  std::optional<FlexibleUint32> opt;
  // The table is a function-local static, built once on first use and then shared by every decode.
  static const core::json::Fields<Flex>& JSONFields() {
    static const core::json::Fields<Flex> fields{
        {"i", &Flex::i}, {"u", &Flex::u}, {"u32", &Flex::u32}, {"f", &Flex::f}, {"opt", &Flex::opt},
    };
    return fields;
  }
};

// Quoted and bare numbers both decode, but the types differ on blanks: an empty string or null is
// accepted for the float and refused for the signed integer. 4294967296 is one above the largest
// 32-bit unsigned value, so it reports a range error rather than wrapping to 0.
TEST(FlexibleNumbersTest, Table) {
  struct FCase {
    std::string json;
    std::string err;  // empty: decodes
    // These defaults are also the expected values for keys a row's JSON leaves out, so a row lists
    // only what it sets.
    int64_t i = 0;
    uint64_t u = 0;
    uint32_t u32 = 0;
    double f = 0;
    bool has_opt = false;
  };
  const FCase cases[] = {
      {R"({"i":-5,"u":"18446744073709551615","u32":"42","f":"1.5","opt":7})", "", -5,
       18446744073709551615ULL, 42, 1.5, true},
      {R"({"i":"12","f":""})", "", 12},
      // Only the outer quotes go: escaped inner ones stay and fail.
      {R"({"i":"\"12\""})", R"(strconv.ParseInt: parsing "\\\"12\\": invalid syntax)"},
      {R"({"f":null,"opt":null})", ""},
      {R"({"i":1.5})", "strconv.ParseInt: parsing \"1.5\": invalid syntax"},
      {R"({"i":1e3})", "strconv.ParseInt: parsing \"1e3\": invalid syntax"},
      {R"({"i":""})", "strconv.ParseInt: parsing \"\": invalid syntax"},
      {R"({"i":null})", "strconv.ParseInt: parsing \"null\": invalid syntax"},
      {R"({"u":"-1"})", "strconv.ParseUint: parsing \"-1\": invalid syntax"},
      {R"({"u32":4294967296})", "strconv.ParseUint: parsing \"4294967296\": value out of range"},
      {R"({"f":"abc"})", "strconv.ParseFloat: parsing \"abc\": invalid syntax"},
  };
  for (const auto& tc : cases) {
    auto got = core::json::Unmarshal<Flex>(tc.json);
    if (!tc.err.empty()) {
      ASSERT_FALSE(got.has_value()) << tc.json;
      EXPECT_EQ(got.error().text(), tc.err) << tc.json;
      // A failed decode holds no value, so the field checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(got.has_value()) << tc.json << ": " << got.error().text();
    EXPECT_EQ(got->i.value, tc.i) << tc.json;
    EXPECT_EQ(got->u.value, tc.u) << tc.json;
    EXPECT_EQ(got->u32.value, tc.u32) << tc.json;
    // Exact comparison of doubles works here because 1.5 and 0 have exact binary forms; a row with
    // 0.1 would depend on the parser's rounding.
    EXPECT_EQ(got->f.value, tc.f) << tc.json;
    EXPECT_EQ(got->opt.has_value(), tc.has_opt) << tc.json;
  }
}

}  // namespace
}  // namespace market_sdk::datahost
