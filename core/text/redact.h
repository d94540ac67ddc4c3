// Hiding a secret (an API key, a token) in a text that may echo it.
//
// A service that echoes a key in its error text may have written it as it
// was sent, percent-encoded (as a query or a form: "%3C" or "%3c" for "<",
// "+" for a blank) or JSON-escaped ("\u003c" or "\u003C" for "<", as Go's
// and our JSON writers escape <, > and &; "\u2028"; "\"", "\\", "\/", "\n"
// and the other short escapes; a surrogate pair beyond U+FFFF). Redact hides
// every one of these forms, a character at a time, so a mix of them (a
// percent-encoded key inside a JSON text, an escape written once more
// inside a JSON string: "\\u003c", the "+" of a blank percent-encoded once
// more: "%2B") is hidden too.
//
// Every redaction of secrets in error texts goes through this function.
// Stateless; safe from any number of threads.
#ifndef CORE_TEXT_REDACT_H_
#define CORE_TEXT_REDACT_H_

#include <string>
#include <string_view>

namespace core::text {

// What a hidden secret becomes.
inline constexpr std::string_view kRedacted = "***";

// The text with every written form of `secret` (above) replaced by
// kRedacted. The secret is matched as given (callers trim it); an empty
// secret leaves the text as it is.
std::string Redact(std::string_view text, std::string_view secret);

}  // namespace core::text

#endif  // CORE_TEXT_REDACT_H_
