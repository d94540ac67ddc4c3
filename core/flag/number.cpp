/*
 * Turns flag texts into integers, reals and switches, or into a syntax or range error. ParseInt
 * takes off the sign and leaves the digits to ParseUint, then checks the signed limits. ParseFloat
 * tries the spelled-out values, checks the syntax itself, and only then lets the C library
 * convert. Both number paths accept underscores first and have UnderscoreOK judge their places in
 * the text afterwards.
 */
#include "core/flag/number.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

namespace core::flag {

const errors::Kind ErrSyntax{"invalid syntax"};
const errors::Kind ErrRange{"value out of range"};

namespace {

// Setting bit 0x20 turns 'X' into 'x' and leaves digits alone. Only letters land in a to z, so the
// range tests that follow it are exact, but other characters may change.
char Lower(char c) { return static_cast<char>(c | 0x20); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexLetter(char c) { return Lower(c) >= 'a' && Lower(c) <= 'f'; }

// "_" only between digits or between a base prefix and a digit.
bool UnderscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, which is what lets "0x_1F" pass.
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  // In "1__0" the second underscore finds '_' instead of '0' before it and fails; in "1_.5" the
  // dot after the underscore fails.
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (IsDigit(c) || (hex && IsHexLetter(c))) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Counts matching leading characters. Only s is folded, so word must be lower case.
size_t CommonPrefixFold(std::string_view s, std::string_view word) {
  size_t n = 0;
  while (n < s.size() && n < word.size() && Lower(s[n]) == word[n]) ++n;
  return n;
}

// Infinity or NaN spelled out; true when the whole text is one.
bool Special(std::string_view s, double* out) {
  if (s.empty()) return false;
  double sign = 1;
  std::string_view rest = s;
  if (s[0] == '+' || s[0] == '-') {
    if (s[0] == '-') sign = -1;
    rest.remove_prefix(1);
  } else if (Lower(s[0]) == 'n') {
    if (s.size() == 3 && CommonPrefixFold(s, "nan") == 3) {
      *out = std::numeric_limits<double>::quiet_NaN();
      return true;
    }
    return false;
  }
  size_t n = CommonPrefixFold(rest, "infinity");
  // Both lengths must fit: "infin" matches 5 letters, and "infx" matches 3 of its 4, so neither is
  // accepted.
  if ((n == 3 || n == 8) && n == rest.size()) {
    *out = sign * std::numeric_limits<double>::infinity();
    return true;
  }
  return false;
}

// The real syntax: sign, digits with one '.', exponent ('e' decimal, 'p'
// required for hex).
bool ValidFloatSyntax(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  // Needs a character after the prefix. A bare "0x" is read as the digit 0 and then fails on the
  // leftover 'x'.
  if (i + 2 < s.size() && s[i] == '0' && Lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool underscores = false, saw_dot = false, saw_digits = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (saw_dot) break;
      saw_dot = true;
    } else if (IsDigit(c) || (hex && IsHexLetter(c))) {
      saw_digits = true;
    } else {
      break;
    }
  }
  if (!saw_digits) return false;
  // In hex 'e' is a digit, so the exponent letter has to be 'p'.
  if (i < s.size() && Lower(s[i]) == (hex ? 'p' : 'e')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !IsDigit(s[i])) return false;
    for (; i < s.size() && (IsDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') underscores = true;
    }
  } else if (hex) {
    return false;
  }
  // Catches whatever stopped the scan early, such as the second dot in "1..2".
  if (i != s.size()) return false;
  return !underscores || UnderscoreOK(s);
}

locale_t CLocale() {
  // Made once and kept for the life of the process, so '.' is the decimal point whatever locale
  // the program sets.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

errors::Result<uint64_t> ParseUint(std::string_view s) {
  if (s.empty()) return errors::Fail(ErrSyntax);
  // The prefix is cut off below, but UnderscoreOK needs it to accept "0x_ff".
  const std::string_view s0 = s;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      // Also takes a bare "0", which leaves no digits and gives 0, and a bare "0x", whose 'x' has
      // digit value 33 and is refused.
      base = 8;
      s.remove_prefix(1);
    }
  }
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  // The smallest n whose product with base no longer fits; for base 10 it is 1844674407370955162.
  const uint64_t cutoff = max / base + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (IsDigit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<unsigned>(Lower(c) - 'a' + 10);
    } else {
      return errors::Fail(ErrSyntax);
    }
    if (d >= base) return errors::Fail(ErrSyntax);
    if (n >= cutoff) return errors::Fail(ErrRange);
    n *= base;
    uint64_t n1 = n + d;
    // The product fits but the sum may wrap: 18446744073709551610 + 6 becomes 0, which is less
    // than n.
    if (n1 < n) return errors::Fail(ErrRange);
    n = n1;
  }
  if (underscores && !UnderscoreOK(s0)) return errors::Fail(ErrSyntax);
  return n;
}

errors::Result<int64_t> ParseInt(std::string_view s) {
  if (s.empty()) return errors::Fail(ErrSyntax);
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  auto un = ParseUint(s);
  if (!un) return errors::Fail(un.error());
  // 2 to the 63rd fits only with a minus sign, hence the different comparisons below.
  const uint64_t cutoff = uint64_t{1} << 63;
  if (!neg && *un >= cutoff) return errors::Fail(ErrRange);
  if (neg && *un > cutoff) return errors::Fail(ErrRange);
  // Negated while unsigned, where wrapping is defined; negating INT64_MIN's magnitude as a signed
  // number would overflow.
  if (neg) return static_cast<int64_t>(0 - *un);
  return static_cast<int64_t>(*un);
}

errors::Result<double> ParseFloat(std::string_view s) {
  double special;
  if (Special(s, &special)) return special;
  if (!ValidFloatSyntax(s)) return errors::Fail(ErrSyntax);
  std::string digits;
  digits.reserve(s.size());
  for (char c : s) {
    if (c != '_') digits.push_back(c);
  }
  // strtod_l needs a terminated string and knows no underscores, hence the copy.
  double v = strtod_l(digits.c_str(), nullptr, CLocale());
  // Spelled-out infinity has already returned, so an infinite result here means overflow.
  if (std::isinf(v)) return errors::Fail(ErrRange);
  return v;
}

errors::Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    return false;
  }
  return errors::Fail(ErrSyntax);
}

}  // namespace core::flag
