// Test support of the hostapi tests: a request frame for one action and its
// payload, as the dispatcher receives it after the frame is decoded.
#ifndef AI_TOOLS_HOSTAPI_TEST_REQUEST_H_
#define AI_TOOLS_HOSTAPI_TEST_REQUEST_H_

#include <string>
#include <utility>

#include "ai-tools/hostapi/hostapi.h"

namespace ai_tools::hostapi {

inline Request call(std::string fn, std::string payload) {
  Request r;
  r.Fn = std::move(fn);
  r.Payload = std::move(payload);
  return r;
}

}  // namespace ai_tools::hostapi

#endif  // AI_TOOLS_HOSTAPI_TEST_REQUEST_H_
