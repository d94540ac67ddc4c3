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

// Functions whose value at a bar depends only on their arguments there.
const std::unordered_set<std::string_view>& pointwiseFunctions() {
  static const std::unordered_set<std::string_view> names = {
      "ABS",  "REVERSE", "BETWEEN", "RANGE", "CEILING", "FLOOR", "INTPART", "ACOS",     "ASIN",     "ATAN",
      "COS",  "SIN",     "TAN",     "EXP",   "LN",      "LOG",   "SQRT",    "FRACPART", "ROUND",    "POW",
      "MOD",  "ROUND2",  "SIGN",    "SGN",   "IF",      "IFF",   "IFN",     "MAX",      "MIN",      "MAX6",
      "MIN6", "DATETODAY", "DAYTODATE", "ISVALID", "TIMETOSEC", "SECTOTIME"};
  return names;
}

// Window functions whose period is their last argument, with the bars they
// need beyond the window.
const std::unordered_map<std::string_view, int64_t>& windowLookbackExtras() {
  static const std::unordered_map<std::string_view, int64_t> extras = {
      {"COUNT", 0},   {"EVERY", 0}, {"EXIST", 0}, {"HHVBARS", 0},    {"LLVBARS", 0},  {"HOD", 0},
      {"LOD", 0},     {"NDAY", 0},  {"BARSSINCEN", 0}, {"UPNDAY", 1}, {"DOWNNDAY", 1}, {"LONGCROSS", 1}};
  return extras;
}

// How a call qualifies for one-bar evaluation.
enum class Rule {
  kDrawing,        // exact arity, all supported, stateful when any argument is
  kDrawText,       // 3 arguments, the third a string
  kStateful,       // exact arity, all supported
  kLastPeriod,     // at least 2 arguments, the last a literal N >= 1
  kSecondPeriod,   // 2 arguments, the second a literal N >= minimum
  kAnyStateful,    // any arity, all supported
};

struct CallRule {
  Rule rule;
  size_t arity = 0;
  int64_t minimum = 0;
};

const std::unordered_map<std::string_view, CallRule>& callRules() {
  static const std::unordered_map<std::string_view, CallRule> rules = [] {
    std::unordered_map<std::string_view, CallRule> r;
    r["STICKLINE"] = {Rule::kDrawing, 5};
    r["DRAWICON"] = {Rule::kDrawing, 3};
    r["DRAWTEXT"] = {Rule::kDrawText, 3};
    r["UPDOWN"] = {Rule::kStateful, 1};
    for (auto n : {"EXPMEMA", "WMA", "DMA", "AMA"}) r[n] = {Rule::kStateful, 2};
    r["TMA"] = {Rule::kStateful, 3};
    for (auto n : {"CROSS", "COUNT", "EVERY", "EXIST", "MA", "REF", "BARSLASTS", "VALUEWHEN", "AVEDEV", "DEVSQ",
                   "STD", "STDP", "VAR", "VARP", "SLOPE", "FORCAST"}) {
      r[n] = {Rule::kStateful, 2};
    }
    for (auto n : {"COVAR", "RELATE", "EXISTR", "LAST"}) r[n] = {Rule::kStateful, 3};
    for (auto n : {"BARSCOUNT", "BARSLAST", "BARSSINCE", "BARSLASTCOUNT"}) r[n] = {Rule::kStateful, 1};
    for (auto n : {"NDAY", "UPNDAY", "DOWNNDAY", "LONGCROSS"}) r[n] = {Rule::kLastPeriod};
    for (auto n : {"HHV", "LLV", "BARSSINCEN", "HHVBARS", "LLVBARS", "HOD", "LOD"}) {
      r[n] = {Rule::kSecondPeriod, 2, 1};
    }
    r["SUM"] = {Rule::kSecondPeriod, 2, 0};
    for (auto n : {"FILTER", "EMA", "EXPMA", "SMA", "MEMA"}) r[n] = {Rule::kAnyStateful};
    return r;
  }();
  return rules;
}

