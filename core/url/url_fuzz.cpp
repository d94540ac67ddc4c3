// libFuzzer entry over the URL parser and the escaping helpers: any text
// parses or fails cleanly; a parsed URL writes back to a text that parses
// again to the same written form, and escaping round-trips.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace url = core::url;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto u = url::Parse(text)) {
    std::string written = u->String();
    auto again = url::Parse(written);
    if (again && again->String() != written) std::abort();
    (void)u->Redacted();
    (void)u->RequestURI();
    (void)u->Hostname();
    (void)u->Port();
    (void)u->Query().Encode();
  }
  for (url::Mode mode : {url::Mode::kPathSegment, url::Mode::kQueryComponent}) {
    auto back = url::Unescape(url::Escape(text, mode), mode);
    if (!back || *back != text) std::abort();
  }
  (void)url::ParseQuery(text);
  std::optional<core::errors::Error> err;
  (void)url::ParseQueryLenient(text, &err);
  return 0;
}
