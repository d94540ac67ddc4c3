// Built-in variables: market series, bar position, calendar, period and
// clock fields, and the date conversions REFDATE and TFILT share with them.
// Every calendar quantity is taken in the fixed exchange zone (UTC+8).
#include <cmath>

#include "core/fmt/fmt.h"
#include "core/text/unicode.h"
#include "revudir-sdk/internal/functions/common/tdx_date.h"
#include "revudir-sdk/internal/runtime/internal.h"

namespace revudir_sdk::runtime {

namespace common = functions::common;
using core::errors::Fail;
using core::fmt::Errorf;

namespace {

// Packs the clock into decimal digits, so 09:35 becomes 935. Numeric order matches time order
// within a day, but differences are not minutes.
int64_t hhmm(const ExchangeCivil& c) { return c.hour * 100 + c.minute; }
// Same packing with seconds: 09:35:07 becomes 93507.
int64_t hhmmss(const ExchangeCivil& c) { return c.hour * 10000 + c.minute * 100 + c.second; }

// ISO 8601 week number of an exchange date.
int isoWeek(const ExchangeCivil& c) {
  // ISO weeks start on Monday, while the weekday field counts from Sunday as 0, so Sunday has to
  // move to the end of the week.
  const int64_t isoWeekday = c.weekday == 0 ? 7 : c.weekday;  // Monday 1 .. Sunday 7
  // An ISO week belongs to the year that contains its Thursday. For Monday 2024-12-30 this is
  // 2025-01-02, one day after 1 January, so 1 / 7 + 1 gives week 1. Using the date's own year
  // would give the wrong number around New Year.
  const int64_t thursday = c.days - (isoWeekday - 1) + 3;
  int64_t y, m, d;
  common::civilFromDays(thursday, y, m, d);
  return static_cast<int>((thursday - common::daysFromCivil(y, 1, 1)) / 7 + 1);
}

bool leapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, because it indexes the table directly; decodeTDXDate checks it before
// calling.
int daysInMonth(int64_t y, int64_t m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

}  // namespace

// Shifts the time to the exchange zone, splits it into whole days and seconds of the day, and
// derives the calendar fields from those two numbers. The day count is kept as well, since ISO
// weeks and day differences are computed from it.
ExchangeCivil exchangeCivil(int64_t unixSeconds) {
  // Callers check the calendar range first; beyond it the time saturates
  // rather than overflowing.
  const int64_t shifted =
      unixSeconds > INT64_MAX - kChinaOffsetSeconds ? INT64_MAX : unixSeconds + kChinaOffsetSeconds;
  int64_t secs = shifted % 86400;
  // The % operator rounds toward zero and leaves a negative remainder before 1970. A shifted time
  // of -1 must become second 86399 of day -1, not second -1 of day 0.
  if (secs < 0) secs += 86400;
  // Subtracting the seconds first makes the division exact, so negative times land on the right
  // day.
  const int64_t days = (shifted - secs) / 86400;
  ExchangeCivil c{};
  int64_t y, m, d;
  common::civilFromDays(days, y, m, d);
  c.year = y;
  c.month = static_cast<int>(m);
  c.day = static_cast<int>(d);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  // The second modulo keeps days before 1970 within 0 to 6, with Sunday as 0: day -5 gives -1,
  // then 6, a Saturday.
  c.weekday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
  c.days = days;
  return c;
}

core::errors::Status checkCalendarTimes(const Times& times) {
  // Times are strictly increasing (validated), so the ends decide.
  const size_t n = times.size();
  // This return must come first, as n - 1 would wrap around for an empty list.
  if (n == 0) return {};
  // With a single bar both entries are index 0 and it is simply tested twice. The shortcut depends
  // on sorted times; an out-of-range value in the middle of an unsorted list would go unnoticed.
  for (size_t i : {size_t{0}, n - 1}) {
    if (times[i] < kMinCalendarTime || times[i] > kMaxCalendarTime) {
      return Fail(Errorf("time %d at index %d is outside the calendar range", times[i], i));
    }
  }
  return {};
}

// Writes the date as YYYYMMDD less 19000000, so 1999-12-31 is 991231 and 2024-03-01 is 1240301.
// The numbers keep date order, which timeFilter depends on, and decodeTDXDate reverses them.
int64_t tdxDateCode(const ExchangeCivil& c) { return c.year * 10000 + c.month * 100 + c.day - 19000000; }

core::time::Time instant(int64_t unixSeconds) { return core::time::Unix(unixSeconds, 0); }

Series trueRange(const market_sdk::market::MarketData& data) {
  const size_t n = data.Time.size();
  Series out = NewSeries(n);
  for (size_t i = 0; i < n; ++i) {
    // A bar without a high or low stays invalid. Its own close is not needed.
    if (!data.High.Valid[i] || !data.Low.Valid[i]) continue;
    // Just the bar directly before is considered. If its close is missing, or this is the first
    // bar, the flag says so and the 0 passed along is a placeholder.
    const bool previous = i > 0 && data.Close.Valid[i - 1];
    out.Values[i] = trueRangeOf(data.High.Values[i], data.Low.Values[i], previous,
                                previous ? data.Close.Values[i - 1] : 0);
    out.Valid[i] = 1;
  }
  return out;
}

SeriesMap barPositionEnvironment(size_t n) {
  Series status = Constant(n, 0), current = Constant(n, 0), last = Constant(n, 0);
  for (size_t i = 0; i < n; ++i) {
    // The last-bar test comes first, so a single bar gets 2 and not 1. Three bars give 1, 0, 2.
    status.Values[i] = i + 1 == n ? 2 : (i == 0 ? 1 : 0);
    // Counts down and includes the bar itself: three bars give 3, 2, 1, so the last bar is 1 and
    // not 0.
    current.Values[i] = static_cast<double>(n - i);
    last.Values[i] = i + 1 == n ? 1 : 0;
  }
  SeriesMap out;
  out.emplace("BARSTATUS", std::move(status));
  out.emplace("CURRBARSCOUNT", std::move(current));
  out.emplace("TOTALBARSCOUNT", Constant(n, static_cast<double>(n)));
  out.emplace("ISLASTBAR", std::move(last));
  return out;
}

// Fills six series from one conversion per bar, so the fields of a bar agree with each other.
// WEEKOFYEAR follows the ISO year and may differ from YEAR near New Year. WEEKDAY is 0 on Sunday.
SeriesMap calendarEnvironment(const Times& times) {
  const size_t n = times.size();
  Series date = Constant(n, 0), year = Constant(n, 0), month = Constant(n, 0), week = Constant(n, 0),
         weekday = Constant(n, 0), day = Constant(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const ExchangeCivil c = exchangeCivil(times[i]);
    date.Values[i] = static_cast<double>(tdxDateCode(c));
    year.Values[i] = static_cast<double>(c.year);
    month.Values[i] = c.month;
    week.Values[i] = isoWeek(c);
    weekday.Values[i] = c.weekday;
    day.Values[i] = c.day;
  }
  SeriesMap out;
  out.emplace("DATE", std::move(date));
  out.emplace("YEAR", std::move(year));
  out.emplace("MONTH", std::move(month));
  out.emplace("WEEKOFYEAR", std::move(week));
  out.emplace("WEEKDAY", std::move(weekday));
  out.emplace("DAY", std::move(day));
  return out;
}

// Subtracts exchange calendar days, not spans of 24 hours: a bar at 23:59 is one day old two
// minutes later. Bars dated after now give negative numbers.
Series daysToToday(const Times& times, const core::time::Time& now) {
  const int64_t today = exchangeCivil(now.Unix()).days;
  Series out = Constant(times.size(), 0);
  for (size_t i = 0; i < times.size(); ++i) {
    out.Values[i] = static_cast<double>(today - exchangeCivil(times[i]).days);
  }
  return out;
}

// Running average price within each exchange day: total amount divided by total volume times the
// unit. Sums restart when the date changes. The period and unit are checked before any bar is
// read.
Expected<Series> zstjj(const market_sdk::market::MarketData& data, std::string_view rawPeriod, double volumeUnit) {
  auto period = tdxPeriodCode(rawPeriod);
  if (!period) return Fail(Errorf("ZSTJJ: %w", period.error()));
  if (!period->intraday) return Fail(Error::New("ZSTJJ requires an intraday execution period"));
  // Written as a negated comparison so that NaN, which compares false with everything, is refused
  // too.
  if (!(volumeUnit > 0) || !std::isfinite(volumeUnit)) {
    return Fail(Error::New("ZSTJJ requires a positive finite instrument volume unit in execution options"));
  }
  const size_t n = data.Time.size();
  Series out = NewSeries(n);
  double volume = 0, amount = 0;
  // True while the current day has had no gap. Once a bar lacks amount or volume, the day's totals
  // are incomplete, so its later bars stay invalid until a new date sets this again.
  bool open = false;
  int64_t day = 0;
  for (size_t i = 0; i < n; ++i) {
    const int64_t code = tdxDateCode(exchangeCivil(data.Time[i]));
    if (i == 0 || code != day) {
      volume = amount = 0;
      open = true;
      day = code;
    }
    if (!open) continue;
    if (data.Amount.Valid[i] && data.Volume.Valid[i]) {
      amount += data.Amount.Values[i];
      volume += data.Volume.Values[i];
      // While the day's volume is still zero there is nothing to divide by; the bar stays invalid,
      // but the day remains open and later bars can give a value.
      if (volume != 0) common::put(out, i, amount / (volume * volumeUnit));
    } else {
      open = false;
    }
  }
  return out;
}

// Checks the sessions and adds up their lengths in one pass, so a bad session is reported even
// when it lies after the current minute. An empty list gives 0 for both totals.
Expected<TradingMinutes> tradingMinutes(const std::vector<TradingSession>& sessions, int64_t currentMinute) {
  TradingMinutes out;
  // Starting at -1 lets the first session begin at minute 0.
  int64_t previousEnd = -1;
  for (size_t i = 0; i < sessions.size(); ++i) {
    const TradingSession& s = sessions[i];
    if (s.StartMinute < 0 || s.StartMinute > 1439 || s.EndMinute < 1 || s.EndMinute > 1440 ||
        s.StartMinute >= s.EndMinute) {
      return Fail(Errorf("trading session %d must be a non-empty interval within one local-market day", i));
    }
    // Equality is allowed: a session may start in the minute at which the previous one ended.
    if (s.StartMinute < previousEnd) {
      return Fail(Errorf("trading sessions must be sorted and non-overlapping at index %d", i));
    }
    previousEnd = s.EndMinute;
    out.total += s.EndMinute - s.StartMinute;
    // A finished session counts in full, a running one up to the current minute, and a later one
    // adds nothing. For sessions 570-690 and 780-900, minute 810 gives 120 + 30.
    if (currentMinute >= s.EndMinute) {
      out.elapsed += s.EndMinute - s.StartMinute;
    } else if (currentMinute > s.StartMinute) {
      out.elapsed += currentMinute - s.StartMinute;
    }
  }
  return out;
}

Expected<SeriesMap> executionEnvironment(size_t length, const ExecutionContext& execution) {
  // The clock is read once for all fields, so the date and time cannot come from different sides
  // of midnight. Without a supplied Clock the system time is used.
  const core::time::Time now = execution.Clock ? execution.Clock() : core::time::Now();
  const ExchangeCivil c = exchangeCivil(now.Unix());
  SeriesMap out;
  out.emplace("MACHINEDATE", Constant(length, static_cast<double>(tdxDateCode(c))));
  out.emplace("MACHINETIME", Constant(length, static_cast<double>(hhmmss(c))));
  out.emplace("MACHINEWEEK", Constant(length, c.weekday));
  // Without sessions the two names are left out of the map rather than set to 0. executionFields
  // turns that case into an error if a program uses either of them.
  if (!execution.TradingSessions.empty()) {
    auto minutes = tradingMinutes(execution.TradingSessions, c.hour * 60 + c.minute);
    RETURN_IF_ERROR(minutes);
    out.emplace("FROMOPEN", Constant(length, static_cast<double>(minutes->elapsed)));
    out.emplace("TOTALFZNUM", Constant(length, static_cast<double>(minutes->total)));
  }
  return out;
}

Expected<SeriesMap> executionFields(size_t length, const ExecutionContext& execution, const NameSet& used) {
  // Sessions are demanded just when one of these fields is in use; other programs run without
  // them.
  if (usesAny(used, kTradingSessionFieldNames) && execution.TradingSessions.empty()) {
    return Fail(Error::New("FROMOPEN and TOTALFZNUM require trading sessions in execution options"));
  }
  return executionEnvironment(length, execution);
}

Expected<PeriodCode> tdxPeriodCode(std::string_view raw) {
  // Matching uses the trimmed lower-case form, so " 60M " finds 60m. The error below quotes the
  // raw text instead.
  const std::string name = core::text::ToLower(core::text::TrimSpace(raw));
  if (name.empty()) return Fail(Error::New("TDX time fields require an execution period"));
  static const std::pair<const char*, PeriodCode> kTable[] = {
      {"1m", {0, true}},  {"5m", {1, true}},   {"15m", {2, true}},   {"30m", {3, true}},  {"60m", {4, true}},
      {"day", {5, false}}, {"week", {6, false}}, {"month", {7, false}}, {"120m", {8, true}},
  };
  for (const auto& [text, code] : kTable) {
    if (name == text) return code;
  }
  return Fail(Errorf("unsupported TDX execution period %q", raw));
}

// Binds the same five names for each supported period. For day, week and month bars HOUR and
// MINUTE are valid zeros, while TIME and TIME2 have no valid bars.
Expected<SeriesMap> periodEnvironment(const Times& times, std::string_view rawPeriod) {
  auto period = tdxPeriodCode(rawPeriod);
  RETURN_IF_ERROR(period);
  const size_t n = times.size();
  Series hour = Constant(n, 0), minute = Constant(n, 0), time = NewSeries(n), time2 = NewSeries(n);
  if (period->intraday) {
    for (size_t i = 0; i < n; ++i) {
      const ExchangeCivil c = exchangeCivil(times[i]);
      hour.Values[i] = c.hour;
      minute.Values[i] = c.minute;
      time.Values[i] = static_cast<double>(hhmm(c));
      time2.Values[i] = static_cast<double>(hhmmss(c));
      time.Valid[i] = time2.Valid[i] = 1;
    }
  }
  SeriesMap out;
  out.emplace("PERIOD", Constant(n, period->code));
  out.emplace("TIME", std::move(time));
  out.emplace("TIME2", std::move(time2));
  out.emplace("HOUR", std::move(hour));
  out.emplace("MINUTE", std::move(minute));
  return out;
}

// Splits the code by digits: 1240229 gives year 2024, month 2, day 29. Negative codes leave a
// month or day of zero or less and fail the check. The callers here use this just to validate and
// do not need the returned day count.
Expected<int64_t> decodeTDXDate(int64_t code) {
  const int64_t year = code / 10000 + 1900;
  const int64_t month = code / 100 % 100;
  const int64_t day = code % 100;
  // The order matters: daysInMonth runs after the month is known to be within its table.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) {
    return Fail(Errorf("invalid TDX date %d", code));
  }
  return common::daysFromCivil(year, month, day);
}

// The last two digits are minutes, so 1260 fails although it lies between 0 and 2359.
bool validHHMM(int64_t value) { return value >= 0 && value <= 2359 && value % 100 < 60; }

Expected<Series> refDate(const Series& input, const Series& rawDate, const Times& times) {
  auto date = constantInteger(rawDate, "REFDATE date");
  RETURN_IF_ERROR(date);
  // Without this check an impossible date such as 1240230 would match no bar and look like a day
  // without data.
  if (auto ok = decodeTDXDate(*date); !ok) return Fail(ok.error());
  bool found = false;
  double value = 0;
  for (size_t i = 0; i < times.size(); ++i) {
    // The scan goes on after a match, so the last valid bar of the date wins and invalid ones
    // cannot replace an earlier value. The result also fills bars that come before the date.
    if (input.Valid[i] && tdxDateCode(exchangeCivil(times[i])) == *date) {
      found = true;
      value = input.Values[i];
    }
  }
  return found ? Constant(times.size(), value) : NewSeries(times.size());
}

Expected<Series> timeFilter(const Series& input, const Series& startDate, const Series& startTime,
                          const Series& endDate, const Series& endTime, const Times& times,
                          std::string_view rawPeriod) {
  // The order fixes the meaning of v: start date, start time, end date, end time. The labels let
  // an error name the argument that was not constant.
  const std::pair<const Series*, const char*> reads[] = {{&startDate, "TFILT start date"},
                                                         {&startTime, "TFILT start time"},
                                                         {&endDate, "TFILT end date"},
                                                         {&endTime, "TFILT end time"}};
  int64_t v[4];
  for (int k = 0; k < 4; ++k) {
    auto r = constantInteger(*reads[k].first, reads[k].second);
    RETURN_IF_ERROR(r);
    v[k] = *r;
  }
  if (auto ok = decodeTDXDate(v[0]); !ok) return Fail(ok.error());
  if (auto ok = decodeTDXDate(v[2]); !ok) return Fail(ok.error());
  if (!validHHMM(v[1]) || !validHHMM(v[3])) return Fail(Error::New("TFILT time must be a valid HHMM value"));
  auto period = tdxPeriodCode(rawPeriod);
  if (!period) return Fail(Errorf("TFILT: %w", period.error()));
  // Date numbers have no upper limit, so the stamps are formed in 128 bits.
  using Wide = __int128;
  // Date and time join into one ordered number: 1240301 and 935 become 12403010935. For day bars
  // and longer the time part is 0 in both limits and in the bar stamps, so whole dates are
  // compared.
  const Wide lower = Wide(v[0]) * 10000 + (period->intraday ? v[1] : 0);
  const Wide upper = Wide(v[2]) * 10000 + (period->intraday ? v[3] : 0);
  if (upper < lower) return Fail(Error::New("TFILT start must not be after end"));
  Series out = NewSeries(times.size());
  for (size_t i = 0; i < times.size(); ++i) {
    const ExchangeCivil c = exchangeCivil(times[i]);
    const Wide stamp = Wide(tdxDateCode(c)) * 10000 + (period->intraday ? hhmm(c) : 0);
    // Both ends are included. Seconds are not part of the stamp, so a bar at 09:30:59 still
    // matches an end time of 930.
    if (stamp >= lower && stamp <= upper && input.Valid[i]) {
      out.Values[i] = input.Values[i];
      out.Valid[i] = 1;
    }
  }
  return out;
}

// Replaces the clock with one that returns a single stored reading, so later reads through this
// context agree. The context is taken by value and handed back, leaving the caller's own object as
// it was.
ExecutionContext snapshotExecutionClock(ExecutionContext execution) {
  const core::time::Time now = execution.Clock ? execution.Clock() : core::time::Now();
  execution.Clock = [now] { return now; };
  return execution;
}

namespace {

// Depth-first search of one tree for a name node in `names` (explicit stack:
// the walk needs no recursion).
template <class Visit>
bool walk(const ir::Expr* root, Visit&& visit) {
  // Nodes are pushed in reverse, so Left is visited first, then Right, then the arguments in
  // order.
  std::vector<const ir::Expr*> stack{root};
  while (!stack.empty()) {
    const ir::Expr* e = stack.back();
    stack.pop_back();
    // Children are pushed without a test, so empty ones are dropped here; this also covers an
    // empty root.
    if (e == nullptr) continue;
    // A visitor returning true ends the whole search, and false lets it go on.
    if (e->Kind == ir::ExprKind::kName && visit(e->Name)) return true;
    for (auto it = e->Args.rbegin(); it != e->Args.rend(); ++it) stack.push_back(it->get());
    stack.push_back(e->Right.get());
    stack.push_back(e->Left.get());
  }
  return false;
}

template <class Visit>
bool walkProgram(const ir::Program& program, Visit&& visit) {
  // Names inside modifier arguments count as well as those in the instruction's own expression.
  // The visitor is passed on by reference and not forwarded, since it is used again for the next
  // tree.
  for (const ir::Instruction& in : program.Instructions) {
    if (walk(in.Expr.get(), visit)) return true;
    for (const ir::Modifier& m : in.Modifiers) {
      for (const ir::ExprPtr& a : m.Args) {
        if (walk(a.get(), visit)) return true;
      }
    }
  }
  return false;
}

}  // namespace

// Stops at the first name found in the set.
bool programUsesName(const ir::Program& program, const NameSet& names) {
  return walkProgram(program, [&](const std::string& n) { return names.contains(n); });
}

NameSet programNames(const ir::Program& program) {
  NameSet out;
  // The visitor returns false each time, which keeps the walk going through the entire program;
  // the result of the walk itself carries no information.
  walkProgram(program, [&](const std::string& n) {
    out.insert(n);
    return false;
  });
  return out;
}

}  // namespace revudir_sdk::runtime
