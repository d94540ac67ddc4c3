// Look-ahead annotation: every place where an instruction depends on a
// function that reads later bars, directly through a call or through the
// name of an earlier instruction that does.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "revudir-sdk/internal/compiler/internal.h"

namespace revudir_sdk::compiler {

namespace {

using FutureOutputs = std::map<std::string, ir::FutureReference, std::less<>>;

// Pre-order walk with an explicit stack.
void walkFuture(const ir::Expr* e, const std::string& output, const FutureOutputs& futureOutputs,
                const std::vector<std::string>& prefix, std::vector<ir::FutureReference>& out) {
  // An instruction or modifier argument without an expression contributes no references.
  if (e == nullptr) return;
  std::vector<const ir::Expr*> stack{e};
  while (!stack.empty()) {
    const ir::Expr* node = stack.back();
    stack.pop_back();
    // A flagged call is recorded and its arguments are still walked, so REFX(XMA(C,5),1) yields
    // two references. An empty kind falls back to the direct one.
    if (node->Kind == ir::ExprKind::kCall && node->Future) {
      out.push_back(ir::FutureReference{
          .Output = output,
          .Function = node->Name,
          .Kind = node->FutureKind.empty() ? std::string(functions::spec::kFutureDirect)
                                           : node->FutureKind,
          .Path = appendPath(prefix, node->Name, output),
          .Span = node->Span});
    } else if (node->Kind == ir::ExprKind::kName) {
      // Only instructions already annotated are in the map, so a name that closes a cycle finds
      // nothing. The function is copied from the origin while the path shows just the last hop:
      // with A:=CONST(C);B:=A*2;D:B; D reports CONST with path B, D.
      auto it = futureOutputs.find(node->Name);
      if (it != futureOutputs.end()) {
        out.push_back(ir::FutureReference{.Output = output,
                                          .Function = it->second.Function,
                                          .Kind = "propagated",
                                          .Path = appendPath(prefix, node->Name, output),
                                          .Span = node->Span});
      }
    }
    // Pushed in reverse, so that the left operand is popped first, then the right, then the
    // arguments in order.
    for (size_t i = node->Args.size(); i-- > 0;) {
      if (node->Args[i]) stack.push_back(node->Args[i].get());
    }
    if (node->Right) stack.push_back(node->Right.get());
    if (node->Left) stack.push_back(node->Left.get());
  }
}

std::vector<ir::FutureReference> collectFutureReferences(const ir::Expr* e,
                                                         const std::string& output,
                                                         const FutureOutputs& futureOutputs,
                                                         const std::vector<std::string>& prefix) {
  std::vector<ir::FutureReference> found;
  walkFuture(e, output, futureOutputs, prefix, found);
  // Sorts by start offset, then by function name; full ties keep the order of the walk.
  std::stable_sort(found.begin(), found.end(),
                   [](const ir::FutureReference& a, const ir::FutureReference& b) {
                     if (a.Span.Start.Offset != b.Span.Start.Offset) {
                       return a.Span.Start.Offset < b.Span.Start.Offset;
                     }
                     return a.Function < b.Function;
                   });
  return found;
}

}  // namespace

// Builds origin, prefix, output: REFX in modifier M of A gives REFX, M, A. The output is left out
// when it equals the origin, as in XMA:XMA(C,5).
std::vector<std::string> appendPath(const std::vector<std::string>& prefix,
                                    const std::string& origin, const std::string& output) {
  std::vector<std::string> path{origin};
  path.insert(path.end(), prefix.begin(), prefix.end());
  if (output != origin) path.push_back(output);
  return path;
}

// Relies on dependencies coming before their users in the instruction list, since a single forward
// pass carries the marks along.
void annotateFutureReferences(ir::Program* program) {
  if (program == nullptr) return;
  FutureOutputs futureOutputs;
  for (ir::Instruction& in : program->Instructions) {
    std::vector<ir::FutureReference> found =
        collectFutureReferences(in.Expr.get(), in.Name, futureOutputs, {});
    // Each modifier argument is sorted on its own and appended, so the references of the main
    // expression stay in front.
    for (const ir::Modifier& m : in.Modifiers) {
      for (const ir::ExprPtr& a : m.Args) {
        auto more = collectFutureReferences(a.get(), in.Name, futureOutputs, {m.Name});
        found.insert(found.end(), more.begin(), more.end());
      }
    }
    if (found.empty()) continue;
    in.Future = true;
    program->HasFuture = true;
    // Added only after the instruction's own walk, so a statement naming itself does not find
    // itself. Users inherit just the first reference, and emplace keeps an existing entry when a
    // name repeats.
    futureOutputs.emplace(in.Name, found.front());
    program->FutureReferences.insert(program->FutureReferences.end(), found.begin(), found.end());
  }
}

}  // namespace revudir_sdk::compiler
