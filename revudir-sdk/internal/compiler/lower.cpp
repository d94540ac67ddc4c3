// Lowering syntax-tree expressions to compiled expressions, with name
// resolution, parameter folding and call validation against the dialect's
// catalog. Walks use explicit stacks so no tree depth can exhaust the stack.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/fmt/fmt.h"
#include "revudir-sdk/internal/compiler/internal.h"
#include "revudir-sdk/internal/functions/spec/builtins.h"

namespace revudir_sdk::compiler {

namespace {

using functions::spec::IntegerArgument;
using functions::spec::NumericArgument;
using functions::spec::Signature;

// Turns a syntax tree into a compiled tree while checking it, and appends what it finds wrong to a
// shared Diagnostics list instead of stopping. lowerExpr walks the nodes and hands each to
// lowerNode, which copies it, replaces parameter names by their numbers and passes calls to
// validateCall. validateCall looks up the signature and lets CallChecker test the arguments, whose
// values come from constantValue, so range rules judge only arguments that fold to a number.
// exprHasFuture reads the Future flags set by lowering, so it needs a lowered tree.
constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();
// 2^63, one above kMaxInt64. A double holds it exactly, whereas kMaxInt64 itself would round up to
// this same value when converted.
constexpr double kTwo63 = 9223372036854775808.0;

// A finite number without a fraction. Infinities are not whole numbers, so
// an overflowing constant can never pass as "all history" or as a bound.
bool isWhole(double v) { return std::isfinite(v) && std::trunc(v) == v; }

// Compares a whole double with an int64 exactly: <0, 0 or >0. Converting
// first would be undefined for values beyond the int64 range, and
// comparing as doubles would round the int64.
int compareWhole(double v, int64_t n) {
  // 2^63 is already too large for int64, hence >=. The lower end, -2^63, is a valid int64, hence
  // the strict < on the next line.
  if (v >= kTwo63) return 1;
  if (v < -kTwo63) return -1;
  // The cast drops any fraction, so 1.5 would compare equal to 1. Callers test isWhole first,
  // which also keeps NaN away from this cast.
  int64_t i = static_cast<int64_t>(v);
  return i < n ? -1 : (i > n ? 1 : 0);
}

// Space-separated in table order, so {0, 1, 2} gives "[0 1 2]" and an empty list gives "[]". The
// text goes into user-visible messages that the tests compare exactly.
std::string formatList(const std::vector<int64_t>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ' ';
    out += std::to_string(values[i]);
  }
  return out + "]";
}

// Holds references only, so it must not outlive the call being validated. The field order matters
// because validateCall fills it by position.
struct CallChecker {
  const ast::Expr& call;
  const Parameters& parameters;
  int64_t maxPeriod;
  const Dialect& dialect;
  Diagnostics& diagnostics;

  void report(std::string code, std::string message, const span::Span& at) {
    diagnostics.push_back(
        diagnostic::Error(std::move(code), std::move(message), std::string(dialect.Name), at));
  }

  // There is no bounds check. The rules may run only after validateCall has matched the argument
  // count with the signature's arity.
  const ast::Expr* arg(size_t k) const { return call.Args[k].get(); }
  // An absent argument has no position of its own, so the whole call is marked instead.
  span::Span argSpan(size_t k) const { return arg(k) ? arg(k)->Span : call.Span; }
  std::optional<double> value(size_t k) const { return constantValue(arg(k), parameters); }

  // argNo counts from 1 as shown to the user, while argSpan counts from 0.
  void notConstant(int argNo) {
    report("SEM004",
           core::fmt::Sprintf("%s argument %d must be a numeric literal or parameter", call.Name,
                              argNo),
           argSpan(argNo - 1));
  }

