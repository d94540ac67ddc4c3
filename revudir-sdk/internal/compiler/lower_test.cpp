// Every diagnostic the compiler raises, per dialect: formula -> (code,
// message, span), in the order they must come.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "revudir-sdk/internal/compiler/compiler.h"
#include "revudir-sdk/internal/compiler/internal.h"
#include "revudir-sdk/internal/compiler/test_helpers.h"

namespace revudir_sdk::compiler {
namespace {

using testing::at;
using testing::compile;

// Checks compiler diagnostics through tables of formulas, with direct tests for constant folding
// and numeric bounds. The two dialect tests gather Case rows, each with the Want entries it must
// produce, and pass them to runTable, which compiles each formula and compares results by
// position. The expected order is therefore part of the contract, not just the set of errors.
// Expected spans are located by searching the formula text, so changing a formula can move them.
struct Want {
  std::string code;
  std::string message;
  span::Span span;
};

// An empty want list means the formula must compile without diagnostics. Parameters and limits
// keep their defaults unless a row sets them.
struct Case {
  std::string src;
  std::vector<Want> want;
  Parameters params = {};
  Limits limits = {};
};

void runTable(const char* dialect, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    CompileResult got = compile(dialect, c.src, c.params, c.limits);
    // Stops the whole table at the first row with a different count, which also keeps the indexing
    // below in range. Mismatched fields are only noted, and the loop continues.
    ASSERT_EQ(got.Diagnostics.size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      const auto& d = got.Diagnostics[i];
      EXPECT_EQ(d.Code, c.want[i].code) << i;
      EXPECT_EQ(d.Message, c.want[i].message) << i;
      EXPECT_EQ(d.Span, c.want[i].span) << i;
      EXPECT_EQ(d.Severity, "error");
      EXPECT_EQ(d.Dialect, dialect);
      EXPECT_EQ(d.Hint, "");
    }
    // Whatever was found, every statement still becomes an instruction.
    EXPECT_EQ(got.Program.Instructions.size(), testing::parse(dialect, c.src).Statements.size());
  }
}

// Changes only the lookback limit; the other limits keep their defaults.
Limits withPeriod(int64_t p) {
  Limits l;
  l.MaxPeriod = p;
  return l;
}

// Must match formatList's output for the catalog's list character by character, including order
// and single spaces, so a change to that list has to be repeated here.
const std::string kFinanceList =
    "[1 5 6 7 8 9 10 11 12 13 15 16 17 18 19 20 21 22 23 24 25 27 28 30 31 32 34 37 39 40 46 48 49 "
    "50 51 52 53 54 55 56 57 58 59 60 61 62 64 66 67 80 85 90 91 99 102]";

TEST(Diagnostics, Tdx) {
  std::vector<Case> cases;
  // Takes the source by value, so the shared string s can be reassigned for the next row.
  auto add = [&](std::string src, std::vector<Want> want, Parameters p = {}, Limits l = {}) {
    cases.push_back(Case{std::move(src), std::move(want), std::move(p), l});
  };
  std::string s;

  // Accepted: constants fold, dynamic rules take any expression, bounds hold.
  for (const char* ok : {"X:MA(C,2*3+1);", "X:MA(C,-(-5));", "X:MA(C,+7);", "N:=3;X:MA(C,N);",
                         "X:MA(C,10/0);", "X:MA(C,10%0);", "X:MA(C,10%3);", "X:COUNT(C>O,0);",
                         "X:COUNT(C>O,-3);", "X:COUNT(C>O,100000);", "A:=1;B:=2;X:TFILTER(A,B,2);",
                         "Y:=0.5;X:DMA(C,Y);", "X:DMA(C,0.5);", "X:ZTPRICE(C,0);", "X:ZTPRICE(C,1);",
                         "STICKLINE(C>O,O,C,1,-1);", "X:SMA(C,5,5);", "X:HHVLLV(H,0,0,10);",
                         "X:HHVLLV(H,0,10,5);", "X:FINANCE(102);", "X:REFDATE(C,101);",
                         "X:REFDATE(C,1341231);", "X:SAR(10,0.02,100);", "X:HHV(H,100000);",
                         "X:DRAWICON(C>O,L,51);", "X:DATE+TIME+ISLASTBAR+DRAWNULL+ZSTJJ;",
                         "X:FINDHIGH(H,99980,20,20);", "X:EXPMA(C,5)+IFF(C>O,1,0)+SGN(C);"}) {
    // 10/0 and 10%0 belong here because they fold to no value and MA takes a dynamic period in
    // this dialect. The same expression fails for WMA below.
    add(ok, {});
  }
  // P is folded to 2 and must not be reported as an unknown variable.
  add("X:MA(C,P);", {}, {{"P", 2}});
  // RAND's argument is not capped by the lookback limit, so a million passes with a limit of 10.
  add("X:RAND(1000000);", {}, {}, withPeriod(10));

  // SEM001, SEM002, SEM003.
  s = "X:FOO+1;";
  add(s, {{"SEM001", "unknown variable FOO", at(s, "FOO")}});
  s = "X:FOO(C);";
  add(s, {{"SEM002", "unknown function FOO", at(s, "FOO(C)")}});
  s = "X:ISNULL(C);";
  // The other dialect accepts ISNULL, so this shows that the lookup uses the dialect's own
  // catalog.
  add(s, {{"SEM002", "unknown function ISNULL", at(s, "ISNULL(C)")}});
  s = "X:MA(C);";
  add(s, {{"SEM003", "MA expects 2 arguments", at(s, "MA(C)")}});
  s = "X:ABS(C,1);";
  add(s, {{"SEM003", "ABS expects 1 argument", at(s, "ABS(C,1)")}});
  // No argument checks after a wrong count.
  s = "X:SMA(C,0);";
  add(s, {{"SEM003", "SMA expects 3 arguments", at(s, "SMA(C,0)")}});

  // SEM004.
  s = "X:WMA(C,10/0);";
  // Division by zero gives no constant, so the error is a missing constant and not a range
  // violation.
  add(s, {{"SEM004", "WMA argument 2 must be a numeric literal or parameter", at(s, "10/0")}});
  s = "X:AMA(C,Y);Y:=0.5;";
  // Y is known even though its statement comes later, so there is no SEM001. It still has no
  // constant value, because only parameters fold.
  add(s, {{"SEM004", "AMA argument 2 must be a numeric literal or parameter", at(s, "Y")}});
  s = "X:HHV(H,C>1);";
  add(s, {{"SEM004", "HHV argument 2 must be a numeric literal or parameter", at(s, "C>1")}});

  // SEM005, allowed lists (a listed value is still capped by MaxPeriod).
  s = "A:=1;B:=2;X:TFILTER(A,B,3);";
  add(s, {{"SEM005", "TFILTER argument 3 must be one of [0 1 2]", at(s, "3")}});
  s = "A:=1;B:=2;X:TFILTER(A,B,1.5);";
  // Guards against cutting 1.5 to 1, which is on the list.
  add(s, {{"SEM005", "TFILTER argument 3 must be one of [0 1 2]", at(s, "1.5")}});
  s = "STICKLINE(C>O,O,C,1,4);";
  add(s, {{"SEM005", "STICKLINE argument 5 must be one of [-1 0 1 2 3]", at(s, "4")}});
  s = "X:FINANCE(2);";
  add(s, {{"SEM005", "FINANCE argument 1 must be one of " + kFinanceList, at(s, "2")}});
  s = "X:DRAWICON(C>O,L,11);";
  // 11 passes the list and then exceeds the upper bound of 10, so the range message appears and
  // not the list message.
  add(s, {{"SEM005", "DRAWICON argument 3 must be an integer between 1 and 10", at(s, "11")}}, {},
      withPeriod(10));

  // SEM005, integer bounds.
  s = "X:MA(C,0);";
  add(s, {{"SEM005", "MA argument 2 must be an integer between 1 and 100000", at(s, "0")}});
  s = "X:MA(C,N);";
  // 2.5 lies within the range but is not whole. The span marks the name N in the formula, since
  // the value comes from outside it.
  add(s, {{"SEM005", "MA argument 2 must be an integer between 1 and 100000", at(s, "N")}},
      {{"N", 2.5}});
  s = "X:HHV(H,100001);";
  add(s, {{"SEM005", "HHV argument 2 must be an integer between 0 and 100000", at(s, "100001")}});
  // This is 2^63, which does not fit an int64, so it must be rejected before any conversion.
  s = "X:HHV(H,9223372036854775808);";
  add(s, {{"SEM005", "HHV argument 2 must be an integer between 0 and 100000",
           at(s, "9223372036854775808")}});
  s = "X:REFDATE(C,100);";
  add(s, {{"SEM005", "REFDATE argument 2 must be an integer between 101 and 9223372036854775807",
           at(s, "100")}});
  // One above the largest int64. Comparing the two as doubles would make them equal and accept it.
  s = "X:REFDATE(C,9223372036854775808);";
  add(s, {{"SEM005", "REFDATE argument 2 must be an integer between 101 and 9223372036854775807",
           at(s, "9223372036854775808")}});
  // Here the rule's own maximum, 2359, is lower than the lookback limit and so appears in the
  // message.
  s = "X:TFILT(C,101,2400,101,0);";
  add(s, {{"SEM005", "TFILT argument 3 must be an integer between 0 and 2359", at(s, "2400")}});
  // The sign is part of the span, because the argument is a unary expression that folds to -1.
  s = "X:ROUND2(C,-1);";
  add(s, {{"SEM005", "ROUND2 argument 2 must be an integer between 0 and 100000", at(s, "-1")}});
  s = "X:COUNT(C>O,100001);";
  add(s, {{"SEM005",
           "COUNT argument 2 must be an integer no greater than 100000; non-positive values mean "
           "all history",
           at(s, "100001")}});
  // Below the upper limit but not whole, and not covered by the all-history case either, since
  // that takes only values of zero or less.
  s = "X:COUNT(C>O,0.5);";
  add(s, {{"SEM005",
           "COUNT argument 2 must be an integer no greater than 100000; non-positive values mean "
           "all history",
           at(s, "0.5")}});
  // An overflowing constant is not a whole number, not even "all history".
  const std::string huge = "-1" + std::string(308, '0') + "*10";  // -Inf
  // A 1 followed by 308 zeros is still finite; multiplying by 10 overflows. Without the finiteness
  // test the result would count as whole and non-positive, and so pass.
  s = "X:COUNT(C>O," + huge + ");";
  add(s, {{"SEM005",
           "COUNT argument 2 must be an integer no greater than 100000; non-positive values mean "
           "all history",
           at(s, huge)}});

  // SEM005, real-valued bounds.
  s = "X:DMA(C,1);";
  // Both ends are excluded: 1 and 0 fail, while 0.5 is accepted above.
  add(s, {{"SEM005", "DMA argument 2 is outside its documented numeric bounds", at(s, "1")}});
  s = "X:DMA(C,0);";
  add(s, {{"SEM005", "DMA argument 2 is outside its documented numeric bounds", at(s, "0")}});
  s = "X:SAR(10,0,2);";
  // The first 0 in the text belongs to 10, so the span must point to the second one.
  add(s, {{"SEM005", "SAR argument 2 is outside its documented numeric bounds", at(s, "0", 1)}});
  s = "X:SAR(0,0.02,100.5);";
  // The integer rule reports before the numeric one, and a failure in argument 1 does not hide the
  // one in argument 3.
  add(s, {{"SEM005", "SAR argument 1 must be an integer between 1 and 100000", at(s, "0")},
          {"SEM005", "SAR argument 3 is outside its documented numeric bounds", at(s, "100.5")}});
  s = "X:TMA(C,1,C);";
  // Two numeric rules fail for different reasons, one on its value and one for lacking a constant.
  // The second span needs the later C.
  add(s, {{"SEM005", "TMA argument 2 is outside its documented numeric bounds", at(s, "1")},
          {"SEM004", "TMA argument 3 must be a numeric literal or parameter", at(s, "C", 1)}});

  // SEM005, relations between arguments.
  s = "X:SMA(C,0,5);";
  // A period of 0 breaks its own range and is also less than the weight 5, so both errors are
  // expected.
  add(s, {{"SEM005", "SMA argument 2 must be an integer between 1 and 100000", at(s, "0")},
          {"SEM005", "SMA weight must be between 1 and period", at(s, "5")}});
  s = "X:SMA(C,5,6);";
  add(s, {{"SEM005", "SMA weight must be between 1 and period", at(s, "6")}});
  s = "X:MEMA(C,0);";
  add(s, {{"SEM005", "MEMA argument 2 must be an integer between 1 and 100000", at(s, "0")}});
  s = "X:FINDHIGH(H,99990,20,30);";
  // Rank 30 exceeds window 20, and 99990 + 20 = 100010 exceeds the limit of 100000. The first
  // error marks the rank, the second the window.
  add(s, {{"SEM005", "FINDHIGH rank must not exceed its window", at(s, "30")},
          {"SEM005", "FINDHIGH offset plus window exceeds the lookback limit", at(s, "20")}});
  s = "X:FINDLOWBARS(L,0,5,6);";
  add(s, {{"SEM005", "FINDLOWBARS rank must not exceed its window", at(s, "6")}});
  s = "X:HHVLLV(H,0,5,10);";
  // 5 is less than 10 and neither is zero. The accepted rows show that a zero in argument 3 lifts
  // the rule.
  add(s, {{"SEM005", "HHVLLV argument 3 must not be less than argument 4 when both are non-zero",
           at(s, "5")}});

  // Dialect flags.
  s = "X:REFV(C,1);";
  add(s, {{"TDX_SEMANTIC_CONFLICT", "REFV contract is not decisive in the available official text",
           at(s, "REFV(C,1)")}});
  s = "X:STDDEV(C,5);";
  add(s, {{"TDX_SEMANTIC_CONFLICT",
           "STDDEV contract is not decisive in the available official text", at(s, "STDDEV(C,5)")}});
  s = "X:HORCALC('B',99,0,0);";
  // An unsettled contract does not end validation: the bad argument 99 is still reported, after
  // the conflict.
  add(s, {{"TDX_SEMANTIC_CONFLICT",
           "HORCALC contract is not decisive in the available official text",
           at(s, "HORCALC('B',99,0,0)")},
          {"SEM005", "HORCALC argument 2 must be an integer between 100 and 100000", at(s, "99")}});
  s = "X:INSORT('B','F',1,0);";
  add(s, {{"TDX_SEMANTIC_CONFLICT",
           "INSORT contract is not decisive in the available official text",
           at(s, "INSORT('B','F',1,0)")}});
  s = "X:BETAEX(C,O,0);";
  // The undefined formula is reported among the relation checks, so it comes after the range
  // error, unlike the unsettled contracts above.
  add(s, {{"SEM005", "BETAEX argument 3 must be an integer between 1 and 100000", at(s, "0")},
          {"TDX_SEMANTIC_CONFLICT",
           "official documentation names BETAEX as correlation amplification but does not define "
           "denominator, direction, or zero-variance behavior",
           at(s, "BETAEX(C,O,0)")}});
  s = "X:LFS+HQCRBK;";
  // The left operand comes first. Neither name gives SEM001, so this dialect treats both as
  // defined.
  add(s, {{"TDX_SEMANTIC_CONFLICT",
           "LFS is named as a locking factor but the official text supplies no formula or input "
           "contract",
           at(s, "LFS")},
          {"TDX_CLIENT_RENDER_ONLY",
           "HQCRBK is limited to the native TDX quote-area background and is unavailable in the "
           "HTTP formula engine",
           at(s, "HQCRBK")}});

  // Pre-order: a call's own checks before its arguments' diagnostics.
  s = "X:MA(FOO,0)+BAR;";
  // The outer + has nothing to report, its left operand MA reports its own argument, then FOO is
  // visited, and BAR on the right comes last.
  add(s, {{"SEM005", "MA argument 2 must be an integer between 1 and 100000", at(s, "0")},
          {"SEM001", "unknown variable FOO", at(s, "FOO")},
          {"SEM001", "unknown variable BAR", at(s, "BAR")}});
  s = "X:REFV(BAR(1),1);";
  add(s, {{"TDX_SEMANTIC_CONFLICT", "REFV contract is not decisive in the available official text",
           at(s, "REFV(BAR(1),1)")},
          {"SEM002", "unknown function BAR", at(s, "BAR(1)")}});
  // Expression before modifiers.
  s = "X:FOO,M(BAR);";
  add(s, {{"SEM001", "unknown variable FOO", at(s, "FOO")},
          {"SEM001", "unknown variable BAR", at(s, "BAR")}});

  // SEM006, SEM007 and the resource limits, in stage order.
  s = "DATE:=1;";
  add(s, {{"SEM006", "statement cannot redefine market field DATE", at(s, s)}});
  s = "N:=1;X:MA(C,N);";
  add(s, {{"SEM006", "statement cannot redefine parameter N", at(s, "N:=1;")}}, {{"N", 5}});
  s = "C:=1;C:=2;";
  // C is both a market field and a parameter here, so each statement breaks two rules. The
  // duplicate error follows only for the second statement, and statements are numbered from 1.
  add(s, {{"SEM006", "statement cannot redefine market field C", at(s, "C:=1;")},
          {"SEM006", "statement cannot redefine parameter C", at(s, "C:=1;")},
          {"SEM006", "statement cannot redefine market field C", at(s, "C:=2;")},
          {"SEM006", "statement cannot redefine parameter C", at(s, "C:=2;")},
          {"SEM006", "duplicate statement C (first defined at statement 1)", at(s, "C:=2;")}},
      {{"C", 1}});
  s = "M:=1;M:=2;X:M;";
  add(s, {{"SEM006", "duplicate statement M (first defined at statement 1)", at(s, "M:=2;")}});
  s = "X:=X+1;";
  add(s, {{"SEM007", "cyclic formula dependency involving X", at(s, s)}});
  s = "A:=B;B:=A;";
  // One cycle gives one error, placed on the first statement of the loop and not on both.
  add(s, {{"SEM007", "cyclic formula dependency involving A", at(s, "A:=B;")}});
  s = "A:=1;B:=2;D:=3;";
  {
    Limits l;
    l.MaxStatements = 2;
    // Limit errors cover the whole source and not the statement that crossed the limit.
    add(s, {{"RES001", "statement count 3 exceeds limit 2", at(s, s)}}, {}, l);
  }
  s = "X:1+2;Y:FOO;";
  {
    Limits l;
    l.MaxExpressionNodes = 3;
    l.MaxExpressionDepth = 1;
    // 1+2 has three nodes and FOO adds one, giving 4; the + above its operands gives depth 2.
    // Exceeding a limit does not stop the later checks, so FOO is still reported.
    add(s, {{"RES002", "expression node count 4 exceeds limit 3", at(s, s)},
            {"RES003", "expression depth 2 exceeds limit 1", at(s, s)},
            {"SEM001", "unknown variable FOO", at(s, "FOO")}},
        {}, l);
  }
  s = "X:=Y;Y:=X;X:=FOO;";
  // The cycle runs through the first definition of X, as its span shows. The duplicate is still
  // lowered, which is how FOO comes to be reported.
  add(s, {{"SEM006", "duplicate statement X (first defined at statement 1)", at(s, "X:=FOO;")},
          {"SEM007", "cyclic formula dependency involving X", at(s, "X:=Y;")},
          {"SEM001", "unknown variable FOO", at(s, "FOO")}});

  runTable("tdx", cases);
}

// Concentrates on where this dialect differs from the other: a smaller set of names, fewer dynamic
// arguments and no all-history meaning for COUNT.
TEST(Diagnostics, Ths) {
  std::vector<Case> cases;
  auto add = [&](std::string src, std::vector<Want> want, Parameters p = {}, Limits l = {}) {
    cases.push_back(Case{std::move(src), std::move(want), std::move(p), l});
  };
  std::string s;

  for (const char* ok : {"X:MA(C,5)+ISNULL(C);", "X:COUNT(C>O,0);", "DATE:=1;X:DATE;",
                         "X:SMA(C,5,1);", "X:STD(C,P);", "X:SAR(10,2,20);"}) {
    // P is given to each of these rows, though only the STD formula uses it. DATE may be assigned
    // here because it is not a market field in this dialect.
    add(ok, {}, {{"P", 3}});
  }

  s = "X:DATE;";
  add(s, {{"SEM001", "unknown variable DATE", at(s, "DATE")}});
  s = "X:HQCRBK+LFS;";
  // The special messages for these names belong to the other dialect; here they are ordinary
  // unknown variables.
  add(s, {{"SEM001", "unknown variable HQCRBK", at(s, "HQCRBK")},
          {"SEM001", "unknown variable LFS", at(s, "LFS")}});
  // The other dialect's catalog knows these functions, so finding one here would mean the catalogs
  // had been mixed.
  for (const char* fn : {"EXPMA(C,5)", "IFF(C,1,0)", "BARSNEXT(C)", "FILTER(C,5)", "XMA(C,5)",
                         "REFV(C,1)", "BETAEX(C,O,5)", "STDDEV(C,5)"}) {
    s = std::string("X:") + fn + ";";
    // Takes the text before the opening parenthesis, so "IFF(C,1,0)" gives "IFF".
    std::string name(fn, std::string_view(fn).find('('));
    add(s, {{"SEM002", "unknown function " + name, at(s, fn)}});
  }
  s = "X:MA(C);";
  add(s, {{"SEM003", "MA expects 2 arguments", at(s, "MA(C)")}});
  s = "X:SQRT(C,2);";
  add(s, {{"SEM003", "SQRT expects 1 argument", at(s, "SQRT(C,2)")}});
  s = "N:=5;X:MA(C,N);";
  // The same formula shape is accepted in the other dialect, where MA's period may be dynamic. The
  // span is that of the second N, the one inside the call.
  add(s, {{"SEM004", "MA argument 2 must be a numeric literal or parameter", at(s, "N", 1)}});
  s = "X:REF(C,C>O);";
  add(s, {{"SEM004", "REF argument 2 must be a numeric literal or parameter", at(s, "C>O")}});
  s = "X:COUNT(C>O,-5);";
  // Non-positive counts have no special meaning here, so 0 is accepted as the minimum and -5 is
  // out of range.
  add(s, {{"SEM005", "COUNT argument 2 must be an integer between 0 and 100000", at(s, "-5")}});
  s = "X:SLOPE(C,1);";
  add(s, {{"SEM005", "SLOPE argument 2 must be an integer between 2 and 100000", at(s, "1")}});
  s = "X:SAR(10,0,2);";
  add(s, {{"SEM005", "SAR argument 2 is outside its documented numeric bounds", at(s, "0", 1)}});
  s = "X:SMA(C,5,6);";
  add(s, {{"SEM005", "SMA weight must be between 1 and period", at(s, "6")}});
  s = "X:=X;";
  add(s, {{"SEM007", "cyclic formula dependency involving X", at(s, s)}});
  s = "O:=1;P:=2;";
  // O clashes with a market field and P with the supplied parameter, so each statement gives one
  // error.
  add(s, {{"SEM006", "statement cannot redefine market field O", at(s, "O:=1;")},
          {"SEM006", "statement cannot redefine parameter P", at(s, "P:=2;")}},
      {{"P", 1}});
  s = "A:1;B:2;";
  {
    Limits l;
    l.MaxStatements = 1;
    add(s, {{"RES001", "statement count 2 exceeds limit 1", at(s, s)}}, {}, l);
  }

  runTable("ths", cases);
}

TEST(ConstantValue, Folding) {
  // A 1 followed by 300 zeros is finite, but its square overflows to infinity. Folding returns
  // that infinity as a value; rejecting it is left to the argument checks.
  const std::string big = "1" + std::string(300, '0');
  struct Case {
    std::string expr;
    std::optional<double> want;
  } cases[] = {
      {"2*3+1", 7},       {"-(-5)", 5},     {"+4", 4},          {"P/4", 0.5},
      {"7%3", 1},         {"-7%3", -1},     {"7%-3", 1},        {"10/0", std::nullopt},
      {"10%0", std::nullopt}, {"P>1", std::nullopt}, {"1 AND 1", std::nullopt},
      {"NOT 1", std::nullopt}, {"C", std::nullopt}, {"MA(C,5)", std::nullopt},
      {"'S'", std::nullopt}, {"1+C", std::nullopt}, {big + "*" + big, INFINITY},
      {"0.3%0.1", 0.09999999999999997779553950749686919152736663818359375},
  };
  // P is 2, so P/4 folds to 0.5, while C has no entry and stays without a value.
  const Parameters params{{"P", 2}};
  for (const auto& c : cases) {
    ast::Program p = testing::parse("tdx", "X:" + c.expr + ";");
    // Ends the test if parsing did not give exactly one statement, since the next line indexes the
    // first.
    ASSERT_EQ(p.Statements.size(), 1u) << c.expr;
    // Compared exactly, without tolerance. The row for 0.3%0.1 depends on this: the stored 0.3 is
    // slightly less than three times the stored 0.1, so the remainder is almost 0.1 and not 0.
    EXPECT_EQ(constantValue(p.Statements[0].Expr.get(), params), c.want) << c.expr;
  }
}

TEST(NumericArgumentValid, Bounds) {
  // An open interval from 0 to 1, in which both ends must be refused.
  functions::spec::NumericArgument open;
  open.Minimum = 0.0;
  open.Maximum = 1.0;
  open.ExclusiveMinimum = true;
  open.ExclusiveMaximum = true;
  // Has exclusive flags but no bounds, so 0 and 1e308 pass. Infinity still fails, because the
  // finiteness test comes before the bounds.
  functions::spec::NumericArgument flagsOnly;
  flagsOnly.ExclusiveMinimum = true;
  flagsOnly.ExclusiveMaximum = true;
  struct Case {
    const functions::spec::NumericArgument* rule;
    double v;
    bool want;
  } cases[] = {
      {&open, 0.5, true},       {&open, 0, false},           {&open, 1, false},
      {&open, -0.1, false},     {&open, NAN, false},         {&flagsOnly, 0, true},
      {&flagsOnly, 1e308, true}, {&flagsOnly, INFINITY, false},
  };
  for (const auto& c : cases) EXPECT_EQ(numericArgumentValid(c.v, *c.rule), c.want) << c.v;
}

}  // namespace
}  // namespace revudir_sdk::compiler
