/*
 * Computes with instants kept as UTC seconds plus nanoseconds, and converts them to civil fields
 * and back. Fields adds the zone's offset and splits the sum into calendar parts; Date folds the
 * parts into a second count and subtracts the offset; AddDate and StartOfDay chain the two. Sums
 * that could leave int64 are done in Int128 and clamped by Saturate. Norm keeps nanoseconds in [0,
 * 1e9), which the comparisons rely on.
 */
#include "core/time/time.h"

#include <time.h>

#include <algorithm>
#include <limits>

#include "core/time/format.h"

namespace core::time {

namespace {

__extension__ typedef __int128 Int128;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kNanos = 1000000000;
constexpr int64_t kSecondsPerDay = 86400;
// Past this many years no int64 second count is reachable anyway; clamping
// keeps the day arithmetic far from overflow.
constexpr int64_t kYearLimit = int64_t{400} * 1000 * 1000 * 1000;

int64_t Saturate(Int128 v) {
  if (v > kMax) return kMax;
  if (v < kMin) return kMin;
  return static_cast<int64_t>(v);
}

int64_t SatAdd(int64_t a, int64_t b) { return Saturate(Int128{a} + b); }

// Carries lo's multiples of base into hi, leaving lo in [0, base).
void Norm(int64_t& hi, int64_t& lo, int64_t base) {
  // hi goes first because it needs the old lo. 5 s and -1 ns become 4 s and 999999999 ns.
  hi = SatAdd(hi, FloorDiv(lo, base));
  lo = FloorMod(lo, base);
}

int64_t FloorMod128(Int128 a, int64_t b) {
  // % truncates toward zero, so a negative a leaves a negative remainder; adding b, which must be
  // positive, brings it into [0, b).
  Int128 r = a % b;
  if (r < 0) r += b;
  return static_cast<int64_t>(r);
}

}  // namespace

Time Time::FromParts(int64_t unix_sec, int32_t nsec, Zone zone) {
  Time t;
  t.sec_ = unix_sec;
  t.nsec_ = nsec;
  t.zone_ = std::move(zone);
  return t;
}

int64_t Time::UnixMilli() const { return Saturate(Int128{sec_} * 1000 + nsec_ / 1000000); }

int64_t Time::UnixNano() const { return Saturate(Int128{sec_} * kNanos + nsec_); }

Civil Time::Fields() const {
  Civil c{};
  c.offset = zone_.OffsetAt(sec_);
  Int128 local = Int128{sec_} + c.offset;
  auto days = static_cast<int64_t>(local / kSecondsPerDay);
  // Division truncates toward zero, so times before the epoch need a step down: local = -1 gives
  // day -1 and second 86399, which is 23:59:59.
  if (local % kSecondsPerDay < 0) days--;
  auto sod = static_cast<int>(local - Int128{days} * kSecondsPerDay);
  CivilDate d = CivilFromDays(days);
  c.year = d.year;
  c.month = d.month;
  c.day = d.day;
  c.hour = sod / 3600;
  c.minute = sod / 60 % 60;
  c.second = sod % 60;
  c.nsec = nsec_;
  c.weekday = static_cast<int>(FloorMod(days + 4, 7));  // 1970-01-01 was a Thursday
  c.yday = static_cast<int>(days - DaysFromCivil(d.year, 1, 1)) + 1;
  return c;
}

CivilDate Time::Date() const {
  Civil c = Fields();
  return {c.year, c.month, c.day};
}

ISOWeekResult Time::ISOWeek() const {
  Civil c = Fields();
  // The Thursday of this Monday-to-Sunday week decides the year.
  int shift = kThursday - c.weekday;
  if (shift == 4) shift = -3;  // Sunday ends the week
  // For Friday 2021-01-01 shift is -1, so the Thursday is 2020-12-31; yday0 = 365 and 365 / 7 + 1
  // = 53, giving week 53 of 2020.
  int64_t thursday = DaysFromCivil(c.year, c.month, c.day) + shift;
  CivilDate d = CivilFromDays(thursday);
  int64_t yday0 = thursday - DaysFromCivil(d.year, 1, 1);
  return {d.year, static_cast<int>(yday0 / 7 + 1)};
}

Time Time::Add(Duration d) const {
  int64_t sec = SatAdd(sec_, d.ns / kNanos);
  // The remainder has the sign of d, so the sum may fall below 0 or reach 1e9; Norm corrects both.
  int64_t nsec = nsec_ + d.ns % kNanos;
  Norm(sec, nsec, kNanos);
  return FromParts(sec, static_cast<int32_t>(nsec), zone_);
}

Time Time::AddDate(int64_t years, int64_t months, int64_t days) const {
  // Going through civil fields keeps the wall-clock time when the zone's offset changes in
  // between.
  Civil c = Fields();
  return core::time::Date(SatAdd(c.year, years), SatAdd(c.month, months), SatAdd(c.day, days),
                          c.hour, c.minute, c.second, c.nsec, zone_);
}

Duration Time::Sub(const Time& u) const {
  Int128 d = (Int128{sec_} - u.sec_) * kNanos + (nsec_ - u.nsec_);
  return Duration{Saturate(d)};
}

Time Time::Truncate(Duration d) const {
  if (d.ns <= 0) return *this;
  Int128 since_zero = (Int128{sec_} - kZeroTimeUnix) * kNanos + nsec_;
  return Add(Duration{-FloorMod128(since_zero, d.ns)});
}

Time Time::Round(Duration d) const {
  if (d.ns <= 0) return *this;
  Int128 since_zero = (Int128{sec_} - kZeroTimeUnix) * kNanos + nsec_;
  int64_t r = FloorMod128(since_zero, d.ns);
  // Added as unsigned because twice r can pass the int64 maximum. A tie goes up: d = 10 and r = 5
  // adds 5.
  if (static_cast<uint64_t>(r) + static_cast<uint64_t>(r) < static_cast<uint64_t>(d.ns)) {
    return Add(Duration{-r});
  }
  return Add(Duration{d.ns - r});
}

Time Time::StartOfDay() const {
  Civil c = Fields();
  return core::time::Date(c.year, c.month, c.day, 0, 0, 0, 0, zone_);
}

std::string Time::Format(std::string_view layout) const { return core::time::Format(*this, layout); }

std::string Time::String() const {
  return core::time::Format(*this, "2006-01-02 15:04:05.999999999 -0700 MST");
}

Time Unix(int64_t sec, int64_t nsec) {
  Norm(sec, nsec, kNanos);
  return Time::FromParts(sec, static_cast<int32_t>(nsec), Zone::Local());
}

// Flooring keeps the milliseconds non-negative: -1 ms is second -1 plus 999000000 ns.
Time UnixMilli(int64_t ms) { return Unix(FloorDiv(ms, 1000), FloorMod(ms, 1000) * 1000000); }

Time Now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return Unix(ts.tv_sec, ts.tv_nsec);
}

Time Date(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t min, int64_t sec,
          int64_t nsec, const Zone& zone) {
  // Months count from 0 here to suit base 12: month 13 becomes 12, then month 0 of the next year.
  int64_t m = SatAdd(month, -1);
  Norm(year, m, 12);
  // Smallest unit first, so each carry arrives before the next unit is normalised. day itself is
  // not bounded; it is added to the day count of the month's first, so day 0 is the day before.
  Norm(sec, nsec, kNanos);
  Norm(min, sec, 60);
  Norm(hour, min, 60);
  Norm(day, hour, 24);
  year = std::clamp(year, -kYearLimit, kYearLimit);

  Int128 days = Int128{DaysFromCivil(year, static_cast<int>(m) + 1, 1)} + day - 1;
  int64_t unix = Saturate(days * kSecondsPerDay + hour * 3600 + min * 60 + sec);

  // The offset in effect at the civil time read as UTC is close; the offset
  // at the instant that gives is the answer (they differ only near a change).
  int offset = zone.OffsetAt(SatAdd(unix, -zone.OffsetAt(unix)));
  return Time::FromParts(SatAdd(unix, -offset), static_cast<int32_t>(nsec), zone);
}

}  // namespace core::time
