/*
 * Pins the JSON form of a Snapshot as exact text, the messages for malformed input, and the
 * wrapping of ErrBadQuery. The main test writes a sample, reads it back and writes it again, so
 * that a loss in either direction shows up as a difference in the text.
 */
#include "market-sdk/datafeed/capitalflow/capitalflow.h"

#include <string>

#include <gtest/gtest.h>

#include "core/fmt/fmt.h"
#include "core/json/json.h"
#include "core/time/tz_for_test.h"

namespace market_sdk::capitalflow {
namespace {

const core::time::Zone kCST = core::time::Zone::Fixed(8 * 3600, "CST");

// The values cover fractions, negatives and zeros, and 3e9, which must come out as 3000000000
// without an exponent.
Snapshot Sample() {
  Snapshot s;
  s.Status = "connected";
  s.Source = "http://h:1";
  s.Security = "sh600000";
  s.Realtime = {Realtime{{5, 3}, {0.5, 0}, {-1.25, 2}, {0, 0}, 123456789.5}};
  s.History = {Daily{core::time::Date(2024, 1, 3, 0, 0, 0, 0, kCST), 1.5, -2, 3e9},
               Daily{core::time::Date(2024, 1, 4, 0, 0, 0, 0, kCST), 0, 0, 0}};
  return s;
}

TEST(SnapshotJSON, DatesAreWrittenAtPlusEightOnAnyMachine) {
  const std::string want =
      R"({"status":"connected","source":"http://h:1","security":"sh600000","realtime":[)"
      R"({"super":{"buy":5,"sell":3},"large":{"buy":0.5,"sell":0},"medium":{"buy":-1.25,"sell":2},)"
      R"("small":{"buy":0,"sell":0},"totalAmount":123456789.5}],"history":[)"
      R"({"date":"2024-01-03T00:00:00+08:00","buySellMoney":1.5,"initiativeMoney":-2,"totalAmount":3000000000},)"
      R"({"date":"2024-01-04T00:00:00+08:00","buySellMoney":0,"initiativeMoney":0,"totalAmount":0}]})";
  // The local zone changes with each pass while the expected text stays the same, so a date
  // written in local time would fail here.
  for (const char* tz : {"UTC", "America/New_York", "Asia/Shanghai"}) {
    core::time::ScopedTZ scoped(tz);
    auto got = core::json::Marshal(Sample());
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, want) << tz;

    // Strict mode is used for the writer's own output, so its keys must be ones the reader
    // accepts.
    auto back = core::json::Unmarshal<Snapshot>(*got, core::json::Mode::kStrict);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    // The size is asserted first because indexing an empty vector is undefined.
    ASSERT_EQ(back->Realtime.size(), 1u);
    EXPECT_EQ(back->Realtime[0], Sample().Realtime[0]);
    ASSERT_EQ(back->History.size(), 2u);
    // Daily has no operator==, so only the first date is compared directly; the remaining history
    // is covered by the second Marshal below.
    EXPECT_TRUE(back->History[0].Date.Equal(Sample().History[0].Date));
    // The date is written in the zone it carries, so the offset of 28800 seconds has to survive
    // reading, not just the instant.
    EXPECT_EQ(back->History[0].Date.Offset(), 8 * 3600);
    auto again = core::json::Marshal(*back);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, want) << tz;
  }
}

// Lists without rows must appear as [] and not as null or a left-out key.
TEST(SnapshotJSON, EmptyListsAreArrays) {
  Snapshot s;
  s.Status = "empty";
  auto got = core::json::Marshal(s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, R"({"status":"empty","source":"","security":"","realtime":[],"history":[]})");
}

// Type errors name the innermost field, "buy" rather than a path through "super", while a bad date
// passes on the message of the time type's own reader.
TEST(SnapshotJSON, ReaderErrors) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {R"({"realtime":[{"super":[1,2]}]})", "json: cannot unmarshal array into field super of type object"},
      {R"({"realtime":[{"super":{"buy":"5"}}]})",
       "json: cannot unmarshal string into field buy of type float64"},
      {R"({"history":[{"date":20240103}]})", "Time.UnmarshalJSON: input is not a JSON string"},
  };
  for (const auto& c : cases) {
    auto got = core::json::Unmarshal<Snapshot>(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_EQ(got.error().text(), c.want) << c.in;
  }
}

// 128 is the first value past MaxDays. The wrapped error must still be recognised by kind, since
// its text also holds the detail.
TEST(ErrBadQuery, WrapsAsKindColonDetail) {
  auto err = core::fmt::Errorf("%w: days must be at most %d, got %d", ErrBadQuery, MaxDays, 128);
  EXPECT_EQ(err.text(), "invalid capital flow query: days must be at most 127, got 128");
  EXPECT_TRUE(core::errors::Is(err, ErrBadQuery));
}

}  // namespace
}  // namespace market_sdk::capitalflow
