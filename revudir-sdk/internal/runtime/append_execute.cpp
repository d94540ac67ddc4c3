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

// The formula names with a one-bar family routine.
struct FamilyName {
  std::string_view name;
  AppendFamily family;
  AppendVariant variant;
};

constexpr FamilyName kFamilyNames[] = {
    {"FILTER", AppendFamily::kFilter, AppendVariant::kPlain},
    {"EMA", AppendFamily::kEMA, AppendVariant::kPlain},
    {"EXPMA", AppendFamily::kEMA, AppendVariant::kPlain},
    {"SMA", AppendFamily::kSMA, AppendVariant::kSMA},
    {"MEMA", AppendFamily::kSMA, AppendVariant::kMEMA},
    {"EXPMEMA", AppendFamily::kEXPMEMA, AppendVariant::kPlain},
    {"WMA", AppendFamily::kWMA, AppendVariant::kPlain},
    {"DMA", AppendFamily::kCoefficient, AppendVariant::kDMA},
    {"AMA", AppendFamily::kCoefficient, AppendVariant::kAMA},
    {"TMA", AppendFamily::kCoefficient, AppendVariant::kTMA},
    {"HHV", AppendFamily::kExtrema, AppendVariant::kHigh},
    {"LLV", AppendFamily::kExtrema, AppendVariant::kLow},
    {"REF", AppendFamily::kREF, AppendVariant::kPlain},
    {"MA", AppendFamily::kMA, AppendVariant::kPlain},
    {"AVEDEV", AppendFamily::kVariance, AppendVariant::kAvedev},
    {"DEVSQ", AppendFamily::kVariance, AppendVariant::kDevsq},
    {"STD", AppendFamily::kVariance, AppendVariant::kStd},
    {"STDP", AppendFamily::kVariance, AppendVariant::kStdp},
    {"VAR", AppendFamily::kVariance, AppendVariant::kVar},
    {"VARP", AppendFamily::kVariance, AppendVariant::kVarp},
    {"SLOPE", AppendFamily::kRegression, AppendVariant::kSlope},
    {"FORCAST", AppendFamily::kRegression, AppendVariant::kForecast},
    {"COVAR", AppendFamily::kRelationship, AppendVariant::kCovar},
    {"RELATE", AppendFamily::kRelationship, AppendVariant::kRelate},
    {"COUNT", AppendFamily::kLogicalWindow, AppendVariant::kCount},
    {"EVERY", AppendFamily::kLogicalWindow, AppendVariant::kEvery},
    {"EXIST", AppendFamily::kLogicalWindow, AppendVariant::kExist},
    {"SUM", AppendFamily::kSUM, AppendVariant::kPlain},
    {"BARSLASTCOUNT", AppendFamily::kBarsLastCount, AppendVariant::kPlain},
    {"VALUEWHEN", AppendFamily::kValueWhen, AppendVariant::kPlain},
    {"BARSCOUNT", AppendFamily::kBarPosition, AppendVariant::kBarsCount},
    {"BARSLAST", AppendFamily::kBarPosition, AppendVariant::kBarsLast},
    {"BARSSINCE", AppendFamily::kBarPosition, AppendVariant::kBarsSince},
    {"BARSLASTS", AppendFamily::kBarsLastS, AppendVariant::kPlain},
    {"BARSSINCEN", AppendFamily::kPositionWindow, AppendVariant::kBarsSinceN},
    {"HHVBARS", AppendFamily::kPositionWindow, AppendVariant::kHighBars},
    {"LLVBARS", AppendFamily::kPositionWindow, AppendVariant::kLowBars},
    {"HOD", AppendFamily::kPositionWindow, AppendVariant::kHighRank},
    {"LOD", AppendFamily::kPositionWindow, AppendVariant::kLowRank},
    {"CROSS", AppendFamily::kCross, AppendVariant::kPlain},
    {"UPDOWN", AppendFamily::kUpDown, AppendVariant::kPlain},
    {"NDAY", AppendFamily::kNDAY, AppendVariant::kPlain},
    {"UPNDAY", AppendFamily::kDirectional, AppendVariant::kUpNDay},
    {"DOWNNDAY", AppendFamily::kDirectional, AppendVariant::kDownNDay},
    {"LONGCROSS", AppendFamily::kDirectional, AppendVariant::kLongCross},
    {"EXISTR", AppendFamily::kLogicalRange, AppendVariant::kExistR},
    {"LAST", AppendFamily::kLogicalRange, AppendVariant::kLast},
};

