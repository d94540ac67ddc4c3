// Test helpers of the blocks package: loading the sample generation, or a
// variant of it, from a temporary generations root.
#ifndef MARKET_SDK_DATAFEED_BLOCKS_TEST_BLOCKS_H_
#define MARKET_SDK_DATAFEED_BLOCKS_TEST_BLOCKS_H_

#include <memory>
#include <string>

#include "core/context/context.h"
#include "market-sdk/datafeed/blocks/blocks.h"
#include "market-sdk/internal/filesync/store.h"
#include "testing/generation/generation.h"

namespace market_sdk::blocks {

inline const core::context::Context bg = core::context::Background();

struct Loaded {
  explicit Loaded(const testsupport::Generation& g = testsupport::SampleGeneration()) {
    root.Publish(testsupport::kSampleID, g);
    auto store = filesync::NewStore(root.root());
    generation = std::make_shared<filesync::Store>(std::move(*store));
    result = Load(bg, generation);
  }
  // The loaded dictionary; the test fails on a load error.
  const Dictionary& dict() const { return **result; }

  testsupport::GenerationRoot root;
  std::shared_ptr<const Generation> generation;
  core::errors::Result<std::shared_ptr<const Dictionary>> result =
      core::errors::Fail(core::errors::Error::New("not loaded"));
};

// The sample with one file replaced.
inline testsupport::Generation sampleWith(const std::string& name, testsupport::File content) {
  testsupport::Generation g = testsupport::SampleGeneration();
  g.files[name] = std::move(content);
  return g;
}

// The sample's SysBlocks.xml text with the combinations replaced.
inline std::string sysBlocks(
    const std::string& items,
    const std::string& declaration = R"(<?xml version="1.0" encoding="gb2312"?>)") {
  return declaration + "\n<RAVUStudio><Types>" + items + "</Types></RAVUStudio>\n";
}

}  // namespace market_sdk::blocks

#endif  // MARKET_SDK_DATAFEED_BLOCKS_TEST_BLOCKS_H_
