// The C boundary: copy text in, dispatch, copy the answer out onto the C
// heap. No C++ exception leaves these functions.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ai-tools/capi/ravunative.h"
#include "ai-tools/hostapi/engine.h"
#include "ai-tools/hostapi/hostapi.h"
#include "core/json/marshal.h"

#define RAVU_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

namespace hostapi = ai_tools::hostapi;

constexpr std::string_view kEmitFailed = R"({"ok":false,"code":1,"message":"应答帧序列化失败"})";

// A C heap copy of the text. The interface cannot report an exhausted heap,
// and a host handed a null pointer would crash later anyway: stop here.
char* cString(std::string_view text) {
  char* out = static_cast<char*>(std::malloc(text.empty() ? 1 : text.size() + 1));
  if (out == nullptr) std::abort();
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

char* emit(const hostapi::Response& response) {
  auto text = hostapi::EncodeResponse(response);
  if (!text) return cString(kEmitFailed);
  return cString(*text);
}

std::string actionsText() {
  auto text = core::json::Marshal(hostapi::Actions());
  return text ? std::move(*text) : std::string("[]");
}

// Everything the exports rely on is built while the library loads, so the
// first calls of many threads find it ready.
[[gnu::constructor]] void buildAtLoad() {
  try {
    (void)hostapi::Actions();
    (void)hostapi::ProcessEngine();
  } catch (...) {
    // Built again (and failing as a frame) on first use.
  }
}

}  // namespace

RAVU_EXPORT char* RavuNativeVersion(void) { return cString(hostapi::kVersion); }

RAVU_EXPORT char* RavuNativeActions(void) {
  try {
    return cString(actionsText());
  } catch (...) {
    return cString("[]");
  }
}

RAVU_EXPORT char* RavuNativeCall(const char* request) {
  try {
    std::string text = request == nullptr ? std::string() : std::string(request);
    auto frame = hostapi::DecodeRequest(text);
    if (!frame) return emit(hostapi::Answer(hostapi::kBadRequest, "请求帧不是合法 JSON：" + frame.error().text()));
    return emit(hostapi::ProcessEngine().Call(*frame));
  } catch (...) {
    // An unexpected failure inside a component never unwinds into the host:
    // it gets the library's fixed error frame.
    return cString(kEmitFailed);
  }
}

RAVU_EXPORT void RavuNativeFreeString(char* s) { std::free(s); }
