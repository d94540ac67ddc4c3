/*
 * Turns a Time into text by walking the layout from left to right. Format reads the calendar
 * fields once, then repeatedly asks NextChunk for the next element, copies the literal text in
 * front of it, writes the field the element stands for and goes on with the rest. The Append
 * helpers add to the end of the one string being built, so output order is layout order.
 * MarshalRFC3339 checks year and offset before it hands over to Format, which has no range checks
 * of its own.
 */
#include "core/time/format.h"

#include <algorithm>
#include <cstdint>

#include "core/time/layout.h"

namespace core::time {

namespace {

// Indexed by month - 1. The short forms are the first three letters of these names, so a name must
// begin with its own abbreviation.
constexpr std::string_view kLongMonthNames[] = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
// Indexed by the weekday number as it is, with Sunday at 0.
constexpr std::string_view kLongDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};

// Decimal of x, zero-padded to width digits, the sign in front.
void AppendInt(std::string& b, int64_t x, int width) {
  uint64_t u = static_cast<uint64_t>(x);
  if (x < 0) {
    b += '-';
    // Negating the unsigned copy is well defined for INT64_MIN too, where -x would overflow.
    u = -u;
  }
  // The largest uint64_t has 20 digits, so 24 bytes are enough. Digits come out lowest first,
  // hence the filling from the back.
  char buf[24];
  int w = sizeof buf;
  // The body runs at least once so that 0 still yields a digit.
  do {
    buf[--w] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u > 0);
  // width is a minimum and counts digits only, not the sign: -1 at width 4 becomes -0001, and
  // 12345 at width 4 stays whole.
  for (int n = static_cast<int>(sizeof buf) - w; n < width; n++) b += '0';
  b.append(buf + w, sizeof buf - static_cast<size_t>(w));
}

// Writes all nine digits and then cuts, so a fraction is truncated and not rounded: nsec 123456789
// with three digits gives .123.
void AppendNano(std::string& b, int nsec, const Chunk& c) {
  bool trim = c.elem == Elem::kFracSecond9;
  // The cap keeps 9 - n from going negative in the erase below; a run of twelve 0s prints nine
  // digits.
  int n = std::min(c.frac_digits, 9);
  if (trim && (n == 0 || nsec == 0)) return;
  size_t start = b.size();
  b += c.frac_sep;
  AppendInt(b, nsec, 9);
  b.erase(b.size() - static_cast<size_t>(9 - n));
  // Zeros are dropped after the cut, not before. With nsec 1000 and .999 the text is first .000,
  // then a bare separator, then nothing.
  if (trim) {
    while (b.size() > start && b.back() == '0') b.pop_back();
    if (b.size() == start + 1) b.pop_back();  // only the separator left
  }
}

void AppendOffset(std::string& b, Elem e, int offset) {
  // These forms differ from the numeric ones only at offset zero, where a single Z replaces sign
  // and digits.
  bool iso = e == Elem::kISO8601TZ || e == Elem::kISO8601ColonTZ ||
             e == Elem::kISO8601SecondsTZ || e == Elem::kISO8601ShortTZ ||
             e == Elem::kISO8601ColonSecondsTZ;
  if (offset == 0 && iso) {
    b += 'Z';
    return;
  }
  int zone = offset / 60;  // minutes
  int abs_offset = offset;
  // The sign is written once here and then removed. For -19800 seconds zone is -330, which becomes
  // 330 and prints as -0530; left negative, each AppendInt would add a minus of its own.
  if (zone < 0) {
    b += '-';
    zone = -zone;
    abs_offset = -abs_offset;
  } else {
    b += '+';
  }
  AppendInt(b, zone / 60, 2);
  if (e == Elem::kISO8601ColonTZ || e == Elem::kNumColonTZ ||
      e == Elem::kISO8601ColonSecondsTZ || e == Elem::kNumColonSecondsTZ) {
    b += ':';
  }
  if (e != Elem::kNumShortTZ && e != Elem::kISO8601ShortTZ) AppendInt(b, zone % 60, 2);
  if (e == Elem::kISO8601SecondsTZ || e == Elem::kNumSecondsTZ ||
      e == Elem::kNumColonSecondsTZ || e == Elem::kISO8601ColonSecondsTZ) {
    if (e == Elem::kNumColonSecondsTZ || e == Elem::kISO8601ColonSecondsTZ) b += ':';
    AppendInt(b, abs_offset % 60, 2);
  }
}

}  // namespace

// Checks the number before indexing, so a caller may pass any int. Format indexes the same table
// directly and relies on Fields for a month from 1 to 12.
std::string_view MonthName(int month) {
  if (month < 1 || month > 12) return {};
  return kLongMonthNames[month - 1];
}

