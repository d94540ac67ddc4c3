// Requests to the native library through its C interface, for benchmarks
// that drive it the way a host does.
#ifndef BENCH_NATIVE_CALL_H_
#define BENCH_NATIVE_CALL_H_

#include <cstdint>
#include <string>

#include "ai-tools/capi/ravunative.h"
#include "core/json/json.h"

namespace bench {

// The library's answer to one request frame, copied and freed.
inline std::string call(const std::string& request) {
  char* out = RavuNativeCall(request.c_str());
  std::string text(out);
  RavuNativeFreeString(out);
  return text;
}

// A request frame of one session action with its payload.
inline std::string request(const char* fn, int64_t session, const std::string& payload) {
  core::json::Writer w;
  w.BeginObject().Key("fn").String(fn).Key("session").Int(session).Key("payload").String(payload).EndObject();
  return *w.Finish();
}

}  // namespace bench

#endif  // BENCH_NATIVE_CALL_H_
