/*
 * Lets eight threads share one Client, each making twenty calls that switch between a table search
 * and a schema read. An atomic counts the answers that equal the canned replies, so a failed or
 * mixed-up answer shows as a total below 8 * 20 = 160.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "airesearch-sdk/aiquery/aiquery.h"
#include "testing/fake_ai_peers/fake_ai_peers.h"

namespace airesearch_sdk::aiquery {
namespace {

TEST(ConcurrencyTest, OneClientServesManyThreads) {
  fakes::FakeAssetPlatform p("mcp-key-0123456789");
  p.SetTool("search-tables",
            {.body = fakes::EnvelopeOK(R"({"matches":[{"tableName":"t","score":1}]})")});
  p.SetTool("get-schema", {.body = fakes::EnvelopeOK(R"({"tables":[]})")});
  auto c = Open({.Endpoint = p.Endpoint(), .APIKey = "mcp-key-0123456789"});
  ASSERT_TRUE(c.has_value());
  constexpr int kThreads = 8, kCalls = 20;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Neighbouring threads start on opposite tools: thread 0 with a search, thread 1 with a
        // schema read.
        if ((t + i) % 2 == 0) {
          auto r = c->SearchTables(core::context::Background(), "x", 1);
          if (r && r->size() == 1 && (*r)[0].TableKey == "t") ++good;
        } else {
          auto r = c->Schema(core::context::Background(), "", false);
          if (r && *r == R"({"tables":[]})") ++good;
        }
      }
    });
  }
  // The threads use c and good by reference, so they must end before the count is read.
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), kThreads * kCalls);
}

}  // namespace
}  // namespace airesearch_sdk::aiquery
