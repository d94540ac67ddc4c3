// Writing and reading times by layout. A layout is the reference time
// Mon Jan 2 15:04:05 MST 2006 (offset -0700) written the way the text should
// look; its elements are
//   year 2006 06 | month Jan January 01 1 | day 02 2 _2 | year-day 002 __2
//   weekday Mon Monday | hour 15 03 3 | minute 04 4 | second 05 5 | PM pm
//   zone MST, Z07:00 Z0700 Z07 Z070000 Z07:00:00 (Z for a zero offset),
//        -07:00 -0700 -07 -070000 -07:00:00
//   fraction .000 / ,000 (exactly that many digits), .999 / ,999 (trailing
//        zeros dropped, nothing at all for a whole second)
// and every other byte stands for itself.
//
// Parse reads a time in UTC unless the text carries an offset; a parsed offset
// equal to the default zone's offset at that instant (Local for Parse) gives a
// time in that zone, any other offset a fixed zone with an empty name.
// Fractional seconds right after the seconds are accepted even when the
// layout has none (".123" and ",123"). Errors read
//   parsing time "2024-1-5" as "2006-01-02": cannot parse "1-5" as "01"
//   parsing time "20241340": month out of range
//   parsing time "202401021": extra text: "1"
//
// All functions are pure apart from reading the Local zone; safe from any
// thread.
#ifndef CORE_TIME_FORMAT_H_
#define CORE_TIME_FORMAT_H_

#include <memory>
#include <string>
#include <string_view>

#include "core/errors/errors.h"
#include "core/time/time.h"

namespace core::time {

inline constexpr std::string_view kLayout = "01/02 03:04:05PM '06 -0700";
inline constexpr std::string_view ANSIC = "Mon Jan _2 15:04:05 2006";
inline constexpr std::string_view UnixDate = "Mon Jan _2 15:04:05 MST 2006";
inline constexpr std::string_view RFC822Z = "02 Jan 06 15:04 -0700";
inline constexpr std::string_view RFC1123 = "Mon, 02 Jan 2006 15:04:05 MST";
inline constexpr std::string_view RFC1123Z = "Mon, 02 Jan 2006 15:04:05 -0700";
inline constexpr std::string_view RFC3339 = "2006-01-02T15:04:05Z07:00";
inline constexpr std::string_view RFC3339Nano = "2006-01-02T15:04:05.999999999Z07:00";
inline constexpr std::string_view Kitchen = "3:04PM";
inline constexpr std::string_view DateTime = "2006-01-02 15:04:05";
inline constexpr std::string_view DateOnly = "2006-01-02";
inline constexpr std::string_view TimeOnly = "15:04:05";
// Forms our programs print.
inline constexpr std::string_view kMinuteStamp = "2006-01-02 15:04";
inline constexpr std::string_view kClockMillis = "15:04:05.000";
inline constexpr std::string_view kCompactDate = "20060102";

std::string Format(const Time& t, std::string_view layout);

// "January" for 1 ... "December" for 12; "Sunday" for 0 ... "Saturday" for 6;
// empty outside those ranges.
std::string_view MonthName(int month);
std::string_view WeekdayName(int weekday);

errors::Result<Time> Parse(std::string_view layout, std::string_view value);
errors::Result<Time> ParseInLocation(std::string_view layout, std::string_view value,
                                     const Zone& zone);

// The pieces of a parse failure, found with errors::As<ParseError>().
struct ParseError : errors::Detail {
  std::string layout, value, layout_elem, value_elem, message;
};

// The JSON form of a time: RFC3339Nano text (without the JSON quotes).
// Fails with "Time.MarshalJSON: year outside of range [0,9999]" (or
// "...: timezone hour outside of range [0,23]") when RFC 3339 cannot hold it.
errors::Result<std::string> MarshalRFC3339(const Time& t);
// Reads the JSON form strictly: Parse(RFC3339, ...) that also refuses a
// one-digit hour, a comma before the fraction and offsets of 24h or 60min.
errors::Result<Time> ParseRFC3339Strict(std::string_view value);

}  // namespace core::time

#endif  // CORE_TIME_FORMAT_H_
