// The one-bar evaluator on programs built by hand, so calls the compiler
// would refuse (wrong argument counts, periods that change where a literal
// is required) reach it: each family's values bar by bar and its errors with
// their texts and the bar they come on; the entry's checks in their order;
// states that errors leave as they were; bounded histories.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "revudir-sdk/internal/runtime/internal.h"

namespace revudir_sdk::runtime {
namespace {

using market_sdk::market::MarketData;

// --- programs by hand ---

ir::ExprPtr num(double v) {
  // The node builders below do no checking: each fills just the fields its kind uses and leaves
  // the rest at their defaults. That is how trees with a wrong argument count, a fractional period
  // or a misplaced string reach the evaluator.
  auto e = std::make_unique<ir::Expr>();
  e->Kind = ir::ExprKind::kNumber;
  e->Number = v;
  return e;
}
ir::ExprPtr var(const char* name) {
  auto e = std::make_unique<ir::Expr>();
  e->Kind = ir::ExprKind::kName;
  e->Name = name;
  return e;
}
ir::ExprPtr text(const char* t) {
  auto e = std::make_unique<ir::Expr>();
  e->Kind = ir::ExprKind::kString;
  e->Text = t;
  return e;
}
// Builds a call from any number of arguments, kept in the order written. The count is fixed where
// call is instantiated, so a test that varies it at run time has to fill Args itself.
template <class... A>
ir::ExprPtr call(const char* name, A... args) {
  auto e = std::make_unique<ir::Expr>();
  e->Kind = ir::ExprKind::kCall;
  e->Name = name;
  // The built-in is looked up by name alone; the number of arguments plays no part, so a call such
  // as SUM with one argument still gets the row of SUM and fails in its routine rather than here.
  e->Builtin = functions::spec::FindBuiltin(name);
  (e->Args.push_back(std::move(args)), ...);
  return e;
}
ir::ExprPtr binary(const char* op, ir::ExprPtr l, ir::ExprPtr r) {
  auto e = std::make_unique<ir::Expr>();
  e->Kind = ir::ExprKind::kBinary;
  e->Op = ast::ParseOperator(op);
  e->Left = std::move(l);
  e->Right = std::move(r);
  return e;
}

// Appends a statement after those already in p, so a later statement can read an earlier one by
// name. The kind defaults to an output; pass kAssign for a value that should not be plotted.
void add(ir::Program& p, const char* name, ir::ExprPtr e, ir::InstructionKind kind = ir::InstructionKind::kOutput) {
  ir::Instruction in;
  in.Kind = kind;
  in.Name = name;
  in.Expr = std::move(e);
  p.Instructions.push_back(std::move(in));
}

// Wraps one expression as the single output OUT. The name is fixed because run reads its result
// under OUT and strips the prefix "OUT: " from errors.
ir::Program program(ir::ExprPtr e, const char* dialect = "tdx") {
  ir::Program p;
  // The parameter does not hide the namespace of the same name: a name looked up before :: matches
  // only namespaces and types.
  p.Dialect = dialect::Find(dialect);
  add(p, "OUT", std::move(e));
  return p;
}

// --- bars ---

constexpr double kNone = NAN;  // an entry without a value

// One bar whose CLOSE is x (the input X of the cases), VOLUME p (a period
// that may change per bar) and AMOUNT y (a second input); a NaN stands for
// an entry without a value. OPEN, HIGH and LOW have none, so any numbers
// pass the price checks.
MarketData bar(double x, double p = 1, double y = 0, int64_t time = 1718000000) {
  auto one = [](double v) {
    const bool has = !std::isnan(v);
    // A NaN is stored as 0 with flag 0, so only the flag tells a missing entry from a real zero.
    // Code that reads the value without its flag would compute with 0.
    return Series{std::vector<double>{has ? v : 0}, std::vector<uint8_t>{has ? uint8_t{1} : uint8_t{0}}};
  };
  MarketData d;
  d.Time = std::vector<int64_t>{time};
  d.Open = d.High = d.Low = one(kNone);
  d.Close = one(x);
  d.Volume = one(p);
  d.Amount = one(y);
  return d;
}

// One bar of a case: x is read as C, p as V and y as AMOUNT. So {2, 4} is a close of 2 with period
// 4 and AMOUNT 0, and {3, 1, 2} compares a close of 3 with an AMOUNT of 2. A period that varies
// has to come from V, since a literal is the same on every bar.
struct Step {
  double x;
  double p = 1;
  double y = 0;
};

// The outputs of OUT bar by bar ("-" without a value), or "error at bar k:
// <cause>" for the first failing bar.
std::vector<std::string> run(const ir::Program& p, const std::vector<Step>& steps, int64_t maxPeriod = 100) {
  std::vector<std::string> out;
  // One state is threaded through the whole run: each bar reads the state its predecessor
  // returned, so the results depend on the order of the steps. The bars all carry the default
  // time, so nothing here may depend on time moving on.
  AppendState state = NewAppendState();
  for (size_t k = 0; k < steps.size(); ++k) {
    auto r = ExecuteAppendPoint(&p, maxPeriod, &state, bar(steps[k].x, steps[k].p, steps[k].y), {});
    if (!r) {
      // Behind the statement's name, which the cases leave out.
      const std::string& t = r.error().text();
      // A text without the expected prefix is kept behind a question mark, so an error that lost
      // its statement's name fails the comparison instead of passing unnoticed.
      out.push_back("error at bar " + std::to_string(k) + ": " + (t.starts_with("OUT: ") ? t.substr(5) : "?" + t));
      // The error becomes the last entry and the remaining steps are not run, so a case that
      // expects an error lists nothing after it.
      break;
    }
    const Series& s = r->Value.Values.at("OUT");
    char buf[64];
    // Seventeen significant digits tell any two different doubles apart, so comparing the texts is
    // an exact comparison with no tolerance. 7/3 prints as 2.3333333333333335, while 15 stays 15.
    // A change in the order of floating-point operations can therefore fail a case by its last
    // digit.
    std::snprintf(buf, sizeof buf, "%.17g", s.Values[0]);
    out.push_back(s.Valid[0] ? buf : "-");
    // The state is replaced only after a successful append and after the output has been read; s
    // refers into r->Value, which this move leaves alone.
    state = std::move(r->State);
  }
  return out;
}

using Want = std::vector<std::string>;

// Steps that set only the close; V stays 1 and AMOUNT 0. Cases built this way give their periods
// as literals.
std::vector<Step> xs(std::initializer_list<double> values) {
  std::vector<Step> out;
  for (double v : values) out.push_back({v});
  return out;
}

struct Case {
  const char* name;
  // A function rather than a finished tree, so the table can be copied from its initializer list
  // and every run builds a fresh tree. Only lambdas without captures convert to this pointer.
  ir::ExprPtr (*expr)();
  std::vector<Step> steps;
  Want want;
  // The limit passed to the evaluator; it is the 100 quoted in messages such as "exceeds limit
  // 100", so changing this default means changing those texts too.
  int64_t maxPeriod = 100;
};

// Compares whole lists, so a missing or additional bar fails as well as a wrong value. The check
// does not stop the loop: one failing case still lets the others report.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const ir::Program p = program(c.expr());
    EXPECT_EQ(run(p, c.steps, c.maxPeriod), c.want) << c.name;
  }
}

