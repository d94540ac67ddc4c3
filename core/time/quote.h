// The quoting this package uses in its error texts: double quotes, a
// backslash before '"' and '\\', and every control or non-ASCII byte written
// as \xNN (so "µ" quotes as "\xc2\xb5"). Stateless; safe from any thread.
#ifndef CORE_TIME_QUOTE_H_
#define CORE_TIME_QUOTE_H_

#include <string>
#include <string_view>

namespace core::time {

std::string QuoteText(std::string_view s);

}  // namespace core::time

#endif  // CORE_TIME_QUOTE_H_
