// What the expression trees of the syntax tree and the compiled program
// share: the node and statement kinds, the operators, and the node fields
// (ExprNode) with their JSON form. Nodes own their children through Left,
// Right and Args (unique_ptr). Header-only; no state.
#ifndef REVUDIR_SDK_INTERNAL_AST_TREE_H_
#define REVUDIR_SDK_INTERNAL_AST_TREE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/writer.h"
#include "revudir-sdk/span/span.h"

namespace revudir_sdk::ast {

enum class ExprKind : uint8_t { kNumber, kString, kName, kCall, kUnary, kBinary };
enum class StatementKind : uint8_t { kAssign, kOutput };

// The texts of the kinds: "number", "string", "name", "call", "unary",
// "binary"; "assign", "output".
std::string_view KindName(ExprKind k);
std::string_view KindName(StatementKind k);

// The operators as spelled: "=" and "==", "<>" and "!=" stay apart, so a
// tree is written out as it was read.
enum class Operator : uint8_t {
  kNone,
  kPlus,
  kMinus,
  kNot,
  kStar,
  kSlash,
  kPercent,
  kEqual,         // "="
  kEqualEqual,    // "=="
  kLessGreater,   // "<>"
  kBangEqual,     // "!="
  kLess,
  kLessEqual,
  kGreater,
  kGreaterEqual,
  kAnd,
  kOr,
};
// The operator's spelling; "" for kNone.
std::string_view OperatorText(Operator op);
// The operator spelled `text`; kNone for any other text.
Operator ParseOperator(std::string_view text);

// The fields of an expression node of either tree; Node is the tree's own
// node type, which derives from this one.
template <class Node>
struct ExprNode {
  using Ptr = std::unique_ptr<Node>;

  ExprKind Kind = ExprKind::kNumber;
  span::Span Span;
  double Number = 0;   // number: the literal's (or a folded parameter's) value
  std::string Text;    // string: the value without quotes, escapes resolved
  std::string Name;    // name and call: the upper-cased identifier
  Operator Op = Operator::kNone;  // unary and binary
  Ptr Left;            // binary: left operand
  Ptr Right;           // unary: the operand; binary: right operand
  std::vector<Ptr> Args;  // call: the arguments in order

  // Writes kind, span, then number, text, name and op when not 0 or empty,
  // left and right when present, args when not empty; the caller opens and
  // closes the object.
  void WriteFields(core::json::Writer& w) const;
};

// Frees the subtree below `root` with an explicit stack, so destroying a
// very deep tree never recurses more than one level. Call it from the node
// destructor: every node popped here is a leaf when its own destructor runs.
template <class Node>
void DestroyChildren(Node& root) {
  using Ptr = std::unique_ptr<Node>;
  auto detach = [](Node& e, std::vector<Ptr>& stack) {
    if (e.Left) stack.push_back(std::move(e.Left));
    if (e.Right) stack.push_back(std::move(e.Right));
    for (Ptr& a : e.Args) {
      if (a) stack.push_back(std::move(a));
    }
    e.Args.clear();
  };
  if (!root.Left && !root.Right && root.Args.empty()) return;
  std::vector<Ptr> stack;
  detach(root, stack);
  while (!stack.empty()) {
    Ptr node = std::move(stack.back());
    stack.pop_back();
    detach(*node, stack);
  }
}

// Writes a list of nodes as a JSON array, a missing node as null.
template <class Node>
void WriteNodeList(core::json::Writer& w, const std::vector<std::unique_ptr<Node>>& list) {
  w.BeginArray();
  for (const auto& e : list) {
    if (e) {
      e->WriteJSON(w);
    } else {
      w.Null();
    }
  }
  w.EndArray();
}

template <class Node>
void ExprNode<Node>::WriteFields(core::json::Writer& w) const {
  w.Key("kind").String(KindName(Kind));
  w.Key("span");
  Span.WriteJSON(w);
  if (Number != 0) w.Key("number").Float(Number);
  if (!Text.empty()) w.Key("text").String(Text);
  if (!Name.empty()) w.Key("name").String(Name);
  if (Op != Operator::kNone) w.Key("op").String(OperatorText(Op));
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
    WriteNodeList(w, Args);
  }
}

}  // namespace revudir_sdk::ast

#endif  // REVUDIR_SDK_INTERNAL_AST_TREE_H_
