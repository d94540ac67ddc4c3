// The built-in function dispatch: the evaluator's routine of each row of the
// table of built-ins, with its arity check and argument conversions.
#include <utility>
#include <vector>

#include "core/fmt/fmt.h"
#include "revudir-sdk/internal/functions/common/common.h"
#include "revudir-sdk/internal/functions/spec/builtins.h"
#include "revudir-sdk/internal/runtime/internal.h"

namespace revudir_sdk::runtime {

namespace common = functions::common;
using core::errors::Fail;
using core::fmt::Errorf;

using Fn = Expected<Series> (*)(std::string_view name, Args a, const Run& r);

// What the evaluator needs to know about one built-in. The rows live in a static table that is not
// changed once built, so a pointer to one can be kept for the rest of the run.
struct Builtin {
  size_t arity;
  std::string message;  // the arity message
  Fn fn;
  bool ownArity;        // the routine checks its arguments itself
  // Callers read this through builtinPure. It is filled from the row's kImpure flag, so a routine
  // whose result depends on more than its arguments has to carry that flag.
  bool pure = true;     // false: random or provider-backed
  CallTraits traits;
};

namespace {

using Entry = Builtin;

// Declared early to break a cycle: conversion() below needs row(), row() needs the table, and the
// table stores the addresses of the conversion() instances.
const Entry& row(functions::spec::BuiltinId id);

constexpr int64_t kInt64Max = INT64_MAX;

// Converts and binds a constant period, or returns its error.
#define PERIOD(var, index, lo, hi, npma)                           \
  auto var##_r = integerArg(*a[index], lo, hi, npma);             \
  if (!var##_r) return Fail(var##_r.error());                     \
  const int64_t var = *var##_r

enum class Sar { kSar, kSarTurn, kNewSar };

// One body for the three SAR functions. Arguments are checked in order, period, step, then
// maximum, and only afterwards the HIGH and LOW series, so the first bad argument decides the
// error. K selects the wording of the messages and which output is returned.
template <Sar K>
Expected<Series> sarFamily(std::string_view name, Args a, const Run& r) {
  constexpr bool isNew = K == Sar::kNewSar;
  auto period = integerArg(*a[0], 1, r.maxPeriod, false);
  if (!period) {
    return Fail(isNew ? Errorf("NEWSAR period: %w", period.error()) : Errorf("%s period: %w", name, period.error()));
  }
  auto step = constantNumber(*a[1], isNew ? std::string("NEWSAR step") : std::string(name) + " step");
  RETURN_IF_ERROR(step);
  // NEWSAR has no maximum argument and keeps this 20. The other two always replace it with their
  // third argument, so a[2] is read only for them.
  double maximum = 20;
  if (!isNew) {
    auto m = constantNumber(*a[2], std::string(name) + " maximum");
    RETURN_IF_ERROR(m);
    maximum = *m;
  }
  // Highs and lows come from the run's environment, not from the arguments, and both must be
  // present.
  const Series* high = r.env.Find("HIGH");
  const Series* low = r.env.Find("LOW");
  if (high == nullptr || low == nullptr) {
    return Fail(isNew ? Error::New("NEWSAR requires HIGH and LOW") : Errorf("%s requires HIGH and LOW", name));
  }
  auto sar = common::ParabolicSAR(*high, *low, *period, *step, maximum);
  RETURN_IF_ERROR(sar);
  // ParabolicSAR yields both series in one pass. The one asked for is moved out and the other
  // dropped.
  return K == Sar::kSarTurn ? std::move(sar->Turn) : std::move(sar->SAR);
}

using FindRoutine = common::SeriesResult (*)(const Series&, int64_t, int64_t, int64_t, int64_t);

template <FindRoutine F>
Expected<Series> findFamily(std::string_view, Args a, const Run& r) {
  // PERIOD returns from the enclosing function on a bad value, so the leftmost bad argument is the
  // one reported. It expands to several statements and declares variables, so it cannot be the
  // body of an unbraced if.
  PERIOD(offset, 1, 0, r.maxPeriod, false);
  PERIOD(window, 2, 1, r.maxPeriod, false);
  PERIOD(rank, 3, 1, r.maxPeriod, false);
  return F(*a[0], offset, window, rank, r.maxPeriod);
}

// The four date conversions read their first argument; the compiler never
// lets a call without one through.
template <Series (*F)(const Series&)>
Expected<Series> conversion(std::string_view name, Args a, const Run&) {
  // Guards a[0] for a row flagged kOwnArity, where callBuiltin does not compare the count. The
  // message comes from the row, so it reads the same as the ordinary arity error.
  if (a.empty()) return Fail(Error::New(row(functions::spec::FindBuiltin(name)).message));
  return F(*a[0]);
}

// The routine is a template argument, not a captured value, so every instance is a plain function
// with the signature Fn and can sit in the table. This adapter and those below index their
// arguments unchecked and rely on callBuiltin having compared the count.
template <Series (*F)(const Series&)>
Expected<Series> unary(std::string_view, Args a, const Run&) {
  return F(*a[0]);
}

// The second and third arguments go on as whole series, not as single numbers, so no range check
// happens here. The routine gets maxPeriod to apply the limit itself.
template <common::SeriesResult (*F)(const Series&, const Series&, const Series&, int64_t)>
Expected<Series> perBar2(std::string_view, Args a, const Run& r) {
  return F(*a[0], *a[1], *a[2], r.maxPeriod);
}

template <common::SeriesResult (*F)(const Series&, const Series&, int64_t)>
Expected<Series> perBar(std::string_view, Args a, const Run& r) {
  return F(*a[0], *a[1], r.maxPeriod);
}

// A per-bar period that is one number on every bar takes the routine's
// constant form (same results and errors, no period series).
template <common::SeriesResult (*F)(const Series&, const Series&, int64_t),
          common::SeriesResult (*Fixed)(const Series&, double, int64_t)>
Expected<Series> perBarOrFixed(std::string_view, Args a, const Run& r) {
  double period;
  // `period` has no initial value and is read only when constant() returns true.
  if (a[1]->constant(period)) return Fixed(*a[0], period, r.maxPeriod);
  return F(*a[0], *a[1], r.maxPeriod);
}

// Min is the lowest period the row accepts. It is part of the template, so two rows can share a
// routine shape and still differ in their lower limit.
template <common::SeriesResult (*F)(const Series&, int64_t), int64_t Min>
Expected<Series> periodic(std::string_view, Args a, const Run& r) {
  PERIOD(n, 1, Min, r.maxPeriod, false);
  return F(*a[0], n);
}

template <common::SeriesResult (*F)(const Series&, const Series&)>
Expected<Series> binary(std::string_view, Args a, const Run&) {
  return F(*a[0], *a[1]);
}

template <common::SeriesResult (*F)(const Series&, const Series&, const Series&)>
Expected<Series> ternary(std::string_view, Args a, const Run&) {
  return F(*a[0], *a[1], *a[2]);
}

// For routines over two series the constant period is the third argument, and it must be at least
// 1.
template <common::SeriesResult (*F)(const Series&, const Series&, int64_t)>
Expected<Series> pairPeriodic(std::string_view, Args a, const Run& r) {
  PERIOD(n, 2, 1, r.maxPeriod, false);
  return F(*a[0], *a[1], n);
}

// F decides what is computed, while the name is passed on for the error messages.
template <CorporateFunction F>
Expected<Series> corporate(std::string_view name, Args a, const Run& r) {
  return corporateActionSeries(F, name, a, r.times, r.execution);
}
// The name matters beyond messages here, because chipSeries tells WINNER from its windowed forms
// by it.
template <ChipFunction F>
Expected<Series> chips(std::string_view name, Args a, const Run& r) {
  return chipSeries(F, name, a, r.times, r.execution);
}

// The routines that are not one of the shapes above.
Expected<Series> callMAX6(std::string_view, Args a, const Run&) {
  return common::MAX6(*a[0], *a[1], *a[2], *a[3], *a[4], *a[5]);
}
Expected<Series> callMIN6(std::string_view, Args a, const Run&) {
  return common::MIN6(*a[0], *a[1], *a[2], *a[3], *a[4], *a[5]);
}
// The price tick is a setting of the execution, not something the formula passes. DTPRICE gets it
// the same way.
Expected<Series> callZTPRICE(std::string_view, Args a, const Run& r) {
  return common::ZTPRICE(*a[0], *a[1], r.execution.PriceTick);
}
Expected<Series> callDTPRICE(std::string_view, Args a, const Run& r) {
  return common::DTPRICE(*a[0], *a[1], r.execution.PriceTick);
}
// Only the ranges are checked here: mode is 0 or 1, and both offsets may be 0. The order of `from`
// and `to` is not compared at this point.
Expected<Series> callHHVLLV(std::string_view, Args a, const Run& r) {
  PERIOD(mode, 1, 0, 1, false);
  PERIOD(from, 2, 0, r.maxPeriod, false);
  PERIOD(to, 3, 0, r.maxPeriod, false);
  return common::HHVLLV(*a[0], mode, from, to);
}
// MEMA has no routine of its own: it is SMA with the weight fixed at 1, so a change to common::SMA
// changes both.
Expected<Series> callMEMA(std::string_view, Args a, const Run& r) {
  PERIOD(n, 1, 1, r.maxPeriod, false);
  return common::SMA(*a[0], n, 1);
}
Expected<Series> callSMA(std::string_view, Args a, const Run& r) {
  PERIOD(n, 1, 1, r.maxPeriod, false);
  PERIOD(m, 2, 1, r.maxPeriod, false);
  return common::SMA(*a[0], n, m);
}
Expected<Series> callREFDATE(std::string_view, Args a, const Run& r) { return refDate(*a[0], *a[1], r.times); }
Expected<Series> callTFILT(std::string_view, Args a, const Run& r) {
  return timeFilter(*a[0], *a[1], *a[2], *a[3], *a[4], r.times, r.execution.Period);
}
Expected<Series> callCOUNT(std::string_view, Args a, const Run& r) {
  // The only use of PERIOD here that passes true as its last argument. Copying this line for
  // another function would change how its period is converted.
  PERIOD(n, 1, 1, r.maxPeriod, true);
  return common::COUNT(*a[0], n);
}
Expected<Series> callTFILTER(std::string_view, Args a, const Run&) {
  PERIOD(mode, 2, 0, 2, false);
  return common::TFILTER(*a[0], *a[1], mode);
}
Expected<Series> callTTFILTER(std::string_view, Args a, const Run&) {
  PERIOD(mode, 4, 0, 4, false);
  return common::TTFILTER(*a[0], *a[1], *a[2], *a[3], mode);
}
// Gets the execution context as well as its argument, so the result is not fixed by the argument
// alone.
Expected<Series> callRAND(std::string_view, Args a, const Run& r) { return randomIntegers(*a[0], r.execution); }
Expected<Series> callEXISTR(std::string_view, Args a, const Run& r) {
  PERIOD(from, 1, 0, r.maxPeriod, false);
  PERIOD(to, 2, 0, r.maxPeriod, false);
  return common::EXISTR(*a[0], from, to);
}
Expected<Series> callLAST(std::string_view, Args a, const Run& r) {
  return common::LAST(*a[0], *a[1], *a[2], r.maxPeriod);
}
Expected<Series> callFINANCE(std::string_view, Args a, const Run& r) {
  // The upper bound is the largest int64 and not maxPeriod, because this number selects a field
  // and is not a length in bars.
  PERIOD(selector, 0, 1, kInt64Max, false);
  return financeSeries(selector, r.times, r.execution);
}

// The row flags.
using functions::spec::kAliasMessage;
using functions::spec::kCheckFindWindow;
using functions::spec::kCheckRangeOrder;
using functions::spec::kCheckUndefinedFormula;
using functions::spec::kCheckUnsettled;
using functions::spec::kCheckWeight;
using functions::spec::kDataStringCall;
using functions::spec::kDated;
using functions::spec::kIFCCall;
using functions::spec::kImpure;
using functions::spec::kMarketStatisticCall;
using functions::spec::kOwnArity;
using functions::spec::kPure;
using functions::spec::kTestSkipCall;

// Per row of the table of built-ins, its name and the evaluator's entry
// (fn null for a row without a routine) with how its calls are treated.
const std::vector<std::pair<std::string_view, Entry>>& table() {
  // Built on the first call and then shared. C++ runs this initialisation once even when threads
  // arrive together. The names are views of string literals, so they stay valid.
  static const std::vector<std::pair<std::string_view, Entry>> entries = [] {
    std::vector<std::pair<std::string_view, Entry>> out;
    out.reserve(functions::spec::kBuiltinCount);
    auto add = [&out](std::string_view name, int arity, std::string_view aliasOf, Fn fn, unsigned flags) {
      const bool own = (flags & kOwnArity) != 0;
      // An alias that shares its routine's message names the function aliased.
      const std::string_view shown = (flags & kAliasMessage) != 0 ? aliasOf : name;
      // Later tests overwrite earlier ones, so if a row had several call flags the last in this
      // list would decide. A row with none of them is an ordinary routine call.
      CallKind kind = CallKind::kRoutine;
      if ((flags & kTestSkipCall) != 0) kind = CallKind::kTestSkip;
      if ((flags & kIFCCall) != 0) kind = CallKind::kIFC;
      if ((flags & kDataStringCall) != 0) kind = CallKind::kDataString;
      if ((flags & kMarketStatisticCall) != 0) kind = CallKind::kMarketStatistic;
      out.emplace_back(name, Entry{static_cast<size_t>(arity), arityMessage(shown, arity), fn, own,
                                   (flags & kImpure) == 0, CallTraits{kind, (flags & kDated) != 0}});
    };
// Each row of builtins.inc becomes one add() call, in file order. row() uses the BuiltinId as an
// index into the result, so that order must match the enum's values. The columns not passed to
// add() play no part here.
#define BUILTIN(name, dialects, arity, ints, nums, futureKind, aliasOf, routine, flags, append, session) \
  add(#name, arity, aliasOf, routine, flags);
#include "revudir-sdk/internal/functions/spec/builtins.inc"
#undef BUILTIN
    return out;
  }();
  return entries;
}

#undef PERIOD

// Indexes without a bounds check, so kNone has to be filtered out first, as findBuiltin and
// callTraits do.
const Entry& row(functions::spec::BuiltinId id) { return table()[static_cast<size_t>(id)].second; }

}  // namespace

// Lists the names in table order and leaves out rows without a routine, so each name returned is
// one that findBuiltin can resolve to an entry.
const std::vector<std::string>& dispatchNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& [name, entry] : table()) {
      if (entry.fn != nullptr) out.emplace_back(name);
    }
    return out;
  }();
  return names;
}