  // Applies one rule in three steps: fold the argument, compare it with the allowed list if there
  // is one, then test the range. At most one diagnostic comes out, because each failing step
  // returns.
  void checkInteger(const IntegerArgument& rule) {
    const size_t k = static_cast<size_t>(rule.Index);
    const int argNo = rule.Index + 1;
    std::optional<double> v = value(k);
    if (!v) {
      // A Dynamic rule accepts an argument without a constant value, and nothing more can be
      // checked about it here.
      if (!rule.Dynamic) notConstant(argNo);
      return;
    }
    if (!rule.Allowed.empty()) {
      bool listed = false;
      // Without this guard 1.5 would be cut to 1 and match a list such as [0 1 2].
      if (isWhole(*v)) {
        for (int64_t a : rule.Allowed) listed = listed || compareWhole(*v, a) == 0;
      }
      if (!listed) {
        report("SEM005",
               core::fmt::Sprintf("%s argument %d must be one of %s", call.Name, argNo,
                                  formatList(rule.Allowed)),
               argSpan(k));
        return;
      }
    }
    // The upper bound is the smaller of the lookback limit and the rule's own maximum. With a
    // limit of 100000 and a maximum of 2359 it is 2359; with a limit of 10 and no maximum it is
    // 10.
    int64_t upper = rule.IgnoreMaxPeriod ? kMaxInt64 : maxPeriod;
    if (rule.Maximum && *rule.Maximum < upper) upper = *rule.Maximum;
    // isWhole must come first so that compareWhole never sees a fraction, NaN or infinity. Where
    // non-positive values mean all history, -3 passes even though it is below Minimum.
    bool ok = isWhole(*v) && compareWhole(*v, upper) <= 0 &&
              (compareWhole(*v, rule.Minimum) >= 0 ||
               (rule.NonPositiveMeansAll && compareWhole(*v, 0) <= 0));
    if (ok) return;
    if (rule.NonPositiveMeansAll) {
      report("SEM005",
             core::fmt::Sprintf("%s argument %d must be an integer no greater than %d; "
                                "non-positive values mean all history",
                                call.Name, argNo, maxPeriod),
             argSpan(k));
    } else {
      report("SEM005",
             core::fmt::Sprintf("%s argument %d must be an integer between %d and %d", call.Name,
                                argNo, rule.Minimum, upper),
             argSpan(k));
    }
  }

  // Like checkInteger, but fractions are allowed and the lookback limit plays no part.
  void checkNumeric(const NumericArgument& rule) {
    const size_t k = static_cast<size_t>(rule.Index);
    const int argNo = rule.Index + 1;
    std::optional<double> v = value(k);
    if (!v) {
      if (!rule.Dynamic) notConstant(argNo);
      return;
    }
    if (!numericArgumentValid(*v, rule)) {
      report("SEM005",
             core::fmt::Sprintf("%s argument %d is outside its documented numeric bounds",
                                call.Name, argNo),
             argSpan(k));
    }
  }

