/*
 * Finds the first element in a layout and cuts the layout around it. NextChunk scans from the left
 * and has Make build the piece; a caller such as Format passes the suffix back in until no element
 * is left. Nothing is kept between calls, so an element is known only by the bytes from its start
 * onward. Where one spelling begins with another, the order of the tests decides which one is
 * found.
 */
#include "core/time/layout.h"

namespace core::time {

namespace {

// ASCII only. An empty rest counts as no letter, so Jan at the very end of a layout is still an
// element.
bool StartsWithLower(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }
bool IsDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// prefix, text and suffix put together give the layout back. start must lie within the layout, as
// substr throws beyond its end; callers have matched the bytes first.
Chunk Make(std::string_view layout, size_t start, size_t len, Elem e) {
  Chunk c;
  c.prefix = layout.substr(0, start);
  c.elem = e;
  c.text = layout.substr(start, len);
  c.suffix = layout.substr(start + len);
  return c;
}

}  // namespace

Chunk NextChunk(std::string_view layout) {
  auto at = [&](size_t i, std::string_view word) { return layout.substr(i).starts_with(word); };
  for (size_t i = 0; i < layout.size(); i++) {
    switch (layout[i]) {
      case 'J':
        if (at(i, "Jan")) {
          // The long name is tried first and accepted whatever follows. The short one is refused
          // before a lower-case letter, which keeps Janet literal.
          if (at(i, "January")) return Make(layout, i, 7, Elem::kLongMonth);
          if (!StartsWithLower(layout.substr(i + 3))) return Make(layout, i, 3, Elem::kMonth);
        }
        break;
      case 'M':
        if (at(i, "Mon")) {
          if (at(i, "Monday")) return Make(layout, i, 6, Elem::kLongWeekDay);
          if (!StartsWithLower(layout.substr(i + 3))) return Make(layout, i, 3, Elem::kWeekDay);
        }
        if (at(i, "MST")) return Make(layout, i, 3, Elem::kTZ);
        break;
      case '0':
        if (i + 1 < layout.size() && layout[i + 1] >= '1' && layout[i + 1] <= '6') {
          static constexpr Elem k0x[] = {Elem::kZeroMonth,   Elem::kZeroDay,    Elem::kZeroHour12,
                                         Elem::kZeroMinute,  Elem::kZeroSecond, Elem::kYear};
          // The table follows the digits 1 to 6: for 03 the index is '3' - '1' = 2, the 12-hour
          // clock.
          return Make(layout, i, 2, k0x[layout[i + 1] - '1']);
        }
        // Has to be caught at the first zero; one step later the scan would see 02 and take it for
        // a day.
        if (at(i, "002")) return Make(layout, i, 3, Elem::kZeroYearDay);
        break;
      case '1':
        if (at(i, "15")) return Make(layout, i, 2, Elem::kHour);
        return Make(layout, i, 1, Elem::kNumMonth);
      case '2':
        // Tested before the lone 2, or each year would be read as a day followed by 006.
        if (at(i, "2006")) return Make(layout, i, 4, Elem::kLongYear);
        return Make(layout, i, 1, Elem::kDay);
      case '_':
        if (at(i, "_2")) {
          // "_2006" is a literal underscore before the year.
          if (at(i + 1, "2006")) return Make(layout, i + 1, 4, Elem::kLongYear);
          return Make(layout, i, 2, Elem::kUnderDay);
        }
        if (at(i, "__2")) return Make(layout, i, 3, Elem::kUnderYearDay);
        break;
      case '3':
        return Make(layout, i, 1, Elem::kHour12);
      case '4':
        return Make(layout, i, 1, Elem::kMinute);
      case '5':
        return Make(layout, i, 1, Elem::kSecond);
      case 'P':
        if (at(i, "PM")) return Make(layout, i, 2, Elem::kPM);
        break;
      case 'p':
        if (at(i, "pm")) return Make(layout, i, 2, Elem::kpm);
        break;
      case '-':
        // Longer spellings come before those they begin with: -0700 would otherwise match the
        // front of -070000 and leave 00 behind as text.
        if (at(i, "-070000")) return Make(layout, i, 7, Elem::kNumSecondsTZ);
        if (at(i, "-07:00:00")) return Make(layout, i, 9, Elem::kNumColonSecondsTZ);
        if (at(i, "-0700")) return Make(layout, i, 5, Elem::kNumTZ);
        if (at(i, "-07:00")) return Make(layout, i, 6, Elem::kNumColonTZ);
        if (at(i, "-07")) return Make(layout, i, 3, Elem::kNumShortTZ);
        break;
      case 'Z':
        // Same order as for the minus sign. A Z without 07 after it stays a literal letter.
        if (at(i, "Z070000")) return Make(layout, i, 7, Elem::kISO8601SecondsTZ);
        if (at(i, "Z07:00:00")) return Make(layout, i, 9, Elem::kISO8601ColonSecondsTZ);
        if (at(i, "Z0700")) return Make(layout, i, 5, Elem::kISO8601TZ);
        if (at(i, "Z07:00")) return Make(layout, i, 6, Elem::kISO8601ColonTZ);
        if (at(i, "Z07")) return Make(layout, i, 3, Elem::kISO8601ShortTZ);
        break;
      case '.':
      case ',':
        // A run of 0s or 9s after the separator, not followed by another
        // digit, is a fraction of a second.
        if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
          char ch = layout[i + 1];
          size_t j = i + 1;
          while (j < layout.size() && layout[j] == ch) j++;
          // j is the first byte after the run. In .0001 that is 1, so there is no fraction and the
          // scan goes on to find 01 as the month.
          if (!IsDigitAt(layout, j)) {
            Chunk c = Make(layout, i, j - i, ch == '0' ? Elem::kFracSecond0 : Elem::kFracSecond9);
            // The separator is not counted: for .000 at i = 8, j is 12 and the result is 3.
            c.frac_digits = static_cast<int>(j - (i + 1));
            c.frac_sep = layout[i];
            return c;
          }
        }
        break;
      default:
        break;
    }
  }
  // No element was found, so the whole layout is literal text; an empty layout ends up here too.
  Chunk c;
  c.prefix = layout;
  return c;
}

}  // namespace core::time
