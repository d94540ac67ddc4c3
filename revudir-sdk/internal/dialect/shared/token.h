// Tokens of the formula lexer: 25 kinds, each with a fixed text name.
//
// Plain values; safe to copy and share between threads.
#ifndef REVUDIR_SDK_INTERNAL_DIALECT_SHARED_TOKEN_H_
#define REVUDIR_SDK_INTERNAL_DIALECT_SHARED_TOKEN_H_

#include <string>
#include <string_view>

#include "revudir-sdk/span/span.h"

namespace revudir_sdk::dialect::shared {

enum class TokenKind {
  kIdentifier,    // "identifier": lexeme upper-cased
  kAnd,           // "AND": AND in any case, or "&&"; lexeme "AND"
  kOr,            // "OR": OR in any case, or "||"; lexeme "OR"
  kNot,           // "NOT"
  kNumber,        // "number": lexeme as written
  kString,        // "string": lexeme is the value, escapes resolved
  kLParen,        // "("
  kRParen,        // ")"
  kComma,         // ","
  kSemicolon,     // ";"
  kColon,         // ":"
  kPlus,          // "+"
  kMinus,         // "-"
  kStar,          // "*"
  kSlash,         // "/"
  kPercent,       // "%"
  kAssign,        // ":="
  kLess,          // "<"
  kLessEqual,     // "<="
  kGreater,       // ">"
  kGreaterEqual,  // ">="
  kNotEqual,      // "<>": written "<>" or "!="
  kEqual,         // "=": written "=" or "=="
  kInvalid,       // "invalid": a character that starts no token
  kEOF,           // "eof": always the last token, empty lexeme
};

// The kind's text: "identifier", "AND", "(", ":=", "eof"...
std::string_view KindName(TokenKind k);

struct Token {
  TokenKind Kind = TokenKind::kEOF;
  std::string Lexeme;
  span::Span Span;

  friend bool operator==(const Token&, const Token&) = default;
};

}  // namespace revudir_sdk::dialect::shared

#endif  // REVUDIR_SDK_INTERNAL_DIALECT_SHARED_TOKEN_H_
