// Real number formatting: shortest round-trip digits or correctly rounded
// digits come from std::to_chars; the layout ('e', 'f', 'g') is ours.
#include <charconv>
#include <cmath>
#include <string>

#include "core/fmt/fmt.h"

namespace core::fmt {
namespace {

// Decimal digits d[0..nd) with the decimal point before position dp:
// value = 0.d * 10^dp. Zero has no digits.
struct Digits {
  std::string d;
  int dp = 0;
  int nd() const { return static_cast<int>(d.size()); }
};

// Parses the output of to_chars(scientific): "[-]d[.ddd]e±XX".
Digits ParseScientific(std::string_view s) {
  Digits out;
  size_t i = 0;
  if (i < s.size() && s[i] == '-') i++;
  for (; i < s.size() && s[i] != 'e'; i++) {
    if (s[i] != '.') out.d += s[i];
  }
  int exp = 0;
  if (i < s.size()) {
    const char* b = s.data() + i + 1;
    if (*b == '+') b++;
    std::from_chars(b, s.data() + s.size(), exp);
  }
  while (!out.d.empty() && out.d.back() == '0') out.d.pop_back();
  out.dp = out.d.empty() ? 0 : exp + 1;
  return out;
}

// sig significant digits, or the shortest digits of T when sig < 0.
template <class T>
Digits ToDigits(T v, int sig) {
  std::string buf(static_cast<size_t>(std::max(sig, 0)) + 32, '\0');
  char* b = buf.data();
  char* e = b + buf.size();
  auto r = sig < 0 ? std::to_chars(b, e, v, std::chars_format::scientific)
                   : std::to_chars(b, e, v, std::chars_format::scientific, sig - 1);
  return ParseScientific(std::string_view(b, static_cast<size_t>(r.ptr - b)));
}

void FormatE(std::string& out, bool neg, const Digits& d, int prec, char e) {
  if (neg) out += '-';
  out += d.nd() == 0 ? '0' : d.d[0];
  if (prec > 0) {
    out += '.';
    int i = 1;
    int m = std::min(d.nd(), prec + 1);
    if (i < m) {
      out.append(d.d, static_cast<size_t>(i), static_cast<size_t>(m - i));
      i = m;
    }
    for (; i <= prec; i++) out += '0';
  }
  out += e;
  int exp = d.nd() == 0 ? 0 : d.dp - 1;
  if (exp < 0) {
    out += '-';
    exp = -exp;
  } else {
    out += '+';
  }
  if (exp < 10) out += '0';
  out += std::to_string(exp);
}

void FormatF(std::string& out, bool neg, const Digits& d, int prec) {
  if (neg) out += '-';
  if (d.dp > 0) {
    int m = std::min(d.nd(), d.dp);
    out.append(d.d, 0, static_cast<size_t>(m));
    for (; m < d.dp; m++) out += '0';
  } else {
    out += '0';
  }
  if (prec > 0) {
    out += '.';
    for (int i = 1; i <= prec; i++) {
      int j = d.dp + i - 1;
      out += (j >= 0 && j < d.nd()) ? d.d[static_cast<size_t>(j)] : '0';
    }
  }
}

std::string ToCharsFixed(double v, std::chars_format f, int prec) {
  // Fixed notation of 1e308 with 1000 decimals stays well below this.
  std::string buf(static_cast<size_t>(std::max(prec, 0)) + 400, '\0');
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, f, prec);
  buf.resize(static_cast<size_t>(r.ptr - buf.data()));
  return buf;
}

// T is the type whose shortest digits are wanted; rounding to a precision
// works on the exact value, the same in either type.
template <class T>
std::string FormatAs(T value, char fmt, int prec) {
  double v = static_cast<double>(value);
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  bool neg = std::signbit(v);
  bool shortest = prec < 0;
  std::string out;
  switch (fmt) {
    case 'e':
    case 'E': {
      if (!shortest) {
        out = ToCharsFixed(v, std::chars_format::scientific, prec);
        if (fmt == 'E') {
          for (char& c : out) {
            if (c == 'e') c = 'E';
          }
        }
        return out;
      }
      Digits d = ToDigits(value, -1);
      FormatE(out, neg, d, std::max(d.nd() - 1, 0), fmt);
      return out;
    }
    case 'f':
    case 'F': {
      if (!shortest) return ToCharsFixed(v, std::chars_format::fixed, prec);
      Digits d = ToDigits(value, -1);
      FormatF(out, neg, d, std::max(d.nd() - d.dp, 0));
      return out;
    }
    case 'g':
    case 'G': {
      if (!shortest && prec == 0) prec = 1;
      Digits d = shortest ? ToDigits(value, -1) : ToDigits(v, prec);
      if (shortest) prec = d.nd();
      int eprec = prec;
      if (eprec > d.nd() && d.nd() >= d.dp) eprec = d.nd();
      if (shortest) eprec = 6;
      int exp = d.dp - 1;
      if (exp < -4 || exp >= eprec) {
        if (prec > d.nd()) prec = d.nd();
        FormatE(out, neg, d, prec - 1, fmt == 'g' ? 'e' : 'E');
        return out;
      }
      if (prec > d.dp) prec = d.nd();
      FormatF(out, neg, d, std::max(prec - d.dp, 0));
      return out;
    }
    default:
      out += '%';
      out += fmt;
      return out;
  }
}

}  // namespace

std::string FormatFloat(double v, char fmt, int prec) { return FormatAs(v, fmt, prec); }
std::string FormatFloat32(float v, char fmt, int prec) { return FormatAs(v, fmt, prec); }

}  // namespace core::fmt
