#include "revudir-sdk/internal/ast/ast.h"

#include <utility>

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

// Moves the children of e onto the stack, leaving e a leaf.
void detachChildren(Expr& e, std::vector<ExprPtr>& stack) {
  if (e.Left) stack.push_back(std::move(e.Left));
  if (e.Right) stack.push_back(std::move(e.Right));
  for (ExprPtr& a : e.Args) {
    if (a) stack.push_back(std::move(a));
  }
  e.Args.clear();
}

void writeExprList(core::json::Writer& w, const std::vector<ExprPtr>& list) {
  w.BeginArray();
  for (const ExprPtr& e : list) {
    if (e) {
      e->WriteJSON(w);
    } else {
      w.Null();
    }
  }
  w.EndArray();
}

}  // namespace

Expr::~Expr() {
  if (!Left && !Right && Args.empty()) return;
  // Each node popped here is a leaf by the time its destructor runs, so the
  // recursion never goes deeper than one level.
  std::vector<ExprPtr> stack;
  detachChildren(*this, stack);
  while (!stack.empty()) {
    ExprPtr node = std::move(stack.back());
    stack.pop_back();
    detachChildren(*node, stack);
  }
}

void Expr::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Key("kind").String(KindName(Kind));
  w.Key("span");
  Span.WriteJSON(w);
  if (Number != 0) w.Key("number").Float(Number);
  if (!Text.empty()) w.Key("text").String(Text);
  if (!Name.empty()) w.Key("name").String(Name);
  if (!Op.empty()) w.Key("op").String(Op);
  if (Left) {
    w.Key("left");
    Left->WriteJSON(w);
  }
  if (Right) {
    w.Key("right");
    Right->WriteJSON(w);
  }
  if (!Args.empty()) {
    w.Key("args");
    writeExprList(w, Args);
  }
  w.EndObject();
}

void Modifier::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Key("name").String(Name);
  if (!Args.empty()) {
    w.Key("args");
    writeExprList(w, Args);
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
