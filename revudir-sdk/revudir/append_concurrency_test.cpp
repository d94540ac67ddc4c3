// One state, many appends at once: threads resume from the same snapshot
// (whose histories they all share) with bars of their own, and every
// thread's results equal those of the same bars appended on one thread
// afterwards. Also runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "testing/append_fixtures/append_fixtures.h"

namespace revudir_sdk::revudir {
namespace {

using testsupport::randomFixture;
using testsupport::Shape;

// The one-bar results of bars [from, to) of data appended from `start`.
std::vector<Result> chain(const Program& p, const testsupport::MarketData& data, const ExecuteOptions& o,
                          const AppendState& start, size_t from, size_t to) {
  testsupport::Appended r = testsupport::appendBars(p, data, o, &start, from, to);
  EXPECT_EQ(r.error, "");
  return std::move(r.bars);
}

TEST(AppendConcurrencyTest, ThreadsResumeFromOneState) {
  constexpr size_t kThreads = 8, kShared = 60, kOwn = 40;
  auto compiled = Compile(
      "A:MA(C,IF(C>O,3,7)); B:REF(C,IF(C>O,1,4)); D:STD(C,5); E:EVERY(C>O,IF(C>O,2,6));"
      "I:BARSLASTS(C>O,IF(C>O,1,2)); F:EMA(C,4); G:HHV(H,3);",
      {"tdx", {}, {}});
  ASSERT_TRUE(compiled.Program);
  const Program& p = *compiled.Program;
  std::vector<testsupport::Fixture> fixtures;
  for (size_t t = 0; t < kThreads; ++t) fixtures.push_back(randomFixture(kShared + kOwn, Shape::kWalk, 77));
  // Every thread shares the first kShared bars and then goes its own way.
  for (size_t t = 1; t < kThreads; ++t) {
    const testsupport::Fixture own = randomFixture(kShared + kOwn, Shape::kWalk, 100 + t);
    testsupport::MarketData& d = fixtures[t].data;
    for (auto [to, from] : {std::pair{&d.Close, &own.data.Close}, {&d.Open, &own.data.Open},
                            {&d.High, &own.data.High}, {&d.Low, &own.data.Low}}) {
      for (size_t k = kShared; k < kShared + kOwn; ++k) {
        to->Values[k] = from->Values[k];
        to->Valid[k] = from->Valid[k];
      }
    }
  }
  const ExecuteOptions o = testsupport::optionsFor(fixtures[0]);
  const testsupport::Appended prefix = testsupport::appendBars(p, fixtures[0].data, o, nullptr, 0, kShared + 1);
  ASSERT_EQ(prefix.error, "");
  const AppendState shared = prefix.states.back();  // after the first kShared bars

  std::vector<std::vector<Result>> got(kThreads);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      got[t] = chain(p, fixtures[t].data, o, shared, kShared, kShared + kOwn);
    });
  }
  go.store(true);
  for (std::thread& th : threads) th.join();

  for (size_t t = 0; t < kThreads; ++t) {
    const std::vector<Result> want = chain(p, fixtures[t].data, o, shared, kShared, kShared + kOwn);
    ASSERT_EQ(got[t].size(), want.size()) << "thread " << t;
    for (size_t k = 0; k < want.size(); ++k) {
      testsupport::expectSameBar(got[t][k], want[k], 0, "thread " + std::to_string(t) + " bar " + std::to_string(k));
    }
  }
}

}  // namespace
}  // namespace revudir_sdk::revudir
