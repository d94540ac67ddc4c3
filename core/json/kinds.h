// Error kinds of the JSON package. Test with core::errors::Is; the texts of
// the errors themselves follow the original runtime's wording ("unexpected end
// of JSON input", "json: unknown field \"x\"", ...), not the kind texts.
// Immutable; safe to share between threads.
#ifndef CORE_JSON_KINDS_H_
#define CORE_JSON_KINDS_H_

#include <cstddef>

#include "core/errors/errors.h"

namespace core::json {

// Malformed JSON text (also the depth limit).
inline const errors::Kind ErrSyntax{"json: syntax error"};
// The text ended inside a value ("unexpected end of JSON input"); also matches
// ErrSyntax.
inline const errors::Kind ErrUnexpectedEnd{"json: unexpected end of input", &ErrSyntax};
// A value the writer cannot represent (NaN, infinities) or a misused Writer.
inline const errors::Kind ErrUnsupportedValue{"json: unsupported value"};
inline const errors::Kind ErrWriterMisuse{"json: writer misuse"};
// A JSON value of the wrong type or range for its destination.
inline const errors::Kind ErrUnmarshalType{"json: cannot unmarshal"};
// Strict decoding met an undeclared key.
inline const errors::Kind ErrUnknownField{"json: unknown field"};

// Where a syntax error was found: byte offset in the parsed text.
struct SyntaxErrorDetail : errors::Detail {
  explicit SyntaxErrorDetail(size_t off) : offset(off) {}
  size_t offset;
};

}  // namespace core::json

#endif  // CORE_JSON_KINDS_H_
