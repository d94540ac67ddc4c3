/*
 * Turns the syntax tree into JSON and its enums into text, and takes expression trees apart.
 * Writing starts at Program and passes down through statements and modifiers to expressions, all
 * sharing one Writer, so each node must close what it opens before its parent goes on. Operator
 * texts are looked up both ways in one table.
 */
#include "revudir-sdk/internal/ast/ast.h"

#include <utility>

#include "revudir-sdk/internal/ast/tree.h"

namespace revudir_sdk::ast {

std::string_view KindName(ExprKind k) {
  switch (k) {
    case ExprKind::kNumber: return "number";
    case ExprKind::kString: return "string";
    case ExprKind::kName: return "name";
    case ExprKind::kCall: return "call";
    case ExprKind::kUnary: return "unary";
    case ExprKind::kBinary: return "binary";
  }
  // Reached only by a value outside the enumerators. With no default label, a compiler can warn
  // when a new kind has no case.
  return "";
}

std::string_view KindName(StatementKind k) {
  switch (k) {
    case StatementKind::kAssign: return "assign";
    case StatementKind::kOutput: return "output";
  }
  return "";
}

namespace {

// Both lookups scan this table and take the first match, so each operator and each text should
// stand here once. "=" and "==" are separate operators, which lets each keep its spelling.
constexpr std::pair<Operator, std::string_view> kOperators[] = {
    {Operator::kPlus, "+"},         {Operator::kMinus, "-"},        {Operator::kNot, "NOT"},
    {Operator::kStar, "*"},         {Operator::kSlash, "/"},        {Operator::kPercent, "%"},
    {Operator::kEqual, "="},        {Operator::kEqualEqual, "=="},  {Operator::kLessGreater, "<>"},
    {Operator::kBangEqual, "!="},   {Operator::kLess, "<"},         {Operator::kLessEqual, "<="},
    {Operator::kGreater, ">"},      {Operator::kGreaterEqual, ">="}, {Operator::kAnd, "AND"},
    {Operator::kOr, "OR"},
};

}  // namespace

std::string_view OperatorText(Operator op) {
  for (const auto& [code, text] : kOperators) {
    if (code == op) return text;
  }
  return "";
}

// The match is exact, letter case included: "AND" gives kAnd, while "and" gives kNone.
Operator ParseOperator(std::string_view text) {
  for (const auto& [code, spelled] : kOperators) {
    if (spelled == text) return code;
  }
  return Operator::kNone;
}

// The body runs before the node's own child pointers are destroyed, so they find the subtree
// already taken apart and do not recurse into it.
Expr::~Expr() { ast::DestroyChildren(*this); }

void Expr::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  WriteFields(w);
  w.EndObject();
}

void Modifier::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Key("name").String(Name);
  if (!Args.empty()) {
    w.Key("args");
    ast::WriteNodeList(w, Args);
  }
  w.Key("span");
  Span.WriteJSON(w);
  w.EndObject();
}

void Statement::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Key("kind").String(KindName(Kind));
  w.Key("name").String(Name);
  w.Key("expr");
  // A missing expression keeps its key and is written as null, whereas empty modifiers lose their
  // key altogether.
  if (Expr) {
    Expr->WriteJSON(w);
  } else {
    w.Null();
  }
  if (!Modifiers.empty()) {
    w.Key("modifiers");
    w.BeginArray();
    for (const Modifier& m : Modifiers) m.WriteJSON(w);
    w.EndArray();
  }
  w.Key("span");
  Span.WriteJSON(w);
  w.EndObject();
}

void Program::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Key("dialect").String(Dialect);
  w.Key("statements");
  // An empty list is written as null, not as [], and readers of the JSON must expect that.
  if (Statements.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const Statement& s : Statements) s.WriteJSON(w);
    w.EndArray();
  }
  w.EndObject();
}

}  // namespace revudir_sdk::ast
