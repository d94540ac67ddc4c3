/*
 * Turns loosely written security codes, bar periods and adjustments into the fixed spellings used
 * by queries, or into an error naming the refused input. NormalizeSecurity strips separators,
 * looks for a market in front, then at the end, checks the remaining code's shape, and infers the
 * market from the first digit only when none was written. The period and adjustment functions
 * trim, lower and compare with fixed words, and periodMultiple reads the spellings normalizePeriod
 * returns. Nothing here changes shared state, so calls need no order.
 */
#include "market-sdk/datafeed/datahost/normalize.h"

#include <array>

#include "core/fmt/fmt.h"
#include "core/text/unicode.h"

namespace market_sdk::datahost {

namespace errors = core::errors;
namespace fmt = core::fmt;

namespace {

constexpr std::array<std::string_view, 8> kMarkets = {"bj", "ds", "gq", "sh",
                                                      "sq", "sz", "zj", "zs"};

bool supportedMarketPrefix(std::string_view two) {
  std::string lower = core::text::ASCIIToLower(two);
  for (auto m : kMarkets) {
    if (lower == m) return true;
  }
  return false;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ^(?:[0-9]{6}|[A-Za-z]+[0-9]+)$
bool matchesSecurityCode(std::string_view code) {
  // A six-character contract such as "rb2405" fails this digit test and falls through to the
  // letters-then-digits rule below.
  if (code.size() == 6) {
    bool digits = true;
    for (char c : code) digits = digits && isDigit(c);
    if (digits) return true;
  }
  size_t i = 0;
  while (i < code.size() && isLetter(code[i])) ++i;
  // No leading letter refuses all-digit codes of another length, such as "60000"; no character
  // after the letters refuses "abc". An empty code is refused here too.
  if (i == 0 || i == code.size()) return false;
  for (size_t j = i; j < code.size(); ++j) {
    if (!isDigit(code[j])) return false;
  }
  return true;
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isDigit(c)) return false;
  }
  return true;
}

}  // namespace

errors::Result<std::string> NormalizeSecurity(std::string_view value) {
  std::string text;
  for (char c : core::text::TrimSpace(value)) {
    if (c != '.' && c != '_' && c != '-') text += c;
  }
  std::string market;
  std::string code = text;
  // The front is tried before the end, so at most one market is cut off. A bare "SH" is too short
  // for either branch, stays whole as the code and is refused for having no digits.
  if (text.size() > 2 && supportedMarketPrefix(std::string_view(text).substr(0, 2))) {
    market = core::text::ASCIIToLower(text.substr(0, 2));
    code = text.substr(2);
  } else if (text.size() > 2 &&
             supportedMarketPrefix(std::string_view(text).substr(text.size() - 2))) {
    market = core::text::ASCIIToLower(text.substr(text.size() - 2));
    code = text.substr(0, text.size() - 2);
  }
  if (!matchesSecurityCode(code)) {
    return errors::Fail(errors::Error::New(
        "security must be a six-digit stock code or a market-prefixed futures contract"));
  }
  if (market.empty()) {
    if (!allDigits(code)) {
      return errors::Fail(
          fmt::Errorf("futures contract %s requires an explicit market prefix", code));
    }
    // Reading the first character is valid because an all-digit code that passed
    // matchesSecurityCode has exactly six digits.
    switch (code[0]) {
      case '0':
      case '2':
      case '3':
        market = "sz";
        break;
      case '4':
      case '8':
        market = "bj";
        break;
      case '6':
      case '9':
        market = "sh";
        break;
      default:
        return errors::Fail(fmt::Errorf("cannot infer exchange for security %s", code));
    }
  }
  return market + code;
}

errors::Result<std::string> normalizePeriod(std::string_view value) {
  std::string p = core::text::ToLower(core::text::TrimSpace(value));
  if (p.empty()) return std::string("day");
  for (std::string_view ok : {"1m", "5m", "15m", "30m", "60m", "120m", "day", "week", "month"}) {
    if (p == ok) return p;
  }
  return errors::Fail(fmt::Errorf("unsupported bar period %q", p));
}

errors::Result<std::string> normalizeAdjust(std::string_view value) {
  std::string a = core::text::ToLower(core::text::TrimSpace(value));
  if (a.empty() || a == "0" || a == "none") return std::string("none");
  if (a == "1" || a == "forward" || a == "qfq") return std::string("forward");
  if (a == "2" || a == "backward" || a == "hfq") return std::string("backward");
  // The message quotes the input as given, spaces and case included, whereas normalizePeriod
  // quotes the trimmed, lowered text.
  return errors::Fail(fmt::Errorf("unsupported adjustment %q", value));
}

uint64_t periodMultiple(std::string_view period) {
  if (period.ends_with('m')) {
    std::string_view digits = period.substr(0, period.size() - 1);
    if (!allDigits(digits)) return 0;
    uint64_t n = 0;
    for (char c : digits) {
      // Checked before multiplying, so that n * 10 + 9 still fits in 64 bits. Values too large
      // give 0, the same answer as for non-digits.
      if (n > (UINT64_MAX - 9) / 10) return 0;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
  }
  return 1;
}

errors::Result<std::string> normalizeQuerySecurity(const errors::Kind& bad_query,
                                                   std::string_view value) {
  auto security = NormalizeSecurity(value);
  if (!security) return errors::Fail(errors::WithKind(bad_query, security.error().text()));
  return security;
}

}  // namespace market_sdk::datahost
