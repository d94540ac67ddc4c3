/*
 * Checks that FromBars copies bars into columns untouched, then the exact message Validate gives
 * for each fault. The table builds its columns through FromBars and spoils them where a tweak is
 * given, so it also fixes which fault wins when several are present.
 */
#include "market-sdk/market/market_data.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace market_sdk::market {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Volume and amount default to 1, which passes their checks, so a case can spell out just the
// prices it is about.
Bar B(int64_t t, double o, double h, double l, double c, double v = 1, double a = 1) {
  return Bar{t, o, h, l, c, v, a};
}

TEST(FromBars, CopiesEveryFieldAsValidWithoutChecking) {
  // Falling times and a NaN open are both faults for Validate, yet FromBars has to hand them over
  // as they are.
  std::vector<Bar> bars = {B(200, 1, 2, 0.5, 1.5, 10, 20), B(100, kNaN, 3, 1, 2, 30, 40)};
  MarketData md = FromBars(bars);
  EXPECT_EQ(md.Time, (std::vector<int64_t>{200, 100}));
  EXPECT_EQ(md.High.Values, (std::vector<double>{2, 3}));
  EXPECT_EQ(md.Low.Values, (std::vector<double>{0.5, 1}));
  EXPECT_EQ(md.Close.Values, (std::vector<double>{1.5, 2}));
  EXPECT_EQ(md.Volume.Values, (std::vector<double>{10, 30}));
  EXPECT_EQ(md.Amount.Values, (std::vector<double>{20, 40}));
  // Open is compared entry by entry because NaN never equals itself, so a compare of the whole
  // list would fail.
  EXPECT_EQ(md.Open.Values[0], 1);
  EXPECT_TRUE(std::isnan(md.Open.Values[1]));
  for (const auto* s : {&md.Open, &md.High, &md.Low, &md.Close, &md.Volume, &md.Amount}) {
    EXPECT_EQ(s->Valid, (std::vector<uint8_t>{1, 1}));
  }

  MarketData empty = FromBars({});
  EXPECT_TRUE(empty.Time.empty());
  EXPECT_TRUE(empty.Amount.Values.empty() && empty.Amount.Valid.empty());
  // A value in the status means no fault; an empty series counts as consistent.
  EXPECT_TRUE(empty.Validate().has_value());
}

// The last two cases hold two faults each. Times 2, 1 with an infinite close report the close;
// times 2, 1 with a high of 0 under a low of 1 report the time.
TEST(Validate, Table) {
  // Each case starts from bars and may then tweak the series.
  struct Case {
    const char* name;
    std::vector<Bar> bars;
    // Changes the columns after the copy, for states bars cannot express, such as a cleared flag
    // or a list of another length. Null when the bars suffice.
    void (*tweak)(MarketData&);
    std::string want;  // empty: valid
  } cases[] = {
      {"one flat bar", {B(1, 10, 10, 10, 10)}, nullptr, ""},
      {"equal times", {B(100, 1, 1, 1, 1), B(100, 1, 1, 1, 1)}, nullptr,
       "time must be strictly increasing at index 1"},
      {"falling times", {B(100, 1, 1, 1, 1), B(90, 1, 1, 1, 1), B(80, 1, 1, 1, 1)}, nullptr,
       "time must be strictly increasing at index 1"},
      {"high below close", {B(1, 9, 9.5, 9, 10)}, nullptr, "OHLC values are inconsistent at index 0"},
      {"high below low", {B(1, 1, 1, 1, 1), B(2, 5, 4, 4.5, 4)}, nullptr,
       "OHLC values are inconsistent at index 1"},
      {"open below low", {B(1, 3, 5, 4, 4)}, nullptr, "OHLC values are inconsistent at index 0"},
      {"NaN close", {B(1, 1, 1, 1, kNaN)}, nullptr, "close[0] must be finite when valid"},
      {"Inf amount", {B(1, 1, 1, 1, 1), B(2, 1, 1, 1, 1, 1, -kInf)}, nullptr,
       "amount[1] must be finite when valid"},
      {"NaN close not valid", {B(1, 1, 1, 1, kNaN)}, [](MarketData& m) { m.Close.Valid[0] = 0; }, ""},
      {"invalid low skips the bar", {B(1, 1, 1, 1, 1, -5, -5)}, [](MarketData& m) { m.Low.Valid[0] = 0; },
       ""},
      {"negative volume", {B(1, 1, 1, 1, 1, -5, 1)}, nullptr, "volume[0] must be non-negative"},
      {"negative amount", {B(1, 1, 1, 1, 1, 0, -1)}, nullptr, "amount[0] must be non-negative"},
      {"invalid negative volume", {B(1, 1, 1, 1, 1, -5, 1)}, [](MarketData& m) { m.Volume.Valid[0] = 0; },
       ""},
      {"volume one longer", {B(1, 1, 1, 1, 1, kNaN)},
       [](MarketData& m) {
         // Volume now has two entries against one time, and entry 0 is NaN as well; the length
         // must be reported first.
         m.Volume.Values.push_back(kNaN);
         m.Volume.Valid.push_back(1);
       },
       "volume length does not match time"},
      {"valid flags shorter", {B(1, 1, 1, 1, 1)}, [](MarketData& m) { m.High.Valid.clear(); },
       "high length does not match time"},
      {"finiteness before order", {B(2, 1, 1, 1, 1), B(1, 1, 1, 1, kInf)}, nullptr,
       "close[1] must be finite when valid"},
      {"order before prices", {B(2, 1, 0, 1, 1), B(1, 1, 1, 1, 1)}, nullptr,
       "time must be strictly increasing at index 1"},
  };
  for (const auto& c : cases) {
    MarketData md = FromBars(c.bars);
    if (c.tweak) c.tweak(md);
    auto got = md.Validate();
    if (c.want.empty()) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
    } else {
      // Stops the test here on an unexpected pass, so the next line does not read an error that is
      // absent.
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().text(), c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace market_sdk::market
