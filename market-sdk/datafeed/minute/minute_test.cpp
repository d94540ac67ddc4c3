/*
 * Pins the exact JSON text of minute snapshots, what the reader accepts in return and the wording
 * of its errors. Written snapshots are read back and written again, so the writer and the reader
 * are checked against each other.
 */
#include "market-sdk/datafeed/minute/minute.h"

#include <string>

#include <gtest/gtest.h>

#include "core/fmt/fmt.h"
#include "core/json/json.h"
#include "core/time/tz_for_test.h"

namespace market_sdk::minute {
namespace {

// Sets only the time and last price; the other fields stay 0, which shows how an otherwise empty
// point is written.
Point At(int64_t unix_sec, double last) {
  Point p;
  p.Time = core::time::Unix(unix_sec, 0);
  p.Last = last;
  return p;
}

TEST(SnapshotJSON, Writes) {
  // Times are written in the local zone, so it is fixed here: 1704159000 is 01:30 UTC and appears
  // as 09:30:00+08:00.
  core::time::ScopedTZ tz("Asia/Shanghai");
  Point full = At(1704159000, 12.3456);
  full.Volume = 100;
  full.Amount = 123456.5;
  full.AveragePrice = 12.3456;
  // The largest uint32, which must be written and read back without loss.
  full.Trades = 4294967295u;
  full.BuyVolume = 60;
  full.SellVolume = 40;
  full.OpenInterest = 7;
  full.IOPV = 1.234;

  Snapshot none;
  none.Status = "ok";
  none.Security = "sh600000";

  Snapshot days = none;
  days.Source = "http://h:1";
  // The first day has no points and must appear as null, next to a day with two points.
  days.Sessions = {Session{20240101, 0, {}}, Session{20240102, 12.5, {full, At(1704159060, 12)}}};

  struct Case {
    std::string name;
    Snapshot snap;
    std::string want;
  } cases[] = {
      {"no sessions is an empty array", none,
       R"({"status":"ok","source":"","security":"sh600000","sessions":[]})"},
      {"a day without points has null points", days,
       R"({"status":"ok","source":"http://h:1","security":"sh600000","sessions":[)"
       R"({"tradingDay":20240101,"prevClose":0,"points":null},)"
       R"({"tradingDay":20240102,"prevClose":12.5,"points":[)"
       R"({"time":"2024-01-02T09:30:00+08:00","last":12.3456,"volume":100,"amount":123456.5,"averagePrice":12.3456,)"
       R"("trades":4294967295,"buyVolume":60,"sellVolume":40,"openInterest":7,"iopv":1.234},)"
       R"({"time":"2024-01-02T09:31:00+08:00","last":12,"volume":0,"amount":0,"averagePrice":0,)"
       R"("trades":0,"buyVolume":0,"sellVolume":0,"openInterest":0,"iopv":0}]}]})"},
  };
  for (const auto& c : cases) {
    auto got = core::json::Marshal(c.snap);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.name;
    // Strict mode reads the writer's own output. The round trip is then judged by comparing text
    // rather than fields.
    auto back = core::json::Unmarshal<Snapshot>(*got, core::json::Mode::kStrict);
    ASSERT_TRUE(back.has_value()) << c.name << ": " << back.error().text();
    ASSERT_EQ(back->Sessions.size(), c.snap.Sessions.size());
    auto again = core::json::Marshal(*back);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *got) << c.name;
  }
}

// The writer produces null for a day without points, but the reader takes an empty array as well.
// In the default mode an unknown key such as "extra" is ignored, and fields that are left out keep
// their defaults.
TEST(SnapshotJSON, ReaderTakesNullOrEmptyPointsAsNoPoints) {
  core::time::ScopedTZ tz("UTC");
  auto got = core::json::Unmarshal<Snapshot>(
      R"({"status":"ok","sessions":[{"tradingDay":20240102,"points":[]},{"tradingDay":20240103,"points":null},)"
      R"({"tradingDay":20240104,"points":[{"time":"2024-01-04T01:30:00Z","trades":3,"extra":1}]}]})");
  ASSERT_TRUE(got.has_value()) << got.error().text();
  ASSERT_EQ(got->Sessions.size(), 3u);
  EXPECT_TRUE(got->Sessions[0].Points.empty());
  EXPECT_TRUE(got->Sessions[1].Points.empty());
  ASSERT_EQ(got->Sessions[2].Points.size(), 1u);
  EXPECT_EQ(got->Sessions[2].Points[0].Time.Unix(), 1704331800);
  EXPECT_EQ(got->Sessions[2].Points[0].Trades, 3u);
}

// Values outside a field's type are refused rather than wrapped: -1 for an unsigned day, and
// 4294967296, one more than uint32 holds. A time given as a number is refused too.
TEST(SnapshotJSON, ReaderErrors) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {R"({"sessions":[{"tradingDay":-1}]})",
       "json: cannot unmarshal number -1 into field tradingDay of type uint64"},
      {R"({"sessions":[{"points":[{"trades":4294967296}]}]})",
       "json: cannot unmarshal number 4294967296 into field trades of type uint32"},
      {R"({"sessions":[{"points":[{"time":20240102}]}]})",
       "Time.UnmarshalJSON: input is not a JSON string"},
      {R"({"sessions":{}})", ""},
  };
  for (const auto& c : cases) {
    auto got = core::json::Unmarshal<Snapshot>(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    // An empty want means that only the failure is checked, not its wording.
    if (!c.want.empty()) {
      EXPECT_EQ(got.error().text(), c.want) << c.in;
    }
  }
}

TEST(ErrBadQuery, WrapsAsKindColonDetail) {
  // Wrapping with %w keeps the kind in the error chain, so Is finds it while the text still reads
  // as kind, colon, detail.
  auto err = core::fmt::Errorf("%w: %s", ErrBadQuery, "x");
  EXPECT_EQ(err.text(), "invalid minute query: x");
  EXPECT_TRUE(core::errors::Is(err, ErrBadQuery));
}

}  // namespace
}  // namespace market_sdk::minute