std::string arityMessage(std::string_view name, size_t arity) {
  // Only a count of 1 is singular: "MEMA expects 2 arguments", and a count of 0 also takes the
  // plural.
  return std::string(name) + " expects " + std::to_string(arity) + (arity == 1 ? " argument" : " arguments");
}

// Null covers both an unknown name and a known row that has no routine, so callers need a single
// test before callBuiltin. A non-null result always has a callable fn.
const Builtin* findBuiltin(functions::spec::BuiltinId id) {
  if (id == functions::spec::BuiltinId::kNone) return nullptr;
  const Entry& e = row(id);
  return e.fn == nullptr ? nullptr : &e;
}

bool builtinPure(const Builtin& builtin) { return builtin.pure; }

// Unlike findBuiltin this also answers for a row without a routine, since special call kinds may
// be handled elsewhere. kNone gets the default traits.
CallTraits callTraits(functions::spec::BuiltinId id) {
  return id == functions::spec::BuiltinId::kNone ? CallTraits{} : row(id).traits;
}

// Compares the count even when the row has no routine or checks its own arguments. That is what
// lets buildDrawingPlot use it for drawing calls. The id must not be kNone.
core::errors::Status checkArity(functions::spec::BuiltinId id, size_t count) {
  const Entry& e = row(id);
  if (count != e.arity) return Fail(Error::New(e.message));
  return {};
}

// Expects an entry from findBuiltin, since e.fn is called without a null test. The count is
// compared before the call because most adapters read a[0], a[1] and so on directly.
Expected<Series> callBuiltin(const Builtin& e, std::string_view name, Args args, const Run& run) {
  if (!e.ownArity && args.size() != e.arity) return Fail(Error::New(e.message));
  return e.fn(name, args, run);
}

// Entry by name for callers that hold plain Series. It resolves the name, wraps every argument as
// an Operand and then takes the same path as callBuiltin.
Expected<Series> call(std::string_view name, std::span<const Series* const> args, const Run& run) {
  const Builtin* builtin = findBuiltin(functions::spec::FindBuiltin(name));
  if (builtin == nullptr) return Fail(Errorf("unknown function %s", name));
  std::vector<Operand> operands;
  operands.reserve(args.size());
  for (const Series* s : args) operands.emplace_back(*s);
  // Addresses are taken in a second loop, after all operands are in place, because a vector that
  // grows moves its elements. Both vectors are locals and last until the call has returned.
  std::vector<const Operand*> pointers;
  for (const Operand& o : operands) pointers.push_back(&o);
  return callBuiltin(*builtin, name, pointers, run);
}

}  // namespace revudir_sdk::runtime
