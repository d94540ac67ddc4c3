// The engine's readers and writer of JSON documents, shared by its
// operations (and by the session operations that reuse them). Stateless;
// safe from any thread.
#ifndef REVUDIR_SDK_ENGINEAPI_INTERNAL_H_
#define REVUDIR_SDK_ENGINEAPI_INTERNAL_H_

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/marshal.h"
#include "market-sdk/market/bar.h"
#include "revudir-sdk/engineapi/engineapi.h"
#include "revudir-sdk/revudir/revudir.h"

namespace revudir_sdk::engineapi {

// Why an operation stopped: the code and message it answers with.
struct failure {
  engineapi::Code code;
  std::string message;
};
template <class T>
using Outcome = std::expected<T, failure>;

// Bars as a JSON array of bar objects, or an object whose "bars" holds one
// (null and an object without "bars" give no bars). Code 2 on failure.
Outcome<std::vector<market_sdk::market::Bar>> decodeBars(std::string_view text);

// Options {"mode","security","period"}; empty text and an empty mode mean
// "chart". Code 2 for unreadable JSON, 5 for another mode.
Outcome<revudir::ExecuteOptions> parseExecuteOptions(std::string_view text);

// The compact JSON text of a value, or code 1 with the writer's error.
template <class T>
Answer<std::string> marshal(const T& value, core::json::WriterOptions options = {}) {
  auto text = core::json::Marshal(value, options);
  if (!text) return {{}, Code::WriteFailed, text.error().text()};
  return {std::move(*text), Code::OK, {}};
}

// A formula result as compact JSON, written into a buffer sized once. The
// buffer may be one of the thread's spares: a caller that is done with the
// text (the native library, once it has made its frame) hands it back with
// core::json::GiveBackBuffer, and the next result of the thread reuses it.
inline Answer<std::string> marshal(const revudir::Result& result) {
  return marshal(result, {.reserve = revudir::JSONSizeBound(result, false), .reuse_buffer = true});
}

}  // namespace revudir_sdk::engineapi

#endif  // REVUDIR_SDK_ENGINEAPI_INTERNAL_H_
