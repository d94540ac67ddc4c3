// The public formula interface: compiles a formula of the tdx or ths dialect
// into an immutable Program, executes a Program over market data, and lists
// a dialect's function catalog. Front ends, compiler and evaluator beneath it
// are internal.
//
// Compile-time problems come back as coded diagnostics; execution problems
// as error values. Compile, Execute and FunctionCatalog keep their state in
// the call. A Program never changes after Compile: any number of threads may
// execute one Program at once.
#ifndef REVUDIR_SDK_REVUDIR_REVUDIR_H_
#define REVUDIR_SDK_REVUDIR_REVUDIR_H_

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "core/json/writer.h"
#include "market-sdk/datacapability/capabilities.h"
#include "market-sdk/financial/financial.h"
#include "market-sdk/market/bar.h"
#include "market-sdk/market/market_data.h"
#include "revudir-sdk/diagnostic/diagnostic.h"
#include "revudir-sdk/records/append_state.h"
#include "revudir-sdk/records/arguments.h"
#include "revudir-sdk/records/result.h"
#include "revudir-sdk/records/sources.h"

namespace revudir_sdk::ir {
struct Program;
}  // namespace revudir_sdk::ir

namespace revudir_sdk::revudir {

// "tdx" or "ths", exactly.
using Dialect = std::string;

// Resource limits; 0 means the default, a negative value is an error.
struct Limits {
  int64_t MaxStatements = 0;       // 512
  int64_t MaxExpressionNodes = 0;  // 10000
  int64_t MaxExpressionDepth = 0;  // 128
  int64_t MaxBars = 0;             // 200000
  int64_t MaxPeriod = 0;           // 100000
  int64_t MaxSeriesCells = 0;      // 50000000: bars times expression nodes
};
Limits DefaultLimits();

struct CompileOptions {
  revudir::Dialect Dialect;
  std::map<std::string, double> Parameters;  // name -> value
  revudir::Limits Limits;
};

// "chart" (also the empty value), "screening" or "backtest".
using ExecutionMode = std::string;
// Shares per unit of volume.
using VolumeUnit = double;

struct TradingSession {
  int64_t StartMinute = 0;
  int64_t EndMinute = 0;
};

struct ExecuteOptions {
  std::string Security;
  std::shared_ptr<market_sdk::financial::Provider> FinancialProvider;
  ExecutionMode Mode;
  std::string Period;
  records::Clock Clock;  // the system clock when empty
  std::vector<TradingSession> TradingSessions;
  market_sdk::datacapability::Set DataCapabilities;
  VolumeUnit InstrumentVolumeUnit = 0;
  double PriceTick = 0;
  std::string DefaultPane;
  records::RandomIntn RandomIntn;  // a secure source when empty
};

// The dialect, plot records and named value series of one execution.
// JSON: {"dialect":..,"plots":[..]|null,"values":{..}}.
using Result = records::Result;

// What a program's stateful calls remember of the bars evaluated so far, so
// one more bar can be evaluated alone: an immutable snapshot, cheap to copy,
// meaningful only with the Program that produced it.
using AppendState = records::AppendState;
// One appended bar's result (every series one entry long) and the state
// after it.
using AppendResult = records::AppendResult;

// "future functions are disabled for screening and backtest execution".
extern const core::errors::Kind ErrFutureFunctionDisallowed;

class Program {
 public:
  // The syntax tree, the compiled program and the evaluator's plans of it,
  // made together by Compile.
  struct Compiled;

  Program(std::unique_ptr<const Compiled> compiled, revudir::Limits limits);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  core::errors::Result<Result> ExecuteContext(const core::context::Context& ctx,
                                              const market_sdk::market::MarketData& data,
                                              const ExecuteOptions& options) const;
  // ExecuteContext with a context that is never cancelled.
  core::errors::Result<Result> Execute(const market_sdk::market::MarketData& data,
                                       const ExecuteOptions& options) const;

  // Evaluates the one bar of `data` after the bars `state` summarises (null:
  // none), with the values and validity ExecuteContext gives on the last bar
  // of all those bars. `barCount` is the number of bars through this one,
  // checked against MaxBars and MaxSeriesCells as ExecuteContext checks its
  // bars; policy and options are taken as ExecuteContext takes them. `state`
  // is never changed: the successor comes back with the result.
  core::errors::Result<AppendResult> ExecuteAppendPoint(const core::context::Context& ctx,
                                                        const market_sdk::market::MarketData& data,
                                                        const ExecuteOptions& options, const AppendState* state,
                                                        int64_t barCount) const;

  // For the streaming sessions of this package.
  const ir::Program& compiled() const;
  const revudir::Limits& limits() const { return limits_; }

 private:
  std::unique_ptr<const Compiled> compiled_;
  revudir::Limits limits_;

  // The policy, bar and cell checks of an execution over `bars` bars.
  core::errors::Status checkExecution(const ExecuteOptions& options, int64_t bars) const;
};

struct CompileResult {
  std::shared_ptr<const revudir::Program> Program;  // null when a diagnostic is an error
  std::vector<diagnostic::Diagnostic> Diagnostics;
};

CompileResult Compile(std::string_view source, const CompileOptions& options);

// The same as the members, and "program is nil" for a missing program.
core::errors::Result<Result> ExecuteContext(const Program* program, const core::context::Context& ctx,
                                            const market_sdk::market::MarketData& data,
                                            const ExecuteOptions& options);
core::errors::Result<Result> Execute(const Program* program, const market_sdk::market::MarketData& data,
                                     const ExecuteOptions& options);

market_sdk::market::MarketData MarketDataFromBars(std::span<const market_sdk::market::Bar> bars);

// At least the length of the result's JSON text, compact or indented by two
// blanks, reckoned from its bars and series: room to write it without
// regrowing the buffer.
size_t JSONSizeBound(const Result& result, bool indent);

// Argument rules, with the JSON keys of the catalog's own records.
using IntegerArgument = records::IntegerArgument;
using NumericArgument = records::NumericArgument;
using Evidence = std::string;

struct FunctionInfo {
  std::string Name;
  int Arity = 0;
  std::vector<IntegerArgument> Arguments;
  std::vector<NumericArgument> NumericArguments;
  bool Future = false;
  revudir::Evidence Evidence;

  // {"name","arity","integerArguments"?,"numericArguments"?,"future","evidence"}
  void WriteJSON(core::json::Writer& w) const;
};

// The dialect's catalog sorted by name; "unsupported dialect %s" otherwise.
core::errors::Result<std::vector<FunctionInfo>> FunctionCatalog(std::string_view dialect);

}  // namespace revudir_sdk::revudir

#endif  // REVUDIR_SDK_REVUDIR_REVUDIR_H_
