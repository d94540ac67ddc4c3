// Test helpers of the reference package: a FileStore over a temporary
// generations root.
#ifndef MARKET_SDK_DATAFEED_REFERENCE_TEST_STORE_H_
#define MARKET_SDK_DATAFEED_REFERENCE_TEST_STORE_H_

#include <stdexcept>
#include <string>
#include <vector>

#include "core/context/context.h"
#include "market-sdk/datafeed/reference/reference.h"
#include "testing/generation/generation.h"

namespace market_sdk::reference {

inline const core::context::Context bg = core::context::Background();

inline FileStore storeOn(const std::string& root) {
  auto gen = OpenGenerations(root);
  if (!gen) throw std::runtime_error(gen.error().text());
  auto store = NewFileStore(*gen);
  if (!store) throw std::runtime_error(store.error().text());
  return *store;
}

// The texts joined by commas.
inline std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}

// A root holding the sample generation, or a variant of it.
struct Published {
  explicit Published(const testsupport::Generation& g = testsupport::SampleGeneration(),
                     std::string_view leaf = "root")
      : root(leaf), dir(root.Publish(testsupport::kSampleID, g)), store(storeOn(root.root())) {}
  testsupport::GenerationRoot root;
  std::string dir;
  FileStore store;
};

}  // namespace market_sdk::reference

#endif  // MARKET_SDK_DATAFEED_REFERENCE_TEST_STORE_H_
