// Durations: signed 64-bit nanosecond counts, written and parsed in the form
// "1h2m3.5s", "35ms", "0s".
#ifndef CORE_TIME_DURATION_H_
#define CORE_TIME_DURATION_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors/errors.h"

namespace core::time {

struct Duration {
  int64_t ns = 0;

  static constexpr Duration Nanoseconds(int64_t n) { return {n}; }
  static constexpr Duration Microseconds(int64_t n) { return {n * 1000}; }
  static constexpr Duration Milliseconds(int64_t n) { return {n * 1000000}; }
  static constexpr Duration Seconds(int64_t n) { return {n * 1000000000}; }
  static constexpr Duration Minutes(int64_t n) { return {n * 60000000000}; }
  static constexpr Duration Hours(int64_t n) { return {n * 3600000000000}; }

  constexpr int64_t Milliseconds() const { return ns / 1000000; }
  constexpr double SecondsF() const { return static_cast<double>(ns) / 1e9; }
  std::chrono::nanoseconds chrono() const { return std::chrono::nanoseconds(ns); }

  // "72h3m0.5s", "1.5s", "35ms", "0s".
  std::string String() const;
  // Rounded to a multiple of m (halfway away from zero); m <= 0 leaves it.
  Duration Round(Duration m) const;
  Duration Truncate(Duration m) const;

  friend constexpr auto operator<=>(Duration, Duration) = default;
  friend constexpr Duration operator+(Duration a, Duration b) { return {a.ns + b.ns}; }
  friend constexpr Duration operator-(Duration a, Duration b) { return {a.ns - b.ns}; }
};

// Parses "300ms", "-1.5h", "2h45m", "+5s", "0"; units ns, us, µs, μs, ms, s, m, h.
// Errors: `time: invalid duration "30"`, `time: missing unit in duration "30"`,
// `time: unknown unit "x" in duration "3x"`.
errors::Result<Duration> ParseDuration(std::string_view s);

}  // namespace core::time

#endif  // CORE_TIME_DURATION_H_
