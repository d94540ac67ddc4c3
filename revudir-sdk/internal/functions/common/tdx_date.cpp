/*
 * Turns packed date and clock numbers into day and second counts and back, one bar at a time. The
 * four series routines start from an empty result of the input's length and put a value only on
 * bars that pass their range and field checks, so a refused bar is skipped and the loop goes on.
 * Dates pass through the civil calendar pair, shifted by tdxDateEpoch; clock numbers need only
 * integer division.
 */
#include "revudir-sdk/internal/functions/common/tdx_date.h"

namespace revudir_sdk::functions::common {

using market_sdk::value::NewSeries;

// Howard Hinnant's days_from_civil / civil_from_days.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // The year is taken to start in March, so January and February belong to the year before and a
  // leap day comes last.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted to round down: -1 gives era -1
  // and yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // For 1990-12-19 the March-based month is 9, so doy is 275 + 19 - 1 = 293 and the result is
  // 7657, which is tdxDateEpoch.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t& year, int64_t& month, int64_t& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections take out leap days before dividing by 365. On an era's last day, 146096 - 100
  // + 4 - 1 = 145999 gives year 399; without the last term it would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = yoe + era * 400 + (month <= 2);
}

namespace {

// Month must be 1 to 12 because it indexes the table; decodeTDXDate tests the month before it
// calls this.
int64_t daysInMonth(int64_t year, int64_t month) {
  static constexpr int64_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

// A whole number within [lo, hi].
bool wholeIn(double x, double lo, double hi) { return isInteger(x) && x >= lo && x <= hi; }

}  // namespace

std::optional<int64_t> decodeTDXDate(double number) {
  // Must come before the cast, which is undefined for NaN and for values int64_t cannot hold.
  if (!wholeIn(number, 901219, 1341231)) return std::nullopt;
  const int64_t n = static_cast<int64_t>(number);
  // 1240105 splits into 124 + 1900 = 2024, month 1, day 5.
  const int64_t year = n / 10000 + 1900, month = (n / 100) % 100, day = n % 100;
  // A date that would roll over (month 13, day 0, 30 February) is refused.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
  return daysFromCivil(year, month, day);
}

Series DATETODAY(const Series& input) {
  const size_t n = input.Values.size();
  Series out = NewSeries(n);
  for (size_t i = 0; i < n; ++i) {
    if (!input.Valid[i]) continue;
    if (auto days = decodeTDXDate(input.Values[i])) put(out, i, static_cast<double>(*days - tdxDateEpoch));
  }
  return out;
}

Series DAYTODATE(const Series& input) {
  const size_t n = input.Values.size();
  Series out = NewSeries(n);
  for (size_t i = 0; i < n; ++i) {
    // The bound 20000 (1450921) lies past the last date decodeTDXDate accepts, so days above 16083
    // convert here but not back through DATETODAY.
    if (!input.Valid[i] || !wholeIn(input.Values[i], 0, 20000)) continue;
    int64_t y, m, d;
    civilFromDays(tdxDateEpoch + static_cast<int64_t>(input.Values[i]), y, m, d);
    put(out, i, static_cast<double>(y * 10000 + m * 100 + d - 19000000));
  }
  return out;
}

Series TIMETOSEC(const Series& input) {
  const size_t n = input.Values.size();
  Series out = NewSeries(n);
  for (size_t i = 0; i < n; ++i) {
    if (!input.Valid[i] || !wholeIn(input.Values[i], 0, 235959)) continue;
    const int64_t t = static_cast<int64_t>(input.Values[i]);
    const int64_t h = t / 10000, m = (t / 100) % 100, s = t % 100;
    // The range test alone lets 96000 through; its minute field of 60 is refused here. 93000 gives
    // 9 × 3600 + 30 × 60 = 34200.
    if (h <= 23 && m <= 59 && s <= 59) put(out, i, static_cast<double>(h * 3600 + m * 60 + s));
  }
  return out;
}

Series SECTOTIME(const Series& input) {
  const size_t n = input.Values.size();
  Series out = NewSeries(n);
  for (size_t i = 0; i < n; ++i) {
    if (!input.Valid[i] || !wholeIn(input.Values[i], 0, 86399)) continue;
    const int64_t x = static_cast<int64_t>(input.Values[i]);
    put(out, i, static_cast<double>((x / 3600) * 10000 + ((x % 3600) / 60) * 100 + x % 60));
  }
  return out;
}

}  // namespace revudir_sdk::functions::common
