// TDX date and clock numbers and their conversions to day and second counts.
//
// A TDX date number is (year - 1900) × 10000 + month × 100 + day (991231 is
// 1999-12-31); day counts run from the date base 1990-12-19 (UTC). A clock
// number is HHMMSS. A bar whose input is invalid, not finite, fractional, out
// of range or not a real date or time is invalid; nothing here fails.
// Calendar arithmetic is in UTC. Stateless; safe from any thread.
#ifndef REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_TDX_DATE_H_
#define REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_TDX_DATE_H_

#include <cstdint>
#include <optional>

#include "revudir-sdk/internal/functions/common/series.h"

namespace revudir_sdk::functions::common {

// The date base as days since 1970-01-01.
inline constexpr int64_t tdxDateEpoch = 7657;  // 1990-12-19

// Days since 1970-01-01 of the date a TDX number names, when it is a whole
// number from 901219 to 1341231 and a real calendar date.
std::optional<int64_t> decodeTDXDate(double number);

Series DATETODAY(const Series& input);
Series DAYTODATE(const Series& input);
Series TIMETOSEC(const Series& input);
Series SECTOTIME(const Series& input);

// Proleptic Gregorian calendar, days since 1970-01-01 and back.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day);
void civilFromDays(int64_t days, int64_t& year, int64_t& month, int64_t& day);

}  // namespace revudir_sdk::functions::common

#endif  // REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_TDX_DATE_H_
