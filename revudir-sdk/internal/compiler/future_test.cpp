// Look-ahead references: direct calls, propagation through statement names,
// modifiers, and the ordering of references.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "revudir-sdk/internal/compiler/internal.h"
#include "revudir-sdk/internal/compiler/test_helpers.h"

namespace revudir_sdk::compiler {
namespace {

using testing::at;
using testing::compile;

struct FutureCase {
  const char* dialect;
  std::string src;
  std::vector<ir::FutureReference> want;
  std::vector<std::string> futureInstructions;
};

TEST(FutureReferences, Table) {
  std::vector<FutureCase> cases;
  std::string s;

  s = "A:BARSNEXT(C>O);";
  cases.push_back({"tdx", s, {{"A", "BARSNEXT", "direct", {"BARSNEXT", "A"}, at(s, "BARSNEXT(C>O)")}}, {"A"}});

  s = "A:BARSNEXT(C>O);B:A+1;";
  cases.push_back({"tdx", s,
                   {{"A", "BARSNEXT", "direct", {"BARSNEXT", "A"}, at(s, "BARSNEXT(C>O)")},
                    {"B", "BARSNEXT", "propagated", {"A", "B"}, at(s, "A", 0, "B:A+1")}},
                   {"A", "B"}});

  // Written the other way round: A's instruction still comes first.
  s = "B:A+1;A:BARSNEXT(C>O);";
  cases.push_back({"tdx", s,
                   {{"A", "BARSNEXT", "direct", {"BARSNEXT", "A"}, at(s, "BARSNEXT(C>O)")},
                    {"B", "BARSNEXT", "propagated", {"A", "B"}, at(s, "A", 0, "B:A+1")}},
                   {"A", "B"}});

  s = "A:BACKSET(C>O,2);";
  cases.push_back({"tdx", s, {{"A", "BACKSET", "confirm", {"BACKSET", "A"}, at(s, "BACKSET(C>O,2)")}}, {"A"}});

  // A statement named like its look-ahead function: the path does not
  // repeat the name.
  s = "XMA:XMA(C,5);";
  cases.push_back({"tdx", s, {{"XMA", "XMA", "direct", {"XMA"}, at(s, "XMA(C,5)")}}, {"XMA"}});

  // Modifier references come after the expression's.
  s = "X:XMA(C,5),M(REFX(C,1));";
  cases.push_back({"tdx", s,
                   {{"X", "XMA", "direct", {"XMA", "X"}, at(s, "XMA(C,5)")},
                    {"X", "REFX", "direct", {"REFX", "M", "X"}, at(s, "REFX(C,1)")}},
                   {"X"}});

  // Nested look-ahead calls: the outer one starts earlier.
  s = "A:REFX(XMA(C,5),1);";
  cases.push_back({"tdx", s,
                   {{"A", "REFX", "direct", {"REFX", "A"}, at(s, "REFX(XMA(C,5),1)")},
                    {"A", "XMA", "direct", {"XMA", "A"}, at(s, "XMA(C,5)")}},
                   {"A"}});

  // Two propagated references in source order; only each statement's first
  // reference is passed on.
  s = "A1:REFX(XMA(C,5),1);A2:FILTERX(C>O,3);B:A2+A1;";
  cases.push_back({"tdx", s,
                   {{"A1", "REFX", "direct", {"REFX", "A1"}, at(s, "REFX(XMA(C,5),1)")},
                    {"A1", "XMA", "direct", {"XMA", "A1"}, at(s, "XMA(C,5)")},
                    {"A2", "FILTERX", "direct", {"FILTERX", "A2"}, at(s, "FILTERX(C>O,3)")},
                    {"B", "FILTERX", "propagated", {"A2", "B"}, at(s, "A2", 0, "B:A2+A1")},
                    {"B", "REFX", "propagated", {"A1", "B"}, at(s, "A1", 0, "B:A2+A1")}},
                   {"A1", "A2", "B"}});

  // The origin function travels along a chain; assignments are marked too.
  s = "A:=CONST(C);B:=A*2;D:B;";
  cases.push_back({"tdx", s,
                   {{"A", "CONST", "direct", {"CONST", "A"}, at(s, "CONST(C)")},
                    {"B", "CONST", "propagated", {"A", "B"}, at(s, "A", 0, "B:=A*2")},
                    {"D", "CONST", "propagated", {"B", "D"}, at(s, "B", 0, "D:B")}},
                   {"A", "B", "D"}});

  // Same offset: ordered by function name.
  s = "A:ALIGNRIGHT(C);B:CONST(C);D:=B+A;";
  cases.push_back({"tdx", s,
                   {{"A", "ALIGNRIGHT", "direct", {"ALIGNRIGHT", "A"}, at(s, "ALIGNRIGHT(C)")},
                    {"B", "CONST", "direct", {"CONST", "B"}, at(s, "CONST(C)")},
                    {"D", "CONST", "propagated", {"B", "D"}, at(s, "B", 0, "D:=B+A")},
                    {"D", "ALIGNRIGHT", "propagated", {"A", "D"}, at(s, "A", 0, "D:=B+A")}},
                   {"A", "B", "D"}});

  // Nothing looks ahead: no references, nothing marked.
  cases.push_back({"tdx", "X:MA(C,5);Y:X+REF(C,1);", {}, {}});
  cases.push_back({"ths", "A:MA(C,5);B:REF(A,1);", {}, {}});
  // An unknown function carries no flag.
  cases.push_back({"ths", "A:XMA(C,5);", {}, {}});

  for (const FutureCase& c : cases) {
    SCOPED_TRACE(c.src);
    CompileResult got = compile(c.dialect, c.src);
    EXPECT_EQ(got.Program.FutureReferences, c.want);
    EXPECT_EQ(got.Program.HasFuture, !c.want.empty());
    std::vector<std::string> marked;
    for (const auto& in : got.Program.Instructions) {
      if (in.Future) marked.push_back(in.Name);
    }
    EXPECT_EQ(marked, c.futureInstructions);
  }
}

TEST(FutureReferences, CallNodesCarryTheCatalogKind) {
  std::string s = "A:XMA(C,5)+BACKSET(C>O,2)+MA(C,5);";
  CompileResult got = compile("tdx", s);
  const ir::Expr& sum = *got.Program.Instructions[0].Expr;
  const ir::Expr& xma = *sum.Left->Left;
  const ir::Expr& backset = *sum.Left->Right;
  const ir::Expr& ma = *sum.Right;
  EXPECT_TRUE(xma.Future);
  EXPECT_EQ(xma.FutureKind, "direct");
  EXPECT_TRUE(backset.Future);
  EXPECT_EQ(backset.FutureKind, "confirm");
  EXPECT_FALSE(ma.Future);
  EXPECT_EQ(ma.FutureKind, "");
  EXPECT_TRUE(exprHasFuture(&sum));
  EXPECT_FALSE(exprHasFuture(&ma));
  EXPECT_FALSE(exprHasFuture(nullptr));
}

TEST(FutureReferences, AppendPath) {
  using V = std::vector<std::string>;
  EXPECT_EQ(appendPath({}, "REFX", "A"), (V{"REFX", "A"}));
  EXPECT_EQ(appendPath({"M"}, "REFX", "A"), (V{"REFX", "M", "A"}));
  EXPECT_EQ(appendPath({}, "A", "A"), (V{"A"}));
  annotateFutureReferences(nullptr);  // does nothing
}

}  // namespace
}  // namespace revudir_sdk::compiler
