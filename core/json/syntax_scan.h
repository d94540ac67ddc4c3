// Internal to the json package: finds the first syntax error of a text the
// way the original runtime's byte scanner reports it, so that parse errors
// carry its wording. Only run on texts the parser already refused.
// Stateless; thread-safe.
#ifndef CORE_JSON_SYNTAX_SCAN_H_
#define CORE_JSON_SYNTAX_SCAN_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/errors.h"
#include "core/json/kinds.h"

namespace core::json::internal {

struct SyntaxFault {
  std::string message;  // "unexpected end of JSON input", "invalid character ..."
  size_t offset;
  bool at_end = false;  // the text ended inside a value
};

// The first fault of `text`, or nullopt when it is valid. With first_only,
// whatever follows the first value is not examined.
std::optional<SyntaxFault> FindSyntaxFault(std::string_view text, bool first_only);

// "invalid character 'c' <context>".
std::string InvalidCharacter(unsigned char c, std::string_view context);

// Of kind ErrSyntax, or `kind` (one that matches ErrSyntax).
errors::Error SyntaxError(std::string message, size_t offset, const errors::Kind& kind = ErrSyntax);

}  // namespace core::json::internal

#endif  // CORE_JSON_SYNTAX_SCAN_H_
