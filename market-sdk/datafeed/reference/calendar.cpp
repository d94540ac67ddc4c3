// The trading calendar: non-trading days listed in notrade_day.txt, plus
// every Saturday and Sunday. Dates are civil days of the exchange zone,
// counted as days since 1970-01-01, so the machine's zone never matters.
#include <algorithm>
#include <limits>
#include <set>

#include "core/file/file.h"
#include "core/filepath/filepath.h"
#include "core/fmt/fmt.h"
#include "core/text/line_reader.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "core/time/civil.h"
#include "core/time/format.h"
#include "market-sdk/datafeed/reference/internal.h"

namespace market_sdk::reference {

namespace errors = core::errors;
namespace fmt = core::fmt;

namespace {

constexpr std::string_view kCalendarFile = "notrade_day.txt";
constexpr std::string_view kTimezoneLabel = "Asia/Shanghai";
constexpr int64_t kDefaultDays = 370;
constexpr int64_t kSearchDays = 370;
// The largest calendar read. A real notrade_day.txt lists a few thousand
// days in a few KB to a few hundred KB; 16 MiB is far above any of them
// (over a million date lines) yet keeps a stray large file from filling
// memory or holding a call for seconds.
constexpr size_t kMaxCalendarBytes = 16 << 20;
// Lines parsed between two looks at the call's context.
constexpr int64_t kLinesPerContextCheck = 4096;
// Day numbers whose midnight fits in int64 seconds: the range of our times.
constexpr int64_t kMaxDayNumber = std::numeric_limits<int64_t>::max() / 86400 - 1;

struct closureSet {
  std::set<int64_t> days;
  std::string id;
};

int64_t dayNumber(const core::time::Time& t) {
  return core::time::FloorDiv(t.Unix() + t.Offset(), 86400);
}

// "YYYY-MM-DD"; a year past 9999 keeps all its digits, one before year 0 a sign.
std::string dateText(int64_t day) {
  core::time::CivilDate c = core::time::CivilFromDays(day);
  int64_t year = c.year;
  std::string out;
  if (year < 0) {
    out += '-';
    year = -year;
  }
  std::string digits = std::to_string(year);
  if (digits.size() < 4) out.append(4 - digits.size(), '0');
  out += digits;
  return out + fmt::Sprintf("-%02d-%02d", c.month, c.day);
}

bool weekend(int64_t day) {
  int64_t weekday = core::time::FloorMod(day + 4, 7);  // 1970-01-01 was a Thursday
  return weekday == core::time::kSaturday || weekday == core::time::kSunday;
}

bool isTradingDay(int64_t day, const closureSet& closures) {
  return !weekend(day) && !closures.days.contains(day);
}

errors::Result<int64_t> neighbourTradingDay(int64_t from, int direction,
                                            const closureSet& closures) {
  for (int64_t offset = 1; offset <= kSearchDays; ++offset) {
    int64_t day = from + direction * offset;
    if (isTradingDay(day, closures)) return day;
  }
  return errors::Fail(fmt::Errorf("%w: no trading day within %d days of %s", ErrNotFound,
                                  kSearchDays, dateText(from)));
}

errors::Result<int64_t> parseCalendarDate(std::string_view value, std::string_view field) {
  std::string_view trimmed = core::text::TrimSpace(value);
  if (trimmed.empty()) return errors::Fail(fmt::Errorf("%w: %s is required", ErrBadQuery, field));
  auto t = core::time::ParseInLocation(core::time::DateOnly, trimmed, calendarZone());
  if (!t) {
    return errors::Fail(
        fmt::Errorf("%w: %s must be a YYYY-MM-DD date, got %q", ErrBadQuery, field, trimmed));
  }
  return dayNumber(*t);
}

// Leading white space and byte-order marks, trailing white space.
std::string_view trimLine(std::string_view line) {
  for (;;) {
    core::text::Decoded d = core::text::DecodeRune(line);
    if (d.size == 0 || !(d.rune == 0xFEFF || core::text::IsSpace(d.rune)) || !d.valid) break;
    line.remove_prefix(static_cast<size_t>(d.size));
  }
  return core::text::TrimRightSpace(line);
}

errors::Result<closureSet> closures(const core::context::Context& ctx, const Generation& g) {
  auto cur = currentGeneration(g);
  RETURN_IF_ERROR(cur);
  const std::string path = core::filepath::Join(cur->dir, kCalendarFile);
  auto file = core::file::Open(path);
  if (!file) {
    return errors::Fail(fmt::Errorf("%w: generation %s carries no %s: %s", ErrNoGeneration, cur->id,
                                    kCalendarFile, file.error()));
  }
  // Read whole, within the bound and the call's deadline, then split.
  auto content = file->ReadAll(ctx, kMaxCalendarBytes + 1);
  if (!content) return errors::Fail(fmt::Errorf("read %s: %w", kCalendarFile, content.error()));
  if (content->size() > kMaxCalendarBytes) {
    return errors::Fail(fmt::Errorf("read %s: the file is longer than %d bytes", kCalendarFile,
                                    kMaxCalendarBytes));
  }
  closureSet set;
  set.id = cur->id;
  std::string_view rest = *content;
  core::text::LineReader reader([&rest](char* buf, size_t n) -> errors::Result<size_t> {
    n = std::min(n, rest.size());
    rest.copy(buf, n);
    rest.remove_prefix(n);
    return n;
  });
  std::string line;
  for (int64_t number = 1;; ++number) {
    if (number % kLinesPerContextCheck == 0) {
      if (auto err = ctx.Err()) {
        return errors::Fail(fmt::Errorf("read %s: %w", kCalendarFile, *err));
      }
    }
    auto more = reader.Next(&line);
    if (!more) return errors::Fail(fmt::Errorf("read %s: %w", kCalendarFile, more.error()));
    if (!*more) break;
    std::string_view text = trimLine(line);
    if (text.empty() || text.front() == '#') continue;
    auto t = core::time::ParseInLocation(core::time::kCompactDate, text, calendarZone());
    if (!t) {
      return errors::Fail(
          fmt::Errorf("%s line %d: %q is not a YYYYMMDD date", kCalendarFile, number, text));
    }
    set.days.insert(dayNumber(*t));
  }
  return set;
}

}  // namespace

errors::Result<reference::TradingCalendar> FileStore::TradingCalendar(
    const core::context::Context& ctx, const CalendarQuery& query) const {
  auto anchor = parseCalendarDate(query.Anchor, "anchor");
  RETURN_IF_ERROR(anchor);
  auto set = closures(ctx, *generation_);
  RETURN_IF_ERROR(set);
  const int64_t days = query.Days <= 0 ? kDefaultDays : query.Days;
  // The window stays within the dates a time can hold; past that no date
  // could be written back.
  if (days > kMaxDayNumber - std::max(*anchor, -*anchor)) {
    return errors::Fail(
        fmt::Errorf("%w: days %d reaches past the supported calendar", ErrBadQuery, query.Days));
  }
  const int64_t from = *anchor - days;
  const int64_t to = *anchor + days;
  reference::TradingCalendar cal;
  cal.Generation = set->id;
  cal.SourceFile = std::string(kCalendarFile);
  cal.Timezone = std::string(kTimezoneLabel);
  cal.From = dateText(from);
  cal.To = dateText(to);
  for (auto it = set->days.lower_bound(from); it != set->days.end() && *it <= to; ++it) {
    cal.NonTradingDates.push_back(dateText(*it));
  }
  return cal;
}

errors::Result<reference::TradingDay> FileStore::TradingDay(const core::context::Context& ctx,
                                                            std::string_view date) const {
  auto day = parseCalendarDate(date, "date");
  RETURN_IF_ERROR(day);
  auto set = closures(ctx, *generation_);
  RETURN_IF_ERROR(set);
  auto previous = neighbourTradingDay(*day, -1, *set);
  RETURN_IF_ERROR(previous);
  auto next = neighbourTradingDay(*day, +1, *set);
  RETURN_IF_ERROR(next);
  reference::TradingDay out;
  out.Generation = set->id;
  out.SourceFile = std::string(kCalendarFile);
  out.Date = dateText(*day);
  out.IsTrading = isTradingDay(*day, *set);
  out.Previous = dateText(*previous);
  out.Next = dateText(*next);
  return out;
}

}  // namespace market_sdk::reference
