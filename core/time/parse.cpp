/*
 * Reads a time from text by walking a layout: each NextChunk call yields literal text, which Skip
 * must match, and an element, whose case consumes its part of the value and stores a field.
 * DoParse holds what remains of both texts along with the fields. Whatever depends on several
 * fields, such as AM/PM, day of year, day of month and zone, is settled after the loop, so
 * elements may come in any order. Helpers that take the value by reference advance it past what
 * they matched. The public functions differ in the zones they pass and in the strict checks added
 * for RFC 3339.
 */
#include <cstdint>
#include <memory>
#include <optional>

#include "core/time/format.h"
#include "core/time/layout.h"
#include "core/time/quote.h"

namespace core::time {

namespace {

constexpr std::string_view kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kLongMonths[] = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::string_view kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
// Days of a common year before each month: kDaysBefore[m - 1] precedes month m, and kDaysBefore[m]
// is the last day of year within month m. The thirteenth entry lets DoParse look up
// kDaysBefore[12] for December.
constexpr int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// The bounds check is part of the test, so callers may probe past the end of a short value.
bool IsDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }
bool CommaOrPeriod(char c) { return c == '.' || c == ','; }

// An empty message selects the "cannot parse X as Y" text. A non-empty one replaces that part and
// follows the quoted value directly, so callers begin it with ": ". Both elements are stored in
// the ParseError either way.
errors::Error MakeError(std::string_view layout, std::string_view value, std::string_view layout_elem,
                        std::string_view value_elem, std::string message) {
  auto d = std::make_shared<ParseError>();
  d->layout = layout;
  d->value = value;
  d->layout_elem = layout_elem;
  d->value_elem = value_elem;
  d->message = std::move(message);
  // The text is built from d->message, so this has to happen before d is moved into the error.
  std::string text = d->message.empty()
                         ? "parsing time " + QuoteText(value) + " as " + QuoteText(layout) +
                               ": cannot parse " + QuoteText(value_elem) + " as " +
                               QuoteText(layout_elem)
                         : "parsing time " + QuoteText(value) + d->message;
  return errors::WithDetail(std::move(text), std::move(d));
}

// One or two digits (exactly two when fixed).
bool GetNum(std::string_view& s, bool fixed, int& out) {
  // On failure neither s nor out is changed, so a field keeps its earlier value. With fixed false
  // "7:30" gives 7 and leaves ":30"; with fixed true it is refused.
  if (!IsDigitAt(s, 0)) return false;
  if (!IsDigitAt(s, 1)) {
    if (fixed) return false;
    out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

// One to three digits (exactly three when fixed).
bool GetNum3(std::string_view& s, bool fixed, int& out) {
  int n = 0;
  size_t i = 0;
  // Stops after three digits even if more follow: "1234" gives 123 and leaves "4" for the next
  // chunk.
  for (; i < 3 && IsDigitAt(s, i); i++) n = n * 10 + (s[i] - '0');
  if (i == 0 || (fixed && i != 3)) return false;
  out = n;
  s.remove_prefix(i);
  return true;
}

// Optional sign and decimal digits, all of s; false on anything else or overflow.
bool Atoi(std::string_view s, int64_t& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t x = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    // Checked before the multiplication so that x * 10 plus a digit stays within uint64; the
    // second check then bounds the result by 2^63, the magnitude of the int64 minimum.
    if (x > (uint64_t{1} << 63) / 10) return false;
    x = x * 10 + static_cast<uint64_t>(c - '0');
    if (x > (uint64_t{1} << 63)) return false;
  }
  out = neg ? -static_cast<int64_t>(x) : static_cast<int64_t>(x);
  return true;
}

// Case-insensitive (ASCII letters) prefix match against a name table.
bool Lookup(const std::string_view* table, size_t n, std::string_view& value, int& index) {
  // The first match wins, which is unambiguous because no name in a table is a prefix of another.
  // Text after the name is not looked at: "March" against the short names gives index 2 and leaves
  // "ch".
  for (size_t i = 0; i < n; i++) {
    std::string_view name = table[i];
    if (value.size() < name.size()) continue;
    bool ok = true;
    for (size_t k = 0; k < name.size() && ok; k++) {
      char c1 = value[k], c2 = name[k];
      if (c1 == c2) continue;
      // Setting bit 0x20 turns an ASCII capital into its small letter. It also merges some pairs
      // of non-letters, hence the range test on the result.
      c1 = static_cast<char>(c1 | 0x20);
      c2 = static_cast<char>(c2 | 0x20);
      ok = c1 == c2 && c1 >= 'a' && c1 <= 'z';
    }
    if (ok) {
      index = static_cast<int>(i);
      value.remove_prefix(name.size());
      return true;
    }
  }
  return false;
}

// The separator and digits of a fraction (nbytes in all) as nanoseconds.
bool ParseNanoseconds(std::string_view value, size_t nbytes, int& ns, std::string& range_err) {
  // value must hold at least nbytes bytes, and at least one, since value[0] is read unchecked; the
  // callers test the length first.
  if (!CommaOrPeriod(value[0])) return false;
  if (nbytes > 10) nbytes = 10;  // digits past the nanosecond are ignored
  int64_t v = 0;
  if (!Atoi(value.substr(1, nbytes - 1), v)) return false;
  // Atoi accepts a sign, so ".-5" arrives here as a negative number. It is reported through
  // range_err, which DoParse tests before ok.
  if (v < 0) {
    range_err = "fractional second";
    return true;
  }
  // Scales to nine digits: ".25" has nbytes 3 and v = 25, and seven multiplications give
  // 250000000.
  for (size_t i = nbytes; i < 10; i++) v *= 10;
  ns = static_cast<int>(v);
  return true;
}

// Matches the literal prefix; a blank matches any run of blanks (one at least
// when the value has any).
bool Skip(std::string_view& value, std::string_view prefix) {
  auto cut_space = [](std::string_view s) {
    while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
    return s;
  };
  while (!prefix.empty()) {
    if (prefix[0] == ' ') {
      // An empty value passes, so blanks at the end of a layout need nothing in the text. Any
      // other character where a blank is due fails.
      if (!value.empty() && value[0] != ' ') return false;
      prefix = cut_space(prefix);
      value = cut_space(value);
      continue;
    }
    if (value.empty() || value[0] != prefix[0]) return false;
    prefix.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

// "+hh" / "-hh" (hours up to 12) after a zone name such as GMT; 0 if none.
size_t SignedOffsetLen(std::string_view value) {
  if (value.empty() || (value[0] != '-' && value[0] != '+')) return 0;
  size_t i = 1;
  uint64_t x = 0;
  // The x <= 12 test ends the loop once the number is too large, so a long run of digits cannot
  // overflow x. "+08" gives length 3; "+123" reaches 123 and gives 0.
  while (i < value.size() && value[i] >= '0' && value[i] <= '9' && x <= 12) {
    x = x * 10 + static_cast<uint64_t>(value[i] - '0');
    i++;
  }
  if (i == 1 || x > 12) return 0;
  return i;
}

// Length of a zone abbreviation at the start of value, if it looks like one.
std::optional<size_t> ZoneNameLen(std::string_view value) {
  if (value.size() < 3) return std::nullopt;
  if (value.starts_with("ChST") || value.starts_with("MeST")) return 4;
  // In "GMT+8" the offset becomes part of the name, 3 + 2 = 5 bytes. "GMT+99" keeps only 3 and
  // leaves "+99" for the rest of the layout to match.
  if (value.starts_with("GMT")) return 3 + SignedOffsetLen(value.substr(3));
  // Some zones have no letters and use their offset as the abbreviation, such as "+03".
  if (value[0] == '+' || value[0] == '-') {
    size_t n = SignedOffsetLen(value);
    if (n == 0) return std::nullopt;
    return n;
  }
  // Counts up to six so that a five-letter name can be told from a longer run of capitals, which
  // is refused.
  size_t upper = 0;
  while (upper < 6 && upper < value.size() && value[upper] >= 'A' && value[upper] <= 'Z') upper++;
  switch (upper) {
    case 3:
      return 3;
    case 4:
      // Names of four and five letters must end in T, as CEST does, with WITA as the exception.
      // This keeps a word such as "JUNE" from being read as a zone.
      if (value[3] == 'T' || value.starts_with("WITA")) return 4;
      break;
    case 5:
      if (value[4] == 'T') return 5;
      break;
    default:
      break;
  }
  return std::nullopt;
}

// The offset the zone gives the abbreviation around an instant, if it uses it.
std::optional<int> OffsetOfName(const Zone& zone, std::string_view name, int64_t civil_as_utc) {
  // The offset at the civil time read as UTC gives a guess at the real instant, and the zone is
  // asked for its abbreviation there.
  int64_t guess = civil_as_utc - zone.OffsetAt(civil_as_utc);
  if (zone.AbbrevAt(guess) == name) return zone.OffsetAt(guess);
  // The other half of the year (daylight saving or standard time).
  for (int64_t shift : {int64_t{-182} * 86400, int64_t{182} * 86400}) {
    // The offset returned belongs to the name, not to the date: in a zone that uses CET and CEST,
    // a January time marked CEST still gets the summer offset.
    if (zone.AbbrevAt(guess + shift) == name) return zone.OffsetAt(guess + shift);
  }
  return std::nullopt;
}

// default_zone applies when the text gives no zone; local is the zone searched for an offset or
// abbreviation that the text does give. alayout and avalue stay untouched because errors quote the
// complete inputs.
errors::Result<Time> DoParse(std::string_view alayout, std::string_view avalue,
                             const Zone& default_zone, const Zone& local) {
  std::string_view layout = alayout;
  std::string_view value = avalue;
  bool am_set = false, pm_set = false;
  int64_t year = 0;
  // -1 marks a month, day or day of year that was not read, so the code after the loop can tell a
  // field that needs a default from one that must be cross-checked.
  int month = -1, day = -1, yday = -1, hour = 0, min = 0, sec = 0, nsec = 0;
  bool utc = false;
  int zone_offset = -1;
  std::string_view zone_name;

  for (;;) {
    Chunk ch = NextChunk(layout);
    // The literal is matched even when no element follows it, so text at the end of the layout is
    // checked before the loop ends.
    if (!Skip(value, ch.prefix)) return errors::Fail(MakeError(alayout, avalue, ch.prefix, value, ""));
    if (ch.elem == Elem::kNone) {
      if (!value.empty()) {
        return errors::Fail(
            MakeError(alayout, avalue, "", value, ": extra text: " + QuoteText(value)));
      }
      break;
    }
    layout = ch.suffix;
    // range_err reports a number of the right form but outside its limits, ok a text of the wrong
    // form. Both start afresh for each element.
    std::string range_err;
    bool ok = true;
    // A case may consume part of the value before it fails; hold keeps the start of the element
    // for the "cannot parse" error.
    std::string_view hold = value;
    switch (ch.elem) {
      case Elem::kNone:
        break;
      case Elem::kYear: {
        if (value.size() < 2) {
          ok = false;
          break;
        }
        int64_t y = 0;
        ok = Atoi(value.substr(0, 2), y);
        value.remove_prefix(2);
        // Two digits cover 1969 to 2068: 69 gives 1969 and 68 gives 2068.
        year = y >= 69 ? y + 1900 : y + 2000;  // Unix time starts in 1969 in some zones
        break;
      }
      case Elem::kLongYear:
        // Atoi would take a sign, so the first character must be a digit: "-123" is not a year.
        if (value.size() < 4 || !IsDigitAt(value, 0)) {
          ok = false;
          break;
        }
        ok = Atoi(value.substr(0, 4), year);
        value.remove_prefix(4);
        break;
      case Elem::kMonth:
        ok = Lookup(kShortMonths, 12, value, month);
        // Lookup counts from 0 and months from 1. After a failed lookup the increment has no
        // effect, since ok ends the parse.
        month++;
        break;
      case Elem::kLongMonth:
        ok = Lookup(kLongMonths, 12, value, month);
        month++;
        break;
      case Elem::kNumMonth:
      case Elem::kZeroMonth:
        ok = GetNum(value, ch.elem == Elem::kZeroMonth, month);
        // month starts at -1, so without the ok test a text that is no number would be reported as
        // out of range instead of unparsable.
        if (ok && (month <= 0 || month > 12)) range_err = "month";
        break;
      case Elem::kWeekDay: {
        int ignored;  // checked for form only
        ok = Lookup(kShortDays, 7, value, ignored);
        break;
      }
      case Elem::kLongWeekDay: {
        int ignored;
        ok = Lookup(kLongDays, 7, value, ignored);
        break;
      }
      case Elem::kDay:
      case Elem::kUnderDay:
      case Elem::kZeroDay:
        // The padding blank is optional because a blank in the layout just before the day makes
        // Skip consume the whole run of blanks.
        if (ch.elem == Elem::kUnderDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
        // Any one or two digits; checked against the month at the end.
        ok = GetNum(value, ch.elem == Elem::kZeroDay, day);
        break;
      case Elem::kUnderYearDay:
      case Elem::kZeroYearDay:
        // Takes up to two padding blanks, as in "  7" for day 7. The zero-padded form skips none
        // and needs all three digits.
        for (int i = 0; i < 2; i++) {
          if (ch.elem == Elem::kUnderYearDay && !value.empty() && value[0] == ' ') {
            value.remove_prefix(1);
          }
        }
        ok = GetNum3(value, ch.elem == Elem::kZeroYearDay, yday);
        break;
      case Elem::kHour:
        ok = GetNum(value, false, hour);
        if (hour < 0 || hour >= 24) range_err = "hour";
        break;
      case Elem::kHour12:
      case Elem::kZeroHour12:
        ok = GetNum(value, ch.elem == Elem::kZeroHour12, hour);
        // 0 is let through as well as 12; AM and PM are applied after the loop.
        if (hour < 0 || hour > 12) range_err = "hour";
        break;
      case Elem::kMinute:
      case Elem::kZeroMinute:
        ok = GetNum(value, ch.elem == Elem::kZeroMinute, min);
        if (min < 0 || min >= 60) range_err = "minute";
        break;
      case Elem::kSecond:
      case Elem::kZeroSecond: {
        ok = GetNum(value, ch.elem == Elem::kZeroSecond, sec);
        if (!ok) break;
        if (sec < 0 || sec >= 60) {
          range_err = "second";
          break;
        }
        // A fraction in the text but not in the layout is taken here.
        if (value.size() >= 2 && CommaOrPeriod(value[0]) && IsDigitAt(value, 1)) {
          // layout is already the part after the seconds. If its next element is a fraction, the
          // digits are left for that element; taking them here would leave it nothing to read.
          Elem next = NextChunk(layout).elem;
          if (next == Elem::kFracSecond0 || next == Elem::kFracSecond9) break;
          // The digit at index 1 is already known. n ends as the separator plus its digits, so
          // ".123Z" gives 4.
          size_t n = 2;
          while (IsDigitAt(value, n)) n++;
          ok = ParseNanoseconds(value, n, nsec, range_err);
          value.remove_prefix(n);
        }
        break;
      }
      case Elem::kPM:
      case Elem::kpm: {
        if (value.size() < 2) {
          ok = false;
          break;
        }
        std::string_view p = value.substr(0, 2);
        value.remove_prefix(2);
        bool upper = ch.elem == Elem::kPM;
        // The letter case must be that of the layout: "pm" does not match a PM element.
        if (p == (upper ? "PM" : "pm")) {
          pm_set = true;
        } else if (p == (upper ? "AM" : "am")) {
          am_set = true;
        } else {
          ok = false;
        }
        break;
      }
      case Elem::kISO8601TZ:
      case Elem::kISO8601ShortTZ:
      case Elem::kISO8601ColonTZ:
      case Elem::kISO8601SecondsTZ:
      case Elem::kISO8601ColonSecondsTZ:
      case Elem::kNumTZ:
      case Elem::kNumShortTZ:
      case Elem::kNumColonTZ:
      case Elem::kNumSecondsTZ:
      case Elem::kNumColonSecondsTZ: {
        Elem e = ch.elem;
        bool iso = e == Elem::kISO8601TZ || e == Elem::kISO8601ShortTZ ||
                   e == Elem::kISO8601ColonTZ || e == Elem::kISO8601SecondsTZ ||
                   e == Elem::kISO8601ColonSecondsTZ;
        // Z selects UTC itself, and the purely numeric forms refuse it. "+00:00" is instead kept
        // as offset 0 and goes through the zone match after the loop.
        if (iso && !value.empty() && value[0] == 'Z') {
          value.remove_prefix(1);
          utc = true;
          break;
        }
        // The branches only cut slices at fixed positions; digits and sign are checked together
        // afterwards. ss stays "00" for forms without seconds, so the shared GetNum calls succeed.
        std::string_view sign, hh, mm, ss = "00";
        if (e == Elem::kISO8601ColonTZ || e == Elem::kNumColonTZ) {
          if (value.size() < 6 || value[3] != ':') {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2);
          value.remove_prefix(6);
        } else if (e == Elem::kNumShortTZ || e == Elem::kISO8601ShortTZ) {
          if (value.size() < 3) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = "00";
          value.remove_prefix(3);
        } else if (e == Elem::kISO8601ColonSecondsTZ || e == Elem::kNumColonSecondsTZ) {
          if (value.size() < 9 || value[3] != ':' || value[6] != ':') {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2);
          ss = value.substr(7, 2);
          value.remove_prefix(9);
        } else if (e == Elem::kISO8601SecondsTZ || e == Elem::kNumSecondsTZ) {
          if (value.size() < 7) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2);
          ss = value.substr(5, 2);
          value.remove_prefix(7);
        } else {
          if (value.size() < 5) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2);
          value.remove_prefix(5);
        }
        int hr = 0, mn = 0, sc = 0;
        ok = GetNum(hh, true, hr) && GetNum(mm, true, mn) && GetNum(ss, true, sc);
        // Offsets of 24 hours or 60 minutes do get written; only more is refused.
        if (hr > 24) range_err = "time zone offset hour";
        if (mn > 60) range_err = "time zone offset minute";
        if (sc > 60) range_err = "time zone offset second";
        // The sign applies to the whole sum: "-0330" gives (3 * 60 + 30) * 60 = 12600, then
        // -12600.
        zone_offset = (hr * 60 + mn) * 60 + sc;
        if (sign[0] == '-') {
          zone_offset = -zone_offset;
        } else if (sign[0] != '+') {
          ok = false;
        }
        break;
      }
      case Elem::kTZ: {
        // Tested before ZoneNameLen, which would take UTC for an ordinary three-letter name and
        // leave its offset to be looked up in local.
        if (value.starts_with("UTC")) {
          utc = true;
          value.remove_prefix(3);
          break;
        }
        auto n = ZoneNameLen(value);
        if (!n) {
          ok = false;
          break;
        }
        zone_name = value.substr(0, *n);
        value.remove_prefix(*n);
        break;
      }
      case Elem::kFracSecond0: {
        // Exactly as many digits as the layout has.
        size_t ndigit = 1 + static_cast<size_t>(ch.frac_digits);
        // ndigit includes the separator: a layout with three fraction digits needs four bytes,
        // such as ".120".
        if (value.size() < ndigit) {
          ok = false;
          break;
        }
        ok = ParseNanoseconds(value, ndigit, nsec, range_err);
        value.remove_prefix(ndigit);
        break;
      }
      case Elem::kFracSecond9: {
        // A missing fraction is no error; the value is left as it is for the next chunk.
        if (value.size() < 2 || !CommaOrPeriod(value[0]) || !IsDigitAt(value, 1)) break;  // omitted
        // Any number of digits, as after the seconds.
        size_t i = 0;
        while (IsDigitAt(value, i + 1)) i++;
        ok = ParseNanoseconds(value, 1 + i, nsec, range_err);
        value.remove_prefix(1 + i);
        break;
      }
    }
    // Tested before ok, so a number beyond its limits gets the more exact message.
    if (!range_err.empty()) {
      return errors::Fail(
          MakeError(alayout, avalue, ch.text, value, ": " + range_err + " out of range"));
    }
    if (!ok) return errors::Fail(MakeError(alayout, avalue, ch.text, hold, ""));
  }

  // Done after the loop because the marker may come before the hour. 3 PM becomes 15, 12 PM stays
  // 12 and 12 AM becomes 0; an hour of 13 or more is left alone.
  if (pm_set && hour < 12) {
    hour += 12;
  } else if (am_set && hour == 12) {
    hour = 0;
  }

  if (yday >= 0) {
    int d = 0, m = 0;
    // Day 60 of a leap year is 29 February, which the common-year table lacks, so it is set
    // directly. Later days move down by one: 61 becomes 60, which is 1 March, and 366 becomes 365.
    if (IsLeap(year)) {
      if (yday == 31 + 29) {
        m = 2;
        d = 29;
      } else if (yday > 31 + 29) {
        yday--;
      }
    }
    // Coming after the leap-year shift, this refuses 366 only in a common year.
    if (yday < 1 || yday > 365) {
      return errors::Fail(MakeError(alayout, avalue, "", value, ": day-of-year out of range"));
    }
    if (m == 0) {
      // No month is longer than 31 days, so the estimate is the right month or the one before. For
      // day 60: 59 / 31 + 1 = 2, and kDaysBefore[2] = 59 is less than 60, so m becomes 3 and d =
      // 60 - 59 = 1.
      m = (yday - 1) / 31 + 1;
      if (kDaysBefore[m] < yday) m++;
      d = yday - kDaysBefore[m - 1];
    }
    if (month >= 0 && month != m) {
      return errors::Fail(
          MakeError(alayout, avalue, "", value, ": day-of-year does not match month"));
    }
    month = m;
    if (day >= 0 && day != d) {
      return errors::Fail(MakeError(alayout, avalue, "", value, ": day-of-year does not match day"));
    }
    day = d;
  } else {
    // A text with only a time of day thus falls on 1 January of year 0.
    if (month < 0) month = 1;
    if (day < 0) day = 1;
  }

  // Checked here because the month and year may follow the day in the layout. Without it Date
  // would silently carry 31 April into 1 May.
  if (day < 1 || day > DaysIn(month, year)) {
    return errors::Fail(MakeError(alayout, avalue, "", value, ": day out of range"));
  }

  // The zone sources have a fixed rank: UTC or Z, then a numeric offset, then an abbreviation,
  // then default_zone.
  if (utc) return Date(year, month, day, hour, min, sec, nsec, Zone::UTC());

  if (zone_offset != -1) {
    // The fields are read as UTC and the offset is subtracted to get the instant: 12:00 at +02:00
    // is 10:00 UTC.
    Time t = Date(year, month, day, hour, min, sec, nsec, Zone::UTC()).Add(Duration::Seconds(-zone_offset));
    // The default zone when it has that offset then, else a nameless fixed zone.
    if (local.OffsetAt(t.Unix()) == zone_offset &&
        (zone_name.empty() || local.AbbrevAt(t.Unix()) == zone_name)) {
      return t.In(local);
    }
    return t.In(Zone::Fixed(zone_offset, std::string(zone_name)));
  }

  if (!zone_name.empty()) {
    Time t = Date(year, month, day, hour, min, sec, nsec, Zone::UTC());
    // t still holds the civil time read as UTC, which is what OffsetOfName expects; subtracting
    // the offset it finds gives the real instant.
    if (auto off = OffsetOfName(local, zone_name, t.Unix())) {
      return t.Add(Duration::Seconds(-*off)).In(local);
    }
    // An unknown abbreviation: offset 0 unless it spells one (GMT+8).
    int offset = 0;
    if (zone_name.size() > 3 && zone_name.starts_with("GMT")) {
      int64_t h = 0;
      if (Atoi(zone_name.substr(3), h)) offset = static_cast<int>(h) * 3600;
    }
    return t.In(Zone::Fixed(offset, std::string(zone_name)));
  }

  return Date(year, month, day, hour, min, sec, nsec, default_zone);
}

}  // namespace

// Offsets and abbreviations in the text are matched against the Local zone, but a text without a
// zone is read as UTC.
errors::Result<Time> Parse(std::string_view layout, std::string_view value) {
  return DoParse(layout, value, Zone::UTC(), Zone::Local());
}

// The given zone is both the default and the one that offsets and abbreviations are matched
// against.
errors::Result<Time> ParseInLocation(std::string_view layout, std::string_view value,
                                     const Zone& zone) {
  return DoParse(layout, value, zone, zone);
}

errors::Result<Time> ParseRFC3339Strict(std::string_view v) {
  // Has to come first: its success is what makes the fixed positions and unchecked digit reads
  // below valid.
  auto t = Parse(RFC3339, v);
  if (!t) return t;
  // What the layout cannot say about RFC 3339.
  auto num2 = [](std::string_view s) { return (s[0] - '0') * 10 + (s[1] - '0'); };
  constexpr size_t kHourAt = 11;  // len("2006-01-02T")
  // A one-digit hour puts the colon one place early, at index 12, as in "2006-01-02T7:04:05Z".
  if (v.size() > kHourAt + 1 && v[kHourAt + 1] == ':') {
    return errors::Fail(MakeError(RFC3339, v, "15", v.substr(kHourAt, 1), ""));
  }
  constexpr size_t kFracAt = 19;  // len("2006-01-02T15:04:05")
  // Parse takes a comma as well as a period before a fraction.
  if (v.size() > kFracAt && v[kFracAt] == ',') {
    return errors::Fail(MakeError(RFC3339, v, ".", ",", ""));
  }
  if (!v.empty() && v.back() != 'Z' && v.size() >= 6) {
    std::string_view zone = v.substr(v.size() - 6);
    // Counted from the end because a fraction changes the length: the last six bytes are the sign
    // and hh:mm. Parse itself lets 24 hours and 60 minutes pass.
    if (num2(v.substr(v.size() - 5)) >= 24) {
      return errors::Fail(MakeError(RFC3339, v, "Z07:00", zone, ": timezone hour out of range"));
    }
    if (num2(v.substr(v.size() - 2)) >= 60) {
      return errors::Fail(MakeError(RFC3339, v, "Z07:00", zone, ": timezone minute out of range"));
    }
  }
  return t;
}

}  // namespace core::time