using Routine = Expected<Point> (*)(AppendEvaluator&, const AppendNode&);

Routine routineOf(AppendFamily f) {
  switch (f) {
    case AppendFamily::kNone:
      break;
    case AppendFamily::kFilter:
      return evalAppendFilter;
    case AppendFamily::kEMA:
      return evalAppendEMA;
    case AppendFamily::kSMA:
      return evalAppendSMA;
    case AppendFamily::kEXPMEMA:
      return evalAppendEXPMEMA;
    case AppendFamily::kWMA:
      return evalAppendWMA;
    case AppendFamily::kCoefficient:
      return evalAppendCoefficientAverage;
    case AppendFamily::kExtrema:
      return evalAppendExtrema;
    case AppendFamily::kREF:
      return evalAppendREF;
    case AppendFamily::kMA:
      return evalAppendMA;
    case AppendFamily::kVariance:
      return evalAppendVariance;
    case AppendFamily::kRegression:
      return evalAppendRegression;
    case AppendFamily::kRelationship:
      return evalAppendRelationship;
    case AppendFamily::kLogicalWindow:
      return evalAppendLogicalWindow;
    case AppendFamily::kSUM:
      return evalAppendSUM;
    case AppendFamily::kBarsLastCount:
      return evalAppendBarsLastCount;
    case AppendFamily::kValueWhen:
      return evalAppendValueWhen;
    case AppendFamily::kBarPosition:
      return evalAppendBarPosition;
    case AppendFamily::kBarsLastS:
      return evalAppendBarsLastS;
    case AppendFamily::kPositionWindow:
      return evalAppendPositionWindow;
    case AppendFamily::kCross:
      return evalAppendCross;
    case AppendFamily::kUpDown:
      return evalAppendUpDown;
    case AppendFamily::kNDAY:
      return evalAppendNDAY;
    case AppendFamily::kDirectional:
      return evalAppendDirectionalSignal;
    case AppendFamily::kLogicalRange:
      return evalAppendLogicalRange;
  }
  return nullptr;
}

// The AppendState table of a family, as an index: the plan numbers the
// records of each table from 0.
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

