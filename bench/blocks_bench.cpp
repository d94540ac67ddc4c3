// Loading a block dictionary whose SysBlocks.xml is one long attribute,
// against one of many short elements of the same size (the yardstick):
// parse time follows the file's size, not the square of its longest token,
// so the two stay close at every size.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "market-sdk/datafeed/blocks/test_blocks.h"

namespace {

namespace blocks = market_sdk::blocks;

std::string shortItems(size_t size) {
  const std::string item = R"(<Item type="BLKTYPE_COMBINE_NOT" name="短" id="0x0B"/>)";
  std::string out;
  while (out.size() + item.size() < size) out += item;
  return out;
}

std::string longItem(size_t size) {
  return R"(<Item type="BLKTYPE_COMBINE" name="长" othername=")" + std::string(size, 'x') +
         R"(" id="0x0A"/>)";
}

void load(benchmark::State& state, std::string (*items)(size_t)) {
  const size_t size = static_cast<size_t>(state.range(0)) << 20;
  testsupport::GenerationRoot root;
  root.Publish(testsupport::kSampleID,
               blocks::sampleWith("SysBlocks.xml", blocks::sysBlocks(items(size), "")));
  auto store = market_sdk::filesync::NewStore(root.root());
  auto generation = std::make_shared<market_sdk::filesync::Store>(std::move(*store));
  for (auto _ : state) {
    auto got = blocks::Load(blocks::bg, generation);
    if (!got) {
      state.SkipWithError(got.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(got->get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_LoadShortItems(benchmark::State& state) { load(state, shortItems); }
void BM_LoadOneLongToken(benchmark::State& state) { load(state, longItem); }

BENCHMARK(BM_LoadShortItems)->Arg(6)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadOneLongToken)->Arg(6)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
