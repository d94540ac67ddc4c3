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
  return "";
}

std::string_view KindName(StatementKind k) {
  switch (k) {
    case StatementKind::kAssign: return "assign";
    case StatementKind::kOutput: return "output";
  }
  return "";
}

Expr::~Expr() { ast::DestroyChildren(*this); }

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
    ast::WriteNodeList(w, Args);
  }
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
