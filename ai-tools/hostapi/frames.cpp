// The frames and the shared steps of the handlers.
#include <algorithm>

#include "ai-tools/hostapi/hostapi.h"
#include "core/json/decode.h"
#include "core/text/unicode.h"

namespace ai_tools::hostapi {

namespace json = core::json;

const json::Fields<Request>& Request::JSONFields() {
  static const json::Fields<Request> fields{
      {"fn", &Request::Fn},
      {"dialect", &Request::Dialect, json::OmitEmpty},
      {"source", &Request::Source, json::OmitEmpty},
      {"handle", &Request::Handle, json::OmitEmpty},
      {"session", &Request::Session, json::OmitEmpty},
      {"options", &Request::Options, json::OmitEmpty},
      {"payload", &Request::Payload, json::OmitEmpty},
  };
  return fields;
}

const json::Fields<Response>& Response::JSONFields() {
  static const json::Fields<Response> fields{
      {"ok", &Response::Ok},
      {"code", &Response::Code},
      {"message", &Response::Message, json::OmitEmpty},
      {"value", &Response::Value, json::OmitEmpty},
      {"handle", &Response::Handle, json::OmitEmpty},
      {"length", &Response::Length, json::OmitEmpty},
      {"diagnostics", &Response::Diagnostics, json::OmitEmpty},
  };
  return fields;
}

Response Answer(int code, std::string message) {
  Response r;
  r.Ok = code == kOK;
  r.Code = code;
  r.Message = std::move(message);
  return r;
}

Response Failure::ToResponse() const { return Answer(Code, Message); }

core::errors::Result<Request> DecodeRequest(std::string_view text) {
  return json::Unmarshal<Request>(text, json::Mode::kLenient, {.max_depth = kMaxDepth});
}

core::errors::Result<std::string> EncodeResponse(const Response& response) {
  // The value (a whole formula result, say) dominates; escapes in it are few.
  // A large frame is written into one of the thread's spare buffers, which
  // the native library hands back once it has copied the frame out.
  const size_t texts = response.Message.size() + response.Value.size() + response.Diagnostics.size();
  return json::Marshal(response, json::WriterOptions{.reserve = texts + texts / 32 + 128, .reuse_buffer = true});
}

namespace internal {
bool Blank(std::string_view s) { return core::text::TrimSpace(s).empty(); }
}  // namespace internal

Failure Require(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  for (const auto& [key, value] : fields) {
    if (internal::Blank(value)) return {kBadRequest, "缺少 " + std::string(key)};
  }
  return {};
}

}  // namespace ai_tools::hostapi
