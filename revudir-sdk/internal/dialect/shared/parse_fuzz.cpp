// libFuzzer entry over the formula parser: any bytes must parse without a
// crash, a hang or unbounded recursion, and the tree must stay writable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/marshal.h"
#include "revudir-sdk/internal/dialect/shared/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view source(reinterpret_cast<const char*>(data), size);
  auto got = revudir_sdk::dialect::shared::Parse(source, "tdx");
  if (!core::json::Marshal(got.Program).has_value()) std::abort();
  if (!core::json::Marshal(got.Diagnostics).has_value()) std::abort();
  return 0;
}
