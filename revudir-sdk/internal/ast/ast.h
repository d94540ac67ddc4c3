// The syntax tree of a formula, as the parser builds it and the compiler
// reads it.
//
// A Program is a tree: every node has exactly one owner (ExprPtr), nothing is
// shared, and nothing changes after parsing. Destroying a tree never
// recurses, so a tree of any depth is freed safely. The parser bounds the
// depth of the trees it builds (MaxParseDepth, shared/parser.h), so passes
// that walk a parsed tree recursively, the JSON writer here included, stay
// within that bound.
//
// JSON form (keys in field order; see each WriteJSON): number, text, name and
// op are left out when 0 or empty, left and right when absent, args and
// modifiers when empty; a program without statements writes "statements":
// null.
//
// A tree is owned by whoever holds its Program; const access from many
// threads at once is safe.
#ifndef REVUDIR_SDK_INTERNAL_AST_AST_H_
#define REVUDIR_SDK_INTERNAL_AST_AST_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/writer.h"
#include "revudir-sdk/span/span.h"

namespace revudir_sdk::ast {

enum class ExprKind { kNumber, kString, kName, kCall, kUnary, kBinary };
enum class StatementKind { kAssign, kOutput };

// The texts of the kinds: "number", "string", "name", "call", "unary",
// "binary"; "assign", "output".
std::string_view KindName(ExprKind k);
std::string_view KindName(StatementKind k);

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
  ExprKind Kind = ExprKind::kNumber;
  span::Span Span;
  double Number = 0;   // number: the literal's value
  std::string Text;    // string: the value without quotes, escapes resolved
  std::string Name;    // name and call: the upper-cased identifier
  std::string Op;      // unary and binary: the operator as spelled
  ExprPtr Left;        // binary: left operand
  ExprPtr Right;       // unary: the operand; binary: right operand
  std::vector<ExprPtr> Args;  // call: the arguments in order

  Expr() = default;
  Expr(ExprKind kind, const span::Span& at) : Kind(kind), Span(at) {}
  Expr(Expr&&) = default;
  Expr& operator=(Expr&&) = default;
  // Frees the subtree with an explicit stack instead of recursion.
  ~Expr();

  void WriteJSON(core::json::Writer& w) const;
};

struct Modifier {
  std::string Name;  // upper-cased identifier
  std::vector<ExprPtr> Args;
  span::Span Span;  // from the name to its ")" when it has one

  void WriteJSON(core::json::Writer& w) const;
};

struct Statement {
  StatementKind Kind = StatementKind::kAssign;
  std::string Name;  // upper-cased, or "$DRAW_<offset>" for a drawing call
  ExprPtr Expr;
  std::vector<Modifier> Modifiers;  // output statements only
  span::Span Span;  // from the first token to the ";" (or the expression's end)

  void WriteJSON(core::json::Writer& w) const;
};

struct Program {
  std::string Dialect;
  std::vector<Statement> Statements;

  void WriteJSON(core::json::Writer& w) const;
};

}  // namespace revudir_sdk::ast

#endif  // REVUDIR_SDK_INTERNAL_AST_AST_H_
