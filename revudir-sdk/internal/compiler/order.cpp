// Measuring a program and ordering its statements. Every walk here uses an
// explicit stack: a chain of 100,000 statements or a tree of any depth must
// not exhaust the thread's stack.
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/fmt/fmt.h"
#include "revudir-sdk/internal/compiler/internal.h"

namespace revudir_sdk::compiler {

namespace {

// Null children are skipped here, so visitors may dereference what they receive.
template <class Visit>
void forEachChild(const ast::Expr& e, Visit&& visit) {
  if (e.Left) visit(e.Left.get());
  if (e.Right) visit(e.Right.get());
  for (const ast::ExprPtr& a : e.Args) {
    if (a) visit(a.get());
  }
}

}  // namespace

// A null expression yields the default result. For a sum whose right side is a product of two
// leaves, the levels are 1, 2, 2, 3, 3, giving 5 nodes and depth 3.
Complexity expressionComplexity(const ast::Expr* e) {
  Complexity c;
  if (e == nullptr) return c;
  // A node's depth is its level counted from 1 at the root, so the tree's
  // depth is the deepest level.
  std::vector<std::pair<const ast::Expr*, int64_t>> stack{{e, 1}};
  while (!stack.empty()) {
    // The pair is copied, not referenced, because the pop and the later pushes would invalidate a
    // reference into the stack.
    auto [node, level] = stack.back();
    stack.pop_back();
    ++c.nodes;
    c.depth = std::max(c.depth, level);
    forEachChild(*node, [&](const ast::Expr* child) { stack.emplace_back(child, level + 1); });
  }
  return c;
}

// Node counts add up across statements, while depth is the maximum of any single tree. Modifier
// arguments count like statement expressions; the statements themselves add no node.
Complexity programComplexity(const ast::Program& program) {
  Complexity total;
  auto add = [&](const ast::Expr* e) {
    Complexity c = expressionComplexity(e);
    total.nodes += c.nodes;
    total.depth = std::max(total.depth, c.depth);
  };
  for (const ast::Statement& s : program.Statements) {
    add(s.Expr.get());
    for (const ast::Modifier& m : s.Modifiers) {
      for (const ast::ExprPtr& a : m.Args) add(a.get());
    }
  }
  return total;
}

span::Span programSpan(const ast::Program& program) {
  if (program.Statements.empty()) return span::Span{};
  return span::Merge(program.Statements.front().Span, program.Statements.back().Span);
}

// Adds to the set without clearing it, so a caller can gather several trees into one. Only name
// nodes count, not the names of called functions.
void collectNames(const ast::Expr* e, NameSet& names) {
  if (e == nullptr) return;
  std::vector<const ast::Expr*> stack{e};
  while (!stack.empty()) {
    const ast::Expr* node = stack.back();
    stack.pop_back();
    if (node->Kind == ast::ExprKind::kName) names.insert(node->Name);
    forEachChild(*node, [&](const ast::Expr* child) { stack.push_back(child); });
  }
}

// Places each statement after the statements it names, otherwise keeping source order: A using B,
// followed by B, comes out as B, A. Problems are reported without stopping. The result holds
// pointers into the program, which must therefore outlive it.
OrderResult orderStatements(const ast::Program& program, const Parameters& parameters,
                            const NameSet& marketNames) {
  OrderResult out;
  const auto& stmts = program.Statements;
  const size_t n = stmts.size();
  auto report = [&](std::string code, std::string message, const span::Span& at) {
    out.diagnostics.push_back(
        diagnostic::Error(std::move(code), std::move(message), program.Dialect, at));
  };

  // Redefinitions and duplicates; a name keeps its first statement.
  std::map<std::string, size_t, std::less<>> position;
  for (size_t i = 0; i < n; ++i) {
    const ast::Statement& s = stmts[i];
    if (marketNames.count(s.Name) != 0) {
      report("SEM006", "statement cannot redefine market field " + s.Name, s.Span);
    }
    if (parameters.count(s.Name) != 0) {
      report("SEM006", "statement cannot redefine parameter " + s.Name, s.Span);
    }
    // An existing entry is left alone, so later references resolve to the first definition. The
    // message counts from 1: a first definition at index 0 is called statement 1.
    auto [it, inserted] = position.emplace(s.Name, i);
    if (!inserted) {
      report("SEM006",
             core::fmt::Sprintf("duplicate statement %s (first defined at statement %d)", s.Name,
                                it->second + 1),
             s.Span);
    }
  }

  // Dependencies: the statements each statement names, ascending.
  std::vector<std::vector<size_t>> deps(n);
  for (size_t i = 0; i < n; ++i) {
    NameSet names;
    collectNames(stmts[i].Expr.get(), names);
    for (const ast::Modifier& m : stmts[i].Modifiers) {
      for (const ast::ExprPtr& a : m.Args) collectNames(a.get(), names);
    }
    for (const std::string& name : names) {
      auto it = position.find(name);
      // Names that no statement defines are passed over here without a diagnostic. A statement
      // naming itself gets its own index, which the walk below reports as a cycle.
      if (it != position.end()) deps[i].push_back(it->second);
    }
    std::sort(deps[i].begin(), deps[i].end());
  }

  // Depth-first placement, with the recursion unrolled onto a stack of
  // (statement, next dependency to visit).
  enum State : uint8_t { kNotVisited, kInProgress, kPlaced };
  std::vector<State> state(n, kNotVisited);
  std::vector<std::pair<size_t, size_t>> stack;
  out.statements.reserve(n);
  for (size_t root = 0; root < n; ++root) {
    if (state[root] != kNotVisited) continue;
    state[root] = kInProgress;
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
      auto& [i, next] = stack.back();
      // The index is advanced in place before anything is pushed, since a push can invalidate both
      // references; the loop then fetches the top again.
      if (next < deps[i].size()) {
        size_t d = deps[i][next++];
        if (state[d] == kPlaced) continue;
        // An in-progress statement is still on the stack, so this edge closes a cycle. Skipping it
        // lets the walk finish, and each statement is still placed exactly once: for A and B
        // naming each other, A is reported and the order is B, A.
        if (state[d] == kInProgress) {
          report("SEM007", "cyclic formula dependency involving " + stmts[d].Name, stmts[d].Span);
          continue;
        }
        state[d] = kInProgress;
        stack.emplace_back(d, 0);
        continue;
      }
      state[i] = kPlaced;
      out.statements.push_back(&stmts[i]);
      stack.pop_back();
    }
  }
  return out;
}

}  // namespace revudir_sdk::compiler