  // Relations between arguments that single rules cannot express, and
  // contracts the official text leaves open.
  void checkRelations(unsigned checks) {
    // These checks run even when a single-argument rule has already failed, so one bad value can
    // be reported twice. A relation is skipped when an argument it compares is not constant.
    const std::string& name = call.Name;
    if ((checks & functions::spec::kCheckWeight) != 0) {
      auto period = value(1), weight = value(2);
      // A period of 5 accepts weight 5 and rejects weight 6. The error is placed on the weight,
      // even when the period is the value that is out of range.
      if (period && weight && (*weight < 1 || *period < *weight)) {
        report("SEM005", "SMA weight must be between 1 and period", argSpan(2));
      }
    }
    if ((checks & functions::spec::kCheckFindWindow) != 0) {
      auto offset = value(1), window = value(2), rank = value(3);
      if (window && rank && *rank > *window) {
        report("SEM005", name + " rank must not exceed its window", argSpan(3));
      }
      // 99980 + 20 just reaches a limit of 100000 and passes, while 99990 + 20 = 100010 is
      // reported. Adding as doubles avoids integer overflow.
      if (offset && window && *offset + *window > static_cast<double>(maxPeriod)) {
        report("SEM005", name + " offset plus window exceeds the lookback limit", argSpan(2));
      }
    }
    if ((checks & functions::spec::kCheckRangeOrder) != 0) {
      auto p = value(2), q = value(3);
      // A zero on either side switches the comparison off, so 0 and 10 pass while 5 and 10 are
      // reported.
      if (p && q && *p > 0 && *q > 0 && *p < *q) {
        report("SEM005", "HHVLLV argument 3 must not be less than argument 4 when both are non-zero",
               argSpan(2));
      }
    }
    // Depends on the function alone, so no choice of arguments avoids it.
    if ((checks & functions::spec::kCheckUndefinedFormula) != 0) {
      report("TDX_SEMANTIC_CONFLICT",
             "official documentation names BETAEX as correlation amplification but does not "
             "define denominator, direction, or zero-variance behavior",
             call.Span);
    }
  }
};

// Skips null children, so visitors may dereference what they receive.
template <class Visit>
void forEachChild(const ir::Expr& e, Visit&& visit) {
  if (e.Left) visit(e.Left.get());
  if (e.Right) visit(e.Right.get());
  for (const ir::ExprPtr& a : e.Args) {
    if (a) visit(a.get());
  }
}

}  // namespace

// Yields no value as soon as one operand has none, so 1+C is not constant even though 1 is. Only
// parameters give names a value; a name defined by a statement does not fold.
std::optional<double> constantValue(const ast::Expr* e, const Parameters& parameters) {
  // Post-order evaluation with explicit stacks: frames of (node, operands
  // pushed so far) and a stack of folded operand values.
  struct Frame {
    const ast::Expr* e;
    int stage;
  };
  std::vector<Frame> frames{{e, 0}};
  std::vector<std::optional<double>> values;
  while (!frames.empty()) {
    Frame& f = frames.back();
    // Copied out of the frame because the frame is popped before the node is last used.
    const ast::Expr* node = f.e;
    if (node == nullptr) {
      frames.pop_back();
      values.push_back(std::nullopt);
      continue;
    }
    switch (node->Kind) {
      case ast::ExprKind::kNumber:
        frames.pop_back();
        values.push_back(node->Number);
        break;
      case ast::ExprKind::kName: {
        frames.pop_back();
        auto it = parameters.find(node->Name);
        values.push_back(it == parameters.end() ? std::nullopt : std::optional<double>(it->second));
        break;
      }
      case ast::ExprKind::kUnary:
        if (f.stage == 0) {
          // The stage has to be advanced before the push, since push_back may move the frames and
          // leave f dangling.
          f.stage = 1;
          frames.push_back({node->Right.get(), 0});
          break;
        }
        frames.pop_back();
        {
          std::optional<double> v = values.back();
          values.pop_back();
          if (v && node->Op == ast::Operator::kPlus) {
            values.push_back(*v);
          } else if (v && node->Op == ast::Operator::kMinus) {
            values.push_back(-*v);
          } else {
            values.push_back(std::nullopt);
          }
        }
        break;
      case ast::ExprKind::kBinary:
        // Stage 0 pushes the left operand, stage 1 the right, and stage 2 combines them. For 2*3+1
        // the product 6 is pushed first, then 1, and the sum leaves 7.
        if (f.stage < 2) {
          const ast::Expr* next = f.stage == 0 ? node->Left.get() : node->Right.get();
          ++f.stage;
          frames.push_back({next, 0});
          break;
        }
        frames.pop_back();
        {
          // The right operand was evaluated last and so lies on top. Swapping the two pops would
          // reverse subtraction, division and remainder.
          std::optional<double> r = values.back();
          values.pop_back();
          std::optional<double> l = values.back();
          values.pop_back();
          std::optional<double> out;
          if (l && r) {
            switch (node->Op) {
              case ast::Operator::kPlus: out = *l + *r; break;
              case ast::Operator::kMinus: out = *l - *r; break;
              case ast::Operator::kStar: out = *l * *r; break;
              case ast::Operator::kSlash:
                // A zero divisor leaves the result empty instead of infinite, so 10/0 counts as
                // not constant.
                if (*r != 0) out = *l / *r;
                break;
              case ast::Operator::kPercent:
                // The exact remainder (sign of the dividend), as the
                // evaluator's "%" computes it; x - y*trunc(x/y) can be off
                // once the quotient is no longer exact.
                if (*r != 0) out = std::fmod(*l, *r);
                break;
              // Comparisons and logical operators are not folded, so P>1 has no constant value
              // even if P is a parameter.
              default: break;
            }
          }
          values.push_back(out);
        }
        break;
      default:  // strings and calls are never constant
        frames.pop_back();
        values.push_back(std::nullopt);
        break;
    }
  }
  return values.empty() ? std::nullopt : values.back();
}

