// Expression evaluation and the argument checks shared by the built-ins.
#include <cmath>

#include "core/fmt/fmt.h"
#include "revudir-sdk/internal/functions/common/common.h"
#include "revudir-sdk/internal/runtime/internal.h"
#include "revudir-sdk/internal/runtime/plan.h"

namespace revudir_sdk::runtime {

namespace common = functions::common;
using core::errors::Fail;
using core::fmt::Errorf;

namespace {

// 2^63: the first double beyond the signed 64-bit range. A value must be
// below it (and at or above -2^63) before it may become an integer.
constexpr double kTwo63 = 0x1p63;

// The range is half-open: -2^63 passes, 2^63 does not, and NaN fails both comparisons, so a value
// that passes can be cast without overflow.
bool fitsInt64(double v) { return v >= -kTwo63 && v < kTwo63; }

// Turns expression trees into the flat node list of one plan. Children are built before their
// parent is appended, so a node's arguments have smaller ids than the node itself. One builder
// serves a whole program, which lets separate statements share equal pure subexpressions.
class PlanBuilder {
 public:
  explicit PlanBuilder(Plan& plan) : plan_(plan) {}

  // The node of e (an existing one for an identical pure expression).
  int build(const ir::Expr* e) {
    Node n;
    describe(n, e, plan_.names, *plan_.dialect, [this](const ir::Expr* child) { return build(child); });
    // Purity here concerns the node alone. Arguments enter the key by id, and an impure argument
    // gets a new id at each occurrence, so two calls over two random-number calls have different
    // keys and stay apart.
    bool pure = true;
    if (n.kind == NodeKind::kNil || n.kind == NodeKind::kString) {
      pure = false;
    } else if (n.kind == NodeKind::kCall) {
      const CallTraits traits = callTraits(e->Builtin);
      if (traits.kind == CallKind::kDataString || traits.kind == CallKind::kMarketStatistic) {
        // Read argument by argument through their expressions.
        n.kind = traits.kind == CallKind::kDataString ? NodeKind::kDataString : NodeKind::kMarketStatistic;
        pure = false;
        // These arguments are not put in n.args and add no use count. The routine later looks them
        // up by expression through valueOf, so they are pinned to keep their values from being
        // freed by other readers.
        for (const ir::ExprPtr& a : e->Args) pin(build(a.get()));
      } else {
        if (traits.kind == CallKind::kTestSkip) {
          n.kind = NodeKind::kTestSkip;
          pure = false;
        } else if (traits.kind == CallKind::kIFC) {
          n.kind = NodeKind::kIFC;
        } else {
          n.kind = NodeKind::kCall;
          n.builtin = findBuiltin(e->Builtin);
          // ExecuteWithContext checks the bar times against the calendar range before the run when
          // this is set.
          if (traits.dated) plan_.datedCalls = true;
          // An unknown function has no row and is never merged; its node remains so that callNode
          // can report the name.
          pure = n.builtin != nullptr && builtinPure(*n.builtin);
        }
        for (const ir::ExprPtr& a : e->Args) n.args.push_back(build(a.get()));
      }
    }

    std::string key;
    if (pure) {
      key = keyOf(n);
      auto it = merged_.find(key);
      if (it != merged_.end()) {
        // A merged expression still needs its own entry, because valueOf searches by expression
        // pointer. No uses are added to the arguments here: the shared node computes once and so
        // reads them once.
        if (e != nullptr) plan_.ids.emplace(e, it->second);
        return it->second;
      }
    }
    using functions::spec::BuiltinId;
    n.constantEMA = n.kind == NodeKind::kCall && n.builtin != nullptr &&
                    (e->Builtin == BuiltinId::kEMA || e->Builtin == BuiltinId::kEXPMA) &&
                    n.args.size() == 2 && plan_.nodes[n.args[1]].kind == NodeKind::kNumber;
    // Counts one use per argument position, matching the releases made at evaluation. In C + C
    // both positions hold the same id, so that node gains two uses and is released twice.
    for (int a : n.args) plan_.nodes[a].uses++;
    const int id = static_cast<int>(plan_.nodes.size());
    plan_.nodes.push_back(std::move(n));
    if (pure) merged_.emplace(std::move(key), id);
    if (e != nullptr) plan_.ids.emplace(e, id);
    return id;
  }