Table tableOf(AppendFamily f, AppendVariant v) {
  switch (f) {
    case AppendFamily::kFilter:
      return Table::kFilterSuppressed;
    case AppendFamily::kEMA:
      return Table::kEma;
    case AppendFamily::kSMA:
      return Table::kSma;
    case AppendFamily::kEXPMEMA:
    case AppendFamily::kCoefficient:
      return Table::kRecurrences;
    case AppendFamily::kWMA:
      return Table::kWeightedWindows;
    case AppendFamily::kExtrema:
      return Table::kExtrema;
    case AppendFamily::kREF:
      return Table::kRefHistory;
    case AppendFamily::kMA:
      return Table::kMa;
    case AppendFamily::kVariance:
    case AppendFamily::kRegression:
      return Table::kStatistics;
    case AppendFamily::kRelationship:
      return Table::kRelationships;
    case AppendFamily::kLogicalWindow:
    case AppendFamily::kLogicalRange:
      return Table::kLogicalWindows;
    case AppendFamily::kSUM:
      return Table::kSums;
    case AppendFamily::kBarsLastCount:
      return Table::kBarsLastCounts;
    case AppendFamily::kValueWhen:
      return Table::kValueWhens;
    case AppendFamily::kBarPosition:
      return v == AppendVariant::kBarsCount  ? Table::kBarsCounts
             : v == AppendVariant::kBarsLast ? Table::kBarsLast
                                             : Table::kBarsSince;
    case AppendFamily::kBarsLastS:
      return Table::kBarsLastS;
    case AppendFamily::kPositionWindow:
    case AppendFamily::kNDAY:
      return Table::kPositionWindows;
    case AppendFamily::kCross:
      return Table::kCrosses;
    case AppendFamily::kUpDown:
    case AppendFamily::kDirectional:
      return Table::kDirectional;
    case AppendFamily::kNone:
      break;
  }
  return Table::kCount;
}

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
size_t literalKeep(const AppendPlan& plan, const AppendNode& n) {
  double a = 0, b = 0;
  switch (n.family) {
    case AppendFamily::kMA:
      return literalPeriod(plan, n, 1, 1, a) ? static_cast<size_t>(a) + 1 : 0;
    case AppendFamily::kREF:
      return literalPeriod(plan, n, 1, 0, a) ? static_cast<size_t>(a) + 1 : 0;
    case AppendFamily::kVariance:
    case AppendFamily::kRegression:
      return literalPeriod(plan, n, 1, 1, a) ? static_cast<size_t>(a) : 0;
    case AppendFamily::kRelationship:
      return literalPeriod(plan, n, 2, 1, a) ? static_cast<size_t>(a) : 0;
    case AppendFamily::kLogicalWindow:
      if (!literalPeriod(plan, n, 1, -0x1p52, a)) return 0;
      return a >= 1 ? static_cast<size_t>(a) + 1 : 1;  // COUNT below 1 counts from the first bar
    case AppendFamily::kLogicalRange:
      if (!literalPeriod(plan, n, 1, 0, a) || !literalPeriod(plan, n, 2, 0, b)) return 0;
      return static_cast<size_t>(std::max(a, b)) + 2;
    case AppendFamily::kBarsLastS:
      return literalPeriod(plan, n, 1, 1, a) ? static_cast<size_t>(a) : 0;
    default:
      return 0;
  }
}

class AppendPlanBuilder {
 public:
  explicit AppendPlanBuilder(AppendPlan& plan) : plan_(plan) {}

  int build(const ir::Expr* e) {
    AppendNode n;
    n.expr = e;
    if (e == nullptr) {
      n.kind = NodeKind::kNil;
    } else if (e->Kind == ir::kNumber) {
      n.kind = NodeKind::kNumber;
      n.number = e->Number;
    } else if (e->Kind == ir::kString) {
      n.kind = NodeKind::kString;
    } else if (e->Kind == ir::kName) {
      n.kind = NodeKind::kName;
      n.name = nameIndex(e->Name);
    } else if (e->Kind == ir::kUnary) {
      n.kind = NodeKind::kUnary;
      n.unary = e->Op == "+" ? UnaryOp::kPlus : e->Op == "-" ? UnaryOp::kMinus : e->Op == "NOT" ? UnaryOp::kNot
                                                                                               : UnaryOp::kUnknown;
      n.args.push_back(build(e->Right.get()));
    } else if (e->Kind == ir::kBinary) {
      n.kind = NodeKind::kBinary;
      n.binaryKnown = common::ParseBinaryOp(e->Op, n.binary);
      n.args.push_back(build(e->Left.get()));
      n.args.push_back(build(e->Right.get()));
    } else if (e->Kind == ir::kCall) {
      n.kind = NodeKind::kCall;
      for (const FamilyName& f : kFamilyNames) {
        if (f.name == e->Name) {
          n.family = f.family;
          n.variant = f.variant;
          break;
        }
      }
      if (n.family == AppendFamily::kNone) {
        n.builtin = findBuiltin(e->Name);
        if (e->Name == "REFDATE" || e->Name == "TFILT") datedCalls = true;
        if (n.builtin != nullptr && !builtinPure(*n.builtin)) impureCalls = true;
      }
      for (const ir::ExprPtr& a : e->Args) n.args.push_back(build(a.get()));
      if (n.family != AppendFamily::kNone) {
        n.slot = slots_[static_cast<size_t>(tableOf(n.family, n.variant))]++;
        n.keep = literalKeep(plan_, n);
      }
    } else {
      n.kind = NodeKind::kUnsupported;
    }
    const int id = static_cast<int>(plan_.nodes.size());
    plan_.nodes.push_back(std::move(n));
    if (e != nullptr) plan_.ids.emplace(e, id);
    return id;
  }

