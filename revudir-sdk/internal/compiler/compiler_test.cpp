/*
 * Checks the compiler from its name tables and statement order through to the complete JSON of a
 * compiled program. Most cases compile a short source text and compare instruction names, spans,
 * counts or diagnostics with values worked out by hand. Others hand the compiler a tree built in
 * memory, which allows depths the parser refuses. Spans are compared as source offsets, so editing
 * a source string also changes the expected positions.
 */
#include "revudir-sdk/internal/compiler/compiler.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/marshal.h"
#include "revudir-sdk/internal/compiler/internal.h"
#include "revudir-sdk/internal/compiler/test_helpers.h"
#include "revudir-sdk/internal/dialect/shared/parser.h"

namespace revudir_sdk::compiler {
namespace {

using testing::at;
using testing::compile;

std::vector<std::string> names(const ir::Program& p) {
  std::vector<std::string> out;
  for (const auto& in : p.Instructions) out.push_back(in.Name);
  return out;
}

// The tdx total is the plain sum 13 + 16 + 16 = 45, which holds only while the three tables share
// no name. For ths the available set must equal the base table exactly.
TEST(NameTables, Sizes) {
  EXPECT_EQ(baseMarketNames().size(), 13u);
  EXPECT_EQ(tdxCalendarNames().size(), 16u);
  EXPECT_EQ(tdxBuiltinNames().size(), 16u);
  EXPECT_EQ(availableMarketNames(dialect::Tdx()).size(), 45u);
  EXPECT_EQ(availableMarketNames(dialect::Ths()), baseMarketNames());
}

// Dependencies come first, and otherwise source order holds. For "A:=B;D:=1;B:=2;" the walk starts
// at A, places B ahead of it, then reaches D, giving B, A, D. A cycle costs one diagnostic but
// drops no statement.
TEST(Ordering, InstructionOrder) {
  struct Case {
    const char* dialect;
    const char* src;
    std::vector<std::string> want;
    size_t diagnostics;
  } cases[] = {
      {"tdx", "A:=B+1;B:=2;", {"B", "A"}, 0},
      {"tdx", "A:=B;D:=1;B:=2;", {"B", "A", "D"}, 0},
      {"tdx", "X:A+B;A:=B*2;B:=1;", {"B", "A", "X"}, 0},
      {"tdx", "A:=B;B:=A;", {"B", "A"}, 1},
      {"tdx", "X:=X+1;", {"X"}, 1},
      // Every statement appears once, also those of a cycle with a tail.
      {"tdx", "A:=B;B:=D;D:=A;E:=D;", {"D", "B", "A", "E"}, 1},
      // In ths, DATE is a statement like any other.
      {"ths", "X:DATE+1;DATE:=5;", {"DATE", "X"}, 0},
      {"tdx", "", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    CompileResult got = compile(c.dialect, c.src);
    EXPECT_EQ(names(got.Program), c.want);
    EXPECT_EQ(got.Diagnostics.size(), c.diagnostics);
  }
}

// X depends on M, which is defined twice. The first definition is pulled ahead of X and the second
// keeps its place after it; names alone can't tell the two apart, so the spans are compared.
TEST(Ordering, DuplicateNameRefersToFirstStatement) {
  const std::string src = "X:M;M:=1;M:=2;";
  CompileResult got = compile("tdx", src);
  ASSERT_EQ(names(got.Program), (std::vector<std::string>{"M", "X", "M"}));
  EXPECT_EQ(got.Program.Instructions[0].Span, at(src, "M:=1;"));
  EXPECT_EQ(got.Program.Instructions[2].Span, at(src, "M:=2;"));
}

TEST(Compile, EmptyProgram) {
  CompileResult got = compile("tdx", "");
  EXPECT_TRUE(got.Diagnostics.empty());
  EXPECT_EQ(got.Program.NodeCount, 0);
  // An empty instruction list is written as null, not as an empty array.
  EXPECT_EQ(*core::json::Marshal(got.Program),
            R"({"dialect":"tdx","instructions":null,"hasFuture":false,"nodeCount":0})");
}

// Nodes are summed over the whole program, while depth is the largest found in a single
// expression. "X:A+B*D;" has three names and two operators, so 5 nodes, and its longest path is
// plus, star, name, so depth 3. In the modifier case C, 1, 2, the plus and 3 make 5; the modifiers
// themselves add nothing.
TEST(Compile, Complexity) {
  struct Case {
    const char* src;
    int64_t nodes;
    int64_t depth;
  } cases[] = {
      {"X:A+B*D;", 5, 3},
      {"X:MA(CLOSE,5);", 3, 2},
      {"X:1;", 1, 1},
      {"X:-(-1);", 3, 3},
      {"X:1;Y:MA(C,ABS(-1));", 6, 4},
      // Modifier arguments count too; a statement name does not.
      {"X:C,COLOR(1+2),LINETHICK(3);", 5, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    ast::Program p = testing::parse("tdx", c.src);
    Complexity got = programComplexity(p);
    EXPECT_EQ(got.nodes, c.nodes);
    EXPECT_EQ(got.depth, c.depth);
    // The compiled program must report the size of the syntax tree as measured before lowering.
    EXPECT_EQ(Compile(p, dialect::Tdx(), {}, {}).Program.NodeCount, c.nodes);
  }
  // A missing expression counts as zero nodes and zero depth.
  EXPECT_EQ(expressionComplexity(nullptr).nodes, 0);
  EXPECT_EQ(expressionComplexity(nullptr).depth, 0);
}

// The source sits exactly on each limit set here: two statements, four nodes (1, 2, the plus and
// C) and depth 2. Changing a strict comparison in Compile to "greater or equal" would fail this
// test.
TEST(Compile, LimitsPassAtEquality) {
  Limits l;
  l.MaxStatements = 2;
  l.MaxExpressionNodes = 4;
  l.MaxExpressionDepth = 2;
  EXPECT_TRUE(compile("tdx", "X:1+2;Y:C;", {}, l).Diagnostics.empty());
}

// N is both a statement with value 1 and a parameter with value 5. The parameter wins wherever N
// is used, and the statement still gets its own instruction.
TEST(Compile, ParametersFoldToNumbers) {
  const std::string src = "N:=1;X:MA(C,N)+N;";
  CompileResult got = compile("tdx", src, {{"N", 5}});
  ASSERT_EQ(got.Diagnostics.size(), 1u);  // SEM006 only: N still folds
  ASSERT_EQ(names(got.Program), (std::vector<std::string>{"N", "X"}));
  const ir::Expr& sum = *got.Program.Instructions[1].Expr;
  const ir::Expr& folded = *sum.Right;
  EXPECT_EQ(folded.Kind, ir::ExprKind::kNumber);
  EXPECT_EQ(folded.Number, 5);
  // Once folded, the node is a plain number: the name is gone, but the span still points at the
  // third N in the source.
  EXPECT_EQ(folded.Name, "");
  EXPECT_EQ(folded.Span, at(src, "N", 2));
  EXPECT_EQ(sum.Left->Args[1]->Kind, ir::ExprKind::kNumber);
}

// A statement chain of 100,000 links and a sum of 100,000 terms: refused by
// the limits, never a crash.
TEST(Compile, LongInputsDoNotExhaustTheStack) {
  // Each S(i) needs S(i+1), so ordering has to follow 100,000 links from S0 before it can place
  // the first instruction.
  constexpr int kN = 100000;
  std::string chain;
  for (int i = 0; i < kN - 1; ++i) {
    chain += "S" + std::to_string(i) + ":=S" + std::to_string(i + 1) + "+1;";
  }
  // The same chain, except that its last link points back to S0 and closes one cycle through all
  // the statements.
  std::string closed = chain + "S" + std::to_string(kN - 1) + ":=S0;";
  chain += "S" + std::to_string(kN - 1) + ":=1;";

  CompileResult got = compile("tdx", chain);
  // Exceeding the limits does not shorten the program. The node count is 99,999 links of three
  // nodes plus one final literal: 299,998.
  ASSERT_EQ(got.Program.Instructions.size(), static_cast<size_t>(kN));
  EXPECT_EQ(got.Program.Instructions.front().Name, "S99999");
  EXPECT_EQ(got.Program.Instructions.back().Name, "S0");
  ASSERT_EQ(got.Diagnostics.size(), 2u);
  EXPECT_EQ(got.Diagnostics[0].Message, "statement count 100000 exceeds limit 512");
  EXPECT_EQ(got.Diagnostics[1].Message, "expression node count 299998 exceeds limit 10000");

  CompileResult cyc = compile("tdx", closed);
  // The two limit diagnostics come first, then a single one for the whole cycle.
  ASSERT_EQ(cyc.Diagnostics.size(), 3u);
  EXPECT_EQ(cyc.Diagnostics[2].Message, "cyclic formula dependency involving S0");
  EXPECT_EQ(cyc.Program.Instructions.back().Name, "S0");

  // The parser refuses a long sum by depth; the compiler sees no statement.
  std::string sum = "X:1";
  for (int i = 1; i < kN; ++i) sum += "+1";
  sum += ";";
  dialect::ParseResult parsed = dialect::Tdx().Frontend.Parse(sum);
  ASSERT_FALSE(parsed.Diagnostics.empty());
  EXPECT_EQ(parsed.Diagnostics[0].Code, "RES003");
  EXPECT_TRUE(Compile(parsed.Program, dialect::Tdx(), {}, {}).Program.Instructions.empty());

  // A tree built directly, deeper than any parse, compiles all the same:
  // MA(C, 1+1+...+1) folds its 100,000 ones to the period 100000.
  auto one = [] {
    // Makes a fresh literal on each call, because a node has exactly one owner and can't be shared
    // between parents.
    auto e = std::make_unique<ast::Expr>(ast::ExprKind::kNumber, span::Span{});
    e->Number = 1;
    return e;
  };
  ast::ExprPtr deep = one();
  // Each round puts the tree so far on the left of a new plus, so depth grows by one per term and
  // ends at 100,000.
  for (int i = 1; i < kN; ++i) {
    auto plus = std::make_unique<ast::Expr>(ast::ExprKind::kBinary, span::Span{});
    plus->Op = ast::Operator::kPlus;
    plus->Left = std::move(deep);
    plus->Right = one();
    deep = std::move(plus);
  }
  auto call = std::make_unique<ast::Expr>(ast::ExprKind::kCall, span::Span{});
  call->Name = "MA";
  call->Args.push_back(std::make_unique<ast::Expr>(ast::ExprKind::kName, span::Span{}));
  call->Args[0]->Name = "C";
  call->Args.push_back(std::move(deep));
  ast::Program prog;
  prog.Dialect = "tdx";
  prog.Statements.emplace_back();
  prog.Statements[0].Kind = ast::StatementKind::kOutput;
  prog.Statements[0].Name = "X";
  prog.Statements[0].Expr = std::move(call);
  CompileResult big = Compile(prog, dialect::Tdx(), {}, {});
  // No diagnostic concerns the period, since 100,000 equals the default MaxPeriod. The ones and
  // pluses make 199,999 nodes, and the call and C bring that to 200,001; the call also adds the
  // last level of depth.
  ASSERT_EQ(big.Diagnostics.size(), 2u);
  EXPECT_EQ(big.Diagnostics[0].Message, "expression node count 200001 exceeds limit 10000");
  EXPECT_EQ(big.Diagnostics[1].Message, "expression depth 100001 exceeds limit 128");
  EXPECT_EQ(big.Program.NodeCount, 200001);
  ASSERT_EQ(big.Program.Instructions.size(), 1u);

  Limits tight;
  tight.MaxPeriod = 99999;
  // The same tree is compiled again, which works because Compile takes it as const. Lowering
  // MaxPeriod by one makes the folded period fail, after the two limit diagnostics.
  CompileResult capped = Compile(prog, dialect::Tdx(), {}, tight);
  ASSERT_EQ(capped.Diagnostics.size(), 3u);
  EXPECT_EQ(capped.Diagnostics[2].Message, "MA argument 2 must be an integer between 1 and 99999");
}

// Builds the expected JSON of a span in a one-line source, where the column is the offset plus
// one: offset 4 gives column 5.
std::string sp(int start, int end) {
  auto pos = [](int o) {
    return R"({"offset":)" + std::to_string(o) + R"(,"line":1,"column":)" + std::to_string(o + 1) +
           "}";
  };
  return R"({"start":)" + pos(start) + R"(,"end":)" + pos(end) + "}";
}

// Fixes key order, spans and omitted fields in one literal. Parameters appear as numbers with the
// span of the name they replace, so SHORT is 12 at 14 to 19. The bracketed difference spans 59 to
// 68, brackets included, while its operands start at 60. The node count is 7 + 3 + 5 = 15.
TEST(Compile, MacdJSON) {
  const std::string src =
      "DIF:EMA(CLOSE,SHORT)-EMA(CLOSE,LONG);DEA:EMA(DIF,MID);MACD:(DIF-DEA)*2,COLORSTICK;";
  CompileResult got = compile("tdx", src, {{"SHORT", 12}, {"LONG", 26}, {"MID", 9}});
  EXPECT_TRUE(got.Diagnostics.empty());
  const std::string want =
      R"({"dialect":"tdx","instructions":[)"
      R"({"kind":"output","name":"DIF","expr":{"kind":"binary","span":)" + sp(4, 36) +
      R"(,"op":"-","left":{"kind":"call","span":)" + sp(4, 20) +
      R"(,"name":"EMA","args":[{"kind":"name","span":)" + sp(8, 13) +
      R"(,"name":"CLOSE"},{"kind":"number","span":)" + sp(14, 19) +
      R"(,"number":12}]},"right":{"kind":"call","span":)" + sp(21, 36) +
      R"(,"name":"EMA","args":[{"kind":"name","span":)" + sp(25, 30) +
      R"(,"name":"CLOSE"},{"kind":"number","span":)" + sp(31, 35) +
      R"(,"number":26}]}},"span":)" + sp(0, 37) + "}," +
      R"({"kind":"output","name":"DEA","expr":{"kind":"call","span":)" + sp(41, 53) +
      R"(,"name":"EMA","args":[{"kind":"name","span":)" + sp(45, 48) +
      R"(,"name":"DIF"},{"kind":"number","span":)" + sp(49, 52) +
      R"(,"number":9}]},"span":)" + sp(37, 54) + "}," +
      R"({"kind":"output","name":"MACD","expr":{"kind":"binary","span":)" + sp(59, 70) +
      R"(,"op":"*","left":{"kind":"binary","span":)" + sp(59, 68) +
      R"(,"op":"-","left":{"kind":"name","span":)" + sp(60, 63) +
      R"(,"name":"DIF"},"right":{"kind":"name","span":)" + sp(64, 67) +
      R"(,"name":"DEA"}},"right":{"kind":"number","span":)" + sp(69, 70) +
      R"(,"number":2}},"modifiers":[{"name":"COLORSTICK"}],"span":)" + sp(54, 82) + "}" +
      R"(],"hasFuture":false,"nodeCount":15})";
  auto text = core::json::Marshal(got.Program);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, want);
}

// Catalogs and name tables are built on first use; compilations racing to
// be first must all see them complete.
TEST(Compile, ConcurrentFirstUse) {
  const std::string src = "A:FINANCE(30)+XMA(C,5)+SAR(10,2,20);B:A;";
  std::vector<std::string> texts(8);
  std::vector<std::thread> threads;
  // The result vector has its full size before any thread starts, and each thread writes only its
  // own element, so no lock is needed.
  for (size_t i = 0; i < texts.size(); ++i) {
    threads.emplace_back([&, i] {
      ast::Program p = dialect::Tdx().Frontend.Parse(src).Program;
      CompileResult r = Compile(p, dialect::Tdx(), {}, {});
      // The diagnostic count is appended to the JSON, so one string comparison covers both.
      texts[i] = *core::json::Marshal(r.Program) + std::to_string(r.Diagnostics.size());
    });
  }
  // All threads must be joined before the texts are read.
  for (auto& t : threads) t.join();
  for (const auto& t : texts) EXPECT_EQ(t, texts[0]);
  EXPECT_EQ(texts[0].back(), '0');
}

}  // namespace
}  // namespace revudir_sdk::compiler
