// The formula compiler: turns the syntax tree of one formula into the
// compiled program the evaluator runs (ir::Program), checking resource
// limits, ordering statements by their dependencies, resolving names,
// folding parameters, validating calls against the dialect's function
// catalog and marking look-ahead references.
//
// Compile never stops early and never fails: every problem is a diagnostic
// of severity "error", and a complete program (one instruction per
// statement) always comes back; the caller must not run a program whose
// diagnostics hold an error. No pass recurses over statements or
// expressions, so programs of any length or depth compile.
//
// Compile keeps no state between calls and reads only read-only tables:
// any number of threads may compile at once.
#ifndef REVUDIR_SDK_INTERNAL_COMPILER_COMPILER_H_
#define REVUDIR_SDK_INTERNAL_COMPILER_COMPILER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "revudir-sdk/diagnostic/diagnostic.h"
#include "revudir-sdk/internal/ast/ast.h"
#include "revudir-sdk/internal/dialect/dialects.h"
#include "revudir-sdk/internal/ir/ir.h"

namespace revudir_sdk::compiler {

// The limits of one compilation, normalised by the caller (the defaults are
// 512, 10000, 128 and 100000). MaxPeriod caps the integer arguments of calls.
struct Limits {
  int64_t MaxStatements = 512;
  int64_t MaxExpressionNodes = 10000;
  int64_t MaxExpressionDepth = 128;
  int64_t MaxPeriod = 100000;
};

using Dialect = dialect::Dialect;

// Parameter name -> value.
using Parameters = std::map<std::string, double, std::less<>>;

struct CompileResult {
  ir::Program Program;
  // In stage order: RES, then statement order (SEM006, SEM007), then the
  // lowering diagnostics instruction by instruction.
  std::vector<diagnostic::Diagnostic> Diagnostics;
};

// `dialect` is the one whose front end parsed `program`.
CompileResult Compile(const ast::Program& program, const Dialect& dialect, const Parameters& parameters,
                      const Limits& limits);

}  // namespace revudir_sdk::compiler

#endif  // REVUDIR_SDK_INTERNAL_COMPILER_COMPILER_H_
