// The evaluator's entry: builds the variables of one run, evaluates the
// instructions in the compiler's order and assembles the result.
#include "core/fmt/fmt.h"
#include "revudir-sdk/internal/runtime/internal.h"
#include "revudir-sdk/internal/runtime/plan.h"

namespace revudir_sdk::runtime {

using core::errors::Fail;
using core::fmt::Errorf;

const core::errors::Kind ErrTestSkip{"TDX TESTSKIP requested formula return"};

namespace {

void putAll(Environment& env, SeriesMap&& m) {
  for (auto& [name, s] : m) env.Put(name, std::move(s));
}

// The market group. The series that cost a pass over the bars (TR, the
// calendar and bar-position fields) are built only when the program names
// them: a name the program never reads cannot change its result.
void marketEnvironment(Environment& env, const market_sdk::market::MarketData& data, const dialect::Dialect& dialect,
                       const NameSet& used) {
  // Market fields are resolved by the plan; the SAR family (HIGH, LOW) and
  // BETA (CLOSE) also read them through the environment.
  env.Bind("HIGH", &data.High);
  env.Bind("LOW", &data.Low);
  env.Bind("CLOSE", &data.Close);
  if (used.contains("TR")) env.Put("TR", trueRange(data));
  if (!dialect.TdxVariables) return;
  if (used.contains("DRAWNULL")) env.Put("DRAWNULL", NewSeries(data.Time.size()));
  if (usesAny(used, kCalendarNames)) putAll(env, calendarEnvironment(data.Time));
  if (usesAny(used, kBarPositionNames)) putAll(env, barPositionEnvironment(data.Time.size()));
}

}  // namespace

std::shared_ptr<const Plan> Prepare(const ir::Program& program) {
  return std::make_shared<const Plan>(buildPlan(program));
}

Expected<runtime::Result> ExecuteWithContext(const ir::Program& program, const market_sdk::market::MarketData& data,
                                           int64_t maxPeriod, ExecutionContext execution) {
  const Plan plan = buildPlan(program);
  return ExecuteWithContext(program, plan, data, maxPeriod, std::move(execution));
}

Expected<runtime::Result> ExecuteWithContext(const ir::Program& program, const Plan& plan,
                                           const market_sdk::market::MarketData& data, int64_t maxPeriod,
                                           ExecutionContext execution) {
  if (auto ok = data.Validate(); !ok) return Fail(ok.error());
  if (auto err = execution.Context.Err()) return Fail(*err);
  execution = snapshotExecutionClock(std::move(execution));

  const NameSet& used = plan.used;
  const size_t n = data.Time.size();
  // Everything that reads exchange dates of the bars needs times the
  // calendar converts exactly.
  const bool readsDates = plan.datedCalls || usesAny(used, kCalendarNames) || usesAny(used, kPeriodFieldNames) ||
                         used.contains("ZSTJJ") || used.contains("DAYSTOTODAY");
  if (readsDates) {
    if (auto ok = checkCalendarTimes(data.Time); !ok) return Fail(ok.error());
  }
  Environment env;
  marketEnvironment(env, data, *program.Dialect, used);

  if (program.Dialect->TdxVariables) {
    if (used.contains("ZSTJJ")) {
      auto s = zstjj(data, execution.Period, execution.InstrumentVolumeUnit);
      RETURN_IF_ERROR(s);
      env.Put("ZSTJJ", std::move(*s));
    }
    if (used.contains("DAYSTOTODAY")) env.Put("DAYSTOTODAY", daysToToday(data.Time, execution.Clock()));
    if (usesAny(used, kCapabilityFieldNames)) {
      auto m = capabilityEnvironment(program, data.Time, execution);
      RETURN_IF_ERROR(m);
      putAll(env, std::move(*m));
    }
    if (usesAny(used, kExecutionFieldNames)) {
      auto m = executionFields(n, execution, used);
      RETURN_IF_ERROR(m);
      putAll(env, std::move(*m));
    }
    if (usesAny(used, kPeriodFieldNames)) {
      auto m = periodEnvironment(data.Time, execution.Period);
      RETURN_IF_ERROR(m);
      putAll(env, std::move(*m));
    }
  }

  // What each name reads before a statement binds it.
  const Series* fields[] = {&data.Open, &data.High, &data.Low, &data.Close, &data.Volume, &data.Amount};
  std::vector<const Series*> names(plan.names.list.size());
  for (size_t k = 0; k < names.size(); ++k) {
    const MarketField f = plan.names.fields[k];
    names[k] = f == MarketField::kNone ? env.Find(plan.names.list[k]) : fields[static_cast<int>(f)];
  }

  runtime::Result result;
  result.Dialect = program.Dialect->Name;
  Run run{env, n, maxPeriod, data.Time, execution};
  Executor executor(plan, run, std::move(names));
  run.executor = &executor;
  for (size_t k = 0; k < program.Instructions.size(); ++k) {
    const ir::Instruction& in = program.Instructions[k];
    if (plan.drawings[k]) {
      auto p = buildDrawingPlot(in, data.Time, execution.DefaultPane,
                                [&](const ir::Expr* e) { return eval(e, run); });
      if (!p) {
        if (core::errors::Is(p.error(), ErrTestSkip)) return result;
        return Fail(Errorf("%s: %w", in.Name, p.error()));
      }
      result.Plots.push_back(std::move(*p));
      continue;
    }
    auto v = executor.statement(static_cast<int>(k));
    if (!v) {
      if (core::errors::Is(v.error(), ErrTestSkip)) return result;
      return Fail(Errorf("%s: %w", in.Name, v.error()));
    }
    auto [it, inserted] = result.Values.insert_or_assign(in.Name, std::move(*v));
    const Series& stored = it->second;
    executor.bind(static_cast<int>(k), &stored);
    if (in.Kind == ir::InstructionKind::kOutput) {
      const PlotOptions options = plotOptions(in.Modifiers, execution.DefaultPane);
      plot::Plot p;
      p.ID = in.Name;
      p.Name = in.Name;
      p.Kind = options.kind;
      p.Pane = options.pane;
      p.Time = data.Time;    // shared, as is the series
      p.Series = stored;
      p.Style = options.style;
      result.Plots.push_back(std::move(p));
    }
  }
  return result;
}

}  // namespace revudir_sdk::runtime