bool numericArgumentValid(double v, const NumericArgument& rule) {
  // NaN has to be rejected here, because it compares false with both bounds and would otherwise
  // pass.
  if (!std::isfinite(v)) return false;
  // An exclusive flag has no effect unless its bound is set.
  if (rule.Minimum && (v < *rule.Minimum || (rule.ExclusiveMinimum && v == *rule.Minimum))) {
    return false;
  }
  if (rule.Maximum && (v > *rule.Maximum || (rule.ExclusiveMaximum && v == *rule.Maximum))) {
    return false;
  }
  return true;
}

// Returns null only for an unknown function. After other errors the signature still comes back, so
// that lowerNode can set the call's future flags.
const Signature* validateCall(const ast::Expr& call, const Parameters& parameters,
                              int64_t maxPeriod, const Dialect& dialect,
                              Diagnostics& diagnostics) {
  CallChecker check{call, parameters, maxPeriod, dialect, diagnostics};
  const Signature* sig = functions::spec::Find(dialect.Catalog, call.Name);
  if (sig == nullptr) {
    check.report("SEM002", "unknown function " + call.Name, call.Span);
    return nullptr;
  }
  // Reported without returning, so the argument rules still run and may add further errors.
  if ((sig->Checks & functions::spec::kCheckUnsettled) != 0) {
    check.report("TDX_SEMANTIC_CONFLICT", call.Name + " contract is not decisive in the available official text",
                 call.Span);
  }
  // Must return before the rules run, since they index Args without checking.
  if (call.Args.size() != static_cast<size_t>(sig->Arity)) {
    std::string count =
        sig->Arity == 1 ? std::string("1 argument") : core::fmt::Sprintf("%d arguments", sig->Arity);
    check.report("SEM003", call.Name + " expects " + count, call.Span);
    return sig;
  }
  // The order of these three steps fixes the order of diagnostics within a call: integer rules,
  // numeric rules, then relations.
  for (const IntegerArgument& rule : sig->IntegerArgs) check.checkInteger(rule);
  for (const NumericArgument& rule : sig->NumericArgs) check.checkNumeric(rule);
  check.checkRelations(sig->Checks);
  return sig;
}

