/*
 * Pins the stamp rules to a fixed moment and zone, then checks that the clock can be swapped and
 * restored. ScopedTZ has to be in place before local times are built, because fixedNow and
 * MinuteStamp both use the local zone.
 */
#include "credvault/internal/vault/stamp.h"

#include <gtest/gtest.h>

#include "core/time/format.h"
#include "core/time/tz_for_test.h"

namespace credvault::vault {
namespace {

namespace tm = core::time;

// 2026-03-01 14:25:30 in Asia/Shanghai.
tm::Time fixedNow() { return tm::Date(2026, 3, 1, 14, 25, 30, 0, tm::Zone::Local()); }

TEST(Stamp, MinuteStampIsLocalAndTruncated) {
  tm::ScopedTZ tz("Asia/Shanghai");
  EXPECT_EQ(MinuteStamp(tm::Date(2026, 3, 1, 14, 25, 59, 999999999, tm::Zone::Local())), "2026-03-01 14:25");
  // A time in another zone is written as local wall-clock time.
  EXPECT_EQ(MinuteStamp(tm::Date(2026, 3, 1, 6, 0, 0, 0, tm::Zone::UTC())), "2026-03-01 14:00");
}

TEST(Stamp, ParseExpiry) {
  tm::ScopedTZ tz("Asia/Shanghai");
  // Seconds count in the sum and are cut afterwards: 14:25:30 plus 90s is exactly 14:27:00, while
  // plus 1h is 15:25:30 and becomes 15:25. Dates must exist and be zero-padded, and days are not a
  // duration unit.
  const struct {
    std::string raw, want, err;
  } cases[] = {
      {"", "", ""},
      {"  \u3000", "", ""},
      {" 1h ", "2026-03-01 15:25", ""},
      {"720h", "2026-03-31 14:25", ""},
      {"1.5h", "2026-03-01 15:55", ""},
      {"1h30m", "2026-03-01 15:55", ""},
      {"90s", "2026-03-01 14:27", ""},
      {"2026-12-31", "2026-12-31 00:00", ""},
      {"2026-12-31 23:59", "2026-12-31 23:59", ""},
      {"2020-01-01", "2020-01-01 00:00", ""},  // the past is accepted
      {"0", "", R"(有效期得是正的，得到 "0")"},
      {"0h", "", R"(有效期得是正的，得到 "0h")"},
      {"-1h", "", R"(有效期得是正的，得到 "-1h")"},
      {"7d", "", R"(看不懂的到期说法 "7d"：给时长（1h、720h）或时刻（2026-12-31、2026-12-31 23:59）)"},
      {"2026-02-30", "", R"(看不懂的到期说法 "2026-02-30"：给时长（1h、720h）或时刻（2026-12-31、2026-12-31 23:59）)"},
      {"2026-1-5", "", R"(看不懂的到期说法 "2026-1-5"：给时长（1h、720h）或时刻（2026-12-31、2026-12-31 23:59）)"},
  };
  for (const auto& c : cases) {
    auto got = ParseExpiry(c.raw, fixedNow());
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.raw << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.raw;
    } else {
      ASSERT_FALSE(got) << c.raw;
      EXPECT_EQ(got.error().text(), c.err);
    }
  }
}

TEST(Stamp, ExpiredIsStrictlyAfterTheMinute) {
  tm::ScopedTZ tz("Asia/Shanghai");
  const tm::Time at = tm::Date(2026, 3, 1, 14, 25, 0, 0, tm::Zone::Local());
  EXPECT_FALSE(expired("2026-03-01 14:25", at));
  // One nanosecond past the minute is enough, since the stamp reads back as 14:25:00 exactly.
  EXPECT_TRUE(expired("2026-03-01 14:25", at.Add(tm::Duration::Nanoseconds(1))));
  EXPECT_FALSE(expired("2026-03-01 14:25", at.Add(tm::Duration::Nanoseconds(-1))));
  EXPECT_FALSE(expired("", at));
  EXPECT_FALSE(expired("tomorrow", at));
}

TEST(Stamp, InjectedClock) {
  tm::Time t = fixedNow();
  SetClockForTest([t] { return t; });
  EXPECT_TRUE(Now().Equal(t));
  // The override is process-wide, so it is cleared before the test ends.
  SetClockForTest(nullptr);
  EXPECT_FALSE(Now().Equal(t));
}

}  // namespace
}  // namespace credvault::vault
