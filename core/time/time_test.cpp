/*
 * Checks calendar conversion, Time construction and arithmetic, and the zones behind them, mostly
 * by comparing the RFC 3339 text a Time formats to, so instant and offset are tested in one go.
 * Tests whose expected text depends on the local zone hold a ScopedTZ, which changes TZ for the
 * whole process, so they must not run in parallel threads. Many inputs sit at the ends of int64,
 * where results have to stick at the limit rather than wrap.
 */
#include "core/time/time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/time/format.h"
#include "core/time/tz_for_test.h"

namespace core::time {
namespace {

constexpr int64_t kTimeMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kTimeMin = std::numeric_limits<int64_t>::min();

Time UTCDate(int64_t y, int m, int d, int hh = 0, int mm = 0, int ss = 0, int ns = 0) {
  return Date(y, m, d, hh, mm, ss, ns, Zone::UTC());
}

std::string Rfc(const Time& t) { return Format(t, RFC3339Nano); }

TEST(Civil, RoundTripsEveryDayOverWideRange) {
  // Consecutive days must give consecutive dates, across negative years and
  // far beyond the chrono range.
  for (int64_t start : {int64_t{-4371588}, int64_t{-800000}, int64_t{0}, int64_t{35000000},
                        int64_t{106751991167}}) {
    // Seeded with the day before start, so the first pass already has a neighbour to compare with.
    // The last start, 106751991167, is the day that holds the largest int64 count of milliseconds.
    CivilDate prev = CivilFromDays(start - 1);
    for (int64_t d = start; d < start + 2000; d++) {
      CivilDate c = CivilFromDays(d);
      ASSERT_EQ(DaysFromCivil(c.year, c.month, c.day), d);
      bool next_in_month = c.year == prev.year && c.month == prev.month && c.day == prev.day + 1;
      bool next_month = c.day == 1 && prev.day == DaysIn(prev.month, prev.year) &&
                        ((c.month == prev.month + 1 && c.year == prev.year) ||
                         (c.month == 1 && prev.month == 12 && c.year == prev.year + 1));
      ASSERT_TRUE(next_in_month || next_month) << d;
      prev = c;
    }
  }
}

TEST(Civil, KnownDays) {
  struct Case {
    int64_t y;
    int m, d;
    // Days since 1970-01-01, negative before it. Year 0 exists between -1 and 1: 0000-03-01 is
    // -719468, and the 306 days from March to the next January lead to -719162 for 0001-01-01.
    int64_t days;
  } cases[] = {
      {1970, 1, 1, 0},        {1969, 12, 31, -1},        {2000, 3, 1, 11017},
      {0, 3, 1, -719468},        {1, 1, 1, -719162},     {-10000, 1, 1, -4371953},
      {-9999, 1, 1, -4371587},   {99999, 12, 31, 35804721}, {2286, 11, 20, 115740},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DaysFromCivil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
    CivilDate back = CivilFromDays(c.days);
    EXPECT_EQ(back.year, c.y);
    EXPECT_EQ(back.month, c.m);
    EXPECT_EQ(back.day, c.d);
  }
}

TEST(Time, ZeroValue) {
  Time t;
  EXPECT_TRUE(t.IsZero());
  EXPECT_EQ(Rfc(t), "0001-01-01T00:00:00Z");
  // The zero Time is the start of year 1, not the Unix epoch, so Unix(0, 0) counts as a set value.
  EXPECT_FALSE(Unix(0, 0).IsZero());
  EXPECT_TRUE(UTCDate(1, 1, 1).IsZero());
}

TEST(Time, UnixNormalisesAndSaturates) {
  struct Case {
    // nsec may lie outside one second; whole seconds carry into sec and the rest stays in
    // 0..999999999, so -5 s plus 1500000000 ns becomes -4 s and 500000000 ns.
    int64_t sec, nsec, want_sec;
    int want_nsec;
  } cases[] = {
      {0, -1, -1, 999999999},
      {1, 2000000000, 3, 0},
      {-5, 1500000000, -4, 500000000},
      {kTimeMax, 1500000000, kTimeMax, 500000000},  // saturates rather than wraps
  };
  for (const auto& c : cases) {
    Time t = Unix(c.sec, c.nsec);
    EXPECT_EQ(t.Unix(), c.want_sec) << c.sec << " " << c.nsec;
    EXPECT_EQ(t.Nanosecond(), c.want_nsec);
    EXPECT_TRUE(t.zone().is_local());
  }
  Time m = UnixMilli(-1);
  EXPECT_EQ(m.Unix(), -1);
  EXPECT_EQ(m.Nanosecond(), 999000000);
  EXPECT_EQ(m.UnixMilli(), -1);
  EXPECT_EQ(UnixMilli(kTimeMax).UnixMilli(), kTimeMax);
  EXPECT_EQ(UnixMilli(kTimeMin).UnixMilli(), kTimeMin);
  // 9999999999 s is about 1e19 ns, above the int64 limit of about 9.22e18, so the count stops at
  // the maximum.
  EXPECT_EQ(Unix(9999999999, 0).UnixNano(), kTimeMax);  // past 2262
  EXPECT_EQ(UTCDate(1600, 1, 1).UnixNano(), kTimeMin);
  EXPECT_EQ(Unix(1700000000, 123456789).UnixNano(), 1700000000123456789);
}

TEST(Time, FarInstantsDoNotCrash) {
  ScopedTZ tz("America/New_York");
  for (int64_t s : {kTimeMax, kTimeMin, kTimeMax / 2, kTimeMin / 2}) {
    // Local is New York here, so the C library is asked for offsets at extreme instants; the zone
    // lookup clamps them to 2^50 seconds either way so that an answer still comes back.
    for (const Zone& z : {Zone::UTC(), Zone::Local(), ExchangeZone()}) {
      Time t = Unix(s, 999999999).In(z);
      EXPECT_EQ(t.Unix(), s);
      EXPECT_FALSE(Format(t, RFC3339Nano).empty());
      EXPECT_FALSE(MarshalRFC3339(t).has_value());
      (void)t.ISOWeek();
      (void)t.AddDate(1, 1, 1);
      (void)t.Add(Duration{kTimeMax});
    }
  }
  // The largest millisecond count is day 106751991167 plus 25975807 ms, and that remainder is
  // 07:12:55.807.
  EXPECT_EQ(Rfc(UnixMilli(kTimeMax).UTC()), "292278994-08-17T07:12:55.807Z");
}

TEST(Time, DateNormalises) {
  struct Case {
    // A field may run out of its range and carries into the next larger one. Month -13 of 2024 is
    // 14 months before January 2024, hence November 2022. Day 400 of January 2024 passes the 366
    // days of that leap year and lands on day 34 of 2025, 3 February.
    int64_t y, mo, d, h, mi, s, ns;
    const char* want;
  } cases[] = {
      {2024, 13, 1, 0, 0, 0, 0, "2025-01-01T00:00:00Z"},
      {2024, 0, 1, 0, 0, 0, 0, "2023-12-01T00:00:00Z"},
      {2024, -13, 1, 0, 0, 0, 0, "2022-11-01T00:00:00Z"},
      {2024, 3, 0, 0, 0, 0, 0, "2024-02-29T00:00:00Z"},
      {2023, 2, 29, 0, 0, 0, 0, "2023-03-01T00:00:00Z"},
      {2024, 1, 1, 24, 0, 0, 0, "2024-01-02T00:00:00Z"},
      {2024, 1, 1, 0, 0, -1, 0, "2023-12-31T23:59:59Z"},
      {2024, 1, 1, 0, 0, 0, -1, "2023-12-31T23:59:59.999999999Z"},
      {2024, 1, 1, 0, 90, 0, 0, "2024-01-01T01:30:00Z"},
      {2024, 1, 400, 0, 0, 0, 0, "2025-02-03T00:00:00Z"},
      {2024, 1, 1, 0, 0, 0, 1500000000, "2024-01-01T00:00:01.5Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Rfc(Date(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ns, Zone::UTC())), c.want) << c.want;
  }
  // Absurd fields clamp instead of overflowing.
  EXPECT_EQ(Date(kTimeMax, kTimeMax, kTimeMax, kTimeMax, kTimeMax, kTimeMax, kTimeMax, Zone::UTC()).Unix(), kTimeMax);
  EXPECT_EQ(Date(kTimeMin, kTimeMin, kTimeMin, kTimeMin, kTimeMin, kTimeMin, kTimeMin, Zone::UTC()).Unix(), kTimeMin);
}

TEST(Time, Fields) {
  struct Case {
    Time t;
    int64_t year;
    int month, day, hour, minute, second, weekday, yday;
  } cases[] = {
      {UTCDate(1970, 1, 1), 1970, 1, 1, 0, 0, 0, kThursday, 1},
      {UTCDate(1969, 12, 31, 23, 59, 59), 1969, 12, 31, 23, 59, 59, kWednesday, 365},
      {UTCDate(2024, 12, 31, 12, 34, 56), 2024, 12, 31, 12, 34, 56, kTuesday, 366},
      {Unix(1704067200, 0).In(ExchangeZone()), 2024, 1, 1, 8, 0, 0, kMonday, 1},
      {Unix(-1, 0).In(Zone::Fixed(-3600, "")), 1969, 12, 31, 22, 59, 59, kWednesday, 365},
      {UTCDate(-1, 12, 31), -1, 12, 31, 0, 0, 0, kFriday, 365},
  };
  for (const auto& c : cases) {
    // Fields are read in the Time's own zone: Unix(-1, 0) at offset -3600 shows 22:59:59, not
    // 23:59:59.
    Civil f = c.t.Fields();
    EXPECT_EQ(f.year, c.year) << Rfc(c.t);
    EXPECT_EQ(f.month, c.month) << Rfc(c.t);
    EXPECT_EQ(f.day, c.day) << Rfc(c.t);
    EXPECT_EQ(f.hour, c.hour) << Rfc(c.t);
    EXPECT_EQ(f.minute, c.minute) << Rfc(c.t);
    EXPECT_EQ(f.second, c.second) << Rfc(c.t);
    EXPECT_EQ(f.weekday, c.weekday) << Rfc(c.t);
    EXPECT_EQ(f.yday, c.yday) << Rfc(c.t);
  }
}

TEST(Time, ISOWeek) {
  struct Case {
    int64_t y;
    int m, d;
    // An ISO week runs Monday to Sunday and belongs to the year that holds its Thursday. Sunday
    // 2021-01-03 shares a week with Thursday 2020-12-31, so it is in week 53 of 2020; Monday
    // 2024-12-30 leads to Thursday 2025-01-02 and is already in week 1 of 2025.
    int64_t want_year;
    int want_week;
  } cases[] = {
      {2020, 12, 31, 2020, 53}, {2021, 1, 3, 2020, 53},  {2021, 1, 4, 2021, 1},
      {2024, 12, 30, 2025, 1},  {2024, 12, 29, 2024, 52}, {2008, 12, 29, 2009, 1},
      {2010, 1, 3, 2009, 53},   {2024, 1, 1, 2024, 1},   {2023, 1, 1, 2022, 52},
      {2026, 12, 31, 2026, 53},
  };
  for (const auto& c : cases) {
    ISOWeekResult w = UTCDate(c.y, c.m, c.d).ISOWeek();
    EXPECT_EQ(w.year, c.want_year) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(w.week, c.want_week) << c.y << "-" << c.m << "-" << c.d;
  }
  // The zone's civil date counts: 2024-12-29T20:00Z is Monday the 30th at +08:00.
  EXPECT_EQ(UTCDate(2024, 12, 29, 20).In(ExchangeZone()).ISOWeek().year, 2025);
}

TEST(Time, AddDateNormalises) {
  struct Case {
    Time t;
    // The amounts are added to the civil fields first and the result is then normalised, not
    // clamped to the month end. 2024-01-31 plus a month is 31 February, two days past the 29th,
    // hence 2 March; in 2023 it is three days past the 28th, hence 3 March.
    int64_t y, m, d;
    const char* want;
  } cases[] = {
      {UTCDate(2024, 1, 31), 0, 1, 0, "2024-03-02T00:00:00Z"},
      {UTCDate(2023, 1, 31), 0, 1, 0, "2023-03-03T00:00:00Z"},
      {UTCDate(2024, 2, 29), 1, 0, 0, "2025-03-01T00:00:00Z"},
      {UTCDate(2024, 3, 31), 0, -1, 0, "2024-03-02T00:00:00Z"},
      {UTCDate(2024, 12, 31, 5), 0, 0, 1, "2025-01-01T05:00:00Z"},
      {UTCDate(2024, 1, 1), 0, 0, -1, "2023-12-31T00:00:00Z"},
      {UTCDate(2024, 1, 15), 0, 14, 0, "2025-03-15T00:00:00Z"},
      {Date(2024, 1, 31, 0, 0, 0, 0, ExchangeZone()), 0, 1, 0, "2024-03-02T00:00:00+08:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Rfc(c.t.AddDate(c.y, c.m, c.d)), c.want) << c.want;
  }
}

TEST(Time, AddSubAndCompare) {
  Time a = UTCDate(2024, 1, 1);
  Time b = a.Add(Duration{1500000000});
  EXPECT_EQ(Rfc(b), "2024-01-01T00:00:01.5Z");
  EXPECT_EQ(b.Sub(a).ns, 1500000000);
  EXPECT_EQ(a.Sub(b).ns, -1500000000);
  EXPECT_EQ(Rfc(a.Add(Duration{-1})), "2023-12-31T23:59:59.999999999Z");
  EXPECT_TRUE(a.Before(b));
  EXPECT_TRUE(b.After(a));
  EXPECT_EQ(a.Compare(b), -1);
  EXPECT_TRUE(b.In(ExchangeZone()).Equal(b));  // zones do not matter
  // Beyond the Duration range the difference saturates.
  EXPECT_EQ(UTCDate(2300, 1, 1).Sub(UTCDate(1900, 1, 1)).ns, kTimeMax);
  EXPECT_EQ(UTCDate(1900, 1, 1).Sub(UTCDate(2300, 1, 1)).ns, kTimeMin);
  EXPECT_EQ(Unix(kTimeMax, 0).Add(Duration{kTimeMax}).Unix(), kTimeMax);
}

TEST(Time, TruncateRoundAndStartOfDay) {
  Time t = UTCDate(2024, 1, 2, 3, 4, 5, 600000000);
  EXPECT_EQ(Rfc(t.Round(Duration::Seconds(1))), "2024-01-02T03:04:06Z");
  EXPECT_EQ(Rfc(t.Truncate(Duration::Seconds(1))), "2024-01-02T03:04:05Z");
  EXPECT_EQ(Rfc(t.Truncate(Duration::Hours(24))), "2024-01-02T00:00:00Z");
  EXPECT_EQ(Rfc(t.Round(Duration::Minutes(1))), "2024-01-02T03:04:00Z");
  EXPECT_EQ(Rfc(t.Round(Duration{0})), Rfc(t));
  // Before the epoch, truncation must still go to the earlier second: 23:59:59.5 becomes 23:59:59,
  // not 00:00:00 of the next day.
  EXPECT_EQ(Rfc(Unix(-1, 500000000).UTC().Truncate(Duration::Seconds(1))),
            "1969-12-31T23:59:59Z");
  EXPECT_EQ(Rfc(t.In(ExchangeZone()).StartOfDay()), "2024-01-02T00:00:00+08:00");
  // 20:00 UTC is 04:00 on the 3rd at +08:00, so the day that starts is the 3rd.
  EXPECT_EQ(Rfc(UTCDate(2024, 1, 2, 20).In(ExchangeZone()).StartOfDay()),
            "2024-01-03T00:00:00+08:00");
}

TEST(LocalZone, FollowsTZ) {
  struct Case {
    const char* tz;
    // Built with the array, before the loop sets any TZ. The local offset is looked up only when
    // the time is formatted, so each row shows the TZ in force at that moment. The last row steps
    // back 120 days from November to July 2286 to check that daylight saving goes on that far
    // ahead.
    Time t;
    const char* want;
    const char* abbrev;
  } cases[] = {
      {"UTC", Unix(1704067200, 0), "2024-01-01T00:00:00Z", "UTC"},
      {"Asia/Shanghai", Unix(1704067200, 0), "2024-01-01T08:00:00+08:00", "CST"},
      {"America/New_York", Unix(1704067200, 0), "2023-12-31T19:00:00-05:00", "EST"},
      {"America/New_York", Unix(1719835200, 0), "2024-07-01T08:00:00-04:00", "EDT"},
      {"Asia/Shanghai", Unix(9999999999, 0), "2286-11-21T01:46:39+08:00", "CST"},
      {"America/New_York", Unix(9999999999, 0), "2286-11-20T12:46:39-05:00", "EST"},
      {"America/New_York", Unix(9999999999 - 120 * 86400, 0), "2286-07-23T13:46:39-04:00",
       "EDT"},
  };
  for (const auto& c : cases) {
    ScopedTZ tz(c.tz);
    EXPECT_EQ(Rfc(c.t), c.want) << c.tz;
    EXPECT_EQ(c.t.ZoneAbbrev(), c.abbrev) << c.tz;
  }
}

TEST(LocalZone, CivilTimeToInstant) {
  // Under New York daylight saving: the gap of 2024-03-10 02:00-03:00 and the
  // repeated hour of 2024-11-03 01:00-02:00.
  struct Case {
    const char* tz;
    int64_t y, m, d, hh, mm;
    // New York is UTC-5 in winter and UTC-4 in summer. The missing 02:30 is read with the summer
    // offset and gives 06:30Z; the doubled 01:30 takes the earlier of its two instants, 05:30Z
    // rather than 06:30Z.
    const char* want_utc;
  } cases[] = {
      {"America/New_York", 2024, 1, 15, 9, 30, "2024-01-15T14:30:00Z"},
      {"America/New_York", 2024, 7, 15, 9, 30, "2024-07-15T13:30:00Z"},
      {"America/New_York", 2024, 3, 10, 1, 59, "2024-03-10T06:59:00Z"},
      {"America/New_York", 2024, 3, 10, 3, 0, "2024-03-10T07:00:00Z"},
      {"America/New_York", 2024, 3, 10, 2, 30, "2024-03-10T06:30:00Z"},  // gap: 01:30 EST
      {"America/New_York", 2024, 11, 3, 1, 30, "2024-11-03T05:30:00Z"},  // first 01:30 (EDT)
      {"America/New_York", 2024, 11, 3, 2, 0, "2024-11-03T07:00:00Z"},
      {"Asia/Shanghai", 2024, 1, 3, 0, 0, "2024-01-02T16:00:00Z"},
      {"Asia/Shanghai", 1988, 7, 1, 12, 0, "1988-07-01T03:00:00Z"},  // China's DST years
      {"UTC", 2024, 1, 3, 0, 0, "2024-01-03T00:00:00Z"},
  };
  for (const auto& c : cases) {
    ScopedTZ tz(c.tz);
    Time t = Date(c.y, c.m, c.d, c.hh, c.mm, 0, 0, Zone::Local());
    EXPECT_EQ(Rfc(t.UTC()), c.want_utc) << c.tz << " " << c.want_utc;
    EXPECT_TRUE(t.zone().is_local());
  }
}

TEST(Zone, ExchangeZoneIsFixed) {
  // A machine zone with another offset, so a mix-up of ExchangeZone with Local would show in the
  // results.
  ScopedTZ tz("America/New_York");
  Zone z = ExchangeZone();
  EXPECT_EQ(z.name(), "Asia/Shanghai");
  EXPECT_EQ(z.OffsetAt(0), 28800);
  EXPECT_EQ(z.OffsetAt(9999999999), 28800);
  EXPECT_EQ(Rfc(Date(2024, 1, 3, 0, 0, 0, 0, z)), "2024-01-03T00:00:00+08:00");
  // The MST layout element prints the abbreviation, which for a fixed zone is its name.
  EXPECT_EQ(Format(Date(2024, 1, 3, 0, 0, 0, 0, z), "MST"), "Asia/Shanghai");
}

}  // namespace
}  // namespace core::time
