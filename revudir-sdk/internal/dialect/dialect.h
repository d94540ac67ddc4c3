// The dialect front-end contract: a front end turns formula source into a
// syntax tree and the diagnostics of lexing and parsing. The two front ends
// are tdx::Frontend and ths::Frontend (tdx/frontend.h, ths/frontend.h);
// callers reach them through the dialect records (dialects.h).
//
// Front ends hold no state: one value serves any number of threads.
#ifndef REVUDIR_SDK_INTERNAL_DIALECT_DIALECT_H_
#define REVUDIR_SDK_INTERNAL_DIALECT_DIALECT_H_

#include <string>
#include <string_view>
#include <vector>

#include "revudir-sdk/diagnostic/diagnostic.h"
#include "revudir-sdk/internal/ast/ast.h"

namespace revudir_sdk::dialect {

// A dialect name: "tdx" or "ths".
using Name = std::string;

// What parsing gives: the program (always, even with errors) and the
// lexical diagnostics followed by the syntax diagnostics.
struct ParseResult {
  ast::Program Program;
  std::vector<diagnostic::Diagnostic> Diagnostics;
};

class Frontend {
 public:
  virtual ~Frontend() = default;
  virtual dialect::Name Name() const = 0;
  virtual ParseResult Parse(std::string_view source) const = 0;
};

}  // namespace revudir_sdk::dialect

#endif  // REVUDIR_SDK_INTERNAL_DIALECT_DIALECT_H_
