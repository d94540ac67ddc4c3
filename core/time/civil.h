// Proleptic Gregorian calendar arithmetic on 64-bit day counts (day 0 is
// 1970-01-01). Exact for every year an int64 count of seconds can reach
// (about ±292 billion years). Pure functions; safe from any thread.
#ifndef CORE_TIME_CIVIL_H_
#define CORE_TIME_CIVIL_H_

#include <cstdint>

namespace core::time {

struct CivilDate {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// Days since 1970-01-01 of a valid date (month 1..12, day 1..31; a day past
// the month's end runs into the next month).
int64_t DaysFromCivil(int64_t year, int month, int day);
CivilDate CivilFromDays(int64_t days);

bool IsLeap(int64_t year);
// Length of month 1..12 of the year.
int DaysIn(int month, int64_t year);

// Division and remainder rounding toward minus infinity.
inline int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
inline int64_t FloorMod(int64_t a, int64_t b) {
  int64_t r = a % b;
  return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

}  // namespace core::time

#endif  // CORE_TIME_CIVIL_H_