// Families differ in how they treat a period that changes. MA, REF and MEMA read it anew: closes
// 1, 2, 4, 8 with periods 1, 2, 3, 1 give 1, 3/2, 7/3 and 8. SUM and WMA fix it on the first bar
// and fail when it moves. They also differ when it is missing: MA gives no value for that bar and
// goes on, while SUM returns an error.
TEST(AppendFamiliesTest, AveragesRecurrencesReferencesAndSums) {
  // EMA 3 weighs by 2/(3+1), so 10 then 20 gives 15, and a bar without value leaves the 10 in
  // place. SMA 3 1 gives (1*6 + 2*3)/3 = 4. EXPMEMA 3 passes through 1, 2 and 3.5 and shows only
  // the third. WMA 3 is (1 + 4 + 9)/6. In the overflow case 0.9e308 + 1.53e308 exceeds the largest
  // double. The "bar 0" inside a message is the index within the one-bar append, so it stays 0
  // even when run reports bar 1.
  const std::vector<Case> cases = {
      {"SUM 3", [] { return call("SUM", var("C"), num(3)); }, xs({1, 2, 3, 4}), {"-", "-", "6", "9"}},
      {"SUM 3 over a bar without value", [] { return call("SUM", var("C"), num(3)); }, xs({1, kNone, 3, 4, 5}),
       {"-", "-", "-", "-", "12"}},
      {"SUM from the first bar", [] { return call("SUM", var("C"), num(0)); }, xs({1, kNone, 2}), {"1", "-", "3"}},
      {"SUM period changes", [] { return call("SUM", var("C"), var("V")); }, {{1, 3}, {2, 4}},
       {"-", "error at bar 1: SUM period changed during append execution"}},
      {"SUM period negative", [] { return call("SUM", var("C"), num(-1)); }, xs({1}),
       {"error at bar 0: SUM period must be between 0 and 100"}},
      {"SUM period without value", [] { return call("SUM", var("C"), var("V")); }, {{1, kNone}},
       {"error at bar 0: SUM period must be a finite integer"}},
      {"SUM arity", [] { return call("SUM", var("C")); }, xs({1}), {"error at bar 0: SUM expects 2 arguments"}},
      {"MA 2", [] { return call("MA", var("C"), num(2)); }, xs({1, 2, 3}), {"-", "1.5", "2.5"}},
      {"MA period missing on one bar", [] { return call("MA", var("C"), var("V")); }, {{1, 2}, {2, kNone}, {3, 2}},
       {"-", "-", "2.5"}},
      {"MA period per bar", [] { return call("MA", var("C"), var("V")); }, {{1, 1}, {2, 2}, {4, 3}, {8, 1}},
       {"1", "1.5", "2.3333333333333335", "8"}},
      {"MA above the maximum", [] { return call("MA", var("C"), num(101)); }, xs({1}),
       {"error at bar 0: MA: period at bar 0 exceeds limit 100"}},
      {"MA fraction", [] { return call("MA", var("C"), num(2.5)); }, xs({1}),
       {"error at bar 0: MA: period at bar 0 must be a finite integer"}},
      {"MA arity", [] { return call("MA", var("C")); }, xs({1}), {"error at bar 0: MA expects 2 arguments"}},
      {"REF 1", [] { return call("REF", var("C"), num(1)); }, xs({5, 6, kNone, 8}), {"-", "5", "6", "-"}},
      {"REF 0", [] { return call("REF", var("C"), num(0)); }, xs({5, kNone}), {"5", "-"}},
      {"REF per bar", [] { return call("REF", var("C"), var("V")); }, {{5, 0}, {6, 1}, {7, 2}, {8, 0}},
       {"5", "5", "5", "8"}},
      {"REF below 0", [] { return call("REF", var("C"), num(-1)); }, xs({1}),
       {"error at bar 0: REF: period at bar 0 must be at least 0"}},
      {"EMA 3", [] { return call("EMA", var("C"), num(3)); }, xs({10, 20}), {"10", "15"}},
      {"EMA continues after a bar without value", [] { return call("EMA", var("C"), num(3)); },
       xs({10, kNone, 20}), {"10", "-", "15"}},
      {"EMA fraction has no name", [] { return call("EMA", var("C"), num(2.5)); }, xs({10}),
       {"error at bar 0: period at bar 0 must be a finite integer"}},
      {"EMA period missing", [] { return call("EXPMA", var("C"), var("V")); }, {{10, kNone}, {20, 3}},
       {"-", "20"}},
      {"MEMA with three arguments", [] { return call("MEMA", var("C"), num(3), num(1)); }, xs({1}),
       {"error at bar 0: MEMA expects 2 arguments"}},
      {"SMA weight above period", [] { return call("SMA", var("C"), num(3), num(4)); }, xs({1}),
       {"error at bar 0: SMA weight must be between 1 and period"}},
      {"SMA period before weight", [] { return call("SMA", var("C"), num(0), text("w")); }, xs({1}),
       {"error at bar 0: period must be at least 1"}},
      {"SMA 3 1", [] { return call("SMA", var("C"), num(3), num(1)); }, xs({3, kNone, 6}), {"3", "-", "4"}},
      {"SMA period per bar", [] { return call("MEMA", var("C"), var("V")); }, {{3, 3}, {6, 2}},
       {"3", "4.5"}},
      {"EXPMEMA 3", [] { return call("EXPMEMA", var("C"), num(3)); }, xs({1, kNone, 3, 5}), {"-", "-", "-", "3.5"}},
      {"WMA 3", [] { return call("WMA", var("C"), num(3)); }, xs({1, 2, 3}), {"-", "-", "2.3333333333333335"}},
      {"WMA period changes", [] { return call("WMA", var("C"), var("V")); }, {{1, 3}, {2, 4}},
       {"-", "error at bar 1: WMA append period changed from 3 to 4"}},
      {"DMA coefficient 0 on the first bar", [] { return call("DMA", var("C"), num(0)); }, xs({1}),
       {"error at bar 0: DMA coefficient at bar 0 is outside its documented bounds"}},
      {"AMA -1 is accepted", [] { return call("AMA", var("C"), num(-1)); }, xs({10, 20}), {"10", "0"}},
      {"TMA 0.5 0.5", [] { return call("TMA", var("C"), num(0.5), num(0.5)); }, xs({10, 20}), {"10", "15"}},
      {"TMA arity", [] { return call("TMA", var("C"), num(0.5)); }, xs({10}),
       {"error at bar 0: TMA expects 3 arguments"}},
      {"TMA overflow", [] { return call("TMA", var("C"), num(0.9), num(0.9)); }, xs({1e308, 1.7e308}),
       {"1e+308", "error at bar 1: TMA produced a non-finite result at bar 0"}},
  };
  runCases(cases);
}