  int nameIndex(const std::string& name) {
    auto [it, fresh] = plan_.nameIds.emplace(name, static_cast<int>(plan_.names.size()));
    if (fresh) {
      plan_.names.push_back(name);
      plan_.fields.push_back(marketField(name, plan_.dialect));
    }
    return it->second;
  }
  int findName(const std::string& name) const {
    auto it = plan_.nameIds.find(name);
    return it == plan_.nameIds.end() ? -1 : it->second;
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
    auto it = e.plan.nameIds.find(name);
    if (it == e.plan.nameIds.end()) continue;
    const size_t k = static_cast<size_t>(it->second);
    if (e.plan.fields[k] != MarketField::kNone) continue;
    e.names[k] = {pointOf(series), true};
  }
}

void bindPoint(AppendEvaluator& e, const std::string& name, Point p) {
  auto it = e.plan.nameIds.find(name);
  if (it == e.plan.nameIds.end()) return;
  e.names[static_cast<size_t>(it->second)] = {p, true};
}

// The variables of the bar, in the whole-series evaluator's order of
// failures. TR is computed (and previousClose advanced) on every append.
core::errors::Status buildEnvironment(AppendEvaluator& e, const ir::Program& program) {
  const AppendPlan& plan = e.plan;
  const market_sdk::market::MarketData& data = e.data;
  if (plan.readsDates) {
    if (auto ok = checkCalendarTimes(data.Time); !ok) return Fail(ok.error());
  }
  e.resetNames(plan.names.size());
  const Series* fields[] = {&data.Open, &data.High, &data.Low, &data.Close, &data.Volume, &data.Amount};
  for (size_t k = 0; k < plan.names.size(); ++k) {
    const MarketField f = plan.fields[k];
    if (f != MarketField::kNone) e.names[k] = {pointOf(*fields[static_cast<int>(f)]), true};
  }
  if (plan.drawNull) bindPoint(e, "DRAWNULL", Point{});
  if (plan.calendar) bindGroup(e, calendarEnvironment(data.Time));
  if (plan.barPosition) bindGroup(e, barPositionEnvironment(1));
  if (plan.daysToToday) bindPoint(e, "DAYSTOTODAY", pointOf(daysToToday(data.Time, e.execution.Clock())));
  if (plan.capability) {
    auto m = capabilityEnvironment(program, data.Time, e.execution);
    if (!m) return Fail(m.error());
    bindGroup(e, *m);
  }
  if (plan.executionFields) {
    auto m = executionFields(1, e.execution, plan.used);
    if (!m) return Fail(m.error());
    bindGroup(e, *m);
  }
  const Point tr = appendTrueRange(data, e.state);
  if (plan.trueRange) bindPoint(e, "TR", tr);
  if (plan.periodFields) {
    auto m = periodEnvironment(data.Time, e.execution.Period);
    if (!m) return Fail(m.error());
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
  for (const ir::Instruction& in : program.Instructions) {
    const bool drawing = isDrawing(in);
    plan.drawings.push_back(drawing ? 1 : 0);
    if (drawing) {
      for (const ir::ExprPtr& a : in.Expr->Args) b.build(a.get());
      plan.roots.push_back(-1);
      continue;
    }
    plan.roots.push_back(b.build(in.Expr.get()));
  }
  for (const ir::Instruction& in : program.Instructions) plan.statementNames.push_back(b.findName(in.Name));

  const NameSet& used = plan.used;
  const bool tdx = program.Dialect == "tdx";
  plan.drawNull = tdx && used.contains("DRAWNULL");
  plan.calendar = tdx && usesAny(used, kCalendarNames);
  plan.barPosition = tdx && usesAny(used, kBarPositionNames);
  plan.daysToToday = tdx && used.contains("DAYSTOTODAY");
  plan.capability = tdx && usesAny(used, kCapabilityFieldNames);
  plan.executionFields = tdx && usesAny(used, kExecutionFieldNames);
  plan.periodFields = tdx && usesAny(used, kPeriodFieldNames);
  plan.trueRange = used.contains("TR");
  plan.readsClock = plan.daysToToday || plan.capability || plan.executionFields || b.impureCalls;
  plan.readsDates = b.datedCalls || usesAny(used, kCalendarNames) || usesAny(used, kPeriodFieldNames) ||
                    used.contains("DAYSTOTODAY");

  // A pane no modifier can name stands for the caller's default pane.
  static const std::string kCallersPane = "\x01";
  for (const ir::Instruction& in : program.Instructions) {
    AppendPlan::Output o;
    if (in.Kind == ir::kOutput || isDrawing(in)) ++plan.plots;
    if (in.Kind == ir::kOutput && !isDrawing(in)) {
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

size_t AppendState::HeldEntries() const {
  size_t n = 0;
  for (const extremaAppendState& s : extrema) n += s.window.size();
  for (const PointHistory& h : refHistory) n += h.size();
  for (const maAppendState& s : ma) n += s.prefixSum.size();
  for (const PointHistory& h : statistics) n += h.size();
  for (const logicalWindowAppendState& s : logicalWindows) n += s.prefixes.size();
  for (const sumAppendState& s : sums) n += s.window.size();
  for (const barsLastSAppendState& s : barsLastS) n += s.trueBars.size();
  for (const extremaAppendState& s : positionWindows) n += s.window.size();
  for (const extremaAppendState& s : weightedWindows) n += s.window.size();
  for (const relationshipHistory& h : relationships) n += h.left.size();
  return n;
}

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
      if (n.family != AppendFamily::kNone) return routineOf(n.family)(*this, n);
      return generic(n);
    default:
      break;
  }
  return Fail(Errorf("unsupported expression kind %s", n.expr->Kind));
}

core::errors::Status AppendEvaluator::evalArgs(const AppendNode& n, Point* out) {
  for (size_t i = 0; i < n.args.size(); ++i) {
    auto v = eval(n.args[i]);
    if (!v) return Fail(v.error());
    out[i] = *v;
  }
  return {};
}

core::errors::Status AppendEvaluator::arity(const AppendNode& n, size_t want, const char* message) const {
  if (n.args.size() == want) return {};
  const std::string_view m = message;
  if (m.find("%d") != std::string_view::npos) return Fail(Errorf(m, n.expr->Name, want));
  if (m.find("%s") != std::string_view::npos) return Fail(Errorf(m, n.expr->Name));
  return Fail(Error::New(std::string(m)));
}

Expected<Point> AppendEvaluator::unary(const AppendNode& n) {
  auto operand = eval(n.args[0]);
  if (!operand) return Fail(operand.error());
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
  auto r = common::Unary(n.expr->Op, seriesOf(x));
  if (!r) return Fail(r.error());
  return pointOf(*r);
}

Expected<Point> AppendEvaluator::binary(const AppendNode& n) {
  auto left = eval(n.args[0]);
  if (!left) return Fail(left.error());
  auto right = eval(n.args[1]);
  if (!right) return Fail(right.error());
  if (!n.binaryKnown) {
    auto r = common::Binary(n.expr->Op, seriesOf(*left), seriesOf(*right));
    if (!r) return Fail(r.error());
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
  if (!r) return Fail(r.error());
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
  if (auto ok = buildEnvironment(e, *program); !ok) return Fail(ok.error());

  runtime::Result& result = out.Value;
  result.Dialect = program->Dialect;
  result.Plots.reserve(plan.plots);
  const std::string callersPane = plotOptions({}, execution.DefaultPane).pane;
  auto evaluate = [&](const ir::Expr* expr) -> Expected<Value> {
    if (expr == nullptr) return Fail(Error::New("nil expression"));
    auto it = plan.ids.find(expr);
    if (it == plan.ids.end()) return Fail(Errorf("unsupported expression kind %s", expr->Kind));
    auto v = e.eval(it->second);
    if (!v) return Fail(v.error());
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
    if (in.Kind == ir::kOutput) {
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
