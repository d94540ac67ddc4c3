// Internal routines of the evaluator, shared by its files and its tests.
// Nothing here is part of the package's contract.
#ifndef REVUDIR_SDK_INTERNAL_RUNTIME_INTERNAL_H_
#define REVUDIR_SDK_INTERNAL_RUNTIME_INTERNAL_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors/errors.h"
#include "revudir-sdk/internal/functions/spec/builtins.h"
#include "revudir-sdk/internal/ir/ir.h"
#include "revudir-sdk/internal/runtime/runtime.h"

namespace revudir_sdk::runtime {

using core::errors::Error;
template <class T>
using Expected = core::errors::Result<T>;
using SeriesMap = std::map<std::string, Series, std::less<>>;
using NameSet = std::set<std::string, std::less<>>;

// The one-bar state's records, kept beside the state in records/.
template <class T>
using History = records::History<T>;
using records::barPositionAppendState;
using records::barsLastSAppendState;
using records::crossAppendState;
using records::directionalAppendState;
using records::emaAppendState;
using records::extremaAppendPoint;
using records::extremaAppendState;
using records::logicalPrefix;
using records::logicalWindowAppendState;
using records::maAppendState;
using records::PointHistory;
using records::recurrenceAppendState;
using records::relationshipHistory;
using records::sumAppendState;

// The fixed exchange zone: 8 hours east of UTC, no daylight saving.
inline constexpr int64_t kChinaOffsetSeconds = 28800;

// Series makers; every constant or all-invalid series of the package is
// made through these.
inline Series NewSeries(size_t n) { return market_sdk::value::NewSeries(n); }
inline Series Constant(size_t n, double v) { return market_sdk::value::Constant(n, v); }

// One evaluated value. Series share their storage, so a value holds its
// series by a cheap copy whether it was computed or found by name.
class Value {
 public:
  Value(Series s) : own_(std::move(s)) {}  // NOLINT: results convert implicitly
  static Value Borrow(const Series& s) { return Value(s); }
  const Series& get() const { return own_; }
  Series take() && { return std::move(own_); }

 private:
  Series own_;
};

// An argument of a built-in function: a series, or one number for every
// bar that becomes a series only when a routine needs one (routines with a
// constant form read the number instead).
class Operand {
 public:
  explicit Operand(Series s) : series_(std::move(s)), materialised_(true) {}
  Operand(double number, bool valid, size_t length)
      : number_(number), length_(length), scalar_(true), scalarValid_(valid) {}

  bool scalar() const { return scalar_; }
  // The number of bars a scalar stands for.
  size_t length() const { return length_; }
  // The number of a scalar that is valid on every bar.
  bool constant(double& number) const {
    number = number_;
    return scalar_ && scalarValid_;
  }
  const Series& series() const {
    if (!materialised_) {
      series_ = scalarValid_ ? Constant(length_, number_) : NewSeries(length_);
      materialised_ = true;
    }
    return series_;
  }
  operator const Series&() const { return series(); }  // NOLINT: routines take series

 private:
  mutable Series series_;
  double number_ = 0;
  size_t length_ = 0;
  bool scalar_ = false;
  bool scalarValid_ = false;
  mutable bool materialised_ = false;
};

// The variables of one run: names bound to series that outlive the run's
// statements (the bars, built-in groups, statement values).
class Environment {
 public:
  const Series* Find(std::string_view name) const {
    auto it = names_.find(name);
    return it == names_.end() ? nullptr : it->second;
  }
  // Binds a series the environment keeps.
  void Put(std::string name, Series s) {
    owned_.push_back(std::move(s));
    names_[std::move(name)] = &owned_.back();
  }
  // Binds a series owned elsewhere, which must outlive the environment.
  void Bind(std::string name, const Series* s) { names_[std::move(name)] = s; }

