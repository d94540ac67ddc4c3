// The process-wide state behind every action: the one formula engine whose
// program and session handles all callers share, the cache of opened
// remote clients and the credential values used for each service
// (remote.h). Call looks an action up and runs it.
//
// ProcessEngine() is built on first use and never destroyed, so cached
// clients (and their threads) are never torn down while the process exits.
//
// Thread-safety: Call may run from any number of threads at once.
#ifndef AI_TOOLS_HOSTAPI_ENGINE_H_
#define AI_TOOLS_HOSTAPI_ENGINE_H_

#include "ai-tools/hostapi/hostapi.h"
#include "ai-tools/hostapi/remote.h"
#include "revudir-sdk/engineapi/engineapi.h"

namespace ai_tools::hostapi {

class Engine {
 public:
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Runs the action named exactly request.Fn; an unregistered name gives
  // code 2 "不认识的动作 %q；可用的见 hostapi.Actions()".
  Response Call(const Request& request);

  revudir_sdk::engineapi::Engine& revudir() { return revudir_; }
  RemoteCache& remote() { return remote_; }
  UsedSecrets& secrets() { return secrets_; }

 private:
  revudir_sdk::engineapi::Engine revudir_;
  RemoteCache remote_;
  UsedSecrets secrets_;
};

// The one engine of the process.
Engine& ProcessEngine();

}  // namespace ai_tools::hostapi

#endif  // AI_TOOLS_HOSTAPI_ENGINE_H_