// The value of a "number" node holding a whole number not below `minimum`.
std::optional<int64_t> literalAtLeast(const ir::Expr* e, int64_t minimum) {
  if (e == nullptr || e->Kind != ir::kNumber) return std::nullopt;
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
  if (pointwiseFunctions().contains(call.Name)) return classifyArgs(args, 0, args.size(), earlier);
  auto it = callRules().find(call.Name);
  if (it == callRules().end()) return {};
  const CallRule& r = it->second;
  switch (r.rule) {
    case Rule::kDrawing:
      if (args.size() != r.arity) return {};
      return classifyArgs(args, 0, args.size(), earlier);
    case Rule::kDrawText:
      if (args.size() != 3 || args[2] == nullptr || args[2]->Kind != ir::kString) return {};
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
      if (args.size() != 2 || !literalAtLeast(args[1].get(), r.minimum)) return {};
      if (!AppendStatefulExpr(args[0].get(), earlier).supported) return {};
      return {true, true};
    case Rule::kAnyStateful:
      if (!classifyArgs(args, 0, args.size(), earlier).supported) return {};
      return {true, true};
  }
  return {};
}

bool oneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Step 5 of the look-back: a call's own bound, given m (the largest
// look-back among its operands and arguments) and k (its first argument's).
int64_t callLookback(const ir::Expr& call, int64_t m, int64_t k) {
  const auto& args = call.Args;
  const std::string& f = call.Name;
  auto literal = [&](size_t i, int64_t minimum) {
    return i < args.size() ? literalAtLeast(args[i].get(), minimum) : std::nullopt;
  };
  if (pointwiseFunctions().contains(f) || oneOf(f, {"STICKLINE", "DRAWICON", "DRAWTEXT"})) return m;
  if (oneOf(f, {"HHV", "LLV"})) {
    if (auto n = literal(1, 1); args.size() == 2 && n) return add(k, *n - 1);
    return 0;
  }
  if (f == "REF") {
    if (auto n = literal(1, 0); args.size() == 2 && n) return add(k, *n);
    return 0;
  }
  if (f == "CROSS") return args.size() == 2 ? add(m, 1) : 0;
  if (auto it = windowLookbackExtras().find(f); it != windowLookbackExtras().end()) {
    if (args.size() < 2) return 0;
    if (auto n = literal(args.size() - 1, 1)) return add(add(m, *n), it->second - 1);
    return 0;
  }
  if (f == "HHVLLV") {
    if (auto n = literal(2, 1); args.size() == 4 && n) return add(k, *n);
    return 0;
  }
  if (oneOf(f, {"EXISTR", "LAST"})) {
    if (auto n = literal(1, 1); args.size() == 3 && n) return add(k, *n);
    return 0;
  }
  if (oneOf(f, {"FINDHIGH", "FINDHIGHBARS", "FINDLOW", "FINDLOWBARS"})) {
    auto n = literal(1, 0);
    auto w = literal(2, 1);
    if (args.size() == 4 && n && w) return add(add(k, *n), *w - 1);
    return 0;
  }
  return 0;
}

}  // namespace

AppendSupport AppendStatefulExpr(const ir::Expr* e, const std::unordered_set<std::string>& earlier) {
  if (e == nullptr) return {};
  if (e->Kind == ir::kNumber) return {true, false};
  if (e->Kind == ir::kName) {
    if (e->Name == "TR") return {true, true};
    if (nonPointwiseNames().contains(e->Name)) return {};
    return {true, false};
  }
  if (e->Kind == ir::kUnary) return AppendStatefulExpr(e->Right.get(), earlier);
  if (e->Kind == ir::kBinary) {
    const AppendSupport l = AppendStatefulExpr(e->Left.get(), earlier);
    const AppendSupport r = AppendStatefulExpr(e->Right.get(), earlier);
    return {l.supported && r.supported, l.supported && r.supported && (l.stateful || r.stateful)};
  }
  if (e->Kind == ir::kCall) return classifyCall(*e, earlier);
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
  if (e->Kind == ir::kName) {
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
  if (e->Kind != ir::kCall) return m;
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
