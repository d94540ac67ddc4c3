// The stateful whitelist and the look-back of a compiled program.
#include "revudir-sdk/internal/runtime/append_analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace revudir_sdk::runtime {

namespace {

// Variables whose value at a bar depends on other bars or on the bar's
// place in the whole series.
const std::unordered_set<std::string_view>& nonPointwiseNames() {
  static const std::unordered_set<std::string_view> names = {"TR",           "BARSTATUS", "CURRBARSCOUNT",
                                                              "TOTALBARSCOUNT", "ISLASTBAR", "ZSTJJ"};
  return names;
}

// How a call qualifies for one-bar evaluation.
enum class Rule {
  kNotStateful,           // never
  kPointwise,             // any arity, all supported, stateful when any argument is
  kDrawing,               // exact arity, all supported, stateful when any argument is
  kDrawText,              // 3 arguments, the third a string
  kStateful,              // exact arity, all supported
  kLastPeriod,            // at least 2 arguments, the last a literal N >= 1
  kSecondPeriod,          // 2 arguments, the second a literal N >= 1
  kSecondPeriodFromZero,  // 2 arguments, the second a literal N >= 0
  kAnyStateful,           // any arity, all supported
};

// How many trailing bars a call's value at the newest bar needs, given m
// (the largest look-back among its arguments) and k (its first argument's).
enum class Lookback {
  kUnbounded,          // no bounded number
  kOperands,           // m
  kExtremes,           // 2 arguments, the second a literal N >= 1: k + N - 1
  kOffset,             // 2 arguments, the second a literal N >= 0: k + N
  kPair,               // 2 arguments: m + 1
  kWindow,             // the last of at least 2 a literal N >= 1: m + N - 1
  kWindowAndPrevious,  // the same and one bar before it: m + N
  kRange,              // 4 arguments, the third a literal N >= 1: k + N
  kOffsetRange,        // 3 arguments, the second a literal N >= 1: k + N
  kFind,               // 4 arguments, offset N >= 0 and window W >= 1 literals: k + N + W - 1
};

struct CallRule {
  size_t arity = 0;
  Rule rule = Rule::kNotStateful;
  Lookback lookback = Lookback::kUnbounded;
};

// The session column of the table of built-ins, per row in its order.
constexpr CallRule kCallRules[] = {
#define BI_SESSION(rule, lookback) Rule::rule, Lookback::lookback
#define BI_BATCH Rule::kNotStateful, Lookback::kUnbounded
#define BUILTIN(name, dialects, arity, ints, nums, futureKind, aliasOf, routine, flags, append, session) \
  {arity, session},
#include "revudir-sdk/internal/functions/spec/builtins.inc"
#undef BUILTIN
#undef BI_BATCH
#undef BI_SESSION
};

// The rule of the call's row; null for a name of no row.
const CallRule* callRule(const ir::Expr& call) {
  if (call.Builtin == functions::spec::BuiltinId::kNone) return nullptr;
  return &kCallRules[static_cast<size_t>(call.Builtin)];
}

// The value of a "number" node holding a whole number not below `minimum`.
std::optional<int64_t> literalAtLeast(const ir::Expr* e, int64_t minimum) {
  if (e == nullptr || e->Kind != ir::ExprKind::kNumber) return std::nullopt;
  const double x = e->Number;
  // Outside this range the conversion to int64 is not defined.
  if (!std::isfinite(x) || x < -0x1p63 || x >= 0x1p63) return std::nullopt;
  const auto n = static_cast<int64_t>(x);
  if (static_cast<double>(n) != x || n < minimum) return std::nullopt;
  return n;
}

// Look-backs add up bars; a sum beyond int64 is no bound worth keeping
// apart from the largest one.
int64_t add(int64_t a, int64_t b) {
  int64_t s = 0;
  return __builtin_add_overflow(a, b, &s) ? std::numeric_limits<int64_t>::max() : s;
}

AppendSupport classifyArgs(const std::vector<ir::ExprPtr>& args, size_t from, size_t to,
                           const std::unordered_set<std::string>& earlier) {
  AppendSupport all{true, false};
  for (size_t i = from; i < to; ++i) {
    const AppendSupport a = AppendStatefulExpr(args[i].get(), earlier);
    if (!a.supported) return {};
    all.stateful = all.stateful || a.stateful;
  }
  return all;
}

AppendSupport classifyCall(const ir::Expr& call, const std::unordered_set<std::string>& earlier) {
  const auto& args = call.Args;
  const CallRule* rule = callRule(call);
  if (rule == nullptr) return {};
  const CallRule& r = *rule;
  switch (r.rule) {
    case Rule::kNotStateful:
      return {};
    case Rule::kPointwise:
      return classifyArgs(args, 0, args.size(), earlier);
    case Rule::kDrawing:
      if (args.size() != r.arity) return {};
      return classifyArgs(args, 0, args.size(), earlier);
    case Rule::kDrawText:
      if (args.size() != 3 || args[2] == nullptr || args[2]->Kind != ir::ExprKind::kString) return {};
      return classifyArgs(args, 0, 2, earlier);
    case Rule::kStateful:
      if (args.size() != r.arity) return {};
      if (!classifyArgs(args, 0, args.size(), earlier).supported) return {};
      return {true, true};
    case Rule::kLastPeriod:
      if (args.size() < 2 || !literalAtLeast(args.back().get(), 1)) return {};
      if (!classifyArgs(args, 0, args.size() - 1, earlier).supported) return {};
      return {true, true};
    case Rule::kSecondPeriod:
    case Rule::kSecondPeriodFromZero:
      if (args.size() != 2 || !literalAtLeast(args[1].get(), r.rule == Rule::kSecondPeriod ? 1 : 0)) return {};
      if (!AppendStatefulExpr(args[0].get(), earlier).supported) return {};
      return {true, true};
    case Rule::kAnyStateful:
      if (!classifyArgs(args, 0, args.size(), earlier).supported) return {};
      return {true, true};
  }
  return {};
}

// Step 5 of the look-back: a call's own bound, given m (the largest
// look-back among its operands and arguments) and k (its first argument's).
int64_t callLookback(const ir::Expr& call, int64_t m, int64_t k) {
  const auto& args = call.Args;
  auto literal = [&](size_t i, int64_t minimum) {
    return i < args.size() ? literalAtLeast(args[i].get(), minimum) : std::nullopt;
  };
  const CallRule* rule = callRule(call);
  if (rule == nullptr) return 0;
  switch (rule->lookback) {
    case Lookback::kUnbounded:
      return 0;
    case Lookback::kOperands:
      return m;
    case Lookback::kExtremes:
      if (auto n = literal(1, 1); args.size() == 2 && n) return add(k, *n - 1);
      return 0;
    case Lookback::kOffset:
      if (auto n = literal(1, 0); args.size() == 2 && n) return add(k, *n);
      return 0;
    case Lookback::kPair:
      return args.size() == 2 ? add(m, 1) : 0;
    case Lookback::kWindow:
    case Lookback::kWindowAndPrevious: {
      if (args.size() < 2) return 0;
      const int64_t extra = rule->lookback == Lookback::kWindowAndPrevious ? 1 : 0;
      if (auto n = literal(args.size() - 1, 1)) return add(add(m, *n), extra - 1);
      return 0;
    }
    case Lookback::kRange:
      if (auto n = literal(2, 1); args.size() == 4 && n) return add(k, *n);
      return 0;
    case Lookback::kOffsetRange:
      if (auto n = literal(1, 1); args.size() == 3 && n) return add(k, *n);
      return 0;
    case Lookback::kFind: {
      auto n = literal(1, 0);
      auto w = literal(2, 1);
      if (args.size() == 4 && n && w) return add(add(k, *n), *w - 1);
      return 0;
    }
  }
  return 0;
}

}  // namespace

