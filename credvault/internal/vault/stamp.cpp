/*
 * Turns moments into minute stamps and back, and supplies a replaceable clock. ParseExpiry reduces
 * durations and dates alike to a stamp through MinuteStamp, and expired reads a stamp back in the
 * zone of the moment given. Only the clock is shared state, held behind one mutex.
 */
#include "credvault/internal/vault/stamp.h"

#include <mutex>

#include "core/fmt/fmt.h"
#include "core/text/unicode.h"
#include "core/time/duration.h"
#include "core/time/format.h"

namespace credvault::vault {

namespace errors = core::errors;
namespace tm = core::time;

namespace {

std::mutex& clockMu() {
  static std::mutex mu;
  return mu;
}

std::function<tm::Time()>& clockFn() {
  static std::function<tm::Time()> fn;
  return fn;
}

}  // namespace

tm::Time Now() {
  std::function<tm::Time()> fn;
  {
    std::lock_guard lock(clockMu());
    // Copied under the lock and called outside it, so a clock that itself calls SetClockForTest
    // does not deadlock.
    fn = clockFn();
  }
  return fn ? fn() : tm::Now();
}

void SetClockForTest(std::function<tm::Time()> clock) {
  std::lock_guard lock(clockMu());
  clockFn() = std::move(clock);
}

std::string MinuteStamp(const tm::Time& t) { return t.Local().Format(kMinuteLayout); }

errors::Result<tm::Time> ParseMinuteStamp(std::string_view stamp, const tm::Zone& zone) {
  return tm::ParseInLocation(kMinuteLayout, stamp, zone);
}

errors::Result<std::string> ParseExpiry(std::string_view raw, const tm::Time& now) {
  std::string_view text = core::text::TrimSpace(raw);
  if (text.empty()) return std::string();
  // Durations are tried before dates, so "0" is refused as not positive instead of falling through
  // to the unknown-format message.
  if (auto d = tm::ParseDuration(text)) {
    if (d->ns <= 0) return errors::Fail(core::fmt::Errorf("有效期得是正的，得到 %q", text));
    return MinuteStamp(now.Add(*d));
  }
  for (std::string_view layout : {kMinuteLayout, tm::DateOnly}) {
    if (auto t = tm::ParseInLocation(layout, text, now.zone())) return MinuteStamp(*t);
  }
  return errors::Fail(core::fmt::Errorf(
      "看不懂的到期说法 %q：给时长（1h、720h）或时刻（2026-12-31、2026-12-31 23:59）", text));
}

bool expired(std::string_view stamp, const tm::Time& now) {
  if (stamp.empty()) return false;
  auto t = ParseMinuteStamp(stamp, now.zone());
  if (!t) return false;
  return now.After(*t);
}

}  // namespace credvault::vault
