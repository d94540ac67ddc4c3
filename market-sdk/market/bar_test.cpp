/*
 * Holds the JSON form of a bar to exact text when writing, to an equal value when that text is
 * read back strictly, and to set errors for input a bar cannot hold. A changed key, key order or
 * number format fails here.
 */
#include "market-sdk/market/bar.h"

#include <string>

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace market_sdk::market {
namespace {

TEST(BarJSON, WritesKeysInOrderWithShortestFloats) {
  // The numbers sit on both sides of the switch to exponent form: 1e20 and 0.000001 are written
  // out in full, 1e21 and 1e-7 are not.
  struct Case {
    Bar bar;
    std::string want;
  } cases[] = {
      {Bar{}, R"({"time":0,"open":0,"high":0,"low":0,"close":0,"volume":0,"amount":0})"},
      {Bar{1704153600, 12.34, 12.5, 12, 12.1, 1e21, 0.1 + 0.2},
       R"({"time":1704153600,"open":12.34,"high":12.5,"low":12,"close":12.1,"volume":1e+21,"amount":0.30000000000000004})"},
      {Bar{-1, -0.0, 1e-7, 123456789.125, 0.000001, 4294967296, 1e20},
       R"({"time":-1,"open":-0,"high":1e-7,"low":123456789.125,"close":0.000001,"volume":4294967296,"amount":100000000000000000000})"},
  };
  for (const auto& c : cases) {
    auto got = core::json::Marshal(c.bar);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, c.want);
    auto back = core::json::Unmarshal<Bar>(*got, core::json::Mode::kStrict);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    // Equality takes -0 and 0 as the same, so the sign of a zero is held only by the text compare
    // above.
    EXPECT_EQ(*back, c.bar) << c.want;
  }
}

TEST(BarJSON, NaNIsAnEncodingError) {
  Bar b;
  b.Close = std::numeric_limits<double>::quiet_NaN();
  auto got = core::json::Marshal(b);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(core::errors::Is(got.error(), core::json::ErrUnsupportedValue));
}

TEST(BarJSON, ReaderErrors) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {R"({"time":1.5})", "json: cannot unmarshal number 1.5 into field time of type int64"},
      {R"({"time":"1704153600"})", "json: cannot unmarshal string into field time of type int64"},
      {R"({"open":"12"})", "json: cannot unmarshal string into field open of type float64"},
      {R"([1,2])", ""},
  };
  for (const auto& c : cases) {
    auto got = core::json::Unmarshal<Bar>(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_TRUE(core::errors::Is(got.error(), core::json::ErrUnmarshalType)) << got.error().text();
    // The array input is checked by error kind alone.
    if (!c.want.empty()) {
      EXPECT_EQ(got.error().text(), c.want);
    }
  }
}

TEST(BarJSON, ReaderMatchesKeysWithoutCaseAndLastWins) {
  // In the default mode the unknown key is passed over; the second close replaces the first.
  auto got = core::json::Unmarshal<Bar>(R"({"TIME":5,"close":1,"close":2,"extra":true})");
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->Time, 5);
  EXPECT_EQ(got->Close, 2);
}

}  // namespace
}  // namespace market_sdk::market
