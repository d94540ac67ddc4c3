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
#include "revudir-sdk/internal/dialect/dialects.h"
#include "revudir-sdk/span/span.h"

namespace revudir_sdk::ir {

// "number", "string", "name", "call", "unary", "binary" (or empty for a
// node of no known kind).
using ExprKind = std::string;
inline constexpr std::string_view kNumber = "number";
inline constexpr std::string_view kString = "string";
inline constexpr std::string_view kName = "name";
inline constexpr std::string_view kCall = "call";
inline constexpr std::string_view kUnary = "unary";
inline constexpr std::string_view kBinary = "binary";

// "assign" for an assignment, "output" for every other statement.
using InstructionKind = std::string;
inline constexpr std::string_view kAssign = "assign";
inline constexpr std::string_view kOutput = "output";

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
  ExprKind Kind;
  span::Span Span;
  double Number = 0;   // a literal's or a folded parameter's value
  std::string Text;    // a string literal's text
  std::string Name;    // a variable's or function's name
  std::string Op;      // the operator's lexeme
  ExprPtr Left;
  ExprPtr Right;       // also the only operand of a unary node
  std::vector<ExprPtr> Args;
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
  InstructionKind Kind;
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
