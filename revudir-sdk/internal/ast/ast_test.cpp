/*
 * Checks the exact JSON text of expressions and programs, and that a very deep tree can be
 * destroyed. Small helpers build nodes and the matching span text from the same offsets, so an
 * expected string differs from case to case only in the fields under test.
 */
#include "revudir-sdk/internal/ast/ast.h"

#include <string>

#include <gtest/gtest.h>

#include "core/json/marshal.h"

namespace revudir_sdk::ast {
namespace {

span::Span At(int64_t from, int64_t to) { return span::Span{{from, 1, from + 1}, {to, 1, to + 1}}; }

std::string SpanJSON(int64_t from, int64_t to) {
  return R"({"start":{"offset":)" + std::to_string(from) + R"(,"line":1,"column":)" +
         std::to_string(from + 1) + R"(},"end":{"offset":)" + std::to_string(to) +
         R"(,"line":1,"column":)" + std::to_string(to + 1) + "}}";
}

ExprPtr Number(double v, int64_t from, int64_t to) {
  auto e = std::make_unique<Expr>(ExprKind::kNumber, At(from, to));
  e->Number = v;
  return e;
}

TEST(Expr, JSONOmitsZeroAndEmptyFields) {
  struct Case {
    // The pointer can only be moved, so the cases live in a plain array, and nodes that need more
    // fields are built by lambdas called on the spot.
    ExprPtr e;
    std::string want;
  } cases[] = {
      {Number(0, 0, 1), R"({"kind":"number","span":)" + SpanJSON(0, 1) + "}"},
      {Number(-0.0, 0, 1), R"({"kind":"number","span":)" + SpanJSON(0, 1) + "}"},
      {Number(1e21, 0, 4), R"({"kind":"number","span":)" + SpanJSON(0, 4) + R"(,"number":1e+21})"},
      {[] {
         auto s = std::make_unique<Expr>(ExprKind::kString, At(0, 2));
         return s;
       }(),
       R"({"kind":"string","span":)" + SpanJSON(0, 2) + "}"},
      {[] {
         auto u = std::make_unique<Expr>(ExprKind::kUnary, At(0, 2));
         u->Op = Operator::kLessEqual;
         u->Right = Number(2.5, 1, 2);
         return u;
       }(),
       R"({"kind":"unary","span":)" + SpanJSON(0, 2) + R"(,"op":"\u003c=","right":{"kind":"number","span":)" +
           SpanJSON(1, 2) + R"(,"number":2.5}})"},
  };
  for (const auto& c : cases) {
    auto got = core::json::Marshal(*c.e);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(Program, EmptyWritesNullStatements) {
  Program p{"tdx", {}};
  auto got = core::json::Marshal(p);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, R"({"dialect":"tdx","statements":null})");
}

TEST(Expr, DestroysAMillionDeepChainWithoutRecursion) {
  // A recursive destructor would overflow the stack long before this depth.
  ExprPtr root = Number(1, 0, 1);
  // Each round puts a new node on top of the old root, so building the chain needs no recursion
  // either.
  for (int i = 0; i < 1'000'000; ++i) {
    auto u = std::make_unique<Expr>(ExprKind::kUnary, At(0, 1));
    u->Op = Operator::kMinus;
    u->Right = std::move(root);
    root = std::move(u);
  }
  Statement s;
  // The chain hangs from a statement inside a program, so its release goes through the owners a
  // parsed formula has.
  s.Expr = std::move(root);
  Program p{"tdx", {}};
  p.Statements.push_back(std::move(s));
  // Destroyed at scope exit.
}

}  // namespace
}  // namespace revudir_sdk::ast