  void pin(int id) { plan_.nodes[id].pinned = true; }

 private:
  // Builds a byte key from the node's fields. Numbers are compared by their bits, so 0.0 and -0.0
  // remain separate nodes, and a built-in is identified by the address of its row.
  static std::string keyOf(const Node& n) {
    std::string k;
    auto add = [&k](const void* p, size_t size) { k.append(static_cast<const char*>(p), size); };
    add(&n.kind, sizeof n.kind);
    add(&n.number, sizeof n.number);
    add(&n.binary, sizeof n.binary);
    add(&n.binaryKnown, sizeof n.binaryKnown);
    add(&n.unary, sizeof n.unary);
    add(&n.builtin, sizeof n.builtin);
    add(&n.name, sizeof n.name);
    if (n.kind == NodeKind::kCall) k += n.expr->Name;  // the name as called shows in messages
    for (int a : n.args) add(&a, sizeof a);
    return k;
  }

  Plan& plan_;
  std::unordered_map<std::string, int> merged_;
};

}  // namespace

// An operator outside these three becomes kUnknown, which makes Executor::unary pass the
// operator's text to common::Unary.
UnaryOp unaryCode(ast::Operator op) {
  switch (op) {
    case ast::Operator::kPlus: return UnaryOp::kPlus;
    case ast::Operator::kMinus: return UnaryOp::kMinus;
    case ast::Operator::kNot: return UnaryOp::kNot;
    default: return UnaryOp::kUnknown;
  }
}

// Matches the exact spelling, case included; "C" and "CLOSE" both give kClose. For kNone,
// ExecuteWithContext looks the name up in the environment instead of the bars.
MarketField marketField(std::string_view name, const dialect::Dialect& dialect) {
  static const std::pair<std::string_view, MarketField> kFields[] = {
      {"OPEN", MarketField::kOpen},     {"O", MarketField::kOpen},       {"HIGH", MarketField::kHigh},
      {"H", MarketField::kHigh},        {"LOW", MarketField::kLow},      {"L", MarketField::kLow},
      {"CLOSE", MarketField::kClose},   {"C", MarketField::kClose},      {"VOL", MarketField::kVolume},
      {"VOLUME", MarketField::kVolume}, {"V", MarketField::kVolume},     {"AMOUNT", MarketField::kAmount},
  };
  for (const auto& [n, f] : kFields) {
    if (n == name) return f;
  }
  if (dialect.TdxVariables && name == "AMO") return MarketField::kAmount;
  return MarketField::kNone;
}

// The plan keeps pointers to the program's expressions, both as keys of ids and inside nodes, so
// the program must outlive it.
Plan buildPlan(const ir::Program& program) {
  Plan plan;
  plan.dialect = program.Dialect;
  plan.used = programNames(program);
  PlanBuilder b(plan);
  planStatements(
      plan, program,
      // Drawing arguments are read through their expressions.
      [&b](const ir::Expr* e) { b.pin(b.build(e)); },
      [&b, &plan](const ir::Expr* e) {
        const int root = b.build(e);
        // This extra use stands for the statement itself. Executor::statement gives it back after
        // copying the result.
        plan.nodes[root].uses++;
        return root;
      });
  return plan;
}

// The slots hold the values and countdowns of a single run, so a plan can be reused but an
// executor cannot. A null entry in names means the name has no value yet; it fails only when a
// node reads it.
Executor::Executor(const Plan& plan, const Run& run, std::vector<const Series*> names)
    : plan_(plan), run_(run), names_(std::move(names)), slots_(plan.nodes.size()) {
  for (size_t i = 0; i < slots_.size(); ++i) slots_[i].remaining = plan.nodes[i].uses;
}

// Computes a node on first demand and afterwards returns the stored operand. The pointer is good
// only until the slot is emptied. Since done stays true after that, a node must not be read again
// once its last use is released; a failure is not stored.
Expected<const Operand*> Executor::node(int id) {
  Slot& slot = slots_[static_cast<size_t>(id)];
  if (!slot.done) {
    auto v = compute(plan_.nodes[static_cast<size_t>(id)]);
    RETURN_IF_ERROR(v);
    slot.value.emplace(std::move(*v));
    slot.done = true;
  }
  return &*slot.value;
}

// Gives back one use and frees the value at the last one. With two uses the count goes from 2 to 1
// and the value stays, then to 0 and it is dropped. Pinned nodes keep theirs because their readers
// are not counted.
void Executor::release(int id) {
  Slot& slot = slots_[static_cast<size_t>(id)];
  if (plan_.nodes[static_cast<size_t>(id)].pinned) return;
  if (--slot.remaining <= 0) slot.value.reset();
}

// Hands over a series whose storage may be overwritten, or nothing. The caller must hold the one
// remaining use. The scalar test comes before series(), which would otherwise build a full series
// just to inspect it.
std::optional<Series> Executor::takeIfLast(int id) {
  Slot& slot = slots_[static_cast<size_t>(id)];
  if (plan_.nodes[static_cast<size_t>(id)].pinned || slot.remaining != 1 || !slot.value || slot.value->scalar()) {
    return std::nullopt;
  }
  const Series& s = slot.value->series();
  // A name node shares storage with the bars or a stored statement result. Writing into that
  // storage would change them, so both arrays must have no other owner.
  if (!s.Values.unique() || !s.Valid.unique()) return std::nullopt;
  Series out = std::move(const_cast<Series&>(s));
  slot.value.reset();
  return out;
}

// Serves readers that hold an expression rather than a node id, such as drawings and data calls.
// It releases nothing, which is why the nodes built for those readers are pinned.
Expected<Value> Executor::valueOf(const ir::Expr* expr) {
  if (expr == nullptr) return Fail(core::errors::Error::New("nil expression"));
  auto it = plan_.ids.find(expr);
  if (it == plan_.ids.end()) return Fail(Errorf("unsupported expression kind %s", ast::KindName(expr->Kind)));
  auto v = node(it->second);
  RETURN_IF_ERROR(v);
  return Value((*v)->series());
}

Expected<Series> Executor::statement(int instruction) {
  const int root = plan_.roots[static_cast<size_t>(instruction)];
  auto v = node(root);
  RETURN_IF_ERROR(v);
  // Copied before the release, which may destroy the operand it comes from.
  Series out = (*v)->series();
  release(root);
  return out;
}

// Makes later reads of the name see this statement's series. Only the pointer is kept, so the
// series must stay in place while the name can be read. A negative index means there is no name to
// bind.
void Executor::bind(int instruction, const Series* series) {
  const int name = plan_.statementNames[static_cast<size_t>(instruction)];
  if (name >= 0) names_[static_cast<size_t>(name)] = series;
}

Expected<Operand> Executor::unary(const Node& n) {
  auto operand = node(n.args[0]);
  RETURN_IF_ERROR(operand);
  // This refers into the operand's slot, so the release has to wait until the result is built.
  const Series& s = (*operand)->series();
  Expected<Series> r;
  switch (n.unary) {
    case UnaryOp::kPlus:
      r = common::mapFinite(s, [](double x) { return x; });
      break;
    case UnaryOp::kMinus:
      r = common::mapFinite(s, [](double x) { return -x; });
      break;
    case UnaryOp::kNot:
      r = common::mapFinite(s, [](double x) { return common::booleanNumber(x == 0); });
      break;
    case UnaryOp::kUnknown:
      r = common::Unary(ast::OperatorText(n.expr->Op), s);
      break;
  }
  release(n.args[0]);
  RETURN_IF_ERROR(r);
  return Operand(std::move(*r));
}

// Fills the slots of two EMA calls from one joint computation, so the node() calls that follow in
// binary find them done. Success does not promise filled slots: if either period fails its check,
// nothing is stored and binary evaluates the calls in the ordinary way.
core::errors::Status Executor::emaPair(int left, int right) {
  const Node& l = plan_.nodes[static_cast<size_t>(left)];
  const Node& r = plan_.nodes[static_cast<size_t>(right)];
  const double pl = plan_.nodes[static_cast<size_t>(l.args[1])].number;
  const double pr = plan_.nodes[static_cast<size_t>(r.args[1])].number;
  if (!common::checkPeriod(pl, 0, 1, run_.maxPeriod, false) || !common::checkPeriod(pr, 0, 1, run_.maxPeriod, false)) {
    return {};  // one after the other, for the error
  }
  auto li = node(l.args[0]);
  RETURN_IF_ERROR(li);
  auto ri = node(r.args[0]);
  RETURN_IF_ERROR(ri);
  auto both = common::FixedEMAPair((*li)->series(), pl, (*ri)->series(), pr, run_.maxPeriod);
  RETURN_IF_ERROR(both);
  for (auto [id, series] : {std::pair{left, &both->first}, std::pair{right, &both->second}}) {
    Slot& slot = slots_[static_cast<size_t>(id)];
    slot.value.emplace(std::move(*series));
    slot.done = true;
  }
  // Each call read its input and its literal once.
  for (int a : {l.args[0], l.args[1], r.args[0], r.args[1]}) release(a);
  return {};
}

Expected<Operand> Executor::binary(const Node& n) {
  // EMA(C,12) - EMA(C,26) qualifies for the joint computation. Equal ids would leave only one call
  // to compute, and a call already done has released its inputs.
  if (n.args[0] != n.args[1] && plan_.nodes[static_cast<size_t>(n.args[0])].constantEMA &&
      plan_.nodes[static_cast<size_t>(n.args[1])].constantEMA && !slots_[static_cast<size_t>(n.args[0])].done &&
      !slots_[static_cast<size_t>(n.args[1])].done) {
    if (auto ok = emaPair(n.args[0], n.args[1]); !ok) return Fail(ok.error());
  }
  auto left = node(n.args[0]);
  RETURN_IF_ERROR(left);
  auto right = node(n.args[1]);
  RETURN_IF_ERROR(right);
  if (!n.binaryKnown) {
    auto r = common::Binary(ast::OperatorText(n.expr->Op), (*left)->series(), (*right)->series());
    RETURN_IF_ERROR(r);
    return Operand(std::move(*r));
  }
  const Operand& l = **left;
  const Operand& r = **right;
  auto lane = [](const Operand& o) {
    common::Operand x;
    if (o.scalar()) {
      x.scalar = true;
      // A scalar without a value on any bar never counts.
      if (!o.constant(x.number)) x.number = NAN;
    } else {
      x.values = o.series().Values.data();
      x.valid = o.series().Valid.data();
    }
    return x;
  };
  // The lanes point at the arrays themselves, not at the Series objects. They therefore remain
  // usable when takeIfLast moves an operand's series into the result.
  const common::Operand a = lane(l), b = lane(r);
  const size_t length = run_.length;
  // Two constants are computed as a single bar, and the result is again one number for the whole
  // run: 2 * 3 fills no arrays.
  if (a.scalar && b.scalar) {
    double v;
    uint8_t ok;
    common::BinaryInto(n.binary, a, b, 1, &v, &ok);
    release(n.args[0]);
    release(n.args[1]);
    return Operand(v, ok != 0, length);
  }
  // The result goes into an operand's storage when this is its last reader.
  std::optional<Series> out;
  if (!a.scalar) out = takeIfLast(n.args[0]);
  // In X op X the node still has at least two uses, so the first attempt is refused and a second
  // would be too; such a result gets new storage.
  if (!out && !b.scalar && n.args[1] != n.args[0]) out = takeIfLast(n.args[1]);
  if (!out) out = market_sdk::value::Uninitialized(length);
  // The output may be the same storage as one of the inputs, so BinaryInto must read a bar's
  // operands before it writes that bar.
  common::BinaryInto(n.binary, a, b, length, out->Values.mutableData(), out->Valid.mutableData());
  // An emptied slot was taken over for the result, which already consumed this use.
  if (slots_[static_cast<size_t>(n.args[0])].value) release(n.args[0]);
  if (slots_[static_cast<size_t>(n.args[1])].value) release(n.args[1]);
  return Operand(std::move(*out));
}

Expected<Operand> Executor::callNode(const Node& n) {
  const ir::Expr& e = *n.expr;
  if (n.builtin == nullptr) {
    // Arguments first, as a call of a known function would.
    for (int a : n.args) {
      if (auto v = node(a); !v) return Fail(v.error());
    }
    return Fail(Errorf("unknown function %s", e.Name));
  }
  std::vector<const Operand*> args;
  args.reserve(n.args.size());
  // Operands are passed as they are, so a routine with a constant form can read the number without
  // a series being built.
  for (int a : n.args) {
    auto v = node(a);
    RETURN_IF_ERROR(v);
    args.push_back(*v);
  }
  auto r = callBuiltin(*n.builtin, e.Name, args, run_);
  for (int a : n.args) release(a);
  RETURN_IF_ERROR(r);
  return Operand(std::move(*r));
}

// Produces a node's value without storing it; node() does the storing. Arguments are fetched
// through node() in turn, so evaluation recurses only into what is needed.
Expected<Operand> Executor::compute(const Node& n) {
  const size_t length = run_.length;
  switch (n.kind) {
    case NodeKind::kNil:
      return Fail(core::errors::Error::New("nil expression"));
    case NodeKind::kNumber:
      return Operand(n.number, true, length);
    case NodeKind::kString:
      return Fail(core::errors::Error::New("string values are only valid for supported text drawing functions"));
    case NodeKind::kName: {
      const Series* s = names_[static_cast<size_t>(n.name)];
      if (s == nullptr) return Fail(Errorf("unknown variable %s", n.expr->Name));
      // The copy shares the named series' storage, and that second owner is what makes takeIfLast
      // refuse to overwrite it.
      return Operand(*s);
    }
    case NodeKind::kUnary:
      return unary(n);
    case NodeKind::kBinary:
      return binary(n);
    case NodeKind::kCall:
      return callNode(n);
    case NodeKind::kTestSkip: {
      RETURN_IF_ERROR(checkArity(n.expr->Builtin, n.args.size()));
      auto cond = node(n.args[0]);
      RETURN_IF_ERROR(cond);
      const Series& c = (*cond)->series();
      // Only the last bar decides. With no bars, or an invalid last one, there is no decision and
      // the call fails.
      if (c.Len() == 0 || !c.Valid.back()) {
        return Fail(core::errors::Error::New("TESTSKIP condition has no valid last value"));
      }
      // Not an ordinary failure: ExecuteWithContext recognises this error and returns the results
      // gathered so far.
      if (c.Values.back() != 0) return Fail(core::errors::Error(ErrTestSkip));
      release(n.args[0]);
      return Operand(0, true, length);
    }
    case NodeKind::kIFC: {
      RETURN_IF_ERROR(checkArity(n.expr->Builtin, n.args.size()));
      auto cond = node(n.args[0]);
      RETURN_IF_ERROR(cond);
      auto first = common::IFCCondition((*cond)->series());
      RETURN_IF_ERROR(first);
      release(n.args[0]);
      // Only the chosen branch is evaluated, so an error in the other one does not surface here.
      auto v = node(n.args[*first ? 1 : 2]);
      RETURN_IF_ERROR(v);
      Operand out = **v;
      release(n.args[*first ? 1 : 2]);
      return out;
    }
    case NodeKind::kDataString: {
      auto r = evalDataStringCall(*n.expr, run_);
      RETURN_IF_ERROR(r);
      return Operand(std::move(*r));
    }
    case NodeKind::kMarketStatistic: {
      auto r = evalMarketStatisticCall(*n.expr, run_);
      RETURN_IF_ERROR(r);
      return Operand(std::move(*r));
    }
  }
  return Fail(Errorf("unsupported expression kind %s", ast::KindName(n.expr->Kind)));
}

// Needs run.executor, which is null until ExecuteWithContext sets it after constructing the
// executor.
Expected<Value> eval(const ir::Expr* expr, const Run& run) { return run.executor->valueOf(expr); }

// A constant is checked as a one-bar series, which avoids building and scanning one entry per bar.
Expected<int64_t> integerArg(const Operand& a, int64_t minimum, int64_t maximum, bool nonPositiveMeansAll) {
  double v;
  if (!a.scalar()) return integerArg(a.series(), minimum, maximum, nonPositiveMeansAll);
  if (a.length() == 0 || !a.constant(v)) return Fail(Error::New("period must be a constant integer"));
  // The checks of bar 0; every later bar holds the same number.
  return integerArg(Constant(1, v), minimum, maximum, nonPositiveMeansAll);
}

// With limits 1 and 100, 101 exceeds the limit and 0 is below the minimum. With
// nonPositiveMeansAll, 0 or -5 is returned unchanged, and the caller must treat it as "all".
Expected<int64_t> integerArgOf(bool valid, double v, int64_t minimum, int64_t maximum, bool nonPositiveMeansAll) {
  if (!valid) return Fail(Error::New("period must be a constant integer"));
  if (!common::isInteger(v)) return Fail(Error::New("period must be an integer"));
  // Beyond the integer range the number exceeds any maximum (or is below
  // any minimum); it is never converted.
  if (v >= kTwo63) return Fail(Errorf("period exceeds limit %d", maximum));
  // Clamping avoids an overflowing cast. The original v is tested again below, so a number under
  // -2^63 is refused even if the minimum is INT64_MIN, unless nonPositiveMeansAll admits it.
  const int64_t n = v < -kTwo63 ? INT64_MIN : static_cast<int64_t>(v);
  if (!(nonPositiveMeansAll && n <= 0) && (v < -kTwo63 || n < minimum)) {
    return Fail(Errorf("period must be at least %d", minimum));
  }
  if (n > maximum) return Fail(Errorf("period exceeds limit %d", maximum));
  return n;
}

Expected<int64_t> integerArg(const Series& s, int64_t minimum, int64_t maximum, bool nonPositiveMeansAll) {
  if (s.Len() == 0) return Fail(Error::New("period must be a constant integer"));
  const double v = s.Values[0];
  auto n = integerArgOf(s.Valid[0] != 0, v, minimum, maximum, nonPositiveMeansAll);
  if (!n) return n;
  // The first bar has passed the checks, so later bars need only be valid and equal to it: 5, 5, 6
  // fails as a dynamic period.
  for (size_t i = 1; i < s.Len(); ++i) {
    if (!s.Valid[i] || s.Values[i] != v) return Fail(Error::New("dynamic periods are not supported yet"));
  }
  return n;
}

// For arguments that may differ from bar to bar: only the bar at index is examined. An index
// outside the series is reported like an invalid bar.
Expected<int64_t> integerAt(const Series& s, int64_t index, int64_t minimum, int64_t maximum,
                          bool nonPositiveMeansAll) {
  if (index < 0 || static_cast<size_t>(index) >= s.Len() || !s.Valid[static_cast<size_t>(index)]) {
    return Fail(Errorf("integer argument is missing at bar %d", index));
  }
  const double v = s.Values[static_cast<size_t>(index)];
  // The range test is needed beside the maximum: INT64_MAX converted to double rounds up to 2^63,
  // which would let 2^63 itself through to the cast.
  const bool ok = common::isInteger(v) && fitsInt64(v) && v <= static_cast<double>(maximum) &&
                  (v >= static_cast<double>(minimum) || (nonPositiveMeansAll && v <= 0));
  if (!ok) return Fail(Errorf("integer argument at bar %d must be between %d and %d", index, minimum, maximum));
  return static_cast<int64_t>(v);
}

// Sets no limits of its own beyond the 64-bit range. An empty series, an invalid bar, a fraction
// and a changing value all give the same message, with name in front.
Expected<int64_t> constantInteger(const Series& s, std::string_view name) {
  auto bad = [&] { return Fail(Errorf("%s must be a constant integer", name)); };
  if (s.Len() == 0 || !s.Valid[0]) return bad();
  const double v = s.Values[0];
  if (!common::isInteger(v) || !fitsInt64(v)) return bad();
  const int64_t n = static_cast<int64_t>(v);
  for (size_t i = 1; i < s.Len(); ++i) {
    const double x = s.Values[i];
    // The order matters: the range test must come before the cast in the last comparison.
    if (!s.Valid[i] || !common::isInteger(x) || !fitsInt64(x) || static_cast<int64_t>(x) != n) return bad();
  }
  return n;
}

Expected<double> constantNumber(const Series& s, std::string_view name) {
  auto bad = [&] { return Fail(Errorf("%s must be a finite constant", name)); };
  if (s.Len() == 0 || !s.Valid[0] || !std::isfinite(s.Values[0])) return bad();
  const double v = s.Values[0];
  // Equality with the finite first value also rules out NaN and infinity on later bars. The
  // comparison is exact, with no tolerance for rounding differences.
  for (size_t i = 1; i < s.Len(); ++i) {
    if (!s.Valid[i] || s.Values[i] != v) return bad();
  }
  return v;
}

}  // namespace revudir_sdk::runtime
