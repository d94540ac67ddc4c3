/*
 * Writes durations as text, reads them back, and rounds them to a multiple. String fills a buffer
 * from its end towards its front, smallest unit first, so no length has to be known beforehand.
 * ParseDuration reads one number and unit after another and adds them up. Both work on an unsigned
 * magnitude with the sign kept apart, because the magnitude of the lowest int64 is 2^63, one more
 * than an int64 can hold.
 */
#include "core/time/duration.h"

#include <cstring>

#include "core/time/quote.h"

namespace core::time {

namespace {

constexpr uint64_t kSecond = 1000000000;

// Writes the fraction of v (prec digits) in front of buf[w], dropping trailing
// zeros and the dot when nothing is left; returns v without those digits.
uint64_t FormatFrac(char* buf, int& w, uint64_t v, int prec) {
  // Turns true at the first digit from the right that is not zero and stays true, so inner zeros
  // survive: 1100100 with prec 6 writes ".1001" and returns 1.
  bool print = false;
  for (int i = 0; i < prec; i++) {
    auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return v;
}

void FormatInt(char* buf, int& w, uint64_t v) {
  // The loop below would write nothing for zero, and "0.5" or "1h0m0s" would lose a digit.
  if (v == 0) {
    buf[--w] = '0';
    return;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

bool LessThanHalf(int64_t x, int64_t y) {
  // x is a remainder smaller than y, so doubling it can pass the int64 range but not the uint64
  // one.
  return static_cast<uint64_t>(x) + static_cast<uint64_t>(x) < static_cast<uint64_t>(y);
}

constexpr int64_t kMinDuration = INT64_MIN;
constexpr int64_t kMaxDuration = INT64_MAX;

}  // namespace

std::string Duration::String() const {
  // The longest text, that of the lowest value, takes 25 bytes.
  char buf[32];
  int w = sizeof buf;
  // Work on the magnitude in uint64 so that the minimum value has one.
  uint64_t u = static_cast<uint64_t>(ns);
  bool neg = ns < 0;
  if (neg) u = -u;
  if (u < kSecond) {
    // Below a second: a smaller unit, so "1.5µs" rather than "0.0000015s".
    int prec = 0;
    buf[--w] = 's';
    // Zero has no smaller unit to prefer; going on would give "0ns".
    if (u == 0) return "0s";
    if (u < 1000) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1000000) {
      prec = 3;
      w -= 2;
      std::memcpy(buf + w, "\xC2\xB5", 2);  // U+00B5 micro sign
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    u = FormatFrac(buf, w, u, prec);
    FormatInt(buf, w, u);
  } else {
    buf[--w] = 's';
    u = FormatFrac(buf, w, u, 9);
    // u now counts whole seconds. Minutes are written once there are any, even when their
    // remainder is 0, which is how 3600 seconds become "1h0m0s".
    FormatInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      FormatInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        FormatInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - static_cast<size_t>(w));
}

Duration Duration::Round(Duration m) const {
  if (m.ns <= 0) return *this;
  int64_t d = ns;
  int64_t r = d % m.ns;
  // Wrapping arithmetic through uint64 detects overflow without UB.
  if (d < 0) {
    // The remainder takes the sign of d, so it is negated to compare sizes.
    r = -r;
    if (LessThanHalf(r, m.ns)) return {d + r};
    auto d1 = static_cast<int64_t>(static_cast<uint64_t>(d) - static_cast<uint64_t>(m.ns) +
                                   static_cast<uint64_t>(r));
    if (d1 < d) return {d1};
    return {kMinDuration};
  }
  if (LessThanHalf(r, m.ns)) return {d - r};
  auto d1 = static_cast<int64_t>(static_cast<uint64_t>(d) + static_cast<uint64_t>(m.ns) -
                                 static_cast<uint64_t>(r));
  // A wrapped sum comes out below d. The highest int64 rounded to 1000000 has remainder 775807 and
  // goes up, wraps, and is held at the maximum instead.
  if (d1 > d) return {d1};
  return {kMaxDuration};
}

Duration Duration::Truncate(Duration m) const {
  if (m.ns <= 0) return *this;
  // The remainder has the sign of ns, so this cuts towards zero: -1999 by 1000 gives -1000.
  return {ns - ns % m.ns};
}

namespace {

// One above the highest int64, so that the lowest value can be read before its sign is applied.
constexpr uint64_t kLimit = uint64_t{1} << 63;

// Consumes leading [0-9]*; false when the value passes 2^63.
bool LeadingInt(std::string_view& s, uint64_t& x) {
  x = 0;
  size_t i = 0;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (c < '0' || c > '9') break;
    // Tested before multiplying, so x * 10 plus a digit cannot wrap.
    if (x > kLimit / 10) return false;
    x = x * 10 + static_cast<uint64_t>(c - '0');
    if (x > kLimit) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Consumes leading [0-9]* after a dot; digits past 2^63 are ignored.
void LeadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  x = 0;
  scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (c < '0' || c > '9') break;
    // Further digits are still consumed, or they would be taken for the next number. x and scale
    // stop growing together, so their ratio remains the fraction, cut short.
    if (overflow) continue;
    if (x > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + static_cast<uint64_t>(c - '0');
    if (y > kLimit) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

uint64_t UnitNanos(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us") return 1000;
  if (u == "\xC2\xB5s") return 1000;  // U+00B5 micro sign
  if (u == "\xCE\xBCs") return 1000;  // U+03BC Greek mu
  if (u == "ms") return 1000000;
  if (u == "s") return kSecond;
  if (u == "m") return 60 * kSecond;
  if (u == "h") return 3600 * kSecond;
  return 0;
}

}  // namespace

errors::Result<Duration> ParseDuration(std::string_view orig) {
  auto invalid = [&] {
    return errors::Fail(errors::Error::New("time: invalid duration " + QuoteText(orig)));
  };
  std::string_view s = orig;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit; the sign is already gone, so "-0" and "+0"
  // pass too.
  if (s == "0") return Duration{0};
  if (s.empty()) return invalid();
  uint64_t d = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || ('0' <= s[0] && s[0] <= '9'))) return invalid();
    size_t before = s.size();
    uint64_t v = 0;
    if (!LeadingInt(s, v)) return invalid();
    // Digits are needed on at least one side of the dot: "5.s" and ".5s" pass, "." does not.
    bool pre = before != s.size();
    bool post = false;
    uint64_t f = 0;
    double scale = 1;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t at = s.size();
      LeadingFraction(s, f, scale);
      post = at != s.size();
    }
    if (!pre && !post) return invalid();  // ".s", "-.s"
    // The unit runs up to the next digit or dot, so a space becomes part of it and " h" is
    // unknown.
    size_t i = 0;
    while (i < s.size() && !(s[i] == '.' || ('0' <= s[i] && s[i] <= '9'))) i++;
    if (i == 0) {
      return errors::Fail(
          errors::Error::New("time: missing unit in duration " + QuoteText(orig)));
    }
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = UnitNanos(u);
    if (unit == 0) {
      return errors::Fail(errors::Error::New("time: unknown unit " + QuoteText(u) +
                                             " in duration " + QuoteText(orig)));
    }
    // Dividing the limit avoids a product that wraps: for hours it allows 2562047, so "3000000h"
    // is refused here.
    if (v > kLimit / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // A double keeps fractions of an hour exact to the nanosecond.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return invalid();
    }
    d += v;
    if (d > kLimit) return invalid();
  }
  // Negating 2^63 in uint64 leaves it unchanged, and the cast makes it the lowest int64.
  if (neg) return Duration{static_cast<int64_t>(-d)};
  if (d > kLimit - 1) return invalid();
  return Duration{static_cast<int64_t>(d)};
}

}  // namespace core::time