// A missing bar acts differently by family. HHV 3 gives nothing while the gap lies in its window,
// so a gap at bar 2 silences bars 2 to 4. BARSLAST forgets its last hit and stays silent until the
// next one, whereas BARSCOUNT counts through the gap and VALUEWHEN keeps the held value. EXISTR
// from the first bar stays without value after a gap, even when a later bar is true.
TEST(AppendFamiliesTest, WindowsDistancesCrossingsAndFilters) {
  // FILTER 2 lets a signal through and mutes the next two bars, giving 1, 0, 0, 1; the length
  // comes from the signal's bar, so a 3 arriving during a mute of 1 does not extend it. LAST 3, 1
  // looks from three bars ago to one bar ago: it needs bar 3 to start, and a zero on the current
  // bar 4 does not matter. HOD ranks the newest value: 4 among 3, 5, 4 is second, hence 2.
  const std::vector<Case> cases = {
      {"UPDOWN", [] { return call("UPDOWN", var("C")); }, xs({1, 2, 2, kNone, 1, 0}), {"-", "1", "0", "-", "-", "-1"}},
      {"CROSS rises", [] { return call("CROSS", var("C"), var("AMOUNT")); }, {{1, 1, 2}, {3, 1, 2}}, {"-", "1"}},
      {"CROSS stays above", [] { return call("CROSS", var("C"), var("AMOUNT")); }, {{3, 1, 2}, {4, 1, 2}},
       {"-", "0"}},
      {"HHV 3", [] { return call("HHV", var("C"), num(3)); }, xs({1, 3, 2, 5, 4}), {"1", "3", "3", "5", "5"}},
      {"HHV over a bar without value", [] { return call("HHV", var("C"), num(3)); }, xs({1, 3, kNone, 5, 4, 2}),
       {"1", "3", "-", "-", "-", "5"}},
      {"HHV period changes", [] { return call("HHV", var("C"), var("V")); }, {{1, 3}, {2, 3}, {3, 4}},
       {"1", "2", "error at bar 2: HHV append period changed from 3 to 4"}},
      {"LLV period 0", [] { return call("LLV", var("C"), num(0)); }, xs({1}),
       {"error at bar 0: period must be at least 1"}},
      {"HHVBARS most recent of equal highs", [] { return call("HHVBARS", var("C"), num(3)); }, xs({5, 7, 7}),
       {"0", "0", "0"}},
      {"LLVBARS most recent of equal lows", [] { return call("LLVBARS", var("C"), num(3)); }, xs({2, 1, 1}),
       {"0", "0", "0"}},
      {"HOD", [] { return call("HOD", var("C"), num(3)); }, xs({3, 5, 4}), {"1", "1", "2"}},
      {"LOD", [] { return call("LOD", var("C"), num(3)); }, xs({3, 5, 4}), {"1", "2", "2"}},
      {"HOD period without value", [] { return call("HOD", var("C"), var("V")); }, {{3, kNone}},
       {"error at bar 0: HOD: period must be a constant integer"}},
      {"BARSSINCEN", [] { return call("BARSSINCEN", var("C"), num(3)); }, xs({0, 1, 0, 0, 0}),
       {"-", "0", "1", "2", "-"}},
      {"NDAY", [] { return call("NDAY", var("C"), var("AMOUNT"), num(2)); }, {{2, 1, 1}, {2, 1, 1}, {1, 1, 1}},
       {"-", "1", "0"}},
      {"NDAY over a bar without value", [] { return call("NDAY", var("C"), var("AMOUNT"), num(2)); },
       {{2, 1, 1}, {kNone, 1, 1}, {2, 1, 1}, {2, 1, 1}}, {"-", "-", "-", "1"}},
      {"NDAY period", [] { return call("NDAY", var("C"), var("AMOUNT"), num(0)); }, xs({1}),
       {"error at bar 0: NDAY: period must be at least 1"}},
      {"UPNDAY", [] { return call("UPNDAY", var("C"), num(2)); }, xs({1, 2, 3, 3}), {"-", "-", "1", "0"}},
      {"DOWNNDAY period changes", [] { return call("DOWNNDAY", var("C"), var("V")); }, {{3, 2}, {2, 1}},
       {"-", "error at bar 1: DOWNNDAY append period changed from 2 to 1"}},
      {"LONGCROSS", [] { return call("LONGCROSS", var("C"), var("AMOUNT"), num(2)); },
       {{1, 1, 2}, {1, 1, 2}, {3, 1, 2}}, {"-", "-", "1"}},
      {"LONGCROSS too soon", [] { return call("LONGCROSS", var("C"), var("AMOUNT"), num(2)); },
       {{1, 1, 2}, {3, 1, 2}, {3, 1, 2}}, {"-", "0", "0"}},
      {"BARSLAST", [] { return call("BARSLAST", var("C")); }, xs({1, 0, 0, 1}), {"0", "1", "2", "0"}},
      {"BARSLAST forgets", [] { return call("BARSLAST", var("C")); }, xs({1, kNone, 0, 1}), {"0", "-", "-", "0"}},
      {"BARSCOUNT", [] { return call("BARSCOUNT", var("C")); }, xs({kNone, 5, kNone, 0}), {"-", "1", "2", "3"}},
      {"BARSSINCE", [] { return call("BARSSINCE", var("C")); }, xs({0, 1, 0, kNone, 0, 2}),
       {"-", "0", "1", "-", "-", "0"}},
      {"BARSLASTS 2", [] { return call("BARSLASTS", var("C"), num(2)); }, xs({1, 0, 1, 0}), {"-", "-", "2", "3"}},
      {"BARSLASTS occurrence per bar", [] { return call("BARSLASTS", var("C"), var("V")); },
       {{1, 1}, {1, 2}, {0, kNone}, {0, 1}}, {"0", "1", "-", "2"}},
      {"BARSLASTS occurrence 0", [] { return call("BARSLASTS", var("C"), var("V")); }, {{1, 0}},
       {"error at bar 0: BARSLASTS: period must be at least 1"}},
      {"BARSLASTCOUNT", [] { return call("BARSLASTCOUNT", var("C")); }, xs({1, 1, 0, 1, kNone, 1}),
       {"1", "2", "0", "1", "-", "1"}},
      {"VALUEWHEN holds", [] { return call("VALUEWHEN", var("C"), var("AMOUNT")); },
       {{0, 1, 5}, {1, 1, 6}, {0, 1, 7}, {kNone, 1, 8}}, {"-", "6", "6", "6"}},
      {"COUNT from the first bar", [] { return call("COUNT", var("C"), num(0)); }, xs({1, 0, 1, kNone}),
       {"1", "1", "2", "-"}},
      {"COUNT 2", [] { return call("COUNT", var("C"), num(2)); }, xs({1, 0, 1}), {"-", "1", "1"}},
      {"COUNT period per bar", [] { return call("COUNT", var("C"), var("V")); }, {{1, 1}, {1, 2}, {0, 3}, {1, kNone}},
       {"1", "2", "2", "-"}},
      {"EVERY 0", [] { return call("EVERY", var("C"), num(0)); }, xs({1}),
       {"error at bar 0: EVERY period must be between 1 and 100"}},
      {"EXIST fraction", [] { return call("EXIST", var("C"), num(1.5)); }, xs({1}),
       {"error at bar 0: EXIST period must be a finite integer"}},
      {"EVERY 2", [] { return call("EVERY", var("C"), num(2)); }, xs({1, 1, 0, kNone, 1}), {"-", "1", "0", "-", "-"}},
      {"LAST needs the bar A bars ago", [] { return call("LAST", var("C"), num(3), num(1)); }, xs({1, 1, 1, 1, 0}),
       {"-", "-", "-", "1", "1"}},
      {"LAST offsets in the wrong order", [] { return call("LAST", var("C"), num(1), num(3)); }, xs({1}),
       {"error at bar 0: LAST argument 2 must not be less than argument 3"}},
      {"LAST offset beyond the maximum", [] { return call("LAST", var("C"), num(101), num(0)); }, xs({1}),
       {"error at bar 0: LAST argument 2: offset must be between 0 and 100"}},
      {"EXISTR from the first bar", [] { return call("EXISTR", var("C"), num(0), num(0)); }, xs({0, 1, 0, kNone, 1}),
       {"0", "1", "1", "-", "-"}},
      {"EXISTR offset fraction", [] { return call("EXISTR", var("C"), num(0), num(0.5)); }, xs({1}),
       {"error at bar 0: EXISTR argument 3: offset must be a finite integer"}},
      {"FILTER 2", [] { return call("FILTER", var("C"), num(2)); }, xs({1, 1, 1, 1}), {"1", "0", "0", "1"}},
      {"FILTER counts down over a bar without value", [] { return call("FILTER", var("C"), num(2)); },
       xs({1, kNone, 1, 1}), {"1", "-", "0", "1"}},
      {"FILTER period from the signal's bar", [] { return call("FILTER", var("C"), var("V")); },
       {{1, 1}, {1, 3}, {1, 3}, {1, 3}}, {"1", "0", "1", "0"}},
  };
  runCases(cases);
}

