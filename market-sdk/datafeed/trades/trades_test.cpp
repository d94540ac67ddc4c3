/*
 * Pins down the JSON text of Snapshot and Trade, the errors their reader gives and the wording of
 * ErrBadQuery. The cases start from Sample() and change a few members, so each expected string
 * differs from the shared prefix only where the case does. Time zones are set per test because the
 * written time depends on the local zone.
 */
#include "market-sdk/datafeed/trades/trades.h"

#include <string>

#include <gtest/gtest.h>

#include "core/fmt/fmt.h"
#include "core/json/json.h"
#include "core/time/tz_for_test.h"

namespace market_sdk::trades {
namespace {

// NumTrades is the largest uint64, which a double cannot hold exactly, so a detour through
// floating point would show. InterestDiff and IOPV stay 0 so that cases can test their omission.
Trade Sample() {
  Trade t;
  t.Time = core::time::UnixMilli(1704189600123);
  t.Price = 12.34;
  t.Volume = -5;
  t.NumTrades = 18446744073709551615u;
  t.Money = 61.7;
  t.Direction = 2;
  return t;
}

TEST(SnapshotJSON, Writes) {
  // Needed for the +08:00 in the expected text: 1704189600123 ms is 10:00:00.123 UTC, or
  // 18:00:00.123 in Shanghai.
  core::time::ScopedTZ tz("Asia/Shanghai");
  // Stops before the closing brace so that a case can append either the brace alone or the
  // optional fields first.
  const std::string trade_head =
      R"({"time":"2024-01-02T18:00:00.123+08:00","price":12.34,"volume":-5,)"
      R"("numTrades":18446744073709551615,"money":61.7,"direction":2)";

  Trade negzero = Sample();
  // Negative zero equals 0, so iopv must be left out and the text ends right after direction.
  negzero.IOPV = -0.0;
  Trade both = Sample();
  both.InterestDiff = -3;
  both.IOPV = 1.5;

  Snapshot empty;
  empty.Status = "empty";
  empty.Security = "sh600000";
  empty.Earlier = bars::ContinuationExhausted;

  Snapshot rows = empty;
  rows.Status = "connected";
  rows.Trades = {Sample()};
  rows.PrevClose = 0.0;  // a present value is written, zero or not

  struct Case {
    std::string name;
    Snapshot snap;
    std::string want;
  } cases[] = {
      {"no trades, no prevClose, Earlier never shows", empty,
       R"({"status":"empty","source":"","security":"sh600000","trades":[]})"},
      {"zero interestDiff and iopv are left out", rows,
       R"({"status":"connected","source":"","security":"sh600000","trades":[)" + trade_head +
           R"(}],"prevClose":0})"},
  };
  for (const auto& c : cases) {
    auto got = core::json::Marshal(c.snap);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.name;
  }

  struct TradeCase {
    Trade trade;
    std::string want;
  } trade_cases[] = {
      {negzero, trade_head + "}"},
      {both, trade_head + R"(,"interestDiff":-3,"iopv":1.5})"},
  };
  for (const auto& c : trade_cases) {
    auto got = core::json::Marshal(c.trade);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

TEST(SnapshotJSON, RoundTrip) {
  core::time::ScopedTZ tz("America/New_York");
  Snapshot s;
  s.Status = "connected";
  s.Source = "tcp://10.0.0.1:7709";
  s.Security = "sz000001";
  Trade t = Sample();
  t.InterestDiff = 9;
  t.IOPV = 0.25;
  s.Trades = {t, Sample()};
  s.PrevClose = 11.11;
  s.Earlier = bars::ContinuationExhausted;

  auto text = core::json::Marshal(s);
  ASSERT_TRUE(text.has_value());
  auto back = core::json::Unmarshal<Snapshot>(*text, core::json::Mode::kStrict);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  // Earlier was set to ContinuationExhausted but is not in the JSON, so reading leaves the
  // member's default.
  EXPECT_EQ(back->Earlier, bars::ContinuationUnknown);
  ASSERT_EQ(back->Trades.size(), 2u);
  // Compares instants, so the check does not depend on which zone the parsed time carries.
  EXPECT_TRUE(back->Trades[0].Time.Equal(t.Time));
  EXPECT_EQ(back->Trades[0].NumTrades, t.NumTrades);
  EXPECT_EQ(back->Trades[0].InterestDiff, 9);
  EXPECT_EQ(back->Trades[1].IOPV, 0);
  EXPECT_EQ(back->PrevClose, 11.11);
  // Writing the parsed value again must give identical text, which also covers members not
  // compared one by one above.
  auto again = core::json::Marshal(*back);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *text);
}

// Only the unknown key needs strict mode; wrong types and out-of-range numbers fail in lenient
// mode too. 4294967296 is 2^32, one above the uint32 maximum.
TEST(SnapshotJSON, ReaderErrors) {
  struct Case {
    std::string in;
    core::json::Mode mode;
    std::string want;
  } cases[] = {
      {R"({"earlier":1})", core::json::Mode::kStrict, R"(json: unknown field "earlier")"},
      {R"({"trades":[{"numTrades":-1}]})", core::json::Mode::kLenient,
       "json: cannot unmarshal number -1 into field numTrades of type uint64"},
      {R"({"trades":[{"volume":"5"}]})", core::json::Mode::kLenient,
       "json: cannot unmarshal string into field volume of type int64"},
      {R"({"trades":[{"direction":4294967296}]})", core::json::Mode::kLenient,
       "json: cannot unmarshal number 4294967296 into field direction of type uint32"},
  };
  for (const auto& c : cases) {
    auto got = core::json::Unmarshal<Snapshot>(c.in, c.mode);
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_EQ(got.error().text(), c.want) << c.in;
  }
}

TEST(ErrBadQuery, WrapsAsKindColonDetail) {
  auto err = core::fmt::Errorf("%w: count must be 1..%d, got %d", ErrBadQuery, MaxCount, 0);
  EXPECT_EQ(err.text(), "invalid trades query: count must be 1..2048, got 0");
  EXPECT_TRUE(core::errors::Is(err, ErrBadQuery));
}

}  // namespace
}  // namespace market_sdk::trades
