/*
 * Runs one formula through fixed stages that share a single result: measure the tree, check the
 * limits, order the statements, lower each one, then mark look-ahead references. The stages append
 * to the same diagnostics list, so its order follows the order of the calls here. Exceeding a
 * limit only adds an entry; the later stages still run on the whole tree. Lowering reads the
 * syntax tree without changing it.
 */
#include <string>
#include <utility>

#include "core/fmt/fmt.h"
#include "revudir-sdk/internal/compiler/compiler.h"
#include "revudir-sdk/internal/compiler/internal.h"

namespace revudir_sdk::compiler {

CompileResult Compile(const ast::Program& program, const Dialect& dialect, const Parameters& parameters,
                      const Limits& limits) {
  CompileResult out;
  ir::Program& prog = out.Program;
  Diagnostics& diags = out.Diagnostics;
  // The program keeps a pointer, not a copy, so the dialect must outlive the returned result.
  prog.Dialect = &dialect;

  const Complexity size = programComplexity(program);
  prog.NodeCount = size.nodes;

  // Resource limits: each independent, all against the whole program.
  const span::Span whole = programSpan(program);
  const int64_t statements = static_cast<int64_t>(program.Statements.size());
  // The comparison is strict: with the default limit, 512 statements pass and 513 add RES001.
  if (statements > limits.MaxStatements) {
    diags.push_back(diagnostic::Error(
        "RES001",
        core::fmt::Sprintf("statement count %d exceeds limit %d", statements, limits.MaxStatements),
        program.Dialect, whole));
  }
  if (size.nodes > limits.MaxExpressionNodes) {
    diags.push_back(diagnostic::Error("RES002",
                                      core::fmt::Sprintf("expression node count %d exceeds limit %d",
                                                         size.nodes, limits.MaxExpressionNodes),
                                      program.Dialect, whole));
  }
  if (size.depth > limits.MaxExpressionDepth) {
    diags.push_back(diagnostic::Error(
        "RES003",
        core::fmt::Sprintf("expression depth %d exceeds limit %d", size.depth,
                           limits.MaxExpressionDepth),
        program.Dialect, whole));
  }

  const NameSet& marketNames = availableMarketNames(dialect);
  OrderResult order = orderStatements(program, parameters, marketNames);
  diags.insert(diags.end(), std::make_move_iterator(order.diagnostics.begin()),
               std::make_move_iterator(order.diagnostics.end()));

  // A statement may name any statement, also one defined later.
  NameSet defined = marketNames;
  // These names go into a copy, because the market name table is a shared reference that must stay
  // unchanged.
  for (const auto& [name, value] : parameters) defined.insert(name);
  for (const ast::Statement& s : program.Statements) defined.insert(s.Name);

  prog.Instructions.reserve(order.statements.size());
  // The ordered list borrows pointers into program.Statements, so the syntax tree must stay in
  // place until this loop ends.
  for (const ast::Statement* s : order.statements) {
    ir::Instruction in;
    in.Kind = s->Kind;
    in.Name = s->Name;
    in.Span = s->Span;
    in.Expr = lowerExpr(s->Expr.get(), defined, parameters, limits.MaxPeriod, dialect, diags);
    if (exprHasFuture(in.Expr.get())) prog.HasFuture = true;
    for (const ast::Modifier& m : s->Modifiers) {
      ir::Modifier lowered;
      lowered.Name = m.Name;
      for (const ast::ExprPtr& a : m.Args) {
        ir::ExprPtr arg = lowerExpr(a.get(), defined, parameters, limits.MaxPeriod, dialect, diags);
        // A look-ahead call inside a modifier marks the whole program just as one in the main
        // expression does.
        if (exprHasFuture(arg.get())) prog.HasFuture = true;
        lowered.Args.push_back(std::move(arg));
      }
      in.Modifiers.push_back(std::move(lowered));
    }
    prog.Instructions.push_back(std::move(in));
  }

  // Needs the finished list: it reads the flags lowering put on call nodes, and finds propagation
  // only from instructions placed earlier.
  annotateFutureReferences(&prog);
  return out;
}

}  // namespace revudir_sdk::compiler
