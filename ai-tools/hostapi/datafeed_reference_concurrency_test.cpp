// Reference actions called from many threads at once over one root, while a
// new generation is published: every answer is whole and from one
// generation.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ai-tools/hostapi/engine.h"
#include "ai-tools/hostapi/test_request.h"
#include "core/json/marshal.h"
#include "testing/generation/generation.h"

namespace ai_tools::hostapi {
namespace {

TEST(DatafeedReferenceConcurrency, CallsShareNothing) {
  testsupport::GenerationRoot root;
  root.Publish(testsupport::kSampleID, testsupport::SampleGeneration());
  root.Write("20240620", testsupport::SampleGeneration());
  const std::string files = "{\"files\":" + *core::json::Marshal(root.root()) + ",";
  const Request calls[] = {
      call("datafeed.members", files + R"("blockName":"沪深300"})"),
      call("datafeed.classify", files + R"("security":"sh600519","dimension":"industry"})"),
      call("datafeed.search", files + R"("query":"银行"})"),
      call("datafeed.calendar", files + R"("anchor":"2024-02-10","days":30})"),
  };
  Engine engine;
  constexpr int kThreads = 8;
  std::vector<std::vector<Response>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round) {
        for (const auto& c : calls) got[t].push_back(engine.Call(c));
      }
    });
  }
  root.SetCurrent("20240620\n");  // published while the calls run
  for (auto& th : threads) th.join();
  for (const auto& answers : got) {
    for (const auto& r : answers) {
      ASSERT_TRUE(r.Ok) << r.Message;
      const bool first = r.Value.find(R"("generation":"20240105")") != std::string::npos;
      const bool second = r.Value.find(R"("generation":"20240620")") != std::string::npos;
      // classify answers a bare list, without the generation.
      if (r.Value.front() == '{') {
        EXPECT_NE(first, second) << r.Value;
      }
    }
  }
}

}  // namespace
}  // namespace ai_tools::hostapi
