/*
 * Writes a compiled program as JSON, from the program down through instructions and modifiers to
 * expressions, and tears expression trees down. Each WriteJSON emits one complete object, so a
 * caller writes the key first and then lets the child write its value.
 */
#include "revudir-sdk/internal/ir/ir.h"

#include <utility>

#include "revudir-sdk/internal/ast/tree.h"

namespace revudir_sdk::ir {

// Left to the unique_ptr members alone, each child's destructor would call the next, and a deep
// tree could exhaust the call stack.
Expr::~Expr() { ast::DestroyChildren(*this); }

void Expr::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  // The syntax-tree fields come first, so the look-ahead keys added here end the object.
  WriteFields(w);
  if (Future) w.Key("future").Bool(true);
  if (!FutureKind.empty()) w.Key("futureKind").String(FutureKind);
  w.EndObject();
}

void Modifier::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Key("name").String(Name);
  if (!Args.empty()) {
    w.Key("args");
    ast::WriteNodeList(w, Args);
  }
  w.EndObject();
}

void Instruction::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Key("kind").String(ast::KindName(Kind));
  w.Key("name").String(Name);
  w.Key("expr");
  // Expr is the member here, not the type of the same name.
  if (Expr) {
    Expr->WriteJSON(w);
  } else {
    w.Null();
  }
  if (!Modifiers.empty()) {
    w.Key("modifiers").BeginArray();
    for (const Modifier& m : Modifiers) m.WriteJSON(w);
    w.EndArray();
  }
  w.Key("span");
  Span.WriteJSON(w);
  if (Future) w.Key("future").Bool(true);
  w.EndObject();
}

void FutureReference::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Key("output").String(Output);
  if (!Function.empty()) w.Key("function").String(Function);
  w.Key("kind").String(Kind);
  // Written even when empty, as [], unlike function, which is left out.
  w.Key("path").BeginArray();
  for (const std::string& p : Path) w.String(p);
  w.EndArray();
  w.Key("span");
  Span.WriteJSON(w);
  w.EndObject();
}

void Program::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  // A program whose dialect is not set yet is written with an empty name.
  w.Key("dialect").String(Dialect != nullptr ? Dialect->Name : "");
  w.Key("instructions");
  if (Instructions.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const Instruction& i : Instructions) i.WriteJSON(w);
    w.EndArray();
  }
  w.Key("hasFuture").Bool(HasFuture);
  w.Key("nodeCount").Int(NodeCount);
  if (!FutureReferences.empty()) {
    w.Key("futureReferences").BeginArray();
    for (const FutureReference& r : FutureReferences) r.WriteJSON(w);
    w.EndArray();
  }
  w.EndObject();
}

}  // namespace revudir_sdk::ir
