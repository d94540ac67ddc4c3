// Text to number and switch conversions, with the runtime's exact syntax and
// error texts.
//
// Integers: an optional sign (ParseInt only), then digits of `base` (2..36,
// letters either case). Base 0 reads the base from a prefix: "0x"/"0X" hex,
// "0o"/"0O" octal, "0b"/"0B" binary, a bare leading "0" octal, else decimal;
// only then may "_" separate digits or follow the prefix ("1_000", "0x_1F";
// not "_1", "1__0" or "1_"). `bit_size` (0 means 64) bounds the value.
// Reals: decimal or hex ("0x1.8p3", which needs its exponent) with the same
// "_" rule, or "inf"/"infinity" (optional sign) or "nan", any case.
// `bit_size` 32 rounds to the nearest float, anything else to a double.
//
// Every failure reads `strconv.ParseInt: parsing "x": invalid syntax` (the
// function, the input quoted, then the reason) and matches ErrSyntax or
// ErrRange under errors::Is. A value that does not fit is out of range, never
// wrapped or cut; a real beyond the range is out of range, one too small
// rounds to zero. A bad base or bit size gives "invalid base N" / "invalid bit
// size N" with neither kind. Pure functions, safe from any thread.
#ifndef CORE_STRCONV_STRCONV_H_
#define CORE_STRCONV_STRCONV_H_

#include <cstdint>
#include <string_view>

#include "core/errors/errors.h"

namespace core::strconv {

extern const errors::Kind ErrSyntax;  // "invalid syntax"
extern const errors::Kind ErrRange;   // "value out of range"

errors::Result<int64_t> ParseInt(std::string_view s, int base, int bit_size);
errors::Result<uint64_t> ParseUint(std::string_view s, int base, int bit_size);
errors::Result<double> ParseFloat(std::string_view s, int bit_size);
// 1 t T TRUE true True / 0 f F FALSE false False.
errors::Result<bool> ParseBool(std::string_view s);

}  // namespace core::strconv

#endif  // CORE_STRCONV_STRCONV_H_
