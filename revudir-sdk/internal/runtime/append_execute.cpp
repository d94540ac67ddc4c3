// The one-bar evaluator: the append plan, the environment of one bar, the
// statement loop and the generic path of calls that need no state.
#include <cmath>

#include "core/fmt/fmt.h"
#include "revudir-sdk/internal/functions/common/common.h"
#include "revudir-sdk/internal/runtime/append_plan.h"

namespace revudir_sdk::runtime {

namespace common = functions::common;
using core::errors::Fail;
using core::fmt::Errorf;

namespace {

// The AppendState table a family keeps its records in, as an index: the
// plan numbers the records of each table from 0.
enum class Table {
  kFilterSuppressed,
  kEma,
  kSma,
  kExtrema,
  kRefHistory,
  kMa,
  kStatistics,
  kLogicalWindows,
  kSums,
  kBarsLastCounts,
  kValueWhens,
  kBarsCounts,
  kBarsLast,
  kBarsLastS,
  kBarsSince,
  kPositionWindows,
  kCrosses,
  kDirectional,
  kRecurrences,
  kWeightedWindows,
  kRelationships,
  kCount,
};

// The one-bar routine of each row of the table of built-ins, in its order;
// a row without one takes the generic path.
struct OneBar {
  size_t arity;
  AppendRoutine routine;
  Table table;
  AppendHistory history;
};

constexpr OneBar kOneBar[] = {
#define BI_APPEND(routine, table, history) routine, Table::table, AppendHistory::history
#define BI_NO_APPEND nullptr, Table::kCount, AppendHistory::kAll
#define BUILTIN(name, dialects, arity, ints, nums, futureKind, aliasOf, wholeRoutine, flags, append, session) \
  {arity, append},
#include "revudir-sdk/internal/functions/spec/builtins.inc"
#undef BUILTIN
#undef BI_NO_APPEND
#undef BI_APPEND
};

// A number literal that is a whole number from `minimum` up to a bound far
// beyond any maximum period.
bool literalPeriod(const AppendPlan& plan, const AppendNode& n, size_t arg, double minimum, double& v) {
  if (arg >= n.args.size()) return false;
  const AppendNode& a = plan.nodes[static_cast<size_t>(n.args[arg])];
  if (a.kind != NodeKind::kNumber || !common::isInteger(a.number)) return false;
  v = a.number;
  return v >= minimum && v <= 0x1p52;
}

// The entries a history needs when the call's periods are number literals
// (every bar then reads the same ones); 0 when they are not.
size_t literalKeep(const AppendPlan& plan, const AppendNode& n, AppendHistory history) {
  double a = 0, b = 0;
  switch (history) {
    case AppendHistory::kAll:
      return 0;
    case AppendHistory::kPeriod:
      return literalPeriod(plan, n, 1, 1, a) ? static_cast<size_t>(a) : 0;
    case AppendHistory::kPeriodAndOne:
      return literalPeriod(plan, n, 1, 1, a) ? static_cast<size_t>(a) + 1 : 0;
    case AppendHistory::kOffsetAndOne:
      return literalPeriod(plan, n, 1, 0, a) ? static_cast<size_t>(a) + 1 : 0;
    case AppendHistory::kThirdPeriod:
      return literalPeriod(plan, n, 2, 1, a) ? static_cast<size_t>(a) : 0;
    case AppendHistory::kCountWindow:
      if (!literalPeriod(plan, n, 1, -0x1p52, a)) return 0;
      return a >= 1 ? static_cast<size_t>(a) + 1 : 1;  // COUNT below 1 counts from the first bar
    case AppendHistory::kOffsetRange:
      if (!literalPeriod(plan, n, 1, 0, a) || !literalPeriod(plan, n, 2, 0, b)) return 0;
      return static_cast<size_t>(std::max(a, b)) + 2;
  }
  return 0;
}

class AppendPlanBuilder {
 public:
  explicit AppendPlanBuilder(AppendPlan& plan) : plan_(plan) {}

