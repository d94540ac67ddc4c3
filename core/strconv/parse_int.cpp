/*
 * Reads integers in two stages. ParseDigits turns unsigned text into a uint64_t, settling the
 * base, the bit size and overflow; ParseUint returns that as it is, while ParseInt strips one sign
 * first and then applies the narrower signed range.
 */
#include <limits>
#include <string>

#include "core/strconv/internal.h"
#include "core/strconv/strconv.h"

namespace core::strconv {

using internal::IsDigit;
using internal::Lower;
using internal::NumError;

namespace {

// The unsigned reading; errors name `fn` and `shown`, so a signed caller
// reports its own name and the text with its sign.
errors::Result<uint64_t> ParseDigits(std::string_view s, int base, int bit_size,
                                     std::string_view fn, std::string_view shown) {
  if (s.empty()) return errors::Fail(NumError(fn, shown, ErrSyntax));
  const bool base0 = base == 0;
  const std::string_view s0 = s;
  if (base0) {
    base = 10;
    if (s[0] == '0') {
      // Three characters are needed for a prefix to count. A lone "0x" falls to the octal branch,
      // where "x" is worth 33 and is refused as a digit.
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
        // "0" alone leaves no digits here, so the loop is skipped and the result stays 0.
        base = 8;
        s.remove_prefix(1);
      }
    }
  } else if (base < 2 || base > 36) {
    return errors::Fail(NumError(fn, shown, "invalid base " + std::to_string(base)));
  }
  if (bit_size == 0) {
    bit_size = 64;
  } else if (bit_size < 0 || bit_size > 64) {
    return errors::Fail(NumError(fn, shown, "invalid bit size " + std::to_string(bit_size)));
  }

  const uint64_t b = static_cast<uint64_t>(base);
  // For base 10 this is 1844674407370955162, the smallest n whose tenfold no longer fits 64 bits.
  const uint64_t cutoff = std::numeric_limits<uint64_t>::max() / b + 1;  // n*base overflows
  // 64 is handled apart because shifting a 64-bit value by 64 is undefined.
  const uint64_t max =
      bit_size == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bit_size) - 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    uint64_t d;
    if (c == '_' && base0) {
      underscores = true;
      continue;
    } else if (IsDigit(c)) {
      d = static_cast<uint64_t>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<uint64_t>(Lower(c) - 'a' + 10);
    } else {
      return errors::Fail(NumError(fn, shown, ErrSyntax));
    }
    if (d >= b) return errors::Fail(NumError(fn, shown, ErrSyntax));
    if (n >= cutoff) return errors::Fail(NumError(fn, shown, ErrRange));
    n *= b;
    const uint64_t n1 = n + d;
    // The sum can wrap even when the product fits: 18446744073709551610 + 6 becomes 0, which is
    // below n.
    if (n1 < n || n1 > max) return errors::Fail(NumError(fn, shown, ErrRange));
    n = n1;
  }
  // Checks the text with its prefix, as s has lost it and "_ff" from "0x_ff" would fail.
  if (underscores && !internal::UnderscoreOK(s0)) {
    return errors::Fail(NumError(fn, shown, ErrSyntax));
  }
  return n;
}

}  // namespace

errors::Result<uint64_t> ParseUint(std::string_view s, int base, int bit_size) {
  return ParseDigits(s, base, bit_size, "ParseUint", s);
}

errors::Result<int64_t> ParseInt(std::string_view s, int base, int bit_size) {
  if (s.empty()) return errors::Fail(NumError("ParseInt", s, ErrSyntax));
  const std::string_view s0 = s;
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  auto un = ParseDigits(s, base, bit_size, "ParseInt", s0);
  RETURN_IF_ERROR(un);
  if (bit_size == 0) bit_size = 64;
  // ParseDigits has refused sizes outside 0 to 64, so the shift is 0 to 63. At 8 bits the cutoff
  // is 128: 127 and -128 pass, 128 and -129 do not.
  const uint64_t cutoff = uint64_t{1} << (bit_size - 1);
  if ((!neg && *un >= cutoff) || (neg && *un > cutoff)) {
    return errors::Fail(NumError("ParseInt", s0, ErrRange));
  }
  // Negating while unsigned keeps the lowest value reachable: 2^63 has no positive int64_t form to
  // negate.
  return neg ? static_cast<int64_t>(0 - *un) : static_cast<int64_t>(*un);
}

}  // namespace core::strconv
