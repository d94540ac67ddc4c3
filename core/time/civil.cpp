/*
 * Converts between dates and day counts by arithmetic alone, splitting time into 400-year eras of
 * 146097 days. FloorDiv rounds down, so the position inside an era is never negative, even for
 * years and days before zero.
 */
#include "core/time/civil.h"

namespace core::time {

// Howard Hinnant's days_from_civil / civil_from_days: the year is counted
// from March so that the leap day is the last day of a 400-year era.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  int64_t y = year - (month <= 2 ? 1 : 0);
  int64_t era = FloorDiv(y, 400);
  int64_t yoe = y - era * 400;                                   // [0, 399]
  int64_t mp = month > 2 ? month - 3 : month + 9;                // [0, 11]
  // The fraction gives the days before month mp: 0 for March, 31 for April, 61 for May.
  int64_t doy = (153 * mp + 2) / 5 + day - 1;                    // [0, 365]
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;           // [0, 146096]
  // 1970-01-01 has y 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is 719468,
  // which makes it day 0.
  return era * 146097 + doe - 719468;
}

CivilDate CivilFromDays(int64_t days) {
  int64_t z = days + 719468;
  int64_t era = FloorDiv(z, 146097);
  int64_t doe = z - era * 146097;                                         // [0, 146096]
  // Takes out the leap days passed so far, so that dividing by 365 gives whole years.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;    // [0, 399]
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                  // [0, 365]
  int64_t mp = (5 * doy + 2) / 153;                                       // [0, 11]
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

bool IsLeap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeap(year)) return 29;
  return kDays[month - 1];
}

}  // namespace core::time
