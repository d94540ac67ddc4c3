// libFuzzer entry over the JSON reader: any bytes parse or fail cleanly, the
// tree builder and the validator agree on every input, and a parsed
// document's own (repaired) text parses again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  core::json::ParseOptions options;
  options.max_depth = 64;
  auto doc = core::json::Parse(text, options);
  auto valid = core::json::Validate(text, options);
  if (doc.has_value() != valid.has_value()) std::abort();
  if (doc && !core::json::Parse(doc->text(), options)) std::abort();
  auto first = core::json::ParseFirst(text, options);
  if (first) {
    (void)core::json::ClassifyTrailing(first->rest());
    if (first->value_end() > first->text().size()) std::abort();
  }
  return 0;
}