// The point is recorded before the period is looked at. With closes 1, 3, 5 and no period on the
// middle bar, DEVSQ 2 on the last bar still sees 3 and 5 and gives 1 + 1 = 2. A window that holds
// too few points, or a missing one, yields no value rather than an error.
TEST(AppendFamiliesTest, Statistics) {
  // VARP with period 3 over 1, 2, 3 is 2/3. When the period then rises to 5, the fourth bar has
  // four points and no value, and the fifth gives 10/5 = 2; this works only because a period that
  // is no literal keeps history up to the maximum. STD and VAR divide by N - 1, so VAR 1 has no
  // value while VARP 1 is 0. COVAR divides by N: (0.5 + 0.5)/2 = 0.5.
  const std::vector<Case> cases = {
      {"STD 3", [] { return call("STD", var("C"), num(3)); }, xs({1, 2, 3, 4}), {"-", "-", "1", "1"}},
      {"VAR 1", [] { return call("VAR", var("C"), num(1)); }, xs({1, 2}), {"-", "-"}},
      {"VARP 1", [] { return call("VARP", var("C"), num(1)); }, xs({1, 2, kNone}), {"0", "0", "-"}},
      {"period from 3 to 5", [] { return call("VARP", var("C"), var("V")); },
       {{1, 3}, {2, 3}, {3, 3}, {4, 5}, {5, 5}}, {"-", "-", "0.66666666666666663", "-", "2"}},
      {"period without value records the bar", [] { return call("DEVSQ", var("C"), var("V")); },
       {{1, 2}, {3, kNone}, {5, 2}}, {"-", "-", "2"}},
      {"SLOPE 1", [] { return call("SLOPE", var("C"), num(1)); }, xs({1}),
       {"error at bar 0: SLOPE: period at bar 0 must be at least 2"}},
      {"FORCAST above the maximum", [] { return call("FORCAST", var("C"), num(101)); }, xs({1}),
       {"error at bar 0: FORCAST: period at bar 0 exceeds limit 100"}},
      {"SLOPE 3", [] { return call("SLOPE", var("C"), num(3)); }, xs({1, 3, 5, 7}), {"-", "-", "2", "2"}},
      {"RELATE of a constant", [] { return call("RELATE", var("C"), var("AMOUNT"), num(2)); },
       {{1, 1, 4}, {2, 1, 4}}, {"-", "-"}},
      {"COVAR", [] { return call("COVAR", var("C"), var("AMOUNT"), num(2)); }, {{1, 1, 2}, {2, 1, 4}},
       {"-", "0.5"}},
      {"COVAR arity", [] { return call("COVAR", var("C"), num(2)); }, xs({1}),
       {"error at bar 0: COVAR expects 3 arguments"}},
      {"AVEDEV period fraction", [] { return call("AVEDEV", var("C"), num(2.5)); }, xs({1}),
       {"error at bar 0: AVEDEV: period at bar 0 must be a finite integer"}},
  };
  runCases(cases);
}

