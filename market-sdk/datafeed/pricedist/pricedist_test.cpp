/*
 * Pins the JSON text of a price-distribution snapshot, the messages its reader gives for bad
 * input, and the text of the error kind. The text is compared character by character because other
 * programs read it, so a renamed, reordered or reformatted field fails here.
 */
#include "market-sdk/datafeed/pricedist/pricedist.h"

#include <string>

#include <gtest/gtest.h>

#include "core/fmt/fmt.h"
#include "core/json/json.h"

namespace market_sdk::pricedist {
namespace {

TEST(SnapshotJSON, WritesAndReadsBack) {
  Snapshot empty;
  empty.Status = "empty";
  empty.Security = "bj899050";

  Snapshot rows = empty;
  rows.Status = "connected";
  rows.Source = "http://h:1/base";
  // The numbers sit at format edges: 1e-7 and 1e21 must come out in exponent form, the latter as
  // 1e+21, and 18446744073709551615 is the largest uint64_t, which a detour through double would
  // round.
  rows.Levels = {Level{12.34, 1, 2, 3, 1e-7}, Level{0.01, 0, 18446744073709551615u, 0, 1e21}};

  struct Case {
    Snapshot snap;
    std::string want;
  } cases[] = {
      {empty, R"({"status":"empty","source":"","security":"bj899050","levels":[]})"},
      {rows,
       R"({"status":"connected","source":"http://h:1/base","security":"bj899050","levels":[)"
       R"({"price":12.34,"buyVolume":1,"sellVolume":2,"unknownVolume":3,"money":1e-7},)"
       R"({"price":0.01,"buyVolume":0,"sellVolume":18446744073709551615,"unknownVolume":0,"money":1e+21}]})"},
  };
  for (const auto& c : cases) {
    auto got = core::json::Marshal(c.snap);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, c.want);
    // Strict mode makes the reader refuse a name it does not know, so the names written must be
    // the names read.
    auto back = core::json::Unmarshal<Snapshot>(*got, core::json::Mode::kStrict);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, c.snap);
  }
}

TEST(SnapshotJSON, ReaderErrors) {
  struct Case {
    std::string in;
    core::json::Mode mode;
    std::string want;
  } cases[] = {
      {R"({"levels":[{"money":"1"}]})", core::json::Mode::kLenient,
       "json: cannot unmarshal string into field money of type float64"},
      {R"({"levels":[{"nbuy":1}]})", core::json::Mode::kStrict, R"(json: unknown field "nbuy")"},
      {R"({"levels":[{"unknownVolume":1.0}]})", core::json::Mode::kLenient,
       "json: cannot unmarshal number 1.0 into field unknownVolume of type uint64"},
  };
  // A wrong type fails even in lenient mode, while the unknown name is tried in strict mode; 1.0
  // is refused for an integer field although its value is whole.
  for (const auto& c : cases) {
    auto got = core::json::Unmarshal<Snapshot>(c.in, c.mode);
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_EQ(got.error().text(), c.want) << c.in;
  }
}

TEST(ErrBadQuery, WrapsAsKindColonDetail) {
  auto err = core::fmt::Errorf("%w: %s", ErrBadQuery, "x");
  EXPECT_EQ(err.text(), "invalid price distribution query: x");
  EXPECT_TRUE(core::errors::Is(err, ErrBadQuery));
}

}  // namespace
}  // namespace market_sdk::pricedist
