/*
 * Holds the JSON form of a quote to exact bytes, above all the zone its time is written in, and
 * checks how input errors wrap their kind. Tests that depend on the machine's zone set it for
 * their own scope before they build or read a time. Quotes to be written come from Sample, whose
 * unset numbers stay 0 and appear so in the expected text.
 */
#include "market-sdk/quote/quote.h"

#include <string>

#include <gtest/gtest.h>

#include "core/fmt/fmt.h"
#include "core/json/json.h"
#include "core/time/tz_for_test.h"

namespace market_sdk::quote {
namespace {

Snapshot Sample(core::time::Time at) {
  Snapshot s;
  s.Status = "ok";
  s.Source = "http://127.0.0.1:7795";
  s.Security = "sh600000";
  s.ObservedAt = at;
  // Last and Close differ so that swapping the keys last and prevClose would show.
  s.Last = 12.34;
  s.Close = 12;
  return s;
}

TEST(SnapshotJSON, WritesObservedAtInTheMachineZone) {
  // The expected text is cut around the time, and tail leaves the object open so that a case can
  // add limits before the closing brace.
  const std::string head =
      R"({"status":"ok","source":"http://127.0.0.1:7795","security":"sh600000","observedAt":)";
  const std::string tail =
      R"(,"open":0,"high":0,"low":0,"last":12.34,"prevClose":12,"volume":0,"amount":0)";
  struct Case {
    const char* tz;
    // One instant in three zones: 22:13:20 in UTC is 06:13:20 the next day at +08:00 and 17:13:20
    // at -05:00. The case ending in 123 adds .123 to the seconds.
    int64_t ms;
    std::optional<double> up, down;
    std::string want;
  } cases[] = {
      {"UTC", 1700000000000, {}, {}, head + R"("2023-11-14T22:13:20Z")" + tail + "}"},
      {"Asia/Shanghai", 1700000000000, {}, {}, head + R"("2023-11-15T06:13:20+08:00")" + tail + "}"},
      {"America/New_York", 1700000000000, {}, {},
       head + R"("2023-11-14T17:13:20-05:00")" + tail + "}"},
      {"UTC", 1700000000123, {}, {}, head + R"("2023-11-14T22:13:20.123Z")" + tail + "}"},
      // A present limit of 0 is written; an absent one is left out.
      {"UTC", 1700000000000, 0.0, {},
       head + R"("2023-11-14T22:13:20Z")" + tail + R"(,"upLimit":0})"},
      {"UTC", 1700000000000, 13.57, 11.11,
       head + R"("2023-11-14T22:13:20Z")" + tail + R"(,"upLimit":13.57,"downLimit":11.11})"},
      {"UTC", 1700000000000, {}, 0.0,
       head + R"("2023-11-14T22:13:20Z")" + tail + R"(,"downLimit":0})"},
  };
  for (const auto& c : cases) {
    // Must stand before the time is built and last until the text has been read back, since the
    // expected offset follows this zone.
    core::time::ScopedTZ tz(c.tz);
    Snapshot s = Sample(core::time::UnixMilli(c.ms));
    s.UpLimit = c.up;
    s.DownLimit = c.down;
    auto got = core::json::Marshal(s);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, c.want) << c.tz;

    // Read back in the same zone, written back to the same bytes.
    auto back = core::json::Unmarshal<Snapshot>(*got, core::json::Mode::kStrict);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_TRUE(back->ObservedAt.Equal(s.ObservedAt));
    // The offset is checked apart from the instant, as 22:13:20Z and 06:13:20+08:00 are the same
    // moment but different text.
    EXPECT_EQ(back->ObservedAt.Offset(), s.ObservedAt.Offset());
    EXPECT_EQ(back->UpLimit, c.up);
    EXPECT_EQ(back->DownLimit, c.down);
    EXPECT_EQ(back->Close, 12);
    EXPECT_EQ(back->Last, 12.34);
    // Writing the value once more shows up anything the reader lost or changed.
    auto again = core::json::Marshal(*back);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *got);
  }
}

TEST(SnapshotJSON, ReadsAnOffsetOtherThanTheMachines) {
  // The machine is at UTC while the text says +08:00, so a reader that moved the time into the
  // local zone would fail the offset check.
  core::time::ScopedTZ tz("UTC");
  auto got = core::json::Unmarshal<Snapshot>(
      R"({"observedAt":"2023-11-15T06:13:20.5+08:00","prevClose":9.5,"upLimit":null,"phase":3})");
  ASSERT_TRUE(got.has_value()) << got.error().text();
  // 06:13:20.5 at +08:00 is 22:13:20.5 UTC: whole seconds here, the half second as 500000000
  // nanoseconds below.
  EXPECT_EQ(got->ObservedAt.Unix(), 1700000000);
  EXPECT_EQ(got->ObservedAt.Nanosecond(), 500000000);
  EXPECT_EQ(got->ObservedAt.Offset(), 8 * 3600);
  EXPECT_EQ(got->Close, 9.5);
  // A null limit reads as absent, not as 0, and the unknown key phase is passed over.
  EXPECT_FALSE(got->UpLimit.has_value());
  auto again = core::json::Marshal(*got);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->find(R"("observedAt":"2023-11-15T06:13:20.5+08:00")"), std::string::npos);
}

TEST(SnapshotJSON, ReaderErrors) {
  struct Case {
    std::string in;
    std::string want;  // empty: only a failure is expected
  } cases[] = {
      {R"({"observedAt":1700000000})", "Time.UnmarshalJSON: input is not a JSON string"},
      {R"({"observedAt":"2023-11-14 22:13:20Z"})", ""},
      {R"({"observedAt":"2023-11-14T22:13:20"})", ""},
      {R"({"observedAt":"2023-11-14T22:13:20,5Z"})", ""},
      {R"({"upLimit":"13.57"})", "json: cannot unmarshal string into field upLimit of type float64"},
      {R"({"last":true})", "json: cannot unmarshal bool into field last of type float64"},
  };
  for (const auto& c : cases) {
    auto got = core::json::Unmarshal<Snapshot>(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    // The malformed times, with a space for the T, no zone or a comma before the fraction, need
    // only fail; their wording is left open.
    if (!c.want.empty()) {
      EXPECT_EQ(got.error().text(), c.want) << c.in;
    }
  }
}

TEST(SnapshotJSON, YearOutsideRFC3339IsAnEncodingError) {
  // RFC 3339 has four digits for the year, so 10000 cannot be written. The time itself can be
  // built, and the error comes from Marshal.
  Snapshot s = Sample(core::time::Date(10000, 1, 1, 0, 0, 0, 0, core::time::Zone::UTC()));
  auto got = core::json::Marshal(s);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "Time.MarshalJSON: year outside of range [0,9999]");
}

TEST(ErrBadQuery, WrapsAsKindColonDetail) {
  // The %w prints the kind and also keeps it in the error, which is what lets Is find it below.
  auto err = core::fmt::Errorf("%w: %s", ErrBadQuery, "security must be a six-digit stock code");
  EXPECT_EQ(err.text(), "invalid quote query: security must be a six-digit stock code");
  EXPECT_TRUE(core::errors::Is(err, ErrBadQuery));
}

}  // namespace
}  // namespace market_sdk::quote
