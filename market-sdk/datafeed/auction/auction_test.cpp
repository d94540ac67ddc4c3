/*
 * Checks the JSON of auction snapshots in both directions. Each write row runs under its own time
 * zone: the text is compared, read back strictly, compared by instant and volume, then written
 * again. The remaining tests cover values the reader must refuse and the wrapped query error.
 */
#include "market-sdk/datafeed/auction/auction.h"

#include <string>

#include <gtest/gtest.h>

#include "core/fmt/fmt.h"
#include "core/json/json.h"
#include "core/time/tz_for_test.h"

namespace market_sdk::auction {
namespace {

TEST(SnapshotJSON, WritesAndReadsBack) {
  Snapshot empty;
  empty.Status = "empty";
  empty.Source = "http://h:1";
  empty.Security = "sh600000";

  Snapshot rows = empty;
  rows.Status = "connected";
  // The first volume is the largest uint64, which a trip through a double would round.
  // 1704158100500 ms is 01:15:00.5 UTC, or 09:15:00.5 in Shanghai, so the fraction is exercised as
  // well.
  rows.Entries = {Entry{core::time::UnixMilli(1704158100500), 10.01, 18446744073709551615u, 2, 0},
                  Entry{core::time::UnixMilli(1704158101000), 10, 0, 0, 3}};

  struct Case {
    const char* tz;
    Snapshot snap;
    std::string want;
  } cases[] = {
      {"UTC", empty, R"({"status":"empty","source":"http://h:1","security":"sh600000","entries":[]})"},
      {"Asia/Shanghai", rows,
       R"({"status":"connected","source":"http://h:1","security":"sh600000","entries":[)"
       R"({"time":"2024-01-02T09:15:00.5+08:00","price":10.01,"volume":18446744073709551615,"buyRemain":2,"sellRemain":0},)"
       R"({"time":"2024-01-02T09:15:01+08:00","price":10,"volume":0,"buyRemain":0,"sellRemain":3}]})"},
      {"UTC", rows,
       R"({"status":"connected","source":"http://h:1","security":"sh600000","entries":[)"
       R"({"time":"2024-01-02T01:15:00.5Z","price":10.01,"volume":18446744073709551615,"buyRemain":2,"sellRemain":0},)"
       R"({"time":"2024-01-02T01:15:01Z","price":10,"volume":0,"buyRemain":0,"sellRemain":3}]})"},
  };
  for (const auto& c : cases) {
    // Lives until the end of the iteration, so writing and reading both run under this row's zone.
    core::time::ScopedTZ tz(c.tz);
    // Times carry the zone they were built in: rebuild them under this TZ.
    Snapshot snap = c.snap;
    // Moves each time to the current local zone without changing the instant; the same rows thus
    // give +08:00 in one case and Z in the other.
    for (auto& e : snap.Entries) e.Time = e.Time.Local();
    auto got = core::json::Marshal(snap);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, c.want) << c.tz;
    auto back = core::json::Unmarshal<Snapshot>(*got, core::json::Mode::kStrict);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    // Guards the indexing in the loop below, which would run past the end if entries were lost.
    ASSERT_EQ(back->Entries.size(), snap.Entries.size());
    for (size_t i = 0; i < snap.Entries.size(); ++i) {
      // Equal compares instants only, so the zone is left to the second write below.
      EXPECT_TRUE(back->Entries[i].Time.Equal(snap.Entries[i].Time));
      EXPECT_EQ(back->Entries[i].Volume, snap.Entries[i].Volume);
    }
    // Writing the result again catches what the loop does not compare, such as price, the remains
    // and the zone offset.
    auto again = core::json::Marshal(*back);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *got);
  }
}

TEST(SnapshotJSON, ReaderErrors) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {R"({"entries":[{"buyRemain":-1}]})",
       "json: cannot unmarshal number -1 into field buyRemain of type uint64"},
      {R"({"entries":[{"time":"yesterday"}]})", ""},
      {R"({"entries":"none"})", ""},
  };
  // A negative number must fail for an unsigned field rather than wrap to a huge value. Rows with
  // an empty want only require that reading fails, whatever the message.
  for (const auto& c : cases) {
    auto got = core::json::Unmarshal<Snapshot>(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    if (!c.want.empty()) {
      EXPECT_EQ(got.error().text(), c.want) << c.in;
    }
  }
}

TEST(ErrBadQuery, WrapsAsKindColonDetail) {
  // Here the detail comes through %s, and the kind must still be found in the chain.
  auto err = core::fmt::Errorf("%w: %s", ErrBadQuery, "x");
  EXPECT_EQ(err.text(), "invalid auction query: x");
  EXPECT_TRUE(core::errors::Is(err, ErrBadQuery));
}

}  // namespace
}  // namespace market_sdk::auction