TEST(AppendFamiliesTest, ArgumentCountsComeFirst) {
  // One argument too many for every routine: each message is its own, and
  // it comes before any argument is evaluated (the extra text argument
  // would fail otherwise).
  const struct {
    const char* name;
    // The number of arguments the routine takes. The loop supplies that many and then one more.
    size_t want;
    const char* message;
  } cases[] = {
      {"SUM", 2, "SUM expects 2 arguments"},
      {"MA", 2, "MA expects 2 arguments"},
      {"REF", 2, "REF expects 2 arguments"},
      {"EXPMA", 2, "EXPMA expects 2 arguments"},
      {"SMA", 3, "SMA expects 3 arguments"},
      {"EXPMEMA", 2, "EXPMEMA expects 2 arguments"},
      {"WMA", 2, "WMA expects 2 arguments"},
      {"AMA", 2, "AMA expects 2 arguments"},
      {"UPDOWN", 1, "UPDOWN expects 1 argument"},
      {"CROSS", 2, "CROSS expects 2 arguments"},
      {"NDAY", 3, "NDAY expects 3 arguments"},
      {"UPNDAY", 2, "UPNDAY expects 2 arguments"},
      {"LONGCROSS", 3, "LONGCROSS expects 3 arguments"},
      {"LLVBARS", 2, "LLVBARS expects 2 arguments"},
      {"LLV", 2, "LLV expects 2 arguments"},
      {"BARSSINCE", 1, "BARSSINCE expects 1 argument"},
      {"BARSLASTS", 2, "BARSLASTS expects 2 arguments"},
      {"BARSLASTCOUNT", 1, "BARSLASTCOUNT expects 1 argument"},
      {"VALUEWHEN", 2, "VALUEWHEN expects 2 arguments"},
      {"EXIST", 2, "EXIST expects 2 arguments"},
      {"EXISTR", 3, "EXISTR expects 3 arguments"},
      {"FILTER", 2, "FILTER expects 2 arguments"},
      {"VARP", 2, "VARP expects 2 arguments"},
      {"FORCAST", 2, "FORCAST expects 2 arguments"},
      {"RELATE", 3, "RELATE expects 3 arguments"},
  };
  for (const auto& c : cases) {
    auto e = std::make_unique<ir::Expr>();
    e->Kind = ir::ExprKind::kCall;
    e->Name = c.name;
    e->Builtin = functions::spec::FindBuiltin(c.name);
    for (size_t i = 0; i < c.want; ++i) e->Args.push_back(num(2));
    // A string has no numeric value, so evaluating it would produce a different error. Getting the
    // count message shows that the routine compares the count before it evaluates arguments.
    e->Args.push_back(text("extra"));
    const ir::Program p = program(std::move(e));
    EXPECT_EQ(run(p, xs({1})), Want{std::string("error at bar 0: ") + c.message}) << c.name;
  }
}

