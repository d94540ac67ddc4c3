// The whole-series formula evaluator: runs one compiled program over the
// validated bars of one security and returns the value series of every
// statement by name and the plot records in instruction order.
//
// Built-in variables (market, calendar, bar position, period, clock and the
// capability-backed ones), the function dispatch, provider-backed functions
// and drawing statements all live in this package; it reads no files and no
// environment, and reaches outside data only through the providers of the
// ExecutionContext.
//
// Thread-safety: a run keeps all its state in the call; the compiled program
// is only read, so any number of runs (also of one program) may proceed on
// different threads at once. Providers are called from the running thread,
// one call at a time.
#ifndef REVUDIR_SDK_INTERNAL_RUNTIME_RUNTIME_H_
#define REVUDIR_SDK_INTERNAL_RUNTIME_RUNTIME_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "market-sdk/datacapability/capabilities.h"
#include "market-sdk/financial/financial.h"
#include "market-sdk/market/market_data.h"
#include "market-sdk/value/float_series.h"
#include "revudir-sdk/records/append_state.h"
#include "revudir-sdk/records/result.h"
#include "revudir-sdk/records/sources.h"

namespace revudir_sdk::ir {
struct Program;
}  // namespace revudir_sdk::ir

namespace revudir_sdk::runtime {

using Series = market_sdk::value::FloatSeries;
// Bar times, shared by the bars, every plot and every run over them.
using Times = market_sdk::value::Buffer<int64_t>;

// One trading session of a day, minutes after local midnight.
struct TradingSession {
  int64_t StartMinute = 0;
  int64_t EndMinute = 0;
};

// The records a run shares with the formula interface.
using records::AppendResult;
using records::AppendState;
using records::Clock;
using records::RandomIntn;
using records::Result;

// The inputs of one run besides program, bars and maximum period. Every
// field may be left empty: the functions that need one fail then.
struct ExecutionContext {
  core::context::Context Context;  // tested once at the start, handed to providers
  std::string Security;
  std::shared_ptr<market_sdk::financial::Provider> FinancialProvider;
  std::string Period;  // as the caller gave it ("1m" ... "month")
  runtime::Clock Clock;  // the system clock when empty
  std::vector<TradingSession> TradingSessions;
  market_sdk::datacapability::Set DataCapabilities;
  double InstrumentVolumeUnit = 0;
  double PriceTick = 0;
  runtime::RandomIntn RandomIntn;  // a secure source when empty
  std::string DefaultPane;          // blank means "main"
};

// "TDX TESTSKIP requested formula return": how a formula ends its run early
// without error. ExecuteWithContext never returns it.
extern const core::errors::Kind ErrTestSkip;

// The evaluator's form of a program (operators and functions resolved,
// identical pure calls merged), made once and read by every run. It refers
// to the program, which must outlive it.
struct Plan;
std::shared_ptr<const Plan> Prepare(const ir::Program& program);

// Runs `program` over `data`. `maxPeriod` caps every period argument.
core::errors::Result<Result> ExecuteWithContext(const ir::Program& program,
                                                const market_sdk::market::MarketData& data,
                                                int64_t maxPeriod, ExecutionContext execution);
// The same with the program's plan made beforehand.
core::errors::Result<Result> ExecuteWithContext(const ir::Program& program, const Plan& plan,
                                                const market_sdk::market::MarketData& data,
                                                int64_t maxPeriod, ExecutionContext execution);

// The one-bar evaluator's form of a program (stateful calls resolved to
// their records), made once and read by every append. It refers to the
// program, which must outlive it.
struct AppendPlan;
std::shared_ptr<const AppendPlan> PrepareAppend(const ir::Program& program);

// A state before the first bar: every table empty.
AppendState NewAppendState();

// Evaluates `program` for the single bar of `data`, given the state after
// the bars before it (null: no bar before), with the values and validity a
// whole-series run over all those bars gives on its last bar. `state` is
// never changed: the successor comes back in the result, and a failed append
// returns no state at all. Several appends may run at once, also from one
// state. Names the one-bar path cannot build from the bar (ZSTJJ, and the
// clock- and provider-bound DAYSTOTODAY and capability fields) and the
// calls it cannot evaluate bar by bar (IFC, TESTSKIP and the other calls the
// whole-series evaluator treats apart) fail the append.
core::errors::Result<AppendResult> ExecuteAppendPoint(const ir::Program* program, int64_t maxPeriod,
                                                      const AppendState* state,
                                                      const market_sdk::market::MarketData& data,
                                                      ExecutionContext execution);
// The same with the program's append plan made beforehand.
core::errors::Result<AppendResult> ExecuteAppendPoint(const ir::Program* program, const AppendPlan& plan,
                                                      int64_t maxPeriod, const AppendState* state,
                                                      const market_sdk::market::MarketData& data,
                                                      ExecutionContext execution);

// A uniform random integer in [0, n) from the system's secure source
// (getrandom), without modulo bias; RAND's default source.
core::errors::Result<int64_t> CryptoIntn(int64_t n);

}  // namespace revudir_sdk::runtime

#endif  // REVUDIR_SDK_INTERNAL_RUNTIME_RUNTIME_H_
