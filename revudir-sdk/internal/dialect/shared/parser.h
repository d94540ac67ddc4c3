// The formula parser shared by the tdx and ths dialects: one grammar,
// recursive descent with precedence climbing, collecting coded diagnostics
// (PAR001-PAR009) instead of stopping at the first error.
//
// Nesting is bounded: an expression nested or chained deeper than
// kMaxParseDepth is reported as RES003 "expression depth %d exceeds limit %d"
// and its statement is dropped, so no input can exhaust the stack here or in
// any later pass that walks the tree.
//
// Parse keeps all its state in the call; any number of threads may parse at
// once.
#ifndef REVUDIR_SDK_INTERNAL_DIALECT_SHARED_PARSER_H_
#define REVUDIR_SDK_INTERNAL_DIALECT_SHARED_PARSER_H_

#include <string_view>

#include "revudir-sdk/internal/dialect/dialect.h"

namespace revudir_sdk::dialect::shared {

// The deepest expression the parser builds: twice the compiler's default
// depth limit of 128 and far beyond real formulas, while the parser and the
// recursive passes after it (about 0.5 KB of stack per level, more under
// sanitizers) stay well inside a 1 MB thread stack.
inline constexpr int kMaxParseDepth = 256;

// Lexes and parses the whole source. The program is returned even when
// diagnostics were found; its Dialect and every diagnostic carry `dialect`.
ParseResult Parse(std::string_view source, std::string_view dialect);

}  // namespace revudir_sdk::dialect::shared

#endif  // REVUDIR_SDK_INTERNAL_DIALECT_SHARED_PARSER_H_