  int build(const ir::Expr* e) {
    AppendNode n;
    describe(n, e, plan_.names, *plan_.dialect, [this](const ir::Expr* child) { return build(child); });
    if (n.kind == NodeKind::kCall) {
      const OneBar* oneBar = nullptr;
      if (e->Builtin != functions::spec::BuiltinId::kNone) {
        const OneBar& f = kOneBar[static_cast<size_t>(e->Builtin)];
        if (f.routine != nullptr) oneBar = &f;
      }
      if (oneBar == nullptr) {
        n.builtin = findBuiltin(e->Builtin);
        if (callTraits(e->Builtin).dated) datedCalls = true;
        if (n.builtin != nullptr && !builtinPure(*n.builtin)) impureCalls = true;
      }
      for (const ir::ExprPtr& a : e->Args) n.args.push_back(build(a.get()));
      if (oneBar != nullptr) {
        n.id = e->Builtin;
        n.routine = oneBar->routine;
        n.arity = oneBar->arity;
        n.slot = slots_[static_cast<size_t>(oneBar->table)]++;
        n.keep = literalKeep(plan_, n, oneBar->history);
      }
    }
    const int id = static_cast<int>(plan_.nodes.size());
    plan_.nodes.push_back(std::move(n));
    if (e != nullptr) plan_.ids.emplace(e, id);
    return id;
  }

  bool datedCalls = false;   // calls REFDATE or TFILT
  bool impureCalls = false;  // calls a random or provider-backed built-in

