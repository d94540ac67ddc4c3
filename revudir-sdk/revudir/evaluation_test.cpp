// Execute against the function library called by hand: every value and flag
// identical to the bit, results sharing storage without any holder able to
// change another's, impure calls never merged, and bar times the calendar
// cannot convert refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "revudir-sdk/internal/functions/common/common.h"
#include "revudir-sdk/revudir/revudir.h"
#include "testing/series/series_bits.h"

namespace revudir_sdk::revudir {
namespace {

namespace common = functions::common;
using market_sdk::market::MarketData;
using market_sdk::value::Constant;
using Series = market_sdk::value::FloatSeries;

// A random walk of consistent bars where some prices have no value.
MarketData randomBars(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<market_sdk::market::Bar> bars;
  double price = 10;
  for (size_t i = 0; i < n; ++i) {
    const double open = price;
    price *= 1 + (u(rng) - 0.5) / 50;
    bars.push_back({static_cast<int64_t>(1704038400 + i * 60), open, std::max(open, price) * (1 + u(rng) / 100),
                    std::min(open, price) * (1 - u(rng) / 100), price, 1000, 1000 * price});
  }
  MarketData d = MarketDataFromBars(bars);
  for (size_t i = 0; i < n; ++i) {
    if (u(rng) < 0.02) d.Close.Valid[i] = 0, d.Close.Values[i] = 0;
    if (u(rng) < 0.02) d.High.Valid[i] = 0, d.High.Values[i] = 0;
    if (u(rng) < 0.02) d.Low.Valid[i] = 0, d.Low.Values[i] = 0;
  }
  return d;
}

using testing_support::ExpectSameBits;

std::shared_ptr<const Program> compile(const std::string& source) {
  auto r = Compile(source, {"tdx", {}, {}});
  EXPECT_TRUE(r.Program) << source;
  return r.Program;
}

Series bin(const char* op, const Series& a, const Series& b) { return *common::Binary(op, a, b); }

TEST(EvaluationTest, IndicatorsMatchTheLibraryToTheBit) {
  const int64_t maxPeriod = DefaultLimits().MaxPeriod;
  for (size_t n : {0u, 1u, 30u, 997u}) {
    const MarketData d = randomBars(n, n);
    auto k = [n](double v) { return Constant(n, v); };
    const Series& C = d.Close;
    const Series& H = d.High;
    const Series& L = d.Low;
    struct Case {
      std::string source;
      std::vector<std::pair<std::string, Series>> want;
      std::string emptyError = "";  // the error over no bars, if any
    };
    const Series dif = bin("-", *common::DynamicEMA(C, k(12), maxPeriod), *common::DynamicEMA(C, k(26), maxPeriod));
    const Series dea = *common::DynamicEMA(dif, k(9), maxPeriod);
    const Series llv = *common::LLV(L, 9);
    const Series rsv = bin("*", bin("/", bin("-", C, llv), bin("-", *common::HHV(H, 9), llv)), k(100));
    const Series kk = *common::SMA(rsv, 3, 1);
    const Series dd = *common::SMA(kk, 3, 1);
    const Series mid = *common::DynamicMA(C, k(20), maxPeriod);
    const Series sd = *common::STD(C, k(20), maxPeriod);
    const std::vector<Case> cases = {
        {"DIF:EMA(CLOSE,12)-EMA(CLOSE,26); DEA:EMA(DIF,9); MACD:(DIF-DEA)*2,COLORSTICK;",
         {{"DIF", dif}, {"DEA", dea}, {"MACD", bin("*", bin("-", dif, dea), k(2))}}},
        {"RSV:=(CLOSE-LLV(LOW,9))/(HHV(HIGH,9)-LLV(LOW,9))*100; K:SMA(RSV,3,1); D:SMA(K,3,1); J:3*K-2*D;",
         {{"RSV", rsv}, {"K", kk}, {"D", dd}, {"J", bin("-", bin("*", k(3), kk), bin("*", k(2), dd))}},
         "RSV: period must be a constant integer"},
        {"MID:MA(CLOSE,20); UPPER:MID+2*STD(CLOSE,20); LOWER:MID-2*STD(CLOSE,20);",
         {{"MID", mid}, {"UPPER", bin("+", mid, bin("*", k(2), sd))}, {"LOWER", bin("-", mid, bin("*", k(2), sd))}}},
        {"X:CROSS(MA(CLOSE,5),MA(CLOSE,20));", {{"X", *common::CROSS(*common::DynamicMA(C, k(5), maxPeriod), mid)}}},
        {"X:VARP(C,7)+STDP(C,7)-DEVSQ(C,7)*AVEDEV(C,7)/VAR(C,1);",
         {{"X", bin("-", bin("+", *common::VARP(C, k(7), maxPeriod), *common::STDP(C, k(7), maxPeriod)),
                    bin("/", bin("*", *common::DEVSQ(C, k(7), maxPeriod), *common::AVEDEV(C, k(7), maxPeriod)),
                        *common::VAR(C, k(1), maxPeriod)))}}},
        // Scalars on either side and nested, and the same call twice.
        {"X:(1-C)*(C+2)/(3-C)+EMA(C,4)-EMA(C,4)*NOT(C>10);",
         {{"X", bin("-",
                    bin("+", bin("/", bin("*", bin("-", k(1), C), bin("+", C, k(2))), bin("-", k(3), C)),
                        *common::DynamicEMA(C, k(4), maxPeriod)),
                    bin("*", *common::DynamicEMA(C, k(4), maxPeriod), *common::Unary("NOT", bin(">", C, k(10)))))}}},
    };
    for (const Case& c : cases) {
      auto program = compile(c.source);
      ASSERT_TRUE(program);
      // Twice: a second run reuses storage freed by the first.
      for (int run = 0; run < 2; ++run) {
        auto r = program->Execute(d, {});
        if (n == 0 && !c.emptyError.empty()) {
          ASSERT_FALSE(r) << c.source;
          EXPECT_EQ(r.error().text(), c.emptyError);
          continue;
        }
        ASSERT_TRUE(r) << c.source << ": " << r.error().text();
        for (const auto& [name, want] : c.want) {
          ExpectSameBits(r->Values.at(name), want, c.source + " " + name + " n=" + std::to_string(n));
        }
      }
    }
  }
}

// Values, plots and bars share storage, and none of them can change what
// another holds: results never write into the bars, later runs never write
// into earlier results.
TEST(EvaluationTest, ResultsShareStorageThatNoHolderChanges) {
  MarketData d = randomBars(200, 7);
  const std::vector<double> close = d.Close.Values.vector();
  const std::vector<int64_t> times = d.Time.vector();
  auto program = compile("X:C*2; Y:C; Z:(X+1)*2; W:=Z-Z;");
  ASSERT_TRUE(program);
  auto first = program->Execute(d, {});
  ASSERT_TRUE(first);
  EXPECT_EQ(d.Close.Values, close);  // intermediates never reuse the bars' storage
  EXPECT_TRUE(first->Values.at("Y").Values.sharesWith(d.Close.Values));
  ASSERT_EQ(first->Plots.size(), 3u);
  for (const auto& p : first->Plots) {
    EXPECT_TRUE(p.Time.sharesWith(d.Time)) << p.Name;
    EXPECT_TRUE(p.Series.Values.sharesWith(first->Values.at(p.Name).Values)) << p.Name;
    EXPECT_TRUE(p.Series.Valid.sharesWith(first->Values.at(p.Name).Valid)) << p.Name;
  }
  const std::vector<double> x = first->Values.at("X").Values.vector();
  const std::vector<double> z = first->Values.at("Z").Values.vector();

  // Writing through one holder leaves every other as it was.
  d.Close.Values[0] = 12345;
  d.Time[1] = 7;
  first->Plots[0].Series.Values[0] = -1;  // the plot of X
  first->Plots[1].Time[0] = 8;
  EXPECT_EQ(first->Values.at("Y").Values.vector(), close);
  EXPECT_EQ(first->Values.at("X").Values.vector(), x);
  EXPECT_EQ(first->Plots[0].Time, times);
  EXPECT_EQ(first->Plots[2].Time, times);

  // A later run never writes into an earlier result.
  d.Close.Values[0] = close[0];
  d.Time[1] = times[1];
  auto second = program->Execute(d, {});
  ASSERT_TRUE(second);
  EXPECT_EQ(first->Values.at("Z").Values.vector(), z);
  EXPECT_EQ(second->Values.at("Z").Values.vector(), z);
  EXPECT_EQ(second->Values.at("X").Values.vector(), x);
}

// Random numbers come from a source per call: two identical RAND calls are
// two calls, never one merged value.
TEST(EvaluationTest, ImpureCallsAreNeverMerged) {
  const MarketData d = randomBars(50, 3);
  int64_t calls = 0;
  ExecuteOptions options;
  options.RandomIntn = [&calls](int64_t n) -> core::errors::Result<int64_t> { return calls++ % n; };
  auto program = compile("X:RAND(1000)+RAND(1000); Y:RAND(1000);");
  ASSERT_TRUE(program);
  auto r = program->Execute(d, options);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(calls, 150);
}

// Two averages computed in one loop read their inputs in argument order,
// exactly as one call after the other would.
TEST(EvaluationTest, AveragesSharingALoopKeepArgumentOrder) {
  const size_t n = 40;
  const MarketData d = randomBars(n, 5);
  int64_t calls = 0;
  ExecuteOptions options;
  options.RandomIntn = [&calls](int64_t bound) -> core::errors::Result<int64_t> { return (calls++ * 7) % bound; };
  auto program = compile("X:EMA(RAND(100),5)-EMA(RAND(100),3);");
  ASSERT_TRUE(program);
  auto r = program->Execute(d, options);
  ASSERT_TRUE(r) << r.error().text();
  Series first = market_sdk::value::NewSeries(n), second = market_sdk::value::NewSeries(n);
  for (size_t i = 0; i < n; ++i) {
    first.Values[i] = static_cast<double>((static_cast<int64_t>(i) * 7) % 100 + 1);
    second.Values[i] = static_cast<double>((static_cast<int64_t>(n + i) * 7) % 100 + 1);
    first.Valid[i] = second.Valid[i] = 1;
  }
  const int64_t maxPeriod = DefaultLimits().MaxPeriod;
  ExpectSameBits(r->Values.at("X"),
                 bin("-", *common::DynamicEMA(first, Constant(n, 5), maxPeriod),
                     *common::DynamicEMA(second, Constant(n, 3), maxPeriod)),
                 "X");
  auto failing = compile("X:EMA(FINANCE(1),5)-EMA(RAND(100),3);");
  ASSERT_TRUE(failing);
  calls = 0;
  auto f = failing->Execute(d, options);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text(), "X: financial data capability is not configured");
  EXPECT_EQ(calls, 0);  // the right input is never read after the left one failed
}

// Built-ins that read market fields themselves (BETA reads CLOSE, the SAR
// family HIGH and LOW) find them as before.
TEST(EvaluationTest, BuiltinsReadingMarketFields) {
  struct Index : market_sdk::datacapability::CrossSecurityIndicator {
    core::errors::Result<std::vector<market_sdk::datacapability::TimedValue>> Indicator(
        const core::context::Context&, const market_sdk::datacapability::IndicatorQuery& q) override {
      std::vector<market_sdk::datacapability::TimedValue> out;
      for (size_t i = 0; i < q.Times.size(); ++i) out.push_back({q.Times[i], 100 + static_cast<double>(i % 7)});
      return out;
    }
  };
  const MarketData d = randomBars(30, 9);
  ExecuteOptions options;
  options.DataCapabilities.CrossSecurityIndicator = std::make_shared<Index>();
  for (const char* source : {"X:BETA(5);", "X:SAR(4,2,20);", "X:SARTURN(4,2,20);", "X:NEWSAR(4,2);"}) {
    auto program = compile(source);
    ASSERT_TRUE(program);
    auto r = program->Execute(d, options);
    ASSERT_TRUE(r) << source << ": " << r.error().text();
    const Series& x = r->Values.at("X");
    EXPECT_TRUE(std::find(x.Valid.begin(), x.Valid.end(), 1) != x.Valid.end()) << source;
  }
}

// The calendar variables and date functions refuse bar times whose exchange
// date the 64-bit calendar cannot convert; formulas that read no date run.
TEST(EvaluationTest, TimesOutsideTheCalendar) {
  constexpr int64_t kMin = -106751991167300LL * 86400 - 28800;  // local day starts at the lowest second
  constexpr int64_t kMax = INT64_MAX - 28800;
  struct Case {
    std::vector<int64_t> times;
    std::string source;
    std::string error;  // empty: runs
    double first = 0;   // X at bar 0 when it runs
  };
  const std::vector<Case> cases = {
      {{INT64_MIN, 0}, "X:DATE;", "time -9223372036854775808 at index 0 is outside the calendar range"},
      {{INT64_MIN, 0}, "X:YEAR;", "time -9223372036854775808 at index 0 is outside the calendar range"},
      {{kMin - 1, 0}, "X:DAY;", "time -9223372036854748801 at index 0 is outside the calendar range"},
      {{0, kMax + 1}, "X:WEEKDAY;", "time 9223372036854747008 at index 1 is outside the calendar range"},
      {{0, INT64_MAX}, "X:REFDATE(C,1700101);", "time 9223372036854775807 at index 1 is outside the calendar range"},
      {{INT64_MIN, 0}, "X:C;", "", 1},
      {{0, 86400}, "X:DATE;", "", 700101},
      // The first and last seconds the calendar converts: 28 January of
      // year -292277022657 and 4 December of 292277026596 (proleptic).
      {{kMin, 0}, "X:YEAR;", "", -292277022657.0},
      {{kMin, 0}, "X:DATE;", "", -2922770245569872.0},
      {{0, kMax}, "X:DATE-DATE+YEAR;", "", 1970},
  };
  for (const Case& c : cases) {
    std::vector<market_sdk::market::Bar> bars;
    for (int64_t t : c.times) bars.push_back({t, 1, 1, 1, 1, 1, 1});
    auto program = compile(c.source);
    ASSERT_TRUE(program);
    auto r = program->Execute(MarketDataFromBars(bars), {});
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.source;
      EXPECT_EQ(r.error().text(), c.error) << c.source;
      continue;
    }
    ASSERT_TRUE(r) << c.source << ": " << r.error().text();
    EXPECT_EQ(r->Values.at("X").Values[0], c.first) << c.source;
  }
}

}  // namespace
}  // namespace revudir_sdk::revudir
