// The native host library's dispatcher: the request and response frames, the
// action registry, Call, and the shared steps of the handlers (strict payload
// decoding, required fields, writing a result as the frame's value).
//
// A host sends one request frame per call and gets one response frame back.
// Frames are JSON; the request keys "payload" and "options" and the response
// key "value" hold JSON text inside a JSON string.
//
// Registry: each action domain contributes one table of (name, handler)
// rows (domains.h); the registry is built once, on first use, from every
// domain's table and only read afterwards. Adding an action is one row in its
// domain's table and one handler.
//
// Thread-safety: Call, Actions and the shared steps may run from any number
// of threads at once; handlers share only the Engine (engine.h), whose parts
// are safe for concurrent use.
#ifndef AI_TOOLS_HOSTAPI_HOSTAPI_H_
#define AI_TOOLS_HOSTAPI_HOSTAPI_H_

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/fields.h"
#include "core/json/marshal.h"
#include "core/json/parse.h"

namespace ai_tools::hostapi {

// The library's version text, also the value of "revudir.version".
inline constexpr std::string_view kVersion = "0.1.0";

// Containers in a frame or payload nested deeper than this are refused as
// bad input (host threads may have small stacks; no reader recurses past it).
inline constexpr int kMaxDepth = 1000;

// Result codes of a response frame.
enum Code : int {
  kOK = 0,
  kWriteFailed = 1,    // the result could not be written as JSON
  kBadRequest = 2,     // frame, payload, missing field, unknown action or handle
  kCompileFailed = 3,  // formula compilation
  kExecFailed = 4,     // formula execution, session update, bar fetch
  kUnavailable = 5,    // capability not available
  kCredential = 6,     // credential or authorisation
  kRemote = 7,         // any other failure of a remote service
};

// A request frame, read leniently (undeclared keys ignored, keys matched
// without regard to case, a value of the wrong type refuses the frame).
struct Request {
  std::string Fn;
  std::string Dialect;
  std::string Source;
  int64_t Handle = 0;
  int64_t Session = 0;
  std::string Options;
  std::string Payload;

  static const core::json::Fields<Request>& JSONFields();
};

// A response frame. Keys are written in this order; every key but ok and
// code is left out when empty (Length when absent: a present 0 is written).
struct Response {
  bool Ok = false;
  int Code = kOK;
  std::string Message;
  std::string Value;
  int64_t Handle = 0;
  std::optional<int64_t> Length;
  std::string Diagnostics;

  static const core::json::Fields<Response>& JSONFields();
};

// What a shared step answers: success when Code is 0.
struct Failure {
  int Code = kOK;
  std::string Message;

  bool OK() const { return Code == kOK; }
  // The response frame of a failure: ok false, the code and the message.
  Response ToResponse() const;
};

// A frame of this code and message; ok is true exactly when code is 0.
Response Answer(int code, std::string message = {});

class Engine;
using Handler = Response (*)(Engine& engine, const Request& request);

// One row of a domain's action table.
struct Action {
  std::string_view Name;
  Handler Run;
};

// Decodes a request frame's text; the error is the JSON reader's.
core::errors::Result<Request> DecodeRequest(std::string_view text);

// The response frame as compact JSON, "<", ">" and "&" escaped. A large
// frame may be written into one of the thread's spare buffers: a caller done
// with it may hand it back with core::json::GiveBackBuffer.
core::errors::Result<std::string> EncodeResponse(const Response& response);

// The registered action names in ascending byte order.
std::vector<std::string> Actions();

// The handler registered under exactly this name, or null.
Handler Lookup(std::string_view name);

// Writes a handler's result as the frame's value: code 0 with the compact
// JSON text, or code 1 with the writer's error text.
template <class T>
Response Marshal(const T& value) {
  auto text = core::json::Marshal(value);
  if (!text) return Answer(kWriteFailed, text.error().text());
  Response r = Answer(kOK);
  r.Value = std::move(*text);
  return r;
}

namespace internal {
inline constexpr std::string_view kPayloadMissing = "缺少 payload：这个动作的参数是一段 JSON 对象";
inline constexpr std::string_view kPayloadInvalid = "payload 不是合法的 JSON 对象：";
inline constexpr std::string_view kPayloadMore = "payload 里有多于一个 JSON 值，一次调用只带一个";
bool Blank(std::string_view s);
}  // namespace internal

// For payloads that may be absent: blank leaves *record at its zero values;
// otherwise the first JSON value is decoded strictly (undeclared keys,
// wrong types and malformed text refused; null leaves the record empty), and
// anything but "]" or "}" after it is refused as a second value.
template <class T>
Failure DecodeOptional(std::string_view payload, T* record) {
  if (internal::Blank(payload)) return {};
  auto doc = core::json::ParseFirst(payload, {.max_depth = kMaxDepth});
  if (!doc) return {kBadRequest, std::string(internal::kPayloadInvalid) + doc.error().text()};
  if (auto st = core::json::DecodeValue(doc->root(), record, core::json::Mode::kStrict, ""); !st) {
    return {kBadRequest, std::string(internal::kPayloadInvalid) + st.error().text()};
  }
  if (core::json::MoreValues(doc->rest())) return {kBadRequest, std::string(internal::kPayloadMore)};
  return {};
}

// For payloads an action requires: blank is refused, the rest as
// DecodeOptional.
template <class T>
Failure Decode(std::string_view payload, T* record) {
  if (internal::Blank(payload)) return {kBadRequest, std::string(internal::kPayloadMissing)};
  return DecodeOptional(payload, record);
}

// Required fields: the first (key, value) whose value is blank after
// trimming gives code 2 "缺少 <key>".
Failure Require(std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

// A row of payload record T's table for a member of its base B, so that
// the keys B shares with other records are declared once:
//   struct Tables : Common { ... };  BaseField<Tables>("endpoint", &Common::Endpoint)
template <class T, class B, class M>
  requires std::derived_from<T, B>
core::json::Field<T> BaseField(std::string_view name, M B::*member, unsigned options = 0) {
  return core::json::Field<T>(name, static_cast<M T::*>(member), options);
}

}  // namespace ai_tools::hostapi

#endif  // AI_TOOLS_HOSTAPI_HOSTAPI_H_
