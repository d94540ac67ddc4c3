// Loads run side by side, and one dictionary and service answer many
// threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "market-sdk/datafeed/blocks/test_blocks.h"
#include "market-sdk/datafeed/classification/classification.h"

namespace market_sdk::classification {
namespace {

TEST(ClassificationConcurrency, ParallelLoadsAndQueries) {
  blocks::Loaded shared;
  ASSERT_TRUE(shared.result.has_value()) << shared.result.error().text();
  auto from = FromBlocks(*shared.result);
  auto service = NewService(from->dictionary, from->membership);
  const auto dim = ParseDimension("industry");
  // Worker threads only count bad rounds; the single check on the main thread after the joins
  // reports them.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        // Each round loads a generation of its own from the shared input while other threads query
        // the shared service.
        auto own = blocks::Load(blocks::bg, shared.generation);
        auto found = service->Classify(blocks::bg, "sh600519", *dim);
        // 0x01000E13 is 16780819, a block expected to hold exactly one member.
        auto members = (*shared.result)->Members(0x01000E13);
        if (!own || (*own)->Len() != 18 || !found || !*found || (*found)->size() != 6 || !members ||
            (*members)->size() != 1) {
          ++failures;
        }
      }
    });
  }
  // The workers capture locals by reference, so they must finish before this scope ends.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace market_sdk::classification