// The texts are pinned as they stand, including which ones lack the call's name: HHV, FILTER and
// EMA report a bare period, while NDAY, LLVBARS, STD and REF put their name in front. Changing a
// shared period check can alter several of these at once.
TEST(AppendFamiliesTest, PeriodMessagesNameTheCallWhereTheyShould) {
  // In the DMA case the recurrence starts on bar 1 with 3, the first bar that has a coefficient.
  // Bar 2 has none, so its close of 5 never enters, and bar 3 gives 3 + 0.5 * (7 - 3) = 5.
  const std::vector<Case> cases = {
      {"NDAY period changes", [] { return call("NDAY", var("C"), var("AMOUNT"), var("V")); }, {{1, 2}, {1, 3}},
       {"-", "error at bar 1: NDAY append period changed from 2 to 3"}},
      {"LONGCROSS period without value", [] { return call("LONGCROSS", var("C"), var("AMOUNT"), var("V")); },
       {{1, kNone}}, {"error at bar 0: LONGCROSS: period must be a constant integer"}},
      {"LLVBARS fraction", [] { return call("LLVBARS", var("C"), num(1.5)); }, xs({1}),
       {"error at bar 0: LLVBARS: period must be an integer"}},
      {"HHV above the maximum, no name", [] { return call("HHV", var("C"), num(101)); }, xs({1}),
       {"error at bar 0: period exceeds limit 100"}},
      {"FILTER period without value", [] { return call("FILTER", var("C"), var("V")); }, {{1, kNone}},
       {"error at bar 0: period must be a constant integer"}},
      {"EMA above the maximum", [] { return call("EMA", var("C"), num(101)); }, xs({1}),
       {"error at bar 0: period at bar 0 exceeds limit 100"}},
      {"STD period 0", [] { return call("STD", var("C"), num(0)); }, xs({1}),
       {"error at bar 0: STD: period at bar 0 must be at least 1"}},
      {"RELATE above the maximum", [] { return call("RELATE", var("C"), var("AMOUNT"), num(101)); }, xs({1}),
       {"error at bar 0: RELATE: period at bar 0 exceeds limit 100"}},
      {"REF above the maximum", [] { return call("REF", var("C"), num(101)); }, xs({1}),
       {"error at bar 0: REF: period at bar 0 exceeds limit 100"}},
      {"AMA coefficient 1", [] { return call("AMA", var("C"), num(1)); }, xs({1}),
       {"error at bar 0: AMA coefficient at bar 0 is outside its documented bounds"}},
      {"TMA weight 1", [] { return call("TMA", var("C"), num(0.5), num(1)); }, xs({1}),
       {"error at bar 0: TMA coefficients at bar 0 must be less than 1"}},
      {"DMA coefficient without value is no error", [] { return call("DMA", var("C"), var("V")); },
       {{1, kNone}, {3, 0.5}, {5, kNone}, {7, 0.5}}, {"-", "3", "-", "5"}},
  };
  runCases(cases);
}

// --- the entry ---

Expected<AppendResult> append(const ir::Program* p, const AppendState* s, const MarketData& d,
                              ExecutionContext x = {}) {
  // Uses the same limit of 100 as the cases. Tests that need just one bar pass a null state, which
  // starts from nothing.
  return ExecuteAppendPoint(p, 100, s, d, std::move(x));
}

TEST(AppendEntryTest, ChecksInOrder) {
  const ir::Program p = program(call("MA", var("C"), num(2)));
  // Joins two single bars into one data set with the given times, so the order of the times is the
  // only thing that can make it inconsistent.
  auto twoBars = [](int64_t first, int64_t second) {
    MarketData d = bar(1, 1, 0, first);
    const MarketData e = bar(2, 1, 0, second);
    d.Time.push_back(e.Time[0]);
    for (auto [to, from] : {std::pair{&d.Open, &e.Open}, {&d.High, &e.High}, {&d.Low, &e.Low},
                            {&d.Close, &e.Close}, {&d.Volume, &e.Volume}, {&d.Amount, &e.Amount}}) {
      // Values and flags grow together in every column, keeping each as long as Time; a column
      // left short would be an inconsistency of its own and blur what the case tests.
      to->Values.push_back(from->Values[0]);
      to->Valid.push_back(from->Valid[0]);
    }
    return d;
  };
  const MarketData two = twoBars(1, 2);
  const MarketData backwards = twoBars(2, 1);  // also fails Validate: that check comes first
  MarketData none;
  auto [cancelled, cancel] = core::context::WithCancel(core::context::Context());
  // Cancelled before any append starts, so the error does not depend on timing.
  cancel();
  ExecutionContext withCancel;
  withCancel.Context = cancelled;
  // Hides the outer Case inside this test, because these rows vary the data and the execution
  // context rather than the expression.
  struct Case {
    const char* name;
    const ir::Program* program;
    MarketData data;
    ExecutionContext execution;
    std::string want;
  } cases[] = {
      {"no program", nullptr, bar(1), {}, "program is nil"},
      {"two bars", &p, two, {}, "append execution expects exactly one bar"},
      {"no bar", &p, none, {}, "append execution expects exactly one bar"},
      {"inconsistent data first", &p, backwards, {}, "time must be strictly increasing at index 1"},
      {"cancelled", &p, bar(1), withCancel, "context canceled"},
  };
  for (Case& c : cases) {
    auto r = append(c.program, nullptr, c.data, c.execution);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.want) << c.name;
  }
}

