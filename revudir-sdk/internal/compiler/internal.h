// The compiler's stages, exposed to its own tests. Not for other packages:
// Compile (compiler.h) is the entry point.
#ifndef REVUDIR_SDK_INTERNAL_COMPILER_INTERNAL_H_
#define REVUDIR_SDK_INTERNAL_COMPILER_INTERNAL_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "revudir-sdk/diagnostic/diagnostic.h"
#include "revudir-sdk/internal/ast/ast.h"
#include "revudir-sdk/internal/compiler/compiler.h"
#include "revudir-sdk/internal/functions/spec/signature.h"
#include "revudir-sdk/internal/ir/ir.h"
#include "revudir-sdk/span/span.h"

namespace revudir_sdk::compiler {

using NameSet = std::set<std::string, std::less<>>;
using Diagnostics = std::vector<diagnostic::Diagnostic>;

// Name tables.
const NameSet& baseMarketNames();     // 13
const NameSet& tdxCalendarNames();    // 16
const NameSet& tdxBuiltinNames();     // 16
// The 13 base names, plus the calendar and built-in names where the dialect has them.
const NameSet& availableMarketNames(const Dialect& dialect);

struct Complexity {
  int64_t nodes = 0;
  int64_t depth = 0;
};
Complexity expressionComplexity(const ast::Expr* e);
Complexity programComplexity(const ast::Program& program);
span::Span programSpan(const ast::Program& program);

// Adds the Name of every "name" node below e (call names are not collected).
void collectNames(const ast::Expr* e, NameSet& names);

struct OrderResult {
  std::vector<const ast::Statement*> statements;  // in instruction order
  Diagnostics diagnostics;
};
OrderResult orderStatements(const ast::Program& program, const Parameters& parameters,
                            const NameSet& marketNames);

// The folded value of an expression of literals and parameters.
std::optional<double> constantValue(const ast::Expr* e, const Parameters& parameters);
bool numericArgumentValid(double v, const functions::spec::NumericArgument& rule);

// Null when the function is unknown (SEM002 added).
const functions::spec::Signature* validateCall(const ast::Expr& call, const Parameters& parameters,
                                               int64_t maxPeriod, const Dialect& dialect,
                                               Diagnostics& diagnostics);

ir::ExprPtr lowerExpr(const ast::Expr* e, const NameSet& defined, const Parameters& parameters,
                      int64_t maxPeriod, const Dialect& dialect, Diagnostics& diagnostics);
bool exprHasFuture(const ir::Expr* e);

// Look-ahead annotation, the last stage.
void annotateFutureReferences(ir::Program* program);
std::vector<std::string> appendPath(const std::vector<std::string>& prefix,
                                    const std::string& origin, const std::string& output);

}  // namespace revudir_sdk::compiler

#endif  // REVUDIR_SDK_INTERNAL_COMPILER_INTERNAL_H_
