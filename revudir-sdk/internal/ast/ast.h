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
#include <vector>

#include "core/json/writer.h"
#include "revudir-sdk/internal/ast/tree.h"
#include "revudir-sdk/span/span.h"

namespace revudir_sdk::ast {

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

// The node fields are those of ExprNode (tree.h).
struct Expr : ExprNode<Expr> {
  Expr() = default;
  Expr(ExprKind kind, const span::Span& at) {
    Kind = kind;
    Span = at;
  }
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
