// The one-bar evaluator's form of a program and the state of one append.
//
// AppendPlan is built once per program (PrepareAppend) and only read
// afterwards: every expression node with its operator code, its resolved
// built-in or its stateful family routine, and for a stateful call the index
// of its record in its family's table of the AppendState. Nodes are never
// merged: two calls with the same text keep two records.
//
// An AppendEvaluator evaluates the nodes of one append over the bar as
// points (one number and its flag), advancing the working copy of the
// state. Internal to the package.
#ifndef REVUDIR_SDK_INTERNAL_RUNTIME_APPEND_PLAN_H_
#define REVUDIR_SDK_INTERNAL_RUNTIME_APPEND_PLAN_H_

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "revudir-sdk/internal/functions/common/elementwise.h"
#include "revudir-sdk/internal/functions/spec/builtins.h"
#include "revudir-sdk/internal/runtime/internal.h"
#include "revudir-sdk/internal/runtime/plan.h"

namespace revudir_sdk::runtime {

// How many history entries a number literal as period lets a stateful
// call keep (the history column of the table of built-ins).
enum class AppendHistory : uint8_t {
  kAll,           // the literal bounds nothing
  kPeriod,        // the period (argument 2)
  kPeriodAndOne,  // the period and one more
  kOffsetAndOne,  // an offset from 0 (argument 2) and one more
  kThirdPeriod,   // the period of argument 3
  kCountWindow,   // a window that counts from the first bar below 1
  kOffsetRange,   // two offsets (arguments 2 and 3) and two more
};

// The value of one node on the appended bar.
struct Point {
  double value = 0;
  uint8_t valid = 0;
};

class AppendEvaluator;
struct AppendNode;
using AppendRoutine = Expected<Point> (*)(AppendEvaluator&, const AppendNode&);

// Kinds kNil, kNumber, kString, kName, kUnary, kBinary, kCall.
struct AppendNode : NodeBase {
  const Builtin* builtin = nullptr;  // a call on the generic path; null for an unknown name
  AppendRoutine routine = nullptr;   // a stateful call's family routine
  size_t arity = 0;                  // the arguments the routine takes
  functions::spec::BuiltinId id = functions::spec::BuiltinId::kNone;  // the call's row
  int slot = -1;  // the record's index in the family's table
  // History entries a number literal as period (or offsets) can ever read;
  // 0 when the period is not such a literal. Only bounds what is kept.
  size_t keep = 0;
};

struct AppendPlan {
  const revudir_sdk::dialect::Dialect* dialect = nullptr;
  std::vector<AppendNode> nodes;
  NameTable names;  // read by name nodes
  std::unordered_map<const ir::Expr*, int> ids;
  std::vector<int> roots;           // per instruction: its node, -1 for a drawing
  std::vector<int> statementNames;  // per instruction: index into names, or -1
  std::vector<char> drawings;       // per instruction
  // Per instruction: the plot options of an output statement, its pane
  // left to the caller's default pane when `defaultPane`.
  struct Output {
    PlotOptions options;
    bool defaultPane = false;
  };
  std::vector<Output> outputs;
  size_t plots = 0;  // plot records per append

  // The built-in groups the program reads (decided once: the name sets are
  // not searched on every bar).
  bool readsDates = false;  // bar times the exchange calendar must convert
  bool drawNull = false, calendar = false, barPosition = false, executionFields = false, periodFields = false,
       trueRange = false;
  // Something reads the clock (the execution fields, provider-backed
  // calls), so the append freezes it first.
  bool readsClock = false;
  NameSet used;  // every name node of the program
};

AppendPlan buildAppendPlan(const ir::Program& program);

// Valid and finite.
inline bool counts(Point p) { return p.valid != 0 && std::isfinite(p.value); }
// A computed number: valid when finite, else no value (0).
inline Point computed(double v) { return std::isfinite(v) ? Point{v, 1} : Point{}; }

class AppendEvaluator {
 public:
  AppendEvaluator(const AppendPlan& plan, AppendState& state, int64_t maxPeriod,
                  const market_sdk::market::MarketData& data, const ExecutionContext& execution)
      : plan(plan), state(state), maxPeriod(maxPeriod), data(data), execution(execution) {}

  // Node id on this bar; every node is evaluated once per append.
  Expected<Point> eval(int id);
  // The arguments of n in order, each once; the first error ends it.
  core::errors::Status evalArgs(const AppendNode& n, Point* out);
  // How many entries a history of n keeps: `bound` (what any admissible
  // period needs), or less when a literal period needs less.
  size_t keep(const AppendNode& n, size_t bound) const {
    return n.keep > 0 && n.keep < bound ? n.keep : bound;
  }
  // The maximum period as a count (at least 1).
  size_t maxPeriodCount() const { return maxPeriod > 1 ? static_cast<size_t>(maxPeriod) : 1; }

  const AppendPlan& plan;
  AppendState& state;
  const int64_t maxPeriod;
  const market_sdk::market::MarketData& data;
  const ExecutionContext& execution;
  struct Name {
    Point value;
    bool known = false;  // bound to a value
  };
  // Per plan name; most programs read few names, which stay in `local`.
  Name* names = nullptr;
  void resetNames(size_t n) {
    if (n > std::size(local_)) {
      more_.assign(n, Name{});
      names = more_.data();
    } else {
      std::fill_n(local_, n, Name{});
      names = local_;
    }
  }
  std::vector<double> scratch;     // working room of the window routines

 private:
  Expected<Point> generic(const AppendNode& n);
  Expected<Point> unary(const AppendNode& n);
  Expected<Point> binary(const AppendNode& n);

  std::optional<Environment> env_;  // for built-ins that read HIGH, LOW, CLOSE
  Name local_[16];
  std::vector<Name> more_;
};

// The record of `slot` in `table`, created as the zero record when missing.
template <class R>
R& entry(std::vector<R>& table, int slot) {
  const size_t i = static_cast<size_t>(slot);
  if (table.size() <= i) table.resize(i + 1);
  return table[i];
}

// The family routines named by the table of built-ins (they evaluate their
// whole call, arguments included).
#define BI_APPEND(routine, table, history) Expected<Point> routine(AppendEvaluator& e, const AppendNode& n);
#define BI_NO_APPEND
#define BUILTIN(name, dialects, arity, ints, nums, futureKind, aliasOf, wholeRoutine, flags, append, session) append
#include "revudir-sdk/internal/functions/spec/builtins.inc"
#undef BUILTIN
#undef BI_NO_APPEND
#undef BI_APPEND

}  // namespace revudir_sdk::runtime

#endif  // REVUDIR_SDK_INTERNAL_RUNTIME_APPEND_PLAN_H_
