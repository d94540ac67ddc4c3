/*
 * Checks the JSON form of signatures against exact text, so that key order counts as well as
 * content, and that catalog lookup matches whole names only.
 */
#include "revudir-sdk/internal/functions/spec/signature.h"

#include <gtest/gtest.h>

#include "core/json/marshal.h"

namespace revudir_sdk::functions::spec {
namespace {

TEST(SignatureJSON, OmitsEmptyFieldsAndKeepsOrder) {
  // Every optional key is set here, so the expected text fixes where each one stands.
  Signature full;
  full.Arity = 3;
  full.IntegerArgs.push_back(IntegerArgument{.Index = 0, .Dynamic = false, .Minimum = -1,
                                             .Maximum = 5, .IgnoreMaxPeriod = true,
                                             .Allowed = {-1, 0, 1}, .NonPositiveMeansAll = true});
  full.NumericArgs.push_back(NumericArgument{.Index = 1, .Dynamic = true, .Minimum = 0.0,
                                             .Maximum = 100.5, .ExclusiveMinimum = true,
                                             .ExclusiveMaximum = true});
  // A rule without bounds: with minimum and maximum unset, only index and dynamic are written. The
  // rule before it has a minimum of 0, which is written, so zero and absent stay distinct.
  NumericArgument plain;
  plain.Index = 2;
  full.NumericArgs.push_back(plain);
  full.Future = true;
  full.FutureKind = "confirm";
  full.Evidence = "official-documented";
  full.OfficialName = "X";
  full.AliasOf = "Y";

  Signature bare;
  bare.Arity = 1;
  bare.Evidence = "official-documented";

  struct Case {
    const Signature* sig;
    const char* want;
  } cases[] = {
      {&full,
       R"({"arity":3,"integerArgs":[{"index":0,"dynamic":false,"minimum":-1,"maximum":5,)"
       R"("ignoreMaxPeriod":true,"allowed":[-1,0,1],"nonPositiveMeansAll":true}],)"
       R"("numericArgs":[{"index":1,"dynamic":true,"minimum":0,"maximum":100.5,)"
       R"("exclusiveMinimum":true,"exclusiveMaximum":true},{"index":2,"dynamic":false}],)"
       R"("future":true,"futureKind":"confirm","evidence":"official-documented",)"
       R"("officialName":"X","aliasOf":"Y"})"},
      {&bare, R"({"arity":1,"future":false,"evidence":"official-documented"})"},
  };
  for (const auto& c : cases) {
    auto got = core::json::Marshal(*c.sig);
    // Stops the test before a failed result is dereferenced.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

TEST(Catalog, FindIsExact) {
  Signature ma;
  ma.Arity = 2;
  Catalog cat{{"MA", ma}};
  ASSERT_NE(Find(cat, "MA"), nullptr);
  EXPECT_EQ(Find(cat, "MA")->Arity, 2);
  EXPECT_EQ(Find(cat, "ma"), nullptr);
  // The query merely begins with the key MA; a partial match must not count.
  EXPECT_EQ(Find(cat, "MAX"), nullptr);
}

}  // namespace
}  // namespace revudir_sdk::functions::spec
