// Number and switch texts as flags read them.
//
// Integers use the base-0 syntax: optional sign (ParseInt only), then "0x"/
// "0X" hex, "0o"/"0O" octal, "0b"/"0B" binary, a bare leading "0" octal, else
// decimal. "_" may separate digits, or follow a base prefix, in every base
// ("1_000" and "0x_1F" are accepted, "_1", "1__0" and "1_" are not).
// Reals use decimal or hex ("0x1.8p3", which needs its exponent) syntax with
// the same "_" rule, or "inf"/"infinity" (optional sign) or "nan", any case.
//
// Errors are ErrSyntax or ErrRange (a value that does not fit, never wrapped
// or cut; a real beyond the double range is out of range, one too small
// rounds to zero). Pure functions, safe from any thread.
#ifndef CORE_FLAG_NUMBER_H_
#define CORE_FLAG_NUMBER_H_

#include <cstdint>
#include <string_view>

#include "core/errors/errors.h"

namespace core::flag {

extern const errors::Kind ErrSyntax;  // "invalid syntax"
extern const errors::Kind ErrRange;   // "value out of range"

errors::Result<int64_t> ParseInt(std::string_view s);
errors::Result<uint64_t> ParseUint(std::string_view s);
errors::Result<double> ParseFloat(std::string_view s);
// 1 t T TRUE true True / 0 f F FALSE false False.
errors::Result<bool> ParseBool(std::string_view s);

}  // namespace core::flag

#endif  // CORE_FLAG_NUMBER_H_
