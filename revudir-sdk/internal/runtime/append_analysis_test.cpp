// Which programs a streaming session may advance bar by bar, and over how
// many trailing bars the others' newest values can be computed.
#include "revudir-sdk/internal/runtime/append_analysis.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "revudir-sdk/revudir/revudir.h"

namespace revudir_sdk::runtime {
namespace {

// The two expectations are independent: REF needs saved state and still has a bounded look-back,
// while RAND has neither.
struct Case {
  const char* source;
  bool stateful;
  // The newest bar counts itself, so pointwise code gives 1. HHV over 5 bars gives 5, and REF by 2
  // on top gives 7. CROSS adds the previous bar to the 3 that REF(C,2) needs, giving 4. MA and SUM
  // give 0 even with a short literal period, because their running sums carry the rounding of bars
  // that have already left the window.
  int64_t lookback;
};

TEST(AppendAnalysisTest, CompiledPrograms) {
  const Case cases[] = {
      // Pointwise throughout: supported but nowhere stateful.
      {"X:CLOSE*2;", false, 1},
      {"X:IF(C>O,ABS(C-O),MAX(H,L))+DATE;", false, 1},
      {"STICKLINE(C>O,O,C,0.8,0); DRAWTEXT(C>O,H,'UP');", false, 1},
      {"X:MA(CLOSE,5);", true, 0},
      {"X:FINDHIGH(CLOSE,0,10,1);", false, 10},
      {"X:FINDLOW(CLOSE,2,10,1);", false, 12},
      {"A:HHV(CLOSE,5); B:REF(A,2);", true, 7},
      {"X:HHV(CLOSE,0);", false, 0},
      {"X:C+BARSTATUS;", false, 0},
      {"X:MA(C,5)+TOTALBARSCOUNT;", false, 0},
      {"X:COUNT(CLOSE>OPEN,0);", true, 0},
      {"X:COUNT(CLOSE>OPEN,5);", true, 5},
      {"X:UPNDAY(C,3);", true, 4},
      {"X:LONGCROSS(C,O,3);", true, 4},
      {"X:TR;", true, 0},
      {"X:SUM(C,0);", true, 0},
      {"X:SUM(C,4);", true, 0},
      {"X:REF(C,3)+1;", true, 4},
      {"X:REF(REF(C,3),2);", true, 6},
      {"X:CROSS(C,REF(C,2));", true, 4},
      {"X:LAST(C>O,3,1);", true, 4},
      {"X:HHVLLV(C,1,3,0);", false, 4},
      {"X:RAND(10);", false, 0},
      {"X:C; Y:MA(X,3); Z:REF(X,4);", true, 0},
      {"X:REF(C,4); Y:X*2; Z:Y+X;", true, 5},
      // STICKLINE's arguments decide its statefulness.
      {"STICKLINE(C>REF(C,1),O,C,0.8,0);", true, 2},
  };
  for (const Case& c : cases) {
    auto compiled = revudir::Compile(c.source, {"tdx", {}, {}});
    // ASSERT ends the test here, because the next line dereferences Program; the EXPECT checks
    // below let the remaining sources run.
    ASSERT_TRUE(compiled.Program) << c.source;
    // This refers into compiled.Program, so compiled has to outlive it.
    const ir::Program& p = compiled.Program->compiled();
    EXPECT_EQ(AppendStatefulProgram(&p), c.stateful) << c.source;
    EXPECT_EQ(AppendProgramLookback(&p), c.lookback) << c.source;
  }
}

TEST(AppendAnalysisTest, MissingAndEmptyPrograms) {
  EXPECT_FALSE(AppendStatefulProgram(nullptr));
  EXPECT_EQ(AppendProgramLookback(nullptr), 0);
  ir::Program empty;
  EXPECT_FALSE(AppendStatefulProgram(&empty));
  // With no instructions nothing reads an older bar, so the answer is the 1 of pointwise code and
  // not the 0 that means unbounded.
  EXPECT_EQ(AppendProgramLookback(&empty), 1);
}

// --- expressions the compiler would not hand over ---

ir::ExprPtr node(ir::ExprKind kind, const char* name = "", double number = 0) {
  auto e = std::make_unique<ir::Expr>();
  e->Kind = kind;
  e->Name = name;
  e->Number = number;
  return e;
}
// Arguments are taken by value and moved in, so the call owns its subtree. The comma fold pushes
// from left to right, which keeps them in source order.
template <class... A>
ir::ExprPtr call(const char* name, A... args) {
  auto e = node(ir::ExprKind::kCall, name);
  // The append plan picks a call's routine by Builtin and not by Name, so a hand-made call has to
  // fill in both.
  e->Builtin = functions::spec::FindBuiltin(name);
  (e->Args.push_back(std::move(args)), ...);
  return e;
}
ir::ExprPtr num(double v) { return node(ir::ExprKind::kNumber, "", v); }
ir::ExprPtr close() { return node(ir::ExprKind::kName, "CLOSE"); }

TEST(AppendAnalysisTest, CallRulesAndLiterals) {
  const std::unordered_set<std::string> none;
  struct ExprCase {
    std::string what;
    ir::ExprPtr e;
    bool supported, stateful;
  };
  // An initializer list would copy its elements; push_back moves each case together with the tree
  // it owns.
  std::vector<ExprCase> cases;
  cases.push_back({"absent", nullptr, false, false});
  cases.push_back({"string", node(ir::ExprKind::kString), false, false});
  cases.push_back({"unknown kind", node(static_cast<ir::ExprKind>(99)), false, false});
  cases.push_back({"MA with 3 arguments", call("MA", close(), num(3), num(1)), false, false});
  cases.push_back({"HHV with a fractional period", call("HHV", close(), num(2.5)), false, false});
  cases.push_back({"HHV with a computed period", call("HHV", close(), close()), false, false});
  // 1e19 lies above the int64 maximum of about 9.22e18, where converting the double is undefined,
  // so the call must be refused.
  cases.push_back({"HHV with a period beyond int64", call("HHV", close(), num(1e19)), false, false});
  // Period 0 is a real SUM period, meaning a total from the first bar; the next case shows that
  // the range ends there.
  cases.push_back({"SUM with period 0", call("SUM", close(), num(0)), true, true});
  cases.push_back({"SUM with period -1", call("SUM", close(), num(-1)), false, false});
  cases.push_back({"NDAY with one argument", call("NDAY", num(1)), false, false});
  // The analysis accepts EMA without counting its arguments; the arity check in
  // AppendEvaluator::eval refuses a wrong count when the bar is run.
  cases.push_back({"EMA of any arity", call("EMA", close()), true, true});
  cases.push_back({"DRAWTEXT without text", call("DRAWTEXT", close(), close(), close()), false, false});
  cases.push_back({"pointwise of nothing stateful", call("ABS", close()), true, false});
  // TR needs the previous bar's close, and that need passes up through the pointwise ABS.
  cases.push_back({"pointwise over TR", call("ABS", node(ir::ExprKind::kName, "TR")), true, true});
  cases.push_back({"unknown function", call("ZIG", close(), num(3)), false, false});
  for (const ExprCase& c : cases) {
    const AppendSupport s = AppendStatefulExpr(c.e.get(), none);
    EXPECT_EQ(s.supported, c.supported) << c.what;
    EXPECT_EQ(s.stateful, c.stateful) << c.what;
  }
}

TEST(AppendAnalysisTest, HugeLiteralPeriodsDoNotWrapTheLookBack) {
  // REF over a REF of 9.2e18 bars: the sum does not fit an int64 and must
  // not come out negative or small.
  auto e = call("REF", call("REF", close(), num(9.2e18)), num(9.2e18));
  EXPECT_EQ(AppendExprLookback(e.get(), {}), std::numeric_limits<int64_t>::max());
  // 9.2e18 fits an int64 by itself, but a window of that length over an equally long REF reaches
  // about 1.84e19, so the result must stop at the maximum.
  auto h = call("HHV", call("REF", close(), num(9.2e18)), num(9.2e18));
  EXPECT_EQ(AppendExprLookback(h.get(), {}), std::numeric_limits<int64_t>::max());
}

}  // namespace
}  // namespace revudir_sdk::runtime
