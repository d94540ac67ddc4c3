/*
 * Checks what the constructors put into both lists, that writing to a clone leaves its source
 * alone, and the exact JSON text.
 */
#include "market-sdk/value/float_series.h"

#include <string>

#include <gtest/gtest.h>

#include "core/json/marshal.h"

namespace market_sdk::value {
namespace {

TEST(FloatSeries, Constructors) {
  FloatSeries n = NewSeries(3);
  EXPECT_EQ(n.Values, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(n.Valid, (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(n.Len(), 3u);

  FloatSeries c = Constant(3, 2.5);
  EXPECT_EQ(c.Values, (std::vector<double>{2.5, 2.5, 2.5}));
  EXPECT_EQ(c.Valid, (std::vector<uint8_t>{1, 1, 1}));

  // Length 0 allocates no block, so both lists must cope with having no storage.
  EXPECT_EQ(NewSeries(0).Len(), 0u);
  EXPECT_TRUE(NewSeries(0).Valid.empty());
  EXPECT_TRUE(Constant(0, 1).Values.empty());
}

TEST(FloatSeries, CloneIsIndependent) {
  FloatSeries src = Constant(2, 1);
  FloatSeries copy = src.Clone();
  // The two lists detach separately: this write gives only copy.Values a block of its own, and the
  // next one does the same for copy.Valid.
  copy.Values[0] = 9;
  copy.Valid[1] = 0;
  EXPECT_EQ(src, Constant(2, 1));
  EXPECT_TRUE(FloatSeries{}.Clone().Values.empty());
}

TEST(FloatSeries, JSON) {
  struct Case {
    FloatSeries s;
    std::string want;
  } cases[] = {
      {FloatSeries{}, R"({"values":[],"valid":[]})"},
      {NewSeries(2), R"({"values":[0,0],"valid":[false,false]})"},
      {FloatSeries{{1.5, 0, 1e21}, {1, 0, 1}}, R"({"values":[1.5,0,1e+21],"valid":[true,false,true]})"},
  };
  for (const auto& c : cases) {
    auto got = core::json::Marshal(c.s);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
}

}  // namespace
}  // namespace market_sdk::value
