// The one-bar path against the whole series: every formula below is run
// over random bar series bar by bar (ExecuteAppendPoint from the previous
// bar's state) and in full over every prefix; on every bar each value, flag
// and plot entry must be identical to the bit, and the one-bar path may fail
// only where the full evaluation of the same bars fails too. The series have
// bars without values, flat runs, ties and signed zeros, numbers near the
// overflow limit and a provider field carrying NaN and infinities; periods
// change from bar to bar where the whole-series routine takes a period per
// bar.
//
// States are snapshots: after each run the test resumes from a middle state
// with other bars, then again with the original ones, which must repeat the
// first run's results exactly.
//
// A fixed seed and a bounded number of series per formula run in CI; set
// RAVU_APPEND_CASES (series per formula and shape) and RAVU_APPEND_SEED for
// longer local runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/append_fixtures/append_fixtures.h"

namespace revudir_sdk::revudir {
namespace {

using market_sdk::market::MarketData;
using testsupport::expectSameBar;
using testsupport::Fixture;
using testsupport::randomFixture;
using testsupport::Shape;
using testsupport::slice;

struct Formula {
  const char* source;
  const char* dialect = "tdx";
};

// Every function with a one-bar form, with literal periods and (where the
// whole-series routine reads a period per bar) periods that change and go
// missing from bar to bar, over market fields and over VK (testsupport::kSparseInput); then
// indicators and formulas that mix families.
const std::vector<Formula>& formulas() {
  static const std::vector<Formula> all = {
      // Averages, recurrences, references and sums.
      {"A:SUM(C,3); B:SUM(VK,4); D:SUM(C-O,0); E:SUM(VK,0); F:SUM(C,1);"},
      {"A:MA(C,3); B:MA(VK,2); D:MA(C,IF(C>O,2,5)); E:MA(VK,3+0*O); F:MA(C,1);"},
      {"A:REF(C,1); B:REF(VK,2); D:REF(C,IF(C>O,0,3)); E:REF(H,2+0*L); F:REF(C,0);"},
      {"A:EMA(C,5); B:EXPMA(VK,3); D:EMA(C,IF(C>O,2,6)); E:EMA(C,4+0*H); F:EMA(C,1);"},
      {"A:SMA(C,5,2); B:MEMA(VK,3); D:SMA(VK,4,1); E:SMA(C,3,3);"},
      {"A:EXPMEMA(C,3); B:EXPMEMA(VK,4); D:EXPMEMA(C,1);"},
      {"A:WMA(C,3); B:WMA(VK,4); D:WMA(C,1);"},
      {"A:DMA(C,0.3); B:AMA(C,-0.5); D:TMA(C,0.5,0.4); E:AMA(VK,0.5); F:DMA(C,IF(C>O,0.2,0.7));"},
      {"A:DMA(C,IF(C>O,0.5,1.5));"},
      {"A:DMA(VK,0.5)+TMA(H,0.9,0.9);"},
      // Windows, distances, crossings and filters.
      {"A:HHV(C,3); B:LLV(VK,4); D:HHV(H,1); E:LLV(L,5); F:HHV(VK,2);"},
      {"A:BARSSINCEN(C>O,3); B:HHVBARS(C,4); D:LLVBARS(VK,3); E:HOD(C,3); F:LOD(VK,4);"},
      {"A:HHVBARS(O,3); B:LLVBARS(O,2); D:HOD(O,4); E:LOD(O,1); F:BARSSINCEN(VK,2);"},
      {"A:CROSS(C,O); B:CROSS(VK,C); D:UPDOWN(C); E:UPDOWN(VK); F:CROSS(O,REF(O,1));"},
      {"A:NDAY(C,O,2); B:UPNDAY(C,2); D:DOWNNDAY(VK,3); E:LONGCROSS(C,O,2); F:LONGCROSS(VK,1,1);"},
      {"A:COUNT(C>O,3); B:COUNT(C>O,0); D:COUNT(VK,0); E:EVERY(C>O,2); F:EXIST(VK>0,3);"},
      {"A:EVERY(C>=O,IF(C>O,2,4)); B:EVERY(VK,1+0*V); D:COUNT(VK,-2);"},
      {"A:LAST(C>O,3,1); B:LAST(C>O,IF(C>O,4,3),1); D:EXISTR(C>O,0,0); E:EXISTR(VK,2,0);"},
      {"A:LAST(VK,0,2); B:LAST(C>=O,2+0*O,0); D:EXISTR(C<O,3,3);"},
      {"A:BARSLASTCOUNT(C>O); B:VALUEWHEN(C>O,C); D:VALUEWHEN(VK,H); E:BARSLASTCOUNT(VK);"},
      {"A:BARSCOUNT(VK); B:BARSLAST(C>REF(C,1)); D:BARSSINCE(VK>0); E:BARSLAST(VK);"},
      {"A:BARSLASTS(C>O,2); B:BARSLASTS(C>O,IF(C>O,1,3)); D:BARSLASTS(VK,1);"},
      {"A:FILTER(C>O,2); B:FILTER(VK,1); D:FILTER(C<O,0);"},
      // Statistics.
      {"A:STD(C,3); B:STDP(VK,4); D:VAR(C,1); E:VARP(C,1); F:AVEDEV(C,4); G:DEVSQ(C,5); I:VAR(C,IF(C>O,2,5));"},
      {"A:STD(C,20); B:VAR(C,2); D:STDP(C,IF(C>O,3,1)); E:AVEDEV(VK,2); F:DEVSQ(VK,3);"},
      {"A:SLOPE(C,3); B:FORCAST(C,4); D:FORCAST(C,IF(C>O,2,5)); E:SLOPE(VK,2);"},
      {"A:COVAR(C,O,3); B:RELATE(C,VK,4); D:RELATE(C,H,IF(C>O,2,4)); E:COVAR(VK,C,1);"},
      // Indicators.
      {"DIF:EMA(CLOSE,12)-EMA(CLOSE,26); DEA:EMA(DIF,9); MACD:(DIF-DEA)*2,COLORSTICK;"},
      {"RSV:=(CLOSE-LLV(LOW,9))/(HHV(HIGH,9)-LLV(LOW,9))*100; K:SMA(RSV,3,1); D:SMA(K,3,1); J:3*K-2*D;"},
      {"MID:MA(CLOSE,20); UPPER:MID+2*STD(CLOSE,20); LOWER:MID-2*STD(CLOSE,20);"},
      {"LC:=REF(CLOSE,1); RSI1:SMA(MAX(CLOSE-LC,0),6,1)/SMA(ABS(CLOSE-LC),6,1)*100;"
       "RSI2:SMA(MAX(CLOSE-LC,0),12,1)/SMA(ABS(CLOSE-LC),12,1)*100;"},
      {"MTR:=SUM(MAX(MAX(HIGH-LOW,ABS(HIGH-REF(CLOSE,1))),ABS(REF(CLOSE,1)-LOW)),14);"
       "HD:=HIGH-REF(HIGH,1); LD:=REF(LOW,1)-LOW;"
       "DMP:=SUM(IF(HD>0 AND HD>LD,HD,0),14); DMM:=SUM(IF(LD>0 AND LD>HD,LD,0),14);"
       "PDI:DMP*100/MTR; MDI:DMM*100/MTR; ADX:MA(ABS(MDI-PDI)/(MDI+PDI)*100,6); ADXR:(ADX+REF(ADX,6))/2;"},
      {"ATR:MA(TR,3); X:TR; Y:HHV(TR,4)-LLV(TR,4);"},
      // Families mixed, both branches of IF, drawings, built-in variables.
      {"A:=MA(C,5); B:=REF(A,2); X:CROSS(A,B) AND COUNT(C>O,3)>=2; Y:FILTER(X,3); Z:BARSLAST(Y);"
       "W:VALUEWHEN(Y,HHV(H,5));"},
      {"X:IF(C>O,MA(C,3),EMA(C,4)); Y:IF(VK,SUM(C,2),WMA(C,2)); Z:IFN(C>O,STD(C,3),HHV(C,2));"},
      {"S:=SMA(C,4,1); X:IF(BARSCOUNT(C)>3,S-REF(S,2),DRAWNULL); Y:EXIST(CROSS(C,S),4);"},
      {"STICKLINE(C>O,O,C,0.8,0); DRAWICON(CROSS(C,MA(C,3)),L,1); DRAWTEXT(C>O,H,'UP'); X:MA(C,2),LINETHICK2;"},
      {"X:IF(WEEKDAY=1,C,O)+DAY/100; Y:TIME+HOUR+MINUTE+PERIOD; Z:DATE-YEAR;"},
      {"X:MACHINETIME-MACHINEWEEK; Y:MA(VK,2)+MACHINEDATE; Z:SUM(VK*MACHINEWEEK,3);"},
      {"X:ROUND(C*100)/100+INTPART(O)+SQRT(ABS(C))+MAX(C,O)-MIN(H,L)+BETWEEN(C,L,H)+SIGN(C-O);"},
      // The other functions whose value at a bar depends on that bar alone.
      {"X:REVERSE(C)+RANGE(C,L,H)+CEILING(C)+FLOOR(O)+FRACPART(C)+ROUND2(C,2); Y:SGN(C-O)+IFF(C>O,1,2);"
       "Z:MAX6(O,H,L,C,V,VK)-MIN6(O,H,L,C,V,VK)+ISVALID(VK)+NOT(C>O);"},
      {"X:EXP(C/1000)+LN(ABS(C)+1)+LOG(ABS(C)+1)+POW(C,2)+MOD(C*100,7)+POW(VK,0.5);"
       "Y:SIN(C)+COS(C)+TAN(C)+ATAN(C)+ASIN(C/1000)+ACOS(VK/10);"},
      {"X:DATETODAY(DATE)+DAYTODATE(DATETODAY(DATE)); Y:TIMETOSEC(TIME)+SECTOTIME(TIMETOSEC(TIME));"},
      {"X:HHV(EMA(C,3),4)+LLV(SMA(VK,3,1),2); Y:SLOPE(MA(C,3),3)*STD(REF(C,1),4); Z:COUNT(X>Y,0);"},
      {"X:SUM(IF(C>REF(C,1),V,0),5)/SUM(V,5); Y:BARSSINCE(X>0.5)+BARSLASTCOUNT(X>0.4);"},
      {"DIF:EMA(CLOSE,12)-EMA(CLOSE,26); DEA:EMA(DIF,9); MACD:(DIF-DEA)*2;", "ths"},
  };
  return all;
}

TEST(AppendDifferentialTest, EveryBarEqualsTheWholeSeries) {
  const int64_t cases = testsupport::envInt("RAVU_APPEND_CASES", 2);
  const uint64_t seed = static_cast<uint64_t>(testsupport::envInt("RAVU_APPEND_SEED", 20240611));
  std::mt19937_64 rng(seed);
  size_t compared = 0;
  for (const Formula& f : formulas()) {
    const std::string source = std::string(f.dialect) == "tdx" ? testsupport::kSparseInput + std::string(f.source)
                                                                : std::string(f.source);
    auto compiled = Compile(source, {f.dialect, {}, {}});
    ASSERT_TRUE(compiled.Program) << f.source << ": "
                                  << (compiled.Diagnostics.empty() ? "" : compiled.Diagnostics[0].Message);
    // Also with a small maximum period, so the histories kept for periods
    // that change from bar to bar are trimmed (when the literals allow it).
    Limits small;
    small.MaxPeriod = 6;
    auto trimmed = Compile(source, {f.dialect, {}, small});
    size_t formulaCompared = 0;
    for (int64_t c = 0; c < 2 * cases; ++c) {
      if (c % 2 == 1 && !trimmed.Program) continue;
      const Program& p = c % 2 == 0 ? *compiled.Program : *trimmed.Program;
      for (int s = 0; s < static_cast<int>(Shape::kCount); ++s) {
        const uint64_t caseSeed = rng();
        const size_t n = 20 + caseSeed % 50;
        const Fixture fx = randomFixture(n, static_cast<Shape>(s), caseSeed);
        const ExecuteOptions o = testsupport::optionsFor(fx);
        const std::string what = std::string(f.source) + " [" + fx.shape + ", seed " + std::to_string(caseSeed) +
                                 (c % 2 == 1 ? ", maximum period 6" : "") + "]";
        const testsupport::Appended run = testsupport::appendBars(p, fx.data, o, nullptr, 0, n);
        for (size_t k = 0; k < n; ++k) {
          auto full = p.Execute(slice(fx.data, 0, k + 1), o);
          if (k >= run.completed) {
            // The one-bar path failed on bar k: the whole series must too.
            EXPECT_FALSE(full) << what << " bar " << k << ": the one-bar path failed, the whole series did not";
            break;
          }
          ASSERT_TRUE(full) << what << " bar " << k << ": " << full.error().text();
          expectSameBar(run.bars[k], *full, k, what + " bar " + std::to_string(k));
          ++formulaCompared;
          if (::testing::Test::HasFailure()) return;
        }
        if (run.completed < 2) continue;
        // Resume from a middle state with other bars, then with the same
        // ones: the snapshot must not have changed.
        const size_t middle = 1 + caseSeed % (run.completed - 1);
        const Fixture other = randomFixture(n, static_cast<Shape>(s), caseSeed + 1);
        const MarketData branch = slice(other.data, 0, n);
        std::vector<int64_t> times(fx.data.Time.begin(), fx.data.Time.end());
        MarketData shifted = branch;
        shifted.Time = market_sdk::value::Buffer<int64_t>(times);
        (void)testsupport::appendBars(p, shifted, testsupport::optionsFor(other), &run.states[middle], middle, n);
        const testsupport::Appended again =
            testsupport::appendBars(p, fx.data, o, &run.states[middle], middle, run.completed);
        ASSERT_EQ(again.completed, run.completed - middle) << what;
        for (size_t k = middle; k < run.completed; ++k) {
          expectSameBar(again.bars[k - middle], run.bars[k], 0,
                        what + " resumed at bar " + std::to_string(middle) + ", bar " + std::to_string(k));
        }
        if (::testing::Test::HasFailure()) return;
      }
    }
    EXPECT_GT(formulaCompared, 0u) << f.source << ": no bar was compared";
    compared += formulaCompared;
  }
  RecordProperty("comparedBars", static_cast<int>(compared));
}

}  // namespace
}  // namespace revudir_sdk::revudir