 private:
  std::map<std::string, const Series*, std::less<>> names_;
  std::deque<Series> owned_;
};

class Executor;

// What every evaluation routine of one run shares.
struct Run {
  const Environment& env;
  size_t length;
  int64_t maxPeriod;
  Times times;
  const ExecutionContext& execution;
  Executor* executor = nullptr;  // evaluates the program's nodes
};

// Exchange-local (UTC+8) calendar fields of a Unix second.
struct ExchangeCivil {
  int64_t year;
  int month, day, hour, minute, second;
  int weekday;  // 0 = Sunday
  int64_t days;  // days since 1970-01-01 of the exchange date
};
ExchangeCivil exchangeCivil(int64_t unixSeconds);
// The bar times the exchange calendar converts exactly: the local day must
// begin and end within the signed 64-bit second range.
inline constexpr int64_t kMinCalendarTime = -106751991167300 * 86400 - kChinaOffsetSeconds;
inline constexpr int64_t kMaxCalendarTime = INT64_MAX - kChinaOffsetSeconds;
// "time %d at index %d is outside the calendar range" for the first such bar.
core::errors::Status checkCalendarTimes(const Times& times);
// (year - 1900) × 10000 + month × 100 + day.
int64_t tdxDateCode(const ExchangeCivil& c);
// A bar time as an instant (shown in the machine's zone, as providers get it).
core::time::Time instant(int64_t unixSeconds);

// --- expressions and argument checks ---
Expected<Value> eval(const ir::Expr* expr, const Run& run);
Expected<int64_t> integerArg(const Series& s, int64_t minimum, int64_t maximum, bool nonPositiveMeansAll);
// The checks integerArg makes of its first bar, for one number.
Expected<int64_t> integerArgOf(bool valid, double v, int64_t minimum, int64_t maximum, bool nonPositiveMeansAll);
// The same for an argument that may be one number for every bar.
Expected<int64_t> integerArg(const Operand& a, int64_t minimum, int64_t maximum, bool nonPositiveMeansAll);
Expected<int64_t> integerAt(const Series& s, int64_t index, int64_t minimum, int64_t maximum,
                          bool nonPositiveMeansAll);
Expected<int64_t> constantInteger(const Series& s, std::string_view name);
Expected<double> constantNumber(const Series& s, std::string_view name);

// --- the dispatch of built-in functions ---
using Args = std::span<const Operand* const>;
struct Builtin;
// The routine of a row of the table of built-ins, or null for kNone or a row
// the evaluator calls apart.
const Builtin* findBuiltin(functions::spec::BuiltinId id);
// "<name> expects N argument(s)": the text of a call with the wrong number
// of arguments.
std::string arityMessage(std::string_view name, size_t arity);
// Fails with the row's arity message unless `count` is its arity; for the
// calls the evaluators check apart.
core::errors::Status checkArity(functions::spec::BuiltinId id, size_t count);
// How the whole-series evaluator treats a call: by its routine, or apart.
enum class CallKind : uint8_t { kRoutine, kTestSkip, kIFC, kDataString, kMarketStatistic };
struct CallTraits {
  CallKind kind = CallKind::kRoutine;
  bool dated = false;  // reads the exchange dates of the bars
};
// The traits of a row's calls; kNone's are the defaults.
CallTraits callTraits(functions::spec::BuiltinId id);
// False for functions whose result is not decided by their arguments alone
// (random numbers, providers): those are evaluated at every call.
bool builtinPure(const Builtin& builtin);
// Calls the entry; `name` is the name as called (for messages).
Expected<Series> callBuiltin(const Builtin& builtin, std::string_view name, Args args, const Run& run);
// By name over plain series, as a single call site would.
Expected<Series> call(std::string_view name, std::span<const Series* const> args, const Run& run);
// The names call knows, in table order.
const std::vector<std::string>& dispatchNames();

// --- built-in variables ---
// The name groups the evaluators build only when a program names them.
inline const NameSet kPeriodFieldNames = {"PERIOD", "TIME", "TIME2", "HOUR", "MINUTE"};
inline const NameSet kExecutionFieldNames = {"FROMOPEN", "TOTALFZNUM", "MACHINEDATE", "MACHINETIME", "MACHINEWEEK"};
inline const NameSet kTradingSessionFieldNames = {"FROMOPEN", "TOTALFZNUM"};
inline const NameSet kCapabilityFieldNames = {"ADVANCE", "DECLINE", "ISJYDATE", "VOLINSTK", "QHJSJ", "HKSHORTVOL"};
inline const NameSet kCalendarNames = {"DATE", "YEAR", "MONTH", "WEEKOFYEAR", "WEEKDAY", "DAY"};
inline const NameSet kBarPositionNames = {"BARSTATUS", "CURRBARSCOUNT", "TOTALBARSCOUNT", "ISLASTBAR"};
inline bool usesAny(const NameSet& used, const NameSet& names) {
  for (const std::string& n : names) {
    if (used.contains(n)) return true;
  }
  return false;
}
// "FROMOPEN and TOTALFZNUM require trading sessions in execution options"
// when the program names them without sessions, else the execution group.
Expected<SeriesMap> executionFields(size_t length, const ExecutionContext& execution, const NameSet& used);

// TR of a bar whose HIGH and LOW are valid: High - Low, widened by the
// previous bar's close when that one is valid.
inline double trueRangeOf(double high, double low, bool previousCloseValid, double previousClose) {
  double v = high - low;
  if (previousCloseValid) v = std::max({v, std::fabs(high - previousClose), std::fabs(low - previousClose)});
  return v;
}
Series trueRange(const market_sdk::market::MarketData& data);
SeriesMap barPositionEnvironment(size_t length);
SeriesMap calendarEnvironment(const Times& times);
Series daysToToday(const Times& times, const core::time::Time& now);
Expected<Series> zstjj(const market_sdk::market::MarketData& data, std::string_view rawPeriod, double volumeUnit);
Expected<SeriesMap> executionEnvironment(size_t length, const ExecutionContext& execution);
struct TradingMinutes {
  int64_t total = 0;
  int64_t elapsed = 0;
};
Expected<TradingMinutes> tradingMinutes(const std::vector<TradingSession>& sessions, int64_t currentMinute);
Expected<SeriesMap> periodEnvironment(const Times& times, std::string_view rawPeriod);
struct PeriodCode {
  int code = 0;
  bool intraday = false;
};
Expected<PeriodCode> tdxPeriodCode(std::string_view raw);
// Days since 1970-01-01 of the date the TDX number names, or "invalid TDX date %d".
Expected<int64_t> decodeTDXDate(int64_t code);
bool validHHMM(int64_t value);
Expected<Series> refDate(const Series& input, const Series& rawDate, const Times& times);
Expected<Series> timeFilter(const Series& input, const Series& startDate, const Series& startTime,
                          const Series& endDate, const Series& endTime, const Times& times,
                          std::string_view rawPeriod);
ExecutionContext snapshotExecutionClock(ExecutionContext execution);
bool programUsesName(const ir::Program& program, const NameSet& names);
// Every name node of the program (expressions and modifier arguments).
NameSet programNames(const ir::Program& program);

// --- capability-backed variables ---
Expected<SeriesMap> capabilityEnvironment(const ir::Program& program, const Times& times,
                                        const ExecutionContext& execution);
std::pair<core::time::Time, core::time::Time> breadthObservationWindow(const core::time::Time& target,
                                                                       std::string_view period);
std::string marketFromSecurity(std::string_view security);

// --- drawings and plot options ---
struct PlotOptions {
  plot::Kind kind;
  std::string pane;
  plot::Style style;
};
PlotOptions plotOptions(const std::vector<ir::Modifier>& modifiers, std::string_view defaultPane);
using Evaluate = std::function<Expected<Value>(const ir::Expr*)>;
bool isDrawing(const ir::Instruction& instruction);
Expected<plot::Plot> buildDrawingPlot(const ir::Instruction& instruction, const Times& times,
                                    std::string_view defaultPane, const Evaluate& evaluate);

// --- provider-backed functions ---
enum class CorporateFunction { kSplit, kSplitBars, kDivFactor };
enum class ChipFunction { kCost, kCostEx, kPPart, kWinner, kLWinner, kPWinner };
// `name` is the name as called, for messages.
Expected<Series> corporateActionSeries(CorporateFunction f, std::string_view name, Args args, const Times& times,
                                     const ExecutionContext& execution);
Expected<Series> chipSeries(ChipFunction f, std::string_view name, Args args, const Times& times,
                          const ExecutionContext& execution);
double calendarDayDifference(const core::time::Time& later, const core::time::Time& earlier);
Expected<Series> evalDataStringCall(const ir::Expr& expr, const Run& run);
Expected<Series> evalMarketStatisticCall(const ir::Expr& expr, const Run& run);
Expected<Series> financeSeries(int64_t selector, const Times& times, const ExecutionContext& execution);
Expected<Series> financeEventSeries(int64_t selector, std::string_view eventType, const Times& times,
                                  const ExecutionContext& execution);
Expected<Series> randomIntegers(const Series& bounds, const ExecutionContext& execution);

}  // namespace revudir_sdk::runtime

#endif  // REVUDIR_SDK_INTERNAL_RUNTIME_INTERNAL_H_
