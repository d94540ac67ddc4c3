// One Program executed from eight threads at once gives every thread the
// result of a lone execution (run under ThreadSanitizer by scripts/test.sh).
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "revudir-sdk/revudir/revudir.h"

namespace revudir_sdk::revudir {
namespace {

std::string toJSON(const Result& r) {
  core::json::Writer w;
  r.WriteJSON(w);
  return w.Finish().value_or("");
}

TEST(ConcurrencyTest, OneProgramManyThreads) {
  std::vector<market_sdk::market::Bar> bars;
  for (int i = 0; i < 500; ++i) {
    // A slow wave on a rising line. High and low lie 0.2 either side of the close, so the HHV
    // minus LLV divisor in K is never zero, and the open is below every close, so C>O holds on
    // each bar.
    const double c = 10 + std::sin(i * 0.1) + i * 0.01;
    bars.push_back({1704038400 + i * 300, c - 0.05, c + 0.2, c - 0.2, c, 100.0 + i, (100.0 + i) * c});
  }
  const auto data = MarketDataFromBars(bars);
  CompileResult compiled = Compile(
      "DIF:EMA(C,12)-EMA(C,26); DEA:EMA(DIF,9); MACD:(DIF-DEA)*2,COLORSTICK; "
      "K:SMA((C-LLV(L,9))/(HHV(H,9)-LLV(L,9))*100,3,1); D:DATE; T:TIME; M:MACHINEDATE; "
      "STICKLINE(C>O,O,C,0.8,0);",
      CompileOptions{"tdx", {}, {}});
  ASSERT_NE(compiled.Program, nullptr);
  ExecuteOptions options;
  options.Period = "5m";
  // A fixed clock keeps anything read from the time of day equal between the lone run and the
  // threads.
  options.Clock = [] { return core::time::Unix(1704067200, 0); };
  auto lone = compiled.Program->Execute(data, options);
  ASSERT_TRUE(lone.has_value()) << lone.error().text();
  const std::string want = toJSON(*lone);

  constexpr int kThreads = 8;
  // Sized before any thread starts and never resized, so each thread can write its own slot
  // without a lock.
  std::vector<std::string> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        auto r = compiled.Program->Execute(data, options);
        // An error's text is stored in place of the result, so a failed run shows its reason in
        // the final comparison. Returning at the first mismatch keeps a later round from
        // overwriting it.
        got[t] = r ? toJSON(*r) : r.error().text();
        if (got[t] != want) return;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], want) << "thread " << t;
}

}  // namespace
}  // namespace revudir_sdk::revudir