// Compares the full error text instead of going through run, because the sessions message comes
// without the statement's name and run would mark it with a question mark. The other messages keep
// the prefix "OUT: ".
TEST(AppendEntryTest, NamesAndCallsTheOneBarPathCannotBuild) {
  struct Case {
    const char* name;
    ir::ExprPtr (*expr)();
    std::string want;
  } cases[] = {
      {"ZSTJJ", [] { return binary("+", var("C"), var("ZSTJJ")); }, "OUT: unknown variable ZSTJJ"},
      {"DAYSTOTODAY", [] { return call("MA", var("DAYSTOTODAY"), num(2)); }, "OUT: unknown variable DAYSTOTODAY"},
      {"capability field", [] { return binary("+", var("C"), var("VOLINSTK")); }, "OUT: unknown variable VOLINSTK"},
      {"IFC", [] { return call("IFC", var("C"), num(1), num(2)); }, "OUT: unknown function IFC"},
      {"TESTSKIP", [] { return call("TESTSKIP", var("C")); }, "OUT: unknown function TESTSKIP"},
      {"text argument first", [] { return call("BLOCKSETNUM", text("x")); },
       "OUT: string values are only valid for supported text drawing functions"},
      {"FROMOPEN without sessions", [] { return var("FROMOPEN"); },
       "FROMOPEN and TOTALFZNUM require trading sessions in execution options"},
  };
  for (const Case& c : cases) {
    const ir::Program p = program(c.expr());
    auto r = append(&p, nullptr, bar(1));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.want) << c.name;
  }
  // With sessions FROMOPEN is computed for one bar.
  const ir::Program p = program(var("TOTALFZNUM"));
  ExecutionContext x;
  x.TradingSessions = {{570, 690}, {780, 900}};
  auto r = append(&p, nullptr, bar(1), x);
  ASSERT_TRUE(r) << r.error().text();
  // The two sessions last 690 - 570 = 120 and 900 - 780 = 120, together 240.
  EXPECT_EQ(r->Value.Values.at("OUT").Values[0], 240);
}

TEST(AppendEntryTest, TheClockIsReadOnceWhenTheProgramReadsIt) {
  struct Case {
    const char* name;
    ir::ExprPtr (*expr)();
    int calls;
  } cases[] = {
      {"two clock fields", [] { return binary("+", var("MACHINETIME"), var("MACHINEDATE")); }, 1},
      {"no clock", [] { return call("MA", var("C"), num(2)); }, 0},
  };
  for (const Case& c : cases) {
    const ir::Program p = program(c.expr());
    int calls = 0;
    ExecutionContext x;
    // A clock that moves on every call, past midnight in the exchange zone.
    x.Clock = [&calls] { return core::time::Unix(1718034000 + 3600 * calls++, 0); };
    auto r = append(&p, nullptr, bar(1, 1, 0, 1718000000), x);
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    EXPECT_EQ(calls, c.calls) << c.name;
    // 23:40:00 on the bar's own day (2024-06-10): one instant for both fields.
    if (c.calls == 1) {
      // The date is (2024 - 1900) * 10000 + 610 = 1240610. Reading the clock again for the second
      // field would give 00:40:00 on the next day and change the sum, for example to 1240611 for
      // the date.
      EXPECT_EQ(r->Value.Values.at("OUT").Values[0], 234000 + 1240610) << c.name;
    }
  }
}

TEST(AppendEntryTest, TrueRangeWeighsThePreviousCloseWhenItHasOne) {
  const ir::Program p = program(var("TR"));
  auto priced = [](double o, double h, double l, double c) {
    MarketData d = bar(c);
    d.Open = Series{std::vector<double>{o}, std::vector<uint8_t>{1}};
    d.High = Series{std::vector<double>{h}, std::vector<uint8_t>{1}};
    d.Low = Series{std::vector<double>{l}, std::vector<uint8_t>{1}};
    return d;
  };
  MarketData noClose = priced(10, 12, 9, 11);
  // The stored close is 0 with its flag off. The bar's own range still uses the previous close of
  // 15, but the next bar must not use this 0: |12 - 0| would give 12 instead of the expected 2.
  noClose.Close = Series{std::vector<double>{0}, std::vector<uint8_t>{0}};
  const MarketData bars[] = {priced(10, 12, 9, 11), priced(15, 16, 14, 15), noClose, priced(11, 12, 10, 11)};
  const double want[] = {3, 5, 6, 2};  // H-L; |16-11|; |9-15|; no close before: H-L
  AppendState s;
  for (size_t k = 0; k < std::size(bars); ++k) {
    auto r = append(&p, &s, bars[k]);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->Value.Values.at("OUT").Values[0], want[k]) << "bar " << k;
    s = std::move(r->State);
  }
}

// The order of the statements matters: A has to advance before OUT fails, otherwise there would be
// no partial change to throw away. The volume serves as the period of SUM, so 3 on the first bar
// fixes it and 4 on the second makes the append fail.
TEST(AppendEntryTest, AFailedAppendLeavesTheStateAsItWas) {
  // MA advances its record before OUT's second call fails on the same bar.
  ir::Program p;
  p.Dialect = &dialect::Tdx();
  add(p, "A", call("MA", var("C"), num(2)));
  add(p, "OUT", call("SUM", var("C"), var("V")));
  AppendState s;
  auto first = append(&p, &s, bar(1, 3));
  ASSERT_TRUE(first);
  const AppendState before = first->State;
  auto failed = append(&p, &first->State, bar(2, 4));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "OUT: SUM period changed during append execution");
  // The same bar with the period corrected: as if the failure never happened.
  auto again = append(&p, &first->State, bar(2, 3));
  ASSERT_TRUE(again) << again.error().text();
  // (1 + 2)/2. Had the failed append left its close of 2 in the record, the two newest points
  // would be 2 and 2 and the average 2.
  EXPECT_EQ(again->Value.Values.at("A").Values[0], 1.5);
  EXPECT_EQ(first->State.HeldEntries(), before.HeldEntries());
}

