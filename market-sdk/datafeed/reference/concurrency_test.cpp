// One FileStore serves calls from many threads at once: each call opens its
// own files and database handles.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "market-sdk/datafeed/reference/test_store.h"

namespace market_sdk::reference {
namespace {

TEST(FileStoreConcurrency, ParallelQueriesAgree) {
  Published p;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto s = p.store.SearchSecurities(bg, {t % 2 ? "银行" : "深发展", 2, 0, {}});
        auto d = p.store.TradingDay(bg, "2024-06-15");
        auto a = p.store.CorporateActions(bg, {"sh600519", {}, {}});
        bool ok = s && d && a && !s->Items.empty() && !d->IsTrading && a->Actions.size() == 2 &&
                  s->Items[0].Code == "000001";
        if (!ok) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace market_sdk::reference
