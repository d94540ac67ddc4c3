// Percent-encoding of URL parts.
//
// Each part of a URL allows a different set of bytes unescaped; Escape and
// Unescape take the part as a Mode. Unescape refuses a malformed escape
// (`invalid URL escape "%zz"`, at most three bytes quoted) and, in host mode,
// an ASCII byte a host may not hold (`invalid character " " in host name`)
// or an escaped ASCII byte other than "%25".
//
// Pure functions, safe from any thread.
#ifndef CORE_URL_ESCAPE_H_
#define CORE_URL_ESCAPE_H_

#include <string>
#include <string_view>

#include "core/errors/errors.h"

namespace core::url {

enum class Mode {
  kPath,            // the whole path: only "?" among the reserved bytes is escaped
  kPathSegment,     // one path segment: "/", ";", "," and "?" are escaped too
  kHost,            // host and port
  kZone,            // IPv6 zone after "%25"
  kUserPassword,    // user info: "@", "/", "?" and ":" are escaped
  kQueryComponent,  // a query key or value: every reserved byte, space as "+"
  kFragment,
};

bool ShouldEscape(unsigned char c, Mode mode);
std::string Escape(std::string_view s, Mode mode);
errors::Result<std::string> Unescape(std::string_view s, Mode mode);

// A path segment: "a b/c" -> "a%20b%2Fc".
std::string PathEscape(std::string_view s);
errors::Result<std::string> PathUnescape(std::string_view s);
// A query key or value: "a b&c" -> "a+b%26c"; unescaping turns "+" into a blank.
std::string QueryEscape(std::string_view s);
errors::Result<std::string> QueryUnescape(std::string_view s);

}  // namespace core::url

#endif  // CORE_URL_ESCAPE_H_