 private:
  AppendPlan& plan_;
  int slots_[static_cast<size_t>(Table::kCount)] = {};
};

// A one-entry series of a point.
Series seriesOf(Point p) {
  Series s = market_sdk::value::Uninitialized(1);
  s.Values.mutableData()[0] = p.value;
  s.Valid.mutableData()[0] = p.valid;
  return s;
}
Point pointOf(const Series& s) { return s.Len() == 0 ? Point{} : Point{s.Values[0], s.Valid[0]}; }

// TR of the bar from the previous bar's close; `previousClose` becomes this
// bar's close, whatever it is.
Point appendTrueRange(const market_sdk::market::MarketData& data, AppendState& state) {
  Point tr;
  if (data.High.Valid[0] && data.Low.Valid[0]) {
    tr = {trueRangeOf(data.High.Values[0], data.Low.Values[0], state.previousClose.valid, state.previousClose.value),
          1};
  }
  state.previousClose = {data.Close.Values[0], data.Close.Valid[0] != 0};
  return tr;
}

// Binds the names of a built-in group the program reads.
void bindGroup(AppendEvaluator& e, const SeriesMap& group) {
  for (const auto& [name, series] : group) {
    const int k = e.plan.names.find(name);
    if (k < 0 || e.plan.names.fields[static_cast<size_t>(k)] != MarketField::kNone) continue;
    e.names[k] = {pointOf(series), true};
  }
}

void bindPoint(AppendEvaluator& e, const std::string& name, Point p) {
  const int k = e.plan.names.find(name);
  if (k >= 0) e.names[k] = {p, true};
}

// The variables of the bar, in the whole-series evaluator's order of
// failures. TR is computed (and previousClose advanced) on every append.
// Names bound to the clock of the evaluation or to an outside provider
// (ZSTJJ, DAYSTOTODAY, the capability fields) are left unbound: a session
// could never recompute the bars it already holds when they change, so a
// program naming them fails at the name.
core::errors::Status buildEnvironment(AppendEvaluator& e) {
  const AppendPlan& plan = e.plan;
  const market_sdk::market::MarketData& data = e.data;
  if (plan.readsDates) {
    if (auto ok = checkCalendarTimes(data.Time); !ok) return Fail(ok.error());
  }
  e.resetNames(plan.names.list.size());
  const Series* fields[] = {&data.Open, &data.High, &data.Low, &data.Close, &data.Volume, &data.Amount};
  for (size_t k = 0; k < plan.names.list.size(); ++k) {
    const MarketField f = plan.names.fields[k];
    if (f != MarketField::kNone) e.names[k] = {pointOf(*fields[static_cast<int>(f)]), true};
  }
  if (plan.drawNull) bindPoint(e, "DRAWNULL", Point{});
  if (plan.calendar) bindGroup(e, calendarEnvironment(data.Time));
  if (plan.barPosition) bindGroup(e, barPositionEnvironment(1));
  if (plan.executionFields) {
    auto m = executionFields(1, e.execution, plan.used);
    RETURN_IF_ERROR(m);
    bindGroup(e, *m);
  }
  const Point tr = appendTrueRange(data, e.state);
  if (plan.trueRange) bindPoint(e, "TR", tr);
  if (plan.periodFields) {
    auto m = periodEnvironment(data.Time, e.execution.Period);
    RETURN_IF_ERROR(m);
    bindGroup(e, *m);
  }
  return {};
}

}  // namespace

AppendPlan buildAppendPlan(const ir::Program& program) {
  AppendPlan plan;
  plan.dialect = program.Dialect;
  plan.used = programNames(program);
  AppendPlanBuilder b(plan);
  planStatements(
      plan, program, [&b](const ir::Expr* e) { b.build(e); }, [&b](const ir::Expr* e) { return b.build(e); });

  const NameSet& used = plan.used;
  const bool tdx = program.Dialect->TdxVariables;
  plan.drawNull = tdx && used.contains("DRAWNULL");
  plan.calendar = tdx && usesAny(used, kCalendarNames);
  plan.barPosition = tdx && usesAny(used, kBarPositionNames);
  plan.executionFields = tdx && usesAny(used, kExecutionFieldNames);
  plan.periodFields = tdx && usesAny(used, kPeriodFieldNames);
  plan.trueRange = used.contains("TR");
  plan.readsClock = plan.executionFields || b.impureCalls;
  plan.readsDates = b.datedCalls || usesAny(used, kCalendarNames) || usesAny(used, kPeriodFieldNames);

  // A pane no modifier can name stands for the caller's default pane.
  static const std::string kCallersPane = "\x01";
  for (const ir::Instruction& in : program.Instructions) {
    AppendPlan::Output o;
    if (in.Kind == ir::InstructionKind::kOutput || isDrawing(in)) ++plan.plots;
    if (in.Kind == ir::InstructionKind::kOutput && !isDrawing(in)) {
      o.options = plotOptions(in.Modifiers, kCallersPane);
      o.defaultPane = o.options.pane == kCallersPane;
    }
    plan.outputs.push_back(std::move(o));
  }
  return plan;
}

std::shared_ptr<const AppendPlan> PrepareAppend(const ir::Program& program) {
  return std::make_shared<const AppendPlan>(buildAppendPlan(program));
}

AppendState NewAppendState() { return AppendState(); }

Expected<Point> AppendEvaluator::eval(int id) {
  const AppendNode& n = plan.nodes[static_cast<size_t>(id)];
  switch (n.kind) {
    case NodeKind::kNil:
      return Fail(Error::New("nil expression"));
    case NodeKind::kNumber:
      return Point{n.number, 1};
    case NodeKind::kString:
      return Fail(Error::New("string values are only valid for supported text drawing functions"));
    case NodeKind::kName: {
      const size_t k = static_cast<size_t>(n.name);
      if (!names[k].known) return Fail(Errorf("unknown variable %s", n.expr->Name));
      return names[k].value;
    }
    case NodeKind::kUnary:
      return unary(n);
    case NodeKind::kBinary:
      return binary(n);
    case NodeKind::kCall:
      if (n.routine != nullptr) {
        // Every family routine counts its arguments before anything else.
        if (n.args.size() != n.arity) return Fail(Error::New(arityMessage(n.expr->Name, n.arity)));
        return n.routine(*this, n);
      }
      return generic(n);
    default:
      break;
  }
  return Fail(Errorf("unsupported expression kind %s", ast::KindName(n.expr->Kind)));
}

core::errors::Status AppendEvaluator::evalArgs(const AppendNode& n, Point* out) {
  for (size_t i = 0; i < n.args.size(); ++i) {
    auto v = eval(n.args[i]);
    RETURN_IF_ERROR(v);
    out[i] = *v;
  }
  return {};
}

Expected<Point> AppendEvaluator::unary(const AppendNode& n) {
  auto operand = eval(n.args[0]);
  RETURN_IF_ERROR(operand);
  const Point x = *operand;
  switch (n.unary) {
    case UnaryOp::kPlus:
      return counts(x) ? computed(x.value) : Point{};
    case UnaryOp::kMinus:
      return counts(x) ? computed(-x.value) : Point{};
    case UnaryOp::kNot:
      return counts(x) ? computed(common::booleanNumber(x.value == 0)) : Point{};
    case UnaryOp::kUnknown:
      break;
  }
  auto r = common::Unary(ast::OperatorText(n.expr->Op), seriesOf(x));
  RETURN_IF_ERROR(r);
  return pointOf(*r);
}

Expected<Point> AppendEvaluator::binary(const AppendNode& n) {
  auto left = eval(n.args[0]);
  RETURN_IF_ERROR(left);
  auto right = eval(n.args[1]);
  RETURN_IF_ERROR(right);
  if (!n.binaryKnown) {
    auto r = common::Binary(ast::OperatorText(n.expr->Op), seriesOf(*left), seriesOf(*right));
    RETURN_IF_ERROR(r);
    return pointOf(*r);
  }
  // The whole-series operator loop over a bar of one entry.
  const Point l = *left, r = *right;
  Point out;
  common::BinaryInto(n.binary, common::Operand{&l.value, &l.valid}, common::Operand{&r.value, &r.valid}, 1,
                     &out.value, &out.valid);
  return out;
}

Expected<Point> AppendEvaluator::generic(const AppendNode& n) {
  std::vector<Point> points(n.args.size());
  if (auto ok = evalArgs(n, points.data()); !ok) return Fail(ok.error());
  if (n.builtin == nullptr) return Fail(Errorf("unknown function %s", n.expr->Name));
  if (!env_) {
    env_.emplace();
    env_->Bind("HIGH", &data.High);
    env_->Bind("LOW", &data.Low);
    env_->Bind("CLOSE", &data.Close);
  }
  std::vector<Operand> operands;
  operands.reserve(points.size());
  for (const Point& p : points) operands.emplace_back(p.value, p.valid != 0, 1);
  std::vector<const Operand*> args;
  args.reserve(operands.size());
  for (const Operand& o : operands) args.push_back(&o);
  const Run run{*env_, 1, maxPeriod, data.Time, execution};
  auto r = callBuiltin(*n.builtin, n.expr->Name, args, run);
  RETURN_IF_ERROR(r);
  return pointOf(*r);
}

Expected<AppendResult> ExecuteAppendPoint(const ir::Program* program, int64_t maxPeriod, const AppendState* state,
                                          const market_sdk::market::MarketData& data, ExecutionContext execution) {
  if (program == nullptr) return Fail(Error::New("program is nil"));
  const AppendPlan plan = buildAppendPlan(*program);
  return ExecuteAppendPoint(program, plan, maxPeriod, state, data, std::move(execution));
}

Expected<AppendResult> ExecuteAppendPoint(const ir::Program* program, const AppendPlan& plan, int64_t maxPeriod,
                                          const AppendState* state, const market_sdk::market::MarketData& data,
                                          ExecutionContext execution) {
  if (program == nullptr) return Fail(Error::New("program is nil"));
  if (auto ok = data.Validate(); !ok) return Fail(ok.error());
  if (data.Time.size() != 1) return Fail(Error::New("append execution expects exactly one bar"));
  // Every reader of the clock in this append sees one instant.
  if (plan.readsClock) execution = snapshotExecutionClock(std::move(execution));
  if (auto err = execution.Context.Err()) return Fail(*err);

  AppendResult out;
  if (state != nullptr) out.State = *state;  // the caller's state is never written
  AppendEvaluator e(plan, out.State, maxPeriod, data, execution);
  if (auto ok = buildEnvironment(e); !ok) return Fail(ok.error());

  runtime::Result& result = out.Value;
  result.Dialect = program->Dialect->Name;
  result.Plots.reserve(plan.plots);
  const std::string callersPane = plotOptions({}, execution.DefaultPane).pane;
  auto evaluate = [&](const ir::Expr* expr) -> Expected<Value> {
    if (expr == nullptr) return Fail(Error::New("nil expression"));
    auto it = plan.ids.find(expr);
    if (it == plan.ids.end()) return Fail(Errorf("unsupported expression kind %s", ast::KindName(expr->Kind)));
    auto v = e.eval(it->second);
    RETURN_IF_ERROR(v);
    return Value(seriesOf(*v));
  };
  for (size_t k = 0; k < program->Instructions.size(); ++k) {
    const ir::Instruction& in = program->Instructions[k];
    if (plan.drawings[k]) {
      auto p = buildDrawingPlot(in, data.Time, execution.DefaultPane, evaluate);
      if (!p) return Fail(Errorf("%s: %w", in.Name, p.error()));
      result.Plots.push_back(std::move(*p));
      continue;
    }
    auto v = e.eval(plan.roots[k]);
    if (!v) return Fail(Errorf("%s: %w", in.Name, v.error()));
    const int name = plan.statementNames[k];
    if (name >= 0) e.names[static_cast<size_t>(name)] = {*v, true};
    auto [it, inserted] = result.Values.insert_or_assign(in.Name, seriesOf(*v));
    if (in.Kind == ir::InstructionKind::kOutput) {
      const AppendPlan::Output& o = plan.outputs[k];
      plot::Plot& p = result.Plots.emplace_back();
      p.ID = in.Name;
      p.Name = in.Name;
      p.Kind = o.options.kind;
      p.Pane = o.defaultPane ? callersPane : o.options.pane;
      p.Time = data.Time;  // shared, as is the series
      p.Series = it->second;
      p.Style = o.options.style;
    }
  }
  return out;
}

}  // namespace revudir_sdk::runtime
