// Test host: loads the built libravunative with dlopen, as a host
// application would, and calls it only through the four exported functions.
// Answers are copied into std::string and the library's block freed at once.
//
// Safe to use from several threads once constructed.
#ifndef AI_TOOLS_CAPI_NATIVE_HOST_H_
#define AI_TOOLS_CAPI_NATIVE_HOST_H_

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/json/fields.h"
#include "core/json/writer.h"

namespace ai_tools::capi::testhost {

// A response frame as the host reads it.
struct Frame {
  bool Ok = false;
  int Code = -1;
  std::string Message;
  std::string Value;
  int64_t Handle = 0;
  std::optional<int64_t> Length;
  std::string Diagnostics;

  static const core::json::Fields<Frame>& JSONFields() {
    static const core::json::Fields<Frame> fields{
        {"ok", &Frame::Ok},         {"code", &Frame::Code},     {"message", &Frame::Message},
        {"value", &Frame::Value},   {"handle", &Frame::Handle}, {"length", &Frame::Length},
        {"diagnostics", &Frame::Diagnostics},
    };
    return fields;
  }
};

class NativeLibrary {
 public:
  explicit NativeLibrary(const char* path) : lib_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (lib_ == nullptr) throw std::runtime_error(dlerror());
    version_ = reinterpret_cast<char* (*)()>(need("RavuNativeVersion"));
    actions_ = reinterpret_cast<char* (*)()>(need("RavuNativeActions"));
    call_ = reinterpret_cast<char* (*)(const char*)>(need("RavuNativeCall"));
    free_ = reinterpret_cast<void (*)(char*)>(need("RavuNativeFreeString"));
  }
  NativeLibrary(const NativeLibrary&) = delete;
  NativeLibrary& operator=(const NativeLibrary&) = delete;

  void* symbol(const char* name) const { return dlsym(lib_, name); }

  std::string Version() const { return take(version_()); }
  std::string Actions() const { return take(actions_()); }
  // The raw response text; a null request is passed as such.
  std::string CallRaw(const char* request) const { return take(call_(request)); }
  std::string CallRaw(const std::string& request) const { return CallRaw(request.c_str()); }
  // The response, decoded; a frame that does not decode fails the test run.
  Frame Call(const std::string& request) const {
    std::string text = CallRaw(request);
    auto frame = core::json::Unmarshal<Frame>(text, core::json::Mode::kStrict);
    if (!frame) throw std::runtime_error("undecodable response " + text + ": " + frame.error().text());
    return *frame;
  }
  void Free(char* s) const { free_(s); }
  char* RawVersion() const { return version_(); }
  // The library's own block with the response text, for the caller to free.
  char* RawCall(const std::string& request) const { return call_(request.c_str()); }

 private:
  void* need(const char* name) {
    void* p = dlsym(lib_, name);
    if (p == nullptr) throw std::runtime_error(std::string("missing export ") + name);
    return p;
  }
  std::string take(char* s) const {
    if (s == nullptr) throw std::runtime_error("the library returned a null pointer");
    std::string out(s);
    free_(s);
    return out;
  }

  void* lib_;  // never closed: the library is built to stay loaded
  char* (*version_)() = nullptr;
  char* (*actions_)() = nullptr;
  char* (*call_)(const char*) = nullptr;
  void (*free_)(char*) = nullptr;
};

// A request frame: fn plus the given members, each value escaped once.
inline std::string RequestFrame(const std::string& fn,
                                std::initializer_list<std::pair<std::string, std::string>> texts = {},
                                std::optional<int64_t> handle = std::nullopt,
                                std::optional<int64_t> session = std::nullopt) {
  core::json::Writer w;
  w.BeginObject().Key("fn").String(fn);
  for (const auto& [k, v] : texts) w.Key(k).String(v);
  if (handle) w.Key("handle").Int(*handle);
  if (session) w.Key("session").Int(*session);
  w.EndObject();
  auto text = w.Finish();
  return text ? *text : std::string();
}

// Bar i of that walk as a JSON object.
inline std::string WalkBar(int i) {
  const double close = 10 + static_cast<double>((i * 37) % 101) / 7 + static_cast<double>(i) / 1000;
  const double open = close - static_cast<double>((i * 13) % 17) / 11;
  return "{\"time\":" + std::to_string(1704067200 + int64_t{i} * 60) + ",\"open\":" + core::json::FormatFloat(open) +
         ",\"high\":" + core::json::FormatFloat(std::max(open, close) + 0.25) +
         ",\"low\":" + core::json::FormatFloat(std::min(open, close) - 0.25) +
         ",\"close\":" + core::json::FormatFloat(close) + ",\"volume\":1000}";
}

// Bars 0 to n-1 of a fixed walk as a JSON array. A few hundred of them make
// a formula result of some hundreds of kilobytes, the answers whose blocks
// and buffers the library keeps for reuse.
inline std::string WalkBars(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += WalkBar(i);
  }
  return out + "]";
}

#ifdef RAVU_NATIVE_LIBRARY
// The library under test, loaded once per test program and never unloaded.
inline const NativeLibrary& lib() {
  static NativeLibrary* l = new NativeLibrary(RAVU_NATIVE_LIBRARY);
  return *l;
}
#endif

}  // namespace ai_tools::capi::testhost

#endif  // AI_TOOLS_CAPI_NATIVE_HOST_H_
