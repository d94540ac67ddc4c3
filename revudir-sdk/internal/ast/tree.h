// Helpers shared by the expression trees of the syntax tree and the compiled
// program: nodes own their children through Left, Right and Args
// (unique_ptr). Header-only; no state.
#ifndef REVUDIR_SDK_INTERNAL_AST_TREE_H_
#define REVUDIR_SDK_INTERNAL_AST_TREE_H_

#include <memory>
#include <utility>
#include <vector>

#include "core/json/writer.h"

namespace revudir_sdk::ast {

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

}  // namespace revudir_sdk::ast

#endif  // REVUDIR_SDK_INTERNAL_AST_TREE_H_
