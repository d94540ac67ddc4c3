// The compiled program: the instructions of a formula in dependency order,
// each with its lowered expression, ready for the evaluator.
//
// A Program is a tree that owns every node (ExprPtr); destroying an
// expression of any depth never recurses. The compiler builds a program once
// and nothing changes it afterwards, so any number of threads may read one
// program at the same time.
//
// JSON form (keys in field order): Expr writes number, text, name, op when
// not 0 or empty, left and right when present, args when not empty, future
// when true and futureKind when not empty; an Instruction writes "expr" as
// null when it has none, modifiers when not empty and future when true; a
// Program writes "instructions" as null when it has none and
// futureReferences when not empty. The JSON writer recurses per level, so
// it is meant for trees as the parser bounds them.
#ifndef REVUDIR_SDK_INTERNAL_IR_IR_H_
#define REVUDIR_SDK_INTERNAL_IR_IR_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/writer.h"
#include "revudir-sdk/internal/ast/tree.h"
#include "revudir-sdk/internal/dialect/dialects.h"
#include "revudir-sdk/internal/functions/spec/builtins.h"
#include "revudir-sdk/span/span.h"

namespace revudir_sdk::ir {

// The syntax tree's kinds and operators, kept as they are.
using ast::ExprKind;
using ast::Operator;
// kAssign for an assignment, kOutput for every other statement.
using InstructionKind = ast::StatementKind;

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

// The node fields are those of the syntax tree (ast::ExprNode), and for a
// call the built-in its name resolved to.
struct Expr : ast::ExprNode<Expr> {
  // A call: the row of the table of built-ins named, kNone for no known one.
  functions::spec::BuiltinId Builtin = functions::spec::BuiltinId::kNone;
  bool Future = false;     // a call of a catalog function that looks ahead
  std::string FutureKind;  // its look-ahead kind

  Expr() = default;
  Expr(Expr&&) = default;
  Expr& operator=(Expr&&) = default;
  // Frees the subtree with an explicit stack instead of recursion.
  ~Expr();

  void WriteJSON(core::json::Writer& w) const;
};

struct Modifier {
  std::string Name;
  std::vector<ExprPtr> Args;

  void WriteJSON(core::json::Writer& w) const;
};

struct Instruction {
  InstructionKind Kind = InstructionKind::kAssign;
  std::string Name;
  ExprPtr Expr;  // null when the statement has none
  std::vector<Modifier> Modifiers;
  span::Span Span;
  bool Future = false;  // look-ahead references reach this instruction

  void WriteJSON(core::json::Writer& w) const;
};

// One look-ahead dependency of one instruction.
struct FutureReference {
  std::string Output;    // the instruction that depends on look-ahead
  std::string Function;  // the look-ahead function at the origin
  std::string Kind;      // "direct", "confirm", or "propagated" through a name
  std::vector<std::string> Path;
  span::Span Span;       // the call or name where the dependency enters

  void WriteJSON(core::json::Writer& w) const;
  friend bool operator==(const FutureReference&, const FutureReference&) = default;
};

struct Program {
  const dialect::Dialect* Dialect = nullptr;  // set by the compiler
  std::vector<Instruction> Instructions;
  bool HasFuture = false;
  int64_t NodeCount = 0;
  std::vector<FutureReference> FutureReferences;

  void WriteJSON(core::json::Writer& w) const;
};

}  // namespace revudir_sdk::ir

#endif  // REVUDIR_SDK_INTERNAL_IR_IR_H_
