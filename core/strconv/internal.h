// Pieces shared by the parsers of this package only.
#ifndef CORE_STRCONV_INTERNAL_H_
#define CORE_STRCONV_INTERNAL_H_

#include <string_view>

#include "core/errors/errors.h"

namespace core::strconv::internal {

inline char Lower(char c) { return static_cast<char>(c | 0x20); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsHexLetter(char c) { return Lower(c) >= 'a' && Lower(c) <= 'f'; }

// "_" only between digits or between a base prefix and a digit.
bool UnderscoreOK(std::string_view s);

// `strconv.<fn>: parsing "<input>": <why>`, matching `kind` when given.
errors::Error NumError(std::string_view fn, std::string_view input, const errors::Kind& kind);
errors::Error NumError(std::string_view fn, std::string_view input, std::string_view why);

}  // namespace core::strconv::internal

#endif  // CORE_STRCONV_INTERNAL_H_
