/*
 * Pins down which texts name a function and how each is written on the wire. Functions() supplies
 * the list, and ParseFunction and wireFunctionName are each run over a table of accepted and
 * refused inputs. Both strip outer whitespace and match case exactly, but only wireFunctionName
 * lets the bare path "fc/f" through.
 */
#include "market-sdk/internal/dhproto/function.h"

#include <gtest/gtest.h>

namespace market_sdk::dhproto {
namespace {

TEST(FunctionTest, FunctionsAreTheSortedNames) {
  std::vector<std::string> got;
  for (const Function& f : Functions()) got.push_back(f.name());
  // Names sort byte by byte, so a prefix comes before its extensions: "s", "scf", "scm". A new
  // name goes in at its sorted place, and the count of 24 below changes with it.
  const std::vector<std::string> want = {
      "a",   "bd",  "cf",  "cg",  "i",      "k",  "kcm", "m",  "p",      "r", "rcm",        "rd",
      "rr",  "rrk", "s",   "scf", "scm",    "secset", "si", "ss", "status", "t", "tradingday", "tradingtime"};
  EXPECT_EQ(got, want);
  // Each call hands out a list of its own.
  auto list = Functions();
  list.clear();
  EXPECT_EQ(Functions().size(), 24u);
}

TEST(FunctionTest, ParseFunction) {
  struct Case {
    const char* in;
    const char* want;  // null: refused
  };
  // Only one "/dh/" is stripped: "/dh//dh/k" leaves "/dh/k", which is not a name.
  const Case cases[] = {
      {"k", "k"},
      {"/dh/k", "k"},
      {" /dh/tradingtime\t", "tradingtime"},
      {"kcm", "kcm"},
      {"secset", "secset"},
      {"/DH/k", nullptr},
      {"K", nullptr},
      {"kline", nullptr},
      {"/dh/fc/f", nullptr},
      {"/dh//dh/k", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto fn = ParseFunction(c.in);
    if (c.want != nullptr) {
      ASSERT_TRUE(fn.has_value()) << fn.error().text();
      EXPECT_EQ(fn->name(), c.want);
      EXPECT_TRUE(fn->Known());
      EXPECT_EQ(fn->URI(), std::string("/dh/") + c.want);
    } else {
      ASSERT_FALSE(fn.has_value());
    }
  }
  // The refusal quotes the value as passed in, untrimmed.
  EXPECT_EQ(ParseFunction(" K\n").error().text(), "unknown DH function \" K\\n\"");
}

TEST(FunctionTest, KnownOnlyForTheNames) {
  EXPECT_TRUE(Function("scm").Known());
  EXPECT_FALSE(Function("fc/f").Known());
  EXPECT_FALSE(Function("").Known());
}

TEST(FunctionTest, WireFunctionName) {
  struct Case {
    const char* in;
    const char* want;
    // Set in the rows where `want` is null; the refusal branch compares against it, so it must not
    // be null there.
    const char* err;
  };
  // "fc/f" passes without gaining a prefix, yet the same path written as "/dh/fc/f" is refused.
  const Case cases[] = {
      {"/dh/k", "/dh/k", nullptr},
      {"k", "/dh/k", nullptr},
      {" /dh/k", "/dh/k", nullptr},
      {" fc/f ", "fc/f", nullptr},
      {"/DH/k", nullptr, "unknown DH function \"/DH/k\""},
      {"/dh/fc/f", nullptr, "unknown DH function \"/dh/fc/f\""},
      {"kline", nullptr, "unknown DH function \"kline\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto w = wireFunctionName(c.in);
    if (c.want != nullptr) {
      ASSERT_TRUE(w.has_value()) << w.error().text();
      EXPECT_EQ(*w, c.want);
    } else {
      ASSERT_FALSE(w.has_value());
      EXPECT_EQ(w.error().text(), c.err);
    }
  }
}

}  // namespace
}  // namespace market_sdk::dhproto
