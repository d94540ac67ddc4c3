// Quoting helpers shared inside core/fmt only. Stateless, thread-safe.
#ifndef CORE_FMT_QUOTE_INTERNAL_H_
#define CORE_FMT_QUOTE_INTERNAL_H_

#include <string>
#include <string_view>

namespace core::fmt::internal {

// %+q of a rune: single quotes, every non-ASCII rune escaped.
std::string QuoteRuneASCII(char32_t r);
// Whether s can be written between backquotes unchanged (%#q).
bool CanBackquote(std::string_view s);

}  // namespace core::fmt::internal

#endif  // CORE_FMT_QUOTE_INTERNAL_H_
