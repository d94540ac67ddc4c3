// libFuzzer entry over record decoding: any bytes decode into a list of bars
// and into a quote, strictly and leniently, or fail cleanly; whatever
// decodes writes back to JSON that decodes to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "market-sdk/market/bar.h"
#include "market-sdk/quote/quote.h"

namespace {

namespace json = core::json;

template <class T>
void RoundTrip(std::string_view text, json::Mode mode) {
  auto first = json::Unmarshal<T>(text, mode);
  if (!first) return;
  auto written = json::Marshal(*first);
  if (!written) std::abort();
  auto second = json::Unmarshal<T>(*written, json::Mode::kStrict);
  if (!second) std::abort();
  auto rewritten = json::Marshal(*second);
  if (!rewritten || *rewritten != *written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (json::Mode mode : {json::Mode::kStrict, json::Mode::kLenient}) {
    RoundTrip<std::vector<market_sdk::market::Bar>>(text, mode);
    RoundTrip<market_sdk::quote::Snapshot>(text, mode);
  }
  return 0;
}