// The period comes from V, so the history of MA is sized by the maximum and not by a literal, and
// three bars are appended before the state is branched.
TEST(AppendEntryTest, StatesAreSnapshots) {
  const ir::Program p = program(binary("+", call("MA", var("C"), var("V")), call("REF", var("C"), num(1))));
  AppendState s;
  for (double x : {1.0, 2.0, 3.0}) {
    auto r = append(&p, &s, bar(x, 2));
    ASSERT_TRUE(r);
    s = std::move(r->State);
  }
  // Two different next bars from one state, then the first again: each
  // successor sees only its own bar.
  auto a = append(&p, &s, bar(10, 2));
  auto b = append(&p, &s, bar(20, 2));
  auto c = append(&p, &s, bar(10, 2));
  ASSERT_TRUE(a && b && c);
  // The newest stored close is 3, so a is (3 + 10)/2 plus the previous close 3, and b is (3 +
  // 20)/2 plus 3. That c repeats a shows that appending b changed nothing in the shared
  // predecessor.
  EXPECT_EQ(a->Value.Values.at("OUT").Values[0], 6.5 + 3);
  EXPECT_EQ(b->Value.Values.at("OUT").Values[0], 11.5 + 3);
  EXPECT_EQ(c->Value.Values.at("OUT").Values[0], 6.5 + 3);
  auto a2 = append(&p, &a->State, bar(30, 2));
  auto b2 = append(&p, &b->State, bar(30, 2));
  ASSERT_TRUE(a2 && b2);
  // Each branch goes on from its own last bar: (10 + 30)/2 + 10 after a, and (20 + 30)/2 + 20
  // after b. If the successors shared storage, one of them would see the other's close.
  EXPECT_EQ(a2->Value.Values.at("OUT").Values[0], 20 + 10);
  EXPECT_EQ(b2->Value.Values.at("OUT").Values[0], 25 + 20);
}

TEST(AppendEntryTest, HistoriesStayBoundedByThePeriods) {
  struct Case {
    const char* name;
    ir::ExprPtr (*expr)();
    // An upper limit, not an exact count. With the maximum of 20 used below, a literal period caps
    // the history near that period (MA 5 keeps at most 6, STD 4 at most 4), while a period read
    // per bar has to allow for the maximum: 21 for MA and 22 for COUNT.
    size_t most;  // entries the state may hold
  } cases[] = {
      {"literal periods", [] { return binary("+", call("MA", var("C"), num(5)), call("STD", var("C"), num(4))); },
       6 + 4},
      {"periods per bar: the maximum period", [] { return call("MA", var("C"), var("V")); }, 21},
      {"windows", [] { return binary("+", call("HHV", var("C"), num(3)), call("COUNT", var("C"), var("V"))); },
       3 + 22},
      {"distances", [] { return call("BARSLASTS", var("C"), var("V")); }, 20},
  };
  for (const Case& c : cases) {
    const ir::Program p = program(c.expr());
    AppendState s;
    for (int k = 0; k < 500; ++k) {
      // The period cycles through 1, 2 and 3, so only calls that accept a changing period may read
      // V here; HHV gets a literal for that reason. The close is 0 on every seventh bar, which
      // gives the counting calls both false and true conditions.
      auto r = ExecuteAppendPoint(&p, 20, &s, bar(k % 7, 1 + k % 3), {});
      ASSERT_TRUE(r) << c.name << ": " << r.error().text();
      s = std::move(r->State);
      // Checked after every bar and not just at the end, so a history that grows past its limit
      // for a while and is trimmed later fails too.
      ASSERT_LE(s.HeldEntries(), c.most) << c.name << " after " << k + 1 << " bars";
    }
  }
}

TEST(AppendEntryTest, BothBranchesOfIfAdvance) {
  // The average in the branch not taken on bars 0 and 1 is right on bar 2.
  const ir::Program p = program(call("IF", var("V"), call("MA", var("C"), num(2)), num(-1)));
  // On bar 2 the average is (3 + 5)/2 = 4. If the branch had been skipped while V was 0, MA would
  // hold a single point there and have no value.
  EXPECT_EQ(run(p, {{1, 0}, {3, 0}, {5, 1}}), (Want{"-1", "-1", "4"}));
}

// Values and plots are separate results: the assignment A has a value and no plot, the drawing has
// a plot and no value, and OUT has both.
TEST(AppendEntryTest, OutputsAndDrawingsGiveOnePlotEach) {
  ir::Program p;
  p.Dialect = &dialect::Tdx();
  add(p, "A", call("MA", var("C"), num(1)), ir::InstructionKind::kAssign);
  add(p, "OUT", binary("*", var("A"), num(2)));
  add(p, "$DRAW_0", call("DRAWTEXT", binary(">", var("C"), num(0)), var("C"), text("up&down")));
  ExecutionContext x;
  // Neither statement names a pane, so OUT is expected to take this default.
  x.DefaultPane = "pane-7";
  auto r = append(&p, nullptr, bar(3), x);
  ASSERT_TRUE(r) << r.error().text();
  // Stops the test on a wrong count, since the references below index both plots.
  ASSERT_EQ(r->Value.Plots.size(), 2u);
  const plot::Plot& out = r->Value.Plots[0];
  EXPECT_EQ(out.ID, "OUT");
  EXPECT_EQ(out.Pane, "pane-7");
  EXPECT_EQ(out.Time.vector(), std::vector<int64_t>{1718000000});
  EXPECT_EQ(out.Series.Values.vector(), std::vector<double>{6});
  const plot::Plot& text = r->Value.Plots[1];
  EXPECT_EQ(text.Kind, "text");
  // The & in the drawing's text comes out as a line break in the plot.
  EXPECT_EQ(text.Text, "up\ndown");
  EXPECT_EQ(r->Value.Values.count("$DRAW_0"), 0u);
  EXPECT_EQ(r->Value.Values.count("A"), 1u);
}

}  // namespace
}  // namespace revudir_sdk::runtime
