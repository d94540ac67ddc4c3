// The formula lexer shared by the tdx and ths dialects.
//
// lex never stops early: a character that starts no token becomes an
// "invalid" token with LEX001, an unterminated string still becomes a string
// token with LEX002, and the list always ends with exactly one "eof" token.
// Positions count decoded characters (an invalid UTF-8 byte is one U+FFFD);
// only a line feed starts a new line. The dialect name only labels the
// diagnostics.
//
// Stateless between calls; any number of threads may lex at once.
#ifndef REVUDIR_SDK_INTERNAL_DIALECT_SHARED_LEXER_H_
#define REVUDIR_SDK_INTERNAL_DIALECT_SHARED_LEXER_H_

#include <string_view>
#include <vector>

#include "revudir-sdk/diagnostic/diagnostic.h"
#include "revudir-sdk/internal/dialect/shared/token.h"

namespace revudir_sdk::dialect::shared {

struct LexResult {
  std::vector<Token> Tokens;
  std::vector<diagnostic::Diagnostic> Diagnostics;  // LEX001, LEX002 in source order
};

LexResult lex(std::string_view source, std::string_view dialect);

}  // namespace revudir_sdk::dialect::shared

#endif  // REVUDIR_SDK_INTERNAL_DIALECT_SHARED_LEXER_H_
