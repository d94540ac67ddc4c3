// Executing a compiled program: policy, bar and cell limits, then the
// evaluator.
#include "core/fmt/fmt.h"
#include "revudir-sdk/revudir/compiled.h"
#include "revudir-sdk/revudir/revudir.h"

namespace revudir_sdk::revudir {

using core::errors::Error;
using core::errors::Fail;
using core::fmt::Errorf;

const core::errors::Kind ErrFutureFunctionDisallowed{
    "future functions are disabled for screening and backtest execution"};

namespace {

// Modes are compared exactly, so "Chart" is refused. An unknown mode fails even for a formula
// without future functions.
core::errors::Status validateExecutionPolicy(bool hasFuture, const ExecutionMode& mode) {
  if (mode.empty() || mode == "chart") return {};
  if (mode == "screening" || mode == "backtest") {
    if (hasFuture) return Fail(Error(ErrFutureFunctionDisallowed));
    return {};
  }
  return Fail(Errorf("unsupported execution mode %q", mode));
}

// The evaluator's context of a call: the options field by field (Mode only
// decides the policy).
runtime::ExecutionContext executionContext(const core::context::Context& ctx, const ExecuteOptions& options) {
  // An option reaches the evaluator only if it is copied here, so a new field in ExecuteOptions
  // needs a line in this function too.
  runtime::ExecutionContext execution;
  execution.Context = ctx;
  execution.Security = options.Security;
  execution.FinancialProvider = options.FinancialProvider;
  execution.Period = options.Period;
  execution.Clock = options.Clock;
  // The public and the runtime session are separate types, hence the copy field by field.
  for (const TradingSession& s : options.TradingSessions) {
    execution.TradingSessions.push_back(runtime::TradingSession{s.StartMinute, s.EndMinute});
  }
  execution.DataCapabilities = options.DataCapabilities;
  execution.InstrumentVolumeUnit = options.InstrumentVolumeUnit;
  execution.PriceTick = options.PriceTick;
  execution.RandomIntn = options.RandomIntn;
  execution.DefaultPane = options.DefaultPane;
  return execution;
}

}  // namespace

// Takes the limits as they are: zero is not turned into a default here. Compile passes them
// already filled in, and a MaxBars of 0 would refuse any run with bars.
Program::Program(std::unique_ptr<const Compiled> compiled, revudir::Limits limits)
    : compiled_(std::move(compiled)), limits_(limits) {}

// Defined here because the header only declares Compiled, and unique_ptr needs the complete type
// to delete it.
Program::~Program() = default;

// The reference points into this Program and must not outlive it.
const ir::Program& Program::compiled() const { return compiled_->IR; }

// Checks policy, then bars, then cells, and reports only the first failure. Both the full and the
// append road pass through it before any evaluation.
core::errors::Status Program::checkExecution(const ExecuteOptions& options, int64_t bars) const {
  if (auto ok = validateExecutionPolicy(compiled_->IR.HasFuture, options.Mode); !ok) return Fail(ok.error());
  if (bars > limits_.MaxBars) return Fail(Errorf("bar count %d exceeds limit %d", bars, limits_.MaxBars));
  const int64_t nodes = compiled_->IR.NodeCount;
  // Divides the limit instead of multiplying bars by nodes, which could overflow. The rounding
  // down loses nothing: with 50000000 cells and 300 nodes the quotient is 166666, and 166667 bars
  // would indeed need 50000100 cells. The test for nodes above zero guards the division.
  if (nodes > 0 && bars > limits_.MaxSeriesCells / nodes) {
    return Fail(Errorf("estimated series cells exceed limit %d (%d bars x %d nodes)", limits_.MaxSeriesCells, bars,
                       nodes));
  }
  return {};
}

core::errors::Result<Result> Program::ExecuteContext(const core::context::Context& ctx,
                                                     const market_sdk::market::MarketData& data,
                                                     const ExecuteOptions& options) const {
  if (auto ok = checkExecution(options, static_cast<int64_t>(data.Time.size())); !ok) return Fail(ok.error());
  return runtime::ExecuteWithContext(compiled_->IR, *compiled_->Plan, data, limits_.MaxPeriod, executionContext(ctx, options));
}

core::errors::Result<AppendResult> Program::ExecuteAppendPoint(const core::context::Context& ctx,
                                                               const market_sdk::market::MarketData& data,
                                                               const ExecuteOptions& options, const AppendState* state,
                                                               int64_t barCount) const {
  // The count comes from the caller because data holds just the newest bar; its own size would
  // never reach the limits, however long the stream grew.
  if (auto ok = checkExecution(options, barCount); !ok) return Fail(ok.error());
  return runtime::ExecuteAppendPoint(&compiled_->IR, *compiled_->AppendPlan, limits_.MaxPeriod, state, data,
                                     executionContext(ctx, options));
}

core::errors::Result<Result> Program::Execute(const market_sdk::market::MarketData& data,
                                              const ExecuteOptions& options) const {
  return ExecuteContext(core::context::Context(), data, options);
}

core::errors::Result<Result> ExecuteContext(const Program* program, const core::context::Context& ctx,
                                            const market_sdk::market::MarketData& data,
                                            const ExecuteOptions& options) {
  // The free Execute also goes through this function, so this one test covers both before a member
  // is called.
  if (program == nullptr) return Fail(Error::New("program is nil"));
  return program->ExecuteContext(ctx, data, options);
}

core::errors::Result<Result> Execute(const Program* program, const market_sdk::market::MarketData& data,
                                     const ExecuteOptions& options) {
  return ExecuteContext(program, core::context::Context(), data, options);
}

market_sdk::market::MarketData MarketDataFromBars(std::span<const market_sdk::market::Bar> bars) {
  return market_sdk::market::FromBars(bars);
}

size_t JSONSizeBound(const Result& result, bool indent) {
  // The longest element of each array with its comma ("-0.0000012345678901234567",
  // "false", a 64-bit time) and, indented, its line break and indent (no
  // array is nested deeper than six levels).
  constexpr size_t kFloat = 26, kFlag = 6, kTime = 21;
  // One line break plus six levels of two blanks, 13 bytes per element when indented and none when
  // compact.
  const size_t line = indent ? 1 + 2 * 6 : 0;
  // Keys, brackets and the line breaks around them, per record.
  constexpr size_t kRecord = 320;
  auto text = [](std::string_view s) { return 6 * s.size(); };  // every byte escaped at worst
  // Each bar adds a value and a flag, each on its own line when indented. For 1000 bars that is
  // 320 + 1000 * 32 = 32320 bytes compact, or 320 + 1000 * 58 = 58320 indented.
  auto series = [&](const market_sdk::value::FloatSeries& s) { return kRecord + s.Len() * (kFloat + kFlag + 2 * line); };
  size_t n = kRecord + text(result.Dialect);
  for (const plot::Plot& p : result.Plots) {
    n += kRecord + text(p.ID) + text(p.Name) + text(p.Kind) + text(p.Pane) + text(p.Text) + text(p.Style.Color) +
         text(p.Style.ColumnStyle) + p.Time.size() * (kTime + line) + series(p.Series);
    // These series are optional and add to the size only when present. The first star follows the
    // pointer, the second opens the optional.
    for (const auto* o : {&p.Condition, &p.BaseSeries, &p.Width, &p.Empty, &p.IconType}) {
      if (o->has_value()) n += series(**o);
    }
  }
  // Named values are counted in full even where a plot shares their storage, since sharing saves
  // memory but not JSON text.
  for (const auto& [name, values] : result.Values) n += text(name) + series(values);
  return n;
}

}  // namespace revudir_sdk::revudir
