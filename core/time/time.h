// Instants: a count of seconds since 1970-01-01T00:00:00Z (int64), the
// nanoseconds within that second [0, 1e9), and the Zone the instant is shown
// in. Unlike std::chrono::nanoseconds this reaches far beyond 2262: station
// times in seconds up to 9,999,999,999 (year 2286) and milliseconds up to 2^63
// are ordinary values.
//
// Unix(), UnixMilli() and Now() give times in the Local zone; Date() in the
// zone it is given; the zero Time is 0001-01-01 00:00:00 UTC. Arithmetic that
// would leave the int64 range saturates (Add, Sub, UnixMilli, UnixNano, Date
// with absurd fields) instead of wrapping.
//
// A Time is an immutable value, safe to copy and share between threads.
#ifndef CORE_TIME_TIME_H_
#define CORE_TIME_TIME_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/time/civil.h"
#include "core/time/duration.h"
#include "core/time/zone.h"

namespace core::time {

// Weekdays as Weekday() counts them.
enum : int { kSunday, kMonday, kTuesday, kWednesday, kThursday, kFriday, kSaturday };

// Civil fields of an instant in its zone.
struct Civil {
  int64_t year;
  int month;    // 1..12
  int day;      // 1..31
  int hour;     // 0..23
  int minute;   // 0..59
  int second;   // 0..59
  int nsec;     // 0..999999999
  int weekday;  // 0 = Sunday
  int yday;     // 1..366
  int offset;   // seconds east of UTC
};

struct ISOWeekResult {
  int64_t year;
  int week;  // 1..53
};

// Seconds from 1970-01-01 back to 0001-01-01 (the zero Time).
inline constexpr int64_t kZeroTimeUnix = -62135596800;

class Time {
 public:
  Time() = default;  // the zero Time

  // Builds a time from its parts; nsec must be within [0, 1e9).
  static Time FromParts(int64_t unix_sec, int32_t nsec, Zone zone);

  bool IsZero() const { return sec_ == kZeroTimeUnix && nsec_ == 0; }

  int64_t Unix() const { return sec_; }
  int64_t UnixMilli() const;  // saturates at the int64 limits
  int64_t UnixNano() const;   // saturates (the range ends in 1677 and 2262)
  int Nanosecond() const { return nsec_; }
  const Zone& zone() const { return zone_; }
  // Offset east of UTC and abbreviation in effect at this instant.
  int Offset() const { return zone_.OffsetAt(sec_); }
  std::string ZoneAbbrev() const { return zone_.AbbrevAt(sec_); }

  Civil Fields() const;
  int64_t Year() const { return Fields().year; }
  int Month() const { return Fields().month; }
  int Day() const { return Fields().day; }
  int Hour() const { return Fields().hour; }
  int Minute() const { return Fields().minute; }
  int Second() const { return Fields().second; }
  int Weekday() const { return Fields().weekday; }  // 0 = Sunday
  int YearDay() const { return Fields().yday; }
  CivilDate Date() const;
  // ISO 8601 year and week: weeks start on Monday; week 1 holds the year's
  // first Thursday.
  ISOWeekResult ISOWeek() const;

  Time Add(Duration d) const;
  // Adds calendar years, months and days; overflowing fields normalise the way
  // Date() does (Jan 31 + 1 month = Mar 2 or 3).
  Time AddDate(int64_t years, int64_t months, int64_t days) const;
  // t - u, saturating at the Duration limits.
  Duration Sub(const Time& u) const;

  // Instant comparisons; zones are ignored.
  bool Before(const Time& u) const { return sec_ < u.sec_ || (sec_ == u.sec_ && nsec_ < u.nsec_); }
  bool After(const Time& u) const { return u.Before(*this); }
  bool Equal(const Time& u) const { return sec_ == u.sec_ && nsec_ == u.nsec_; }
  int Compare(const Time& u) const { return Before(u) ? -1 : (After(u) ? 1 : 0); }

  Time In(Zone zone) const { return FromParts(sec_, nsec_, std::move(zone)); }
  Time UTC() const { return In(Zone::UTC()); }
  Time Local() const { return In(Zone::Local()); }

  // Rounded down / to the nearest multiple of d counted from the zero Time
  // (so independent of the zone); d <= 0 leaves the time unchanged.
  Time Truncate(Duration d) const;
  Time Round(Duration d) const;
  // Midnight starting this time's civil day, in its zone.
  Time StartOfDay() const;

  // Layout formatting, see format.h.
  std::string Format(std::string_view layout) const;
  // "2006-01-02 15:04:05.999999999 -0700 MST".
  std::string String() const;

 private:
  int64_t sec_ = kZeroTimeUnix;
  int32_t nsec_ = 0;
  Zone zone_;
};

// The instant `sec` seconds and `nsec` nanoseconds after the epoch (nsec may
// be outside [0, 1e9) and is carried into the seconds), in the Local zone.
Time Unix(int64_t sec, int64_t nsec);
// Milliseconds since the epoch, in the Local zone.
Time UnixMilli(int64_t ms);
Time Now();
// The instant of a civil date-time in the zone. Out-of-range fields
// normalise (month 13 is January of the next year, day 0 the last day of the
// previous month, hour 24 the next day...). In a daylight-saving gap or
// overlap the offset in effect just before the civil time, taken as UTC, is
// tried first, then the offset at the resulting instant; the result is
// consistent but either side of the jump may be chosen.
Time Date(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t min, int64_t sec,
          int64_t nsec, const Zone& zone);

}  // namespace core::time

#endif  // CORE_TIME_TIME_H_
