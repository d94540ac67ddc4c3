// The steps the AI data query and web search actions share once their
// credential is obtained: opening a service client for the cache, and
// running one operation of it under the call deadline.
//
// Internal to hostapi. Stateless; safe from any number of threads.
#ifndef AI_TOOLS_HOSTAPI_CLIENT_CALL_H_
#define AI_TOOLS_HOSTAPI_CLIENT_CALL_H_

#include <memory>
#include <string>
#include <utility>

#include "ai-tools/hostapi/hostapi.h"
#include "ai-tools/hostapi/remote.h"
#include "core/console/console.h"
#include "core/context/context.h"
#include "core/http/client.h"

namespace ai_tools::hostapi {

// A result that is the frame's value as it stands, not rewritten.
struct Verbatim {
  std::string text;
};

template <class T>
Response Written(const T& value) {
  return Marshal(value);
}

inline Response Written(Verbatim value) {
  Response r = Answer(kOK);
  r.Value = std::move(value.text);
  return r;
}

// Opens client C with `config` (its namespace's Open) over an HTTP client
// with no bound of its own: each call's deadline limits it, so a cached
// client serves every later call with that call's time. A refusal is the
// Failure classify(error) gives.
template <class C, class Config, class Classify>
std::pair<std::shared_ptr<C>, Failure> OpenClient(Config config, const Classify& classify) {
  auto http = core::http::Client::New({});
  if (!http) return {nullptr, classify(http.error())};
  config.HTTPClient = std::move(*http);
  auto opened = Open(config);
  if (!opened) return {nullptr, classify(opened.error())};
  return {std::make_shared<C>(std::move(*opened)), {}};
}

// Runs op(client, ctx) under the deadline of `timeout` plus 5 s, its
// exchange with the service bounded by `timeout` itself, as the HTTP client
// of a client opened for this call would bound it: a cached client serves
// each call with that call's time, shorter or longer. The result is written
// as the value, or its error becomes the Failure classify(error) gives.
template <class C, class Op, class Classify>
Response CallClient(const C& client, core::time::Duration timeout, const Op& op, const Classify& classify) {
  core::console::RequestDeadline deadline(timeout);
  // Released with the call's deadline when the handler returns.
  auto exchange = core::context::WithTimeout(deadline.ctx(), timeout.chrono()).ctx;
  auto result = op(client, exchange);
  if (!result) return classify(result.error()).ToResponse();
  return Written(std::move(*result));
}

}  // namespace ai_tools::hostapi

#endif  // AI_TOOLS_HOSTAPI_CLIENT_CALL_H_
