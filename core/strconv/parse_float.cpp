#include <locale.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/strconv/internal.h"
#include "core/strconv/strconv.h"

namespace core::strconv {

using internal::IsDigit;
using internal::IsHexLetter;
using internal::Lower;

namespace {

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
  if (i != s.size()) return false;
  return !underscores || internal::UnderscoreOK(s);
}

// The C locale, so a process locale with a decimal comma changes nothing.
locale_t CLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

errors::Result<double> ParseFloat(std::string_view s, int bit_size) {
  double special;
  if (Special(s, &special)) return special;
  if (!ValidFloatSyntax(s)) return errors::Fail(internal::NumError("ParseFloat", s, ErrSyntax));
  std::string digits;
  digits.reserve(s.size());
  for (char c : s) {
    if (c != '_') digits.push_back(c);
  }
  // A float is read directly, not through a double: rounding twice could
  // land on the wrong neighbour.
  double v = bit_size == 32 ? static_cast<double>(strtof_l(digits.c_str(), nullptr, CLocale()))
                            : strtod_l(digits.c_str(), nullptr, CLocale());
  if (std::isinf(v)) return errors::Fail(internal::NumError("ParseFloat", s, ErrRange));
  return v;
}

}  // namespace core::strconv