AppendSupport AppendStatefulExpr(const ir::Expr* e, const std::unordered_set<std::string>& earlier) {
  if (e == nullptr) return {};
  if (e->Kind == ir::ExprKind::kNumber) return {true, false};
  if (e->Kind == ir::ExprKind::kName) {
    if (e->Name == "TR") return {true, true};
    if (nonPointwiseNames().contains(e->Name)) return {};
    return {true, false};
  }
  if (e->Kind == ir::ExprKind::kUnary) return AppendStatefulExpr(e->Right.get(), earlier);
  if (e->Kind == ir::ExprKind::kBinary) {
    const AppendSupport l = AppendStatefulExpr(e->Left.get(), earlier);
    const AppendSupport r = AppendStatefulExpr(e->Right.get(), earlier);
    return {l.supported && r.supported, l.supported && r.supported && (l.stateful || r.stateful)};
  }
  if (e->Kind == ir::ExprKind::kCall) return classifyCall(*e, earlier);
  return {};
}

bool AppendStatefulProgram(const ir::Program* program) {
  if (program == nullptr) return false;
  std::unordered_set<std::string> earlier;
  bool stateful = false;
  auto classify = [&](const ir::Expr* e) {
    const AppendSupport s = AppendStatefulExpr(e, earlier);
    stateful = stateful || s.stateful;
    return s.supported;
  };
  for (const ir::Instruction& in : program->Instructions) {
    if (!classify(in.Expr.get())) return false;
    for (const ir::Modifier& m : in.Modifiers) {
      for (const ir::ExprPtr& a : m.Args) {
        if (!classify(a.get())) return false;
      }
    }
    earlier.insert(in.Name);
  }
  return stateful;
}

int64_t AppendExprLookback(const ir::Expr* e, const std::unordered_map<std::string, int64_t>& lookbacks) {
  if (e == nullptr) return 1;
  if (e->Kind == ir::ExprKind::kName) {
    if (nonPointwiseNames().contains(e->Name)) return 0;
    auto it = lookbacks.find(e->Name);
    return it == lookbacks.end() ? 1 : it->second;
  }
  const int64_t left = AppendExprLookback(e->Left.get(), lookbacks);
  const int64_t right = AppendExprLookback(e->Right.get(), lookbacks);
  if (left == 0 || right == 0) return 0;
  int64_t m = std::max(left, right);
  int64_t k = 1;
  for (size_t i = 0; i < e->Args.size(); ++i) {
    const int64_t a = AppendExprLookback(e->Args[i].get(), lookbacks);
    if (a == 0) return 0;
    if (i == 0) k = a;
    m = std::max(m, a);
  }
  if (e->Kind != ir::ExprKind::kCall) return m;
  return callLookback(*e, m, k);
}

int64_t AppendProgramLookback(const ir::Program* program) {
  if (program == nullptr) return 0;
  std::unordered_map<std::string, int64_t> lookbacks;
  int64_t lookback = 1;
  for (const ir::Instruction& in : program->Instructions) {
    int64_t a = AppendExprLookback(in.Expr.get(), lookbacks);
    if (a == 0) return 0;
    for (const ir::Modifier& m : in.Modifiers) {
      for (const ir::ExprPtr& arg : m.Args) {
        const int64_t l = AppendExprLookback(arg.get(), lookbacks);
        if (l == 0) return 0;
        a = std::max(a, l);
      }
    }
    lookbacks[in.Name] = a;
    lookback = std::max(lookback, a);
  }
  return lookback;
}

}  // namespace revudir_sdk::runtime
