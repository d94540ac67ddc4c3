/*
 * Checks the date and clock conversions on single values, on the bounds of each range and on a
 * full round trip. Expected series use kNA for bars that must come out invalid, and SameSeries
 * compares bit for bit.
 */
#include "revudir-sdk/internal/functions/common/tdx_date.h"

#include <gtest/gtest.h>

#include "revudir-sdk/internal/functions/common/test_series.h"

namespace revudir_sdk::functions::common {
namespace {

using testing::kInf;
using testing::kNA;
using testing::kNaN;
using testing::S;
using testing::SameSeries;

TEST(TDXDate, DateToDay) {
  struct Case {
    double in, want;
  };
  // 1350101 is a real date refused only for its range, while 1230229 is in range but not a leap
  // year's date.
  const Case cases[] = {
      {901219, 0},        {901220, 1},       {1240105, 12070},    {1341231, 16083},
      {901218, kNA},      {1350101, kNA},    {1240230, kNA},      {1241301, kNA},
      {1240100, kNA},     {1230229, kNA},    {1240229, 12125},    {1240105.5, kNA},
      {991231, 3299},     {1000101, 3300},   {kNaN, kNA},         {kInf, kNA},
      {kNA, kNA},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(SameSeries(DATETODAY(S({c.in})), S({c.want}))) << c.in;
  }
}

TEST(TDXDate, DayToDate) {
  struct Case {
    double in, want;
  };
  const Case cases[] = {
      {0, 901219}, {12070, 1240105}, {20000, 1450921}, {3300, 1000101},
      {-1, kNA},   {20001, kNA},     {1.5, kNA},       {kNA, kNA},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(SameSeries(DAYTODATE(S({c.in})), S({c.want}))) << c.in;
  }
}

TEST(TDXDate, RoundTrip) {
  std::vector<double> days;
  // 16083 is 1341231, the last date DATETODAY accepts; a later day would come back invalid.
  for (int d = 0; d <= 16083; ++d) days.push_back(d);
  const Series back = DATETODAY(DAYTODATE(S(days)));
  EXPECT_TRUE(SameSeries(back, S(days)));
}

TEST(TDXDate, Clock) {
  // 96000 and 95960 are within the numeric range and fail only on 60 minutes and 60 seconds.
  EXPECT_TRUE(SameSeries(TIMETOSEC(S({93000, 0, 235959, 96000, 95960, 240000, 93000.5, -1, kNA})),
                         S({34200, 0, 86399, kNA, kNA, kNA, kNA, kNA, kNA})));
  EXPECT_TRUE(SameSeries(SECTOTIME(S({34200, 86399, 0, 86400, 1.5, -1})), S({93000, 235959, 0, kNA, kNA, kNA})));
  EXPECT_TRUE(SameSeries(SECTOTIME(S({})), S({})));
}

}  // namespace
}  // namespace revudir_sdk::functions::common