namespace {

// Lowers one node (without its children), adding its own diagnostics.
ir::ExprPtr lowerNode(const ast::Expr& e, const NameSet& defined, const Parameters& parameters,
                      int64_t maxPeriod, const Dialect& dialect, Diagnostics& diagnostics) {
  auto out = std::make_unique<ir::Expr>();
  out->Span = e.Span;
  out->Number = e.Number;
  out->Text = e.Text;
  out->Name = e.Name;
  out->Op = e.Op;
  const bool tdx = dialect.TdxVariables;
  auto report = [&](std::string code, std::string message) {
    diagnostics.push_back(
        diagnostic::Error(std::move(code), std::move(message), std::string(dialect.Name), e.Span));
  };
  switch (e.Kind) {
    case ast::ExprKind::kCall: {
      out->Kind = ir::ExprKind::kCall;
      out->Builtin = functions::spec::FindBuiltin(e.Name);
      if (const Signature* sig = validateCall(e, parameters, maxPeriod, dialect, diagnostics)) {
        out->Future = sig->Future;
        if (sig->Future) {
          // A signature that looks ahead without naming a kind gets the direct kind, so a call
          // flagged Future here does not carry an empty one.
          out->FutureKind =
              sig->FutureKind.empty() ? std::string(functions::spec::kFutureDirect) : sig->FutureKind;
        }
      }
      break;
    }
    case ast::ExprKind::kName: {
      // These two names are reported, but lowering goes on so that the tree stays complete.
      if (tdx && e.Name == "HQCRBK") {
        report("TDX_CLIENT_RENDER_ONLY",
               "HQCRBK is limited to the native TDX quote-area background and is unavailable in "
               "the HTTP formula engine");
      }
      if (tdx && e.Name == "LFS") {
        report("TDX_SEMANTIC_CONFLICT",
               "LFS is named as a locking factor but the official text supplies no formula or "
               "input contract");
      }
      // A parameter becomes a plain number node, and its name is cleared so that it no longer
      // looks like a variable.
      auto param = parameters.find(e.Name);
      if (param != parameters.end()) {
        out->Kind = ir::ExprKind::kNumber;
        out->Number = param->second;
        out->Name.clear();
      } else {
        out->Kind = ir::ExprKind::kName;
      }
      // Also runs for a name just folded to a number, so the caller must include parameter names
      // in the defined set or they would be reported as unknown.
      if (defined.count(e.Name) == 0) report("SEM001", "unknown variable " + e.Name);
      break;
    }
    case ast::ExprKind::kNumber:
    case ast::ExprKind::kString:
    case ast::ExprKind::kUnary:
    case ast::ExprKind::kBinary: out->Kind = e.Kind; break;
  }
  return out;
}

}  // namespace

ir::ExprPtr lowerExpr(const ast::Expr* e, const NameSet& defined, const Parameters& parameters,
                      int64_t maxPeriod, const Dialect& dialect, Diagnostics& diagnostics) {
  ir::ExprPtr root;
  if (e == nullptr) return root;
  // Pre-order: a node's diagnostics come before those of its left operand,
  // right operand and arguments, in that order. Each entry says where the
  // lowered node goes.
  std::vector<std::pair<const ast::Expr*, ir::ExprPtr*>> stack{{e, &root}};
  while (!stack.empty()) {
    // The entry is copied before the pop, since the pushes below reuse the stack's storage.
    auto [node, slot] = stack.back();
    stack.pop_back();
    *slot = lowerNode(*node, defined, parameters, maxPeriod, dialect, diagnostics);
    ir::Expr& lowered = **slot;
    // Sized once, before the addresses of its elements are stored on the stack. Resizing later
    // would leave those slot pointers dangling.
    lowered.Args.resize(node->Args.size());
    // Pushed in reverse because the stack returns the newest entry first. A null argument keeps
    // its empty slot, so the later arguments keep their positions.
    for (size_t i = node->Args.size(); i-- > 0;) {
      if (node->Args[i]) stack.emplace_back(node->Args[i].get(), &lowered.Args[i]);
    }
    if (node->Right) stack.emplace_back(node->Right.get(), &lowered.Right);
    if (node->Left) stack.emplace_back(node->Left.get(), &lowered.Left);
  }
  return root;
}

// Stops at the first flagged node. The visiting order does not affect the answer.
bool exprHasFuture(const ir::Expr* e) {
  if (e == nullptr) return false;
  std::vector<const ir::Expr*> stack{e};
  while (!stack.empty()) {
    const ir::Expr* node = stack.back();
    stack.pop_back();
    if (node->Future) return true;
    forEachChild(*node, [&](const ir::Expr* child) { stack.push_back(child); });
  }
  return false;
}

}  // namespace revudir_sdk::compiler
