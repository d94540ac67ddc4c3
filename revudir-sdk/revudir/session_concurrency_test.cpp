// Sessions under concurrent use (run under ThreadSanitizer by
// scripts/test.sh): pushes, truncating replacements, and readers of the
// length, the counters and the results handed out, all on one session at
// once. Every result handed out must equal a full evaluation of the bars it
// covers, also after the session moved on.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json/marshal.h"
#include "revudir-sdk/revudir/session.h"

namespace revudir_sdk::revudir {
namespace {

using market_sdk::market::Bar;

constexpr const char* kMacd = "DIF:EMA(CLOSE,12)-EMA(CLOSE,26); DEA:EMA(DIF,9); MACD:(DIF-DEA)*2,COLORSTICK;";

std::vector<Bar> makeBars(size_t n) {
  std::vector<Bar> out;
  for (size_t i = 0; i < n; ++i) {
    const double c = 10 + std::sin(static_cast<double>(i) * 0.3);
    out.push_back({1704067200 + static_cast<int64_t>(i) * 60, c - 0.1, c + 0.2, c - 0.2, c, 100, 1000});
  }
  return out;
}

std::string json(const Result& r) { return core::json::Marshal(r).value_or("unwritable"); }

TEST(SessionConcurrencyTest, PushesReplacesAndReaders) {
  auto compiled = Compile(kMacd, {"tdx", {}, {}});
  ASSERT_TRUE(compiled.Program);
  const std::vector<Bar> pool = makeBars(600);
  std::map<int64_t, size_t> indexOf;
  for (size_t i = 0; i < pool.size(); ++i) indexOf[pool[i].Time] = i;
  auto opened = NewSession(compiled.Program, {});
  ASSERT_TRUE(opened);
  Session& s = **opened;

  std::atomic<size_t> next{0};
  std::atomic<bool> done{false};
  std::mutex latestMu;
  std::shared_ptr<const Result> latest;
  auto publish = [&](const std::shared_ptr<const Result>& r) {
    std::lock_guard lock(latestMu);
    latest = r;
  };
  std::vector<std::vector<std::shared_ptr<const Result>>> handed(5);
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&, w] {
      for (size_t i = next++; i < pool.size(); i = next++) {
        auto r = s.Push(core::context::Background(), pool[i]);
        // A later bar may have gone in first; then this one is refused.
        if (!r) continue;
        handed[w].push_back(*r);
        publish(*r);
      }
    });
  }
  threads.emplace_back([&] {
    for (int k = 0; k < 40 && next < pool.size(); ++k) {
      // Cut the session back to a prefix of the pool.
      const size_t keep = static_cast<size_t>(std::max<int64_t>(0, s.Len() - 3));
      auto r = s.Replace(core::context::Background(), std::vector<Bar>(pool.begin(), pool.begin() + keep));
      if (r) {
        handed[3].push_back(*r);
        publish(*r);
      }
      std::this_thread::yield();
    }
  });
  threads.emplace_back([&] {
    while (!done) {
      std::shared_ptr<const Result> r;
      {
        std::lock_guard lock(latestMu);
        r = latest;
      }
      if (r) {
        // Read every entry while writers extend the storage it shares.
        double sum = 0;
        for (const auto& [name, series] : r->Values) {
          for (size_t i = 0; i < series.Len(); ++i) sum += series.Valid[i] ? series.Values[i] : 0;
        }
        EXPECT_TRUE(std::isfinite(sum));
        if (handed[4].empty() || handed[4].back() != r) handed[4].push_back(r);
      }
      EXPECT_GE(s.Len(), 0);
      const SessionStats st = s.Stats();
      EXPECT_GE(st.EvaluatedBarCount, st.PushCount);
    }
  });
  for (size_t t = 0; t < 4; ++t) threads[t].join();
  done = true;
  threads[4].join();

  // Each result covers the pool bars of its times and equals their full
  // evaluation.
  size_t checked = 0;
  for (const auto& list : handed) {
    for (size_t k = 0; k < list.size(); k += 7) {
      const Result& r = *list[k];
      std::vector<Bar> bars;
      for (int64_t t : r.Plots.at(0).Time) bars.push_back(pool[indexOf.at(t)]);
      auto want = compiled.Program->Execute(MarketDataFromBars(bars), {});
      ASSERT_TRUE(want);
      ASSERT_EQ(json(r), json(*want));
      ++checked;
    }
  }
  EXPECT_GT(checked, 0u);
}

TEST(SessionConcurrencyTest, RacingPushesKeepTimesIncreasing) {
  auto compiled = Compile("X:MA(C,2);", {"tdx", {}, {}});
  ASSERT_TRUE(compiled.Program);
  for (int round = 0; round < 50; ++round) {
    auto opened = NewSession(compiled.Program, {});
    ASSERT_TRUE(opened);
    Session& s = **opened;
    ASSERT_TRUE(s.Push(core::context::Background(), {5, 1, 1, 1, 1, 0, 0}));
    core::errors::Result<std::shared_ptr<const Result>> ten, twenty;
    std::thread a([&] { ten = s.Push(core::context::Background(), {10, 1, 1, 1, 1, 0, 0}); });
    std::thread b([&] { twenty = s.Push(core::context::Background(), {20, 1, 1, 1, 1, 0, 0}); });
    a.join();
    b.join();
    ASSERT_TRUE(twenty);
    if (ten) {
      EXPECT_EQ(s.Len(), 3);
    } else {
      EXPECT_EQ(ten.error().text(),
                "pushed bar time must be greater than 20; use Replace for corrections or time rollback");
      EXPECT_EQ(s.Len(), 2);
    }
  }
}

}  // namespace
}  // namespace revudir_sdk::revudir
