/*
 * Checks the shared parser through its one entry point, Parse. The two Render overloads flatten a
 * tree into a short prefix string, so a table row can state a source, the statements that survive
 * and the diagnostics in order. Rendering leaves out spans, so separate tests compare offsets, and
 * others pin the message texts, the exact JSON of a program and the nesting limit. The tests share
 * only these helpers and no mutable state, so they can run in any order.
 */
#include "revudir-sdk/internal/dialect/shared/parser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/fmt/fmt.h"
#include "core/json/marshal.h"

namespace revudir_sdk::dialect::shared {
namespace {

using ast::Expr;
using ast::ExprKind;

// A compact picture of a tree: (op left right), NAME(args), numbers in %g,
// strings quoted.
std::string Render(const Expr* e) {
  // A missing operand shows up as text, so the comparison fails with a readable string instead of
  // crashing on a null pointer.
  if (e == nullptr) return "<nil>";
  switch (e->Kind) {
    case ExprKind::kNumber: return core::fmt::FormatG(e->Number);
    case ExprKind::kString: return core::fmt::Quote(e->Text);
    case ExprKind::kName: return e->Name;
    // A unary node keeps its operand in Right; Left is not looked at, so "-2*3" renders as (* (-
    // 2) 3).
    case ExprKind::kUnary: return "(" + std::string(ast::OperatorText(e->Op)) + " " + Render(e->Right.get()) + ")";
    case ExprKind::kBinary:
      return "(" + std::string(ast::OperatorText(e->Op)) + " " + Render(e->Left.get()) + " " +
             Render(e->Right.get()) + ")";
    case ExprKind::kCall: {
      std::string s = e->Name + "(";
      // Arguments are parted by a space, not a comma: F(G(1),(2)) becomes F(G(1) 2). The inner
      // parentheses vanish because a group has no node of its own.
      for (size_t i = 0; i < e->Args.size(); ++i) s += (i ? " " : "") + Render(e->Args[i].get());
      return s + ")";
    }
  }
  // Reached only by a Kind outside the cases above.
  return "?";
}

// Adds the name and the statement kind to the expression: " := " for an assignment, " : " for any
// other kind.
std::string Render(const ast::Statement& st) {
  std::string s = st.Name + (st.Kind == ast::StatementKind::kAssign ? " := " : " : ") + Render(st.Expr.get());
  for (const auto& m : st.Modifiers) {
    s += " ," + m.Name;
    // A modifier with empty parentheses looks the same as one without any: both X() and X render
    // as " ,X".
    if (!m.Args.empty()) {
      s += "(";
      for (size_t i = 0; i < m.Args.size(); ++i) s += (i ? " " : "") + Render(m.Args[i].get());
      s += ")";
    }
  }
  return s;
}

// One expected diagnostic, reduced to its code and the offset where its span starts; message and
// severity are checked in a test of their own.
struct ParseDiag {
  std::string code;
  int64_t offset;
};

// Compares whole results, so a row also fails on an extra statement or diagnostic. The number rows
// pin an asymmetry: 1 followed by 400 zeros is refused with PAR006 and the statement stays with
// the value 0, while 0.00...01 with 400 zeros after the point becomes 0 with no diagnostic.
TEST(Parse, Table) {
  struct Case {
    std::string source;
    // The statements kept, in source order. An error need not drop its statement: "A:=1+;" keeps
    // the left operand and gives "A := 1", but "A:=;" has no expression and disappears. A bare
    // call is named $DRAW_ plus its offset in characters, not bytes: after "均:=1;" the call is at
    // 5, although 均 takes three bytes in UTF-8.
    std::vector<std::string> statements;
    // The diagnostics in the order reported. One token can cause several: in "A:C,1;" the 1 at
    // offset 4 is no modifier (PAR003), no semicolon (PAR005) and no statement name (PAR001).
    std::vector<ParseDiag> diags;
  } cases[] = {
      {"A:=1;", {"A := 1"}, {}},
      {"", {}, {}},
      {"MA5:MA(C,5),COLORRED,LINETHICK2;", {"MA5 : MA(C 5) ,COLORRED ,LINETHICK2"}, {}},
      {"MA(C,5);", {"$DRAW_0 : MA(C 5)"}, {}},
      {"STICKLINE(C>O,O,C,8,0),COLORRED;", {"$DRAW_0 : STICKLINE((> C O) O C 8 0) ,COLORRED"}, {}},
      {"均:=1;ma(c,5);", {"均 := 1", "$DRAW_5 : MA(C 5)"}, {}},
      {"A:'x\"y';", {"A : \"x\\\"y\""}, {}},
      {"A:C,COLOR(1,2+3),X();", {"A : C ,COLOR(1 (+ 2 3)) ,X"}, {}},
      // Precedence and associativity.
      {"A:=1+2*3-4;", {"A := (- (+ 1 (* 2 3)) 4)"}, {}},
      {"A:=5%2/3*1;", {"A := (* (/ (% 5 2) 3) 1)"}, {}},
      {"A:=-2*3;", {"A := (* (- 2) 3)"}, {}},
      {"A:=NOT B AND C;", {"A := (AND (NOT B) C)"}, {}},
      {"A:=NOT A>B;", {"A := (> (NOT A) B)"}, {}},
      {"A:=1<2<3;", {"A := (< (< 1 2) 3)"}, {}},
      {"A:=a OR b AND c=d;", {"A := (OR A (AND B (= C D)))"}, {}},
      {"A:=a||b&&c;", {"A := (OR A (AND B C))"}, {}},
      {"X:=a!=b;", {"X := (!= A B)"}, {}},
      {"X:=a==b<>c;", {"X := (<> (== A B) C)"}, {}},
      {"X:=--+1;", {"X := (- (- (+ 1)))"}, {}},
      {"X:=(1+2)*3;", {"X := (* (+ 1 2) 3)"}, {}},
      {"X:=F(G(1),(2));", {"X := F(G(1) 2)"}, {}},
      {"X:=.5+5.;", {"X := (+ 0.5 5)"}, {}},
      {"X:=0." + std::string(400, '0') + "1;", {"X := 0"}, {}},
      // Errors and their recovery.
      {"A:=1 B:=2;", {"A := 1", "B := 2"}, {{"PAR005", 5}}},
      {";;", {}, {{"PAR001", 0}, {"PAR001", 1}}},
      {"A:=(1+2;", {"A := (+ 1 2)"}, {{"PAR008", 7}}},
      {"A:=1+;", {"A := 1"}, {{"PAR009", 5}}},
      {"A:=F(,1);", {"A := F(1)"}, {{"PAR009", 5}}},
      {"A:=F(1;B:=2;", {"A := F(1)", "B := 2"}, {{"PAR007", 6}}},
      {"1+2;", {}, {{"PAR001", 0}}},
      {"C>O;", {}, {{"PAR002", 1}}},
      {"A B;C:1;", {"C : 1"}, {{"PAR002", 2}}},
      {"A:=;B:=1;", {"B := 1"}, {{"PAR009", 3}}},
      {"A:=)1;", {}, {{"PAR009", 3}}},
      {"A:=AND;", {}, {{"PAR009", 3}}},
      {"A:=NOT(A,B);", {"A := (NOT A)"}, {{"PAR008", 8}, {"PAR005", 8}, {"PAR001", 8}}},
      {"A:C,1;", {"A : C"}, {{"PAR003", 4}, {"PAR005", 4}, {"PAR001", 4}}},
      {"A:C,X(;", {"A : C ,X"}, {{"PAR009", 6}, {"PAR004", 6}}},
      {"A:C,X(1;", {"A : C ,X(1)"}, {{"PAR004", 7}}},
      {"A:=B", {"A := B"}, {{"PAR005", 4}}},
      {"A:=1\xEF\xBC\x91;", {"A := 0"}, {{"PAR006", 3}}},
      {"A:=1" + std::string(400, '0') + ";", {"A := 0"}, {{"PAR006", 3}}},
      {"A:=1;MA(C,5)", {"A := 1", "$DRAW_5 : MA(C 5)"}, {{"PAR005", 12}}},
      // A call at statement start that is not the whole statement.
      {"MA(C,5)>O;B:=1;", {"B := 1"}, {{"PAR002", 7}}},
      {"MA(C,5)+1*2 OR X;", {}, {{"PAR002", 7}}},
      {"MA(C,;B:=1;", {"$DRAW_0 : MA(C)", "B := 1"}, {{"PAR009", 5}, {"PAR007", 5}}},
      {"MA(C,)+1;B:=1;", {"B := 1"}, {{"PAR009", 5}}},  // already reported: no PAR002
      // Lexical diagnostics come first, then the syntax ones.
      {"A:=(;X:=1&2;", {"X := 1"}, {{"LEX001", 9}, {"PAR009", 4}, {"PAR008", 4}, {"PAR005", 9}, {"PAR001", 9}}},
      {"A:='x", {"A := \"x\""}, {{"LEX002", 3}, {"PAR005", 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    ParseResult got = Parse(c.source, "tdx");
    EXPECT_EQ(got.Program.Dialect, "tdx");
    std::vector<std::string> statements;
    for (const auto& st : got.Program.Statements) statements.push_back(Render(st));
    EXPECT_EQ(statements, c.statements);
    // Both sides become strings such as "PAR005@5", which gives readable failures and makes order
    // count: LEX001@9 must stand before PAR009@4, although its offset is larger.
    std::vector<std::string> want, have;
    for (const auto& d : c.diags) want.push_back(d.code + "@" + std::to_string(d.offset));
    for (const auto& d : got.Diagnostics) have.push_back(d.Code + "@" + std::to_string(d.Span.Start.Offset));
    EXPECT_EQ(have, want);
  }
}

// Spans are half-open: in "A:=1;" the statement covers 0 to 5 with its semicolon, and the number
// covers 3 to 4. Rows must yield at least one statement with an expression, since the first one is
// dereferenced.
TEST(Parse, Spans) {
  struct Case {
    std::string source;
    // Offsets of the first statement's span and of its expression's span.
    int64_t stmt_from, stmt_to, expr_from, expr_to;
  } cases[] = {
      {"A:=1;", 0, 5, 3, 4},
      {"  X:=(1+2) ;", 2, 12, 5, 10},   // group widened to its parentheses
      {"A:=(1+2;", 0, 8, 3, 7},         // unclosed group spans from "(" to its end
      {"A:=F(1,2) ", 0, 9, 3, 9},        // missing ";": ends at the expression
      {"A:=F(1;", 0, 7, 3, 4},           // unclosed call keeps its name's span
      {"A:-1*B,COLORRED;", 0, 16, 2, 6},  // modifiers do not move the expression end
      {"MA(C,5),X;", 0, 10, 0, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    ParseResult got = Parse(c.source, "tdx");
    ASSERT_FALSE(got.Program.Statements.empty());
    const auto& st = got.Program.Statements[0];
    EXPECT_EQ(st.Span.Start.Offset, c.stmt_from);
    EXPECT_EQ(st.Span.End.Offset, c.stmt_to);
    EXPECT_EQ(st.Expr->Span.Start.Offset, c.expr_from);
    EXPECT_EQ(st.Expr->Span.End.Offset, c.expr_to);
  }
  // A modifier's span starts at its name, after the comma, and takes in its closing parenthesis:
  // COLOR(1) runs from 4 to 12, the comma sits at 12, and LINETHICK2 starts at 13.
  ParseResult m = Parse("A:C,COLOR(1),LINETHICK2;", "tdx");
  ASSERT_EQ(m.Program.Statements.size(), 1u);
  const auto& mods = m.Program.Statements[0].Modifiers;
  ASSERT_EQ(mods.size(), 2u);
  EXPECT_EQ(mods[0].Span.Start.Offset, 4);
  EXPECT_EQ(mods[0].Span.End.Offset, 12);
  EXPECT_EQ(mods[1].Span.Start.Offset, 13);
  EXPECT_EQ(mods[1].Span.End.Offset, 23);
}

// Gives one source for each of PAR001 to PAR009. It parses as "ths", while the tables above use
// "tdx", so a dialect name fixed inside the parser would fail here.
TEST(Parse, DiagnosticsCarryDialectAndMessages) {
  struct Case {
    std::string source, code, message;
  } cases[] = {
      {";", "PAR001", "expected statement name"},
      {"A;", "PAR002", "expected := for assignment or : for visible output"},
      {"A:B,;", "PAR003", "expected output modifier"},
      {"A:B,X(1;", "PAR004", "expected ) after modifier arguments"},
      {"A:B", "PAR005", "expected ; after statement"},
      {"A:1１;", "PAR006", "invalid number"},
      {"A:F(1;", "PAR007", "expected ) after function arguments"},
      {"A:(1;", "PAR008", "expected ) after expression"},
      {"A:*;", "PAR009", "expected expression"},
  };
  for (const auto& c : cases) {
    ParseResult got = Parse(c.source, "ths");
    ASSERT_FALSE(got.Diagnostics.empty()) << c.source;
    // Only the first diagnostic is compared, because recovery may add more after it.
    const auto& d = got.Diagnostics[0];
    EXPECT_EQ(d.Code, c.code) << c.source;
    EXPECT_EQ(d.Message, c.message) << c.source;
    EXPECT_EQ(d.Dialect, "ths") << c.source;
    EXPECT_EQ(d.Severity, "error") << c.source;
  }
}

TEST(Parse, MACDSyntaxTreeJSON) {
  const std::string source =
      "DIF:EMA(CLOSE,12)-EMA(CLOSE,26);\n"
      "DEA:EMA(DIF,9);\n"
      "MACD:(DIF-DEA)*2,COLORSTICK;";
  // Written by hand from the JSON rules: keys in field order, zero and empty
  // fields left out, lines and columns from 1.
  const std::string want =
      R"({"dialect":"tdx","statements":[)"
      R"({"kind":"output","name":"DIF","expr":)"
      R"({"kind":"binary","span":{"start":{"offset":4,"line":1,"column":5},"end":{"offset":31,"line":1,"column":32}},"op":"-",)"
      R"("left":{"kind":"call","span":{"start":{"offset":4,"line":1,"column":5},"end":{"offset":17,"line":1,"column":18}},"name":"EMA","args":[)"
      R"({"kind":"name","span":{"start":{"offset":8,"line":1,"column":9},"end":{"offset":13,"line":1,"column":14}},"name":"CLOSE"},)"
      R"({"kind":"number","span":{"start":{"offset":14,"line":1,"column":15},"end":{"offset":16,"line":1,"column":17}},"number":12}]},)"
      R"("right":{"kind":"call","span":{"start":{"offset":18,"line":1,"column":19},"end":{"offset":31,"line":1,"column":32}},"name":"EMA","args":[)"
      R"({"kind":"name","span":{"start":{"offset":22,"line":1,"column":23},"end":{"offset":27,"line":1,"column":28}},"name":"CLOSE"},)"
      R"({"kind":"number","span":{"start":{"offset":28,"line":1,"column":29},"end":{"offset":30,"line":1,"column":31}},"number":26}]}},)"
      R"("span":{"start":{"offset":0,"line":1,"column":1},"end":{"offset":32,"line":1,"column":33}}},)"
      R"({"kind":"output","name":"DEA","expr":)"
      R"({"kind":"call","span":{"start":{"offset":37,"line":2,"column":5},"end":{"offset":47,"line":2,"column":15}},"name":"EMA","args":[)"
      R"({"kind":"name","span":{"start":{"offset":41,"line":2,"column":9},"end":{"offset":44,"line":2,"column":12}},"name":"DIF"},)"
      R"({"kind":"number","span":{"start":{"offset":45,"line":2,"column":13},"end":{"offset":46,"line":2,"column":14}},"number":9}]},)"
      R"("span":{"start":{"offset":33,"line":2,"column":1},"end":{"offset":48,"line":2,"column":16}}},)"
      R"({"kind":"output","name":"MACD","expr":)"
      R"({"kind":"binary","span":{"start":{"offset":54,"line":3,"column":6},"end":{"offset":65,"line":3,"column":17}},"op":"*",)"
      R"("left":{"kind":"binary","span":{"start":{"offset":54,"line":3,"column":6},"end":{"offset":63,"line":3,"column":15}},"op":"-",)"
      R"("left":{"kind":"name","span":{"start":{"offset":55,"line":3,"column":7},"end":{"offset":58,"line":3,"column":10}},"name":"DIF"},)"
      R"("right":{"kind":"name","span":{"start":{"offset":59,"line":3,"column":11},"end":{"offset":62,"line":3,"column":14}},"name":"DEA"}},)"
      R"("right":{"kind":"number","span":{"start":{"offset":64,"line":3,"column":16},"end":{"offset":65,"line":3,"column":17}},"number":2}},)"
      R"("modifiers":[{"name":"COLORSTICK","span":{"start":{"offset":66,"line":3,"column":18},"end":{"offset":76,"line":3,"column":28}}}],)"
      R"("span":{"start":{"offset":49,"line":3,"column":1},"end":{"offset":77,"line":3,"column":29}}}]})";
  ParseResult got = Parse(source, "tdx");
  EXPECT_TRUE(got.Diagnostics.empty());
  auto json = core::json::Marshal(got.Program);
  // Stops the test here on failure, since the next line dereferences the result.
  ASSERT_TRUE(json.has_value()) << json.error().text();
  EXPECT_EQ(*json, want);
}

// Blank space and a comment produce no statements, and the empty list is written as null, not left
// out as empty modifiers are.
TEST(Parse, EmptyProgramJSON) {
  auto json = core::json::Marshal(Parse(" // nothing", "ths").Program);
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(*json, R"({"dialect":"ths","statements":null})");
}

// Statements deeper than the limit are refused with one RES003 each and the
// parser goes on with the next statement; shallower ones parse.
TEST(Parse, DepthLimit) {
  // Repeats open and close n times around inner: nest(2, "F(", "1", ")") gives "F(F(1))".
  auto nest = [](int n, const std::string& open, const std::string& inner, const std::string& close) {
    std::string s;
    for (int i = 0; i < n; ++i) s += open;
    s += inner;
    for (int i = 0; i < n; ++i) s += close;
    return s;
  };
  // chain(3) gives "1+1+1". Addition groups to the left, so each further term puts the earlier
  // ones a level deeper, without any parentheses.
  auto chain = [](int terms) {
    std::string s = "1";
    for (int i = 1; i < terms; ++i) s += "+1";
    return s;
  };
  const int over = kMaxParseDepth + 5;
  // With the limit at 256, over is 261 and under is 128.
  const int under = kMaxParseDepth / 2;
  struct Case {
    std::string name, expr;
    bool refused;
  } cases[] = {
      {"parentheses", nest(over, "(", "1", ")"), true},
      {"unary minus", nest(over, "-", "1", ""), true},
      {"NOT", nest(over, "NOT ", "1", ""), true},
      {"calls", nest(over, "F(", "1", ")"), true},
      {"left-deep sum", chain(kMaxParseDepth + 2), true},
      {"right-nested comparison", nest(over, "1<(", "1", ")"), true},
      {"parentheses under", nest(under, "(", "1", ")"), false},
      {"calls under", nest(under, "F(", "1", ")"), false},
      {"sum under", chain(under), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tested expression sits between two plain statements, so the surviving names show that B
    // alone is dropped and that parsing resumes at C.
    ParseResult got = Parse("A:=1;B:=" + c.expr + ";C:=2;", "tdx");
    std::vector<std::string> names;
    for (const auto& st : got.Program.Statements) names.push_back(st.Name);
    if (c.refused) {
      EXPECT_EQ(names, (std::vector<std::string>{"A", "C"}));
      // Exactly one diagnostic: the skipped rest of the statement must not add syntax errors.
      ASSERT_EQ(got.Diagnostics.size(), 1u);
      EXPECT_EQ(got.Diagnostics[0].Code, "RES003");
      // The reported depth is 257 whatever the real nesting, because it is the first level past
      // the limit.
      EXPECT_EQ(got.Diagnostics[0].Message,
                core::fmt::Sprintf("expression depth %d exceeds limit %d", kMaxParseDepth + 1, kMaxParseDepth));
    } else {
      EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));
      EXPECT_TRUE(got.Diagnostics.empty());
      auto json = core::json::Marshal(got.Program);  // recursive walk stays bounded
      EXPECT_TRUE(json.has_value());
    }
  }
}

// The input has no operand, closing parenthesis or semicolon, yet only the depth is reported. The
// first parenthesis is at offset 3, so offset 3 + 256 = 259 is the 257th, the first one too deep.
TEST(Parse, OneMegabyteOfParenthesesGivesTheDepthDiagnostic) {
  std::string source = "A:=" + std::string(1 << 20, '(');
  ParseResult got = Parse(source, "tdx");
  EXPECT_TRUE(got.Program.Statements.empty());
  ASSERT_EQ(got.Diagnostics.size(), 1u);
  EXPECT_EQ(got.Diagnostics[0].Code, "RES003");
  EXPECT_EQ(got.Diagnostics[0].Span.Start.Offset, 3 + kMaxParseDepth);
}

}  // namespace
}  // namespace revudir_sdk::dialect::shared
