// Splitting a layout into literal text and reference-time elements; shared by
// the writer and the reader. Pure functions; safe from any thread.
#ifndef CORE_TIME_LAYOUT_H_
#define CORE_TIME_LAYOUT_H_

#include <string_view>

namespace core::time {

enum class Elem {
  kNone,
  kLongMonth, kMonth, kNumMonth, kZeroMonth,
  kLongWeekDay, kWeekDay,
  kDay, kUnderDay, kZeroDay, kUnderYearDay, kZeroYearDay,
  kHour, kHour12, kZeroHour12,
  kMinute, kZeroMinute, kSecond, kZeroSecond,
  kLongYear, kYear,
  kPM, kpm,
  kTZ,
  kISO8601TZ, kISO8601SecondsTZ, kISO8601ShortTZ, kISO8601ColonTZ, kISO8601ColonSecondsTZ,
  kNumTZ, kNumSecondsTZ, kNumShortTZ, kNumColonTZ, kNumColonSecondsTZ,
  kFracSecond0, kFracSecond9,
};

struct Chunk {
  std::string_view prefix;  // literal text before the element
  Elem elem = Elem::kNone;  // kNone: the whole layout was literal
  std::string_view text;    // the element as written in the layout
  int frac_digits = 0;      // kFracSecond*: digits asked for
  char frac_sep = '.';      // kFracSecond*: '.' or ','
  std::string_view suffix;  // the rest of the layout
};

Chunk NextChunk(std::string_view layout);

}  // namespace core::time

#endif  // CORE_TIME_LAYOUT_H_