std::string_view WeekdayName(int weekday) {
  if (weekday < 0 || weekday > 6) return {};
  return kLongDayNames[weekday];
}

std::string Format(const Time& t, std::string_view layout) {
  Civil c = t.Fields();
  std::string b;
  b.reserve(layout.size() + 10);
  while (!layout.empty()) {
    Chunk ch = NextChunk(layout);
    b.append(ch.prefix);
    // Without an element the prefix was the whole remaining layout and has just been copied, so
    // leaving here loses no text.
    if (ch.elem == Elem::kNone) break;
    layout = ch.suffix;
    switch (ch.elem) {
      case Elem::kNone:
        break;
      case Elem::kYear:
        AppendInt(b, c.year % 100, 2);
        break;
      case Elem::kLongYear:
        AppendInt(b, c.year, 4);
        break;
      case Elem::kMonth:
        b.append(kLongMonthNames[c.month - 1].substr(0, 3));
        break;
      case Elem::kLongMonth:
        b.append(kLongMonthNames[c.month - 1]);
        break;
      case Elem::kNumMonth:
        AppendInt(b, c.month, 0);
        break;
      case Elem::kZeroMonth:
        AppendInt(b, c.month, 2);
        break;
      case Elem::kWeekDay:
        b.append(kLongDayNames[c.weekday].substr(0, 3));
        break;
      case Elem::kLongWeekDay:
        b.append(kLongDayNames[c.weekday]);
        break;
      case Elem::kDay:
        AppendInt(b, c.day, 0);
        break;
      case Elem::kUnderDay:
        // The space is added by hand because AppendInt pads with zeros only.
        if (c.day < 10) b += ' ';
        AppendInt(b, c.day, 0);
        break;
      case Elem::kZeroDay:
        AppendInt(b, c.day, 2);
        break;
      case Elem::kUnderYearDay:
        if (c.yday < 100) {
          b += ' ';
          if (c.yday < 10) b += ' ';
        }
        AppendInt(b, c.yday, 0);
        break;
      case Elem::kZeroYearDay:
        AppendInt(b, c.yday, 3);
        break;
      case Elem::kHour:
        AppendInt(b, c.hour, 2);
        break;
      case Elem::kHour12:
      case Elem::kZeroHour12: {
        // Hours 0 and 12 both leave remainder 0 and must show as 12; 13 shows as 1.
        int hr = c.hour % 12;
        if (hr == 0) hr = 12;
        AppendInt(b, hr, ch.elem == Elem::kZeroHour12 ? 2 : 0);
        break;
      }
      case Elem::kMinute:
        AppendInt(b, c.minute, 0);
        break;
      case Elem::kZeroMinute:
        AppendInt(b, c.minute, 2);
        break;
      case Elem::kSecond:
        AppendInt(b, c.second, 0);
        break;
      case Elem::kZeroSecond:
        AppendInt(b, c.second, 2);
        break;
      case Elem::kPM:
        b += c.hour >= 12 ? "PM" : "AM";
        break;
      case Elem::kpm:
        b += c.hour >= 12 ? "pm" : "am";
        break;
      case Elem::kTZ: {
        std::string name = t.ZoneAbbrev();
        if (!name.empty()) {
          b += name;
          break;
        }
        // A zone without a name still needs something: -0700.
        AppendOffset(b, Elem::kNumTZ, c.offset - c.offset % 60);
        break;
      }
      case Elem::kISO8601TZ:
      case Elem::kISO8601SecondsTZ:
      case Elem::kISO8601ShortTZ:
      case Elem::kISO8601ColonTZ:
      case Elem::kISO8601ColonSecondsTZ:
      case Elem::kNumTZ:
      case Elem::kNumSecondsTZ:
      case Elem::kNumShortTZ:
      case Elem::kNumColonTZ:
      case Elem::kNumColonSecondsTZ:
        AppendOffset(b, ch.elem, c.offset);
        break;
      case Elem::kFracSecond0:
      case Elem::kFracSecond9:
        AppendNano(b, c.nsec, ch);
        break;
    }
  }
  return b;
}

errors::Result<std::string> MarshalRFC3339(const Time& t) {
  Civil c = t.Fields();
  // This is the year in the time's own zone. Outside the range Format would write a minus or a
  // fifth digit, which RFC 3339 does not allow.
  if (c.year < 0 || c.year > 9999) {
    return errors::Fail(errors::Error::New("Time.MarshalJSON: year outside of range [0,9999]"));
  }
  // Both ends are excluded: 86400 seconds fails, 86399 passes and prints as +23:59.
  if (c.offset <= -24 * 3600 || c.offset >= 24 * 3600) {
    return errors::Fail(
        errors::Error::New("Time.MarshalJSON: timezone hour outside of range [0,23]"));
  }
  return Format(t, RFC3339Nano);
}

}  // namespace core::time
