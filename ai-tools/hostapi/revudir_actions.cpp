// The formula actions: thin wrappers over the process's formula engine. The
// engine's codes and messages pass unchanged; none of these actions decodes
// its payload strictly or runs under a call deadline.
#include <utility>

#include "ai-tools/hostapi/domains.h"
#include "ai-tools/hostapi/engine.h"

namespace ai_tools::hostapi {

namespace {

namespace engineapi = revudir_sdk::engineapi;

// A frame carrying an engine answer's code, message and (on success) value.
// Takes the answer by value: a result of megabytes moves, never copies.
Response fromAnswer(engineapi::Answer<std::string> a) {
  Response r = Answer(static_cast<int>(a.Code), std::move(a.Message));
  if (r.Ok) r.Value = std::move(a.Value);
  return r;
}

Response version(Engine&, const Request&) {
  Response r = Answer(kOK);
  r.Value = std::string(kVersion);
  return r;
}

Response compile(Engine& e, const Request& req) {
  auto a = e.revudir().Compile(req.Dialect, req.Source);
  Response r = Answer(static_cast<int>(a.Code), std::move(a.Message));
  if (r.Ok) r.Handle = a.Handle;
  r.Diagnostics = std::move(a.Diagnostics);
  return r;
}

Response execute(Engine& e, const Request& req) {
  return fromAnswer(e.revudir().Execute(req.Handle, req.Payload, req.Options));
}

Response free(Engine& e, const Request& req) {
  e.revudir().Free(req.Handle);
  return Answer(kOK);
}

Response functionCatalog(Engine& e, const Request& req) {
  return fromAnswer(e.revudir().FunctionCatalog(req.Dialect));
}

Response sessionOpen(Engine& e, const Request& req) {
  auto a = e.revudir().SessionOpen(req.Handle, req.Options);
  Response r = Answer(static_cast<int>(a.Code), std::move(a.Message));
  if (r.Ok) r.Handle = a.Value;  // the session number travels in the handle key
  return r;
}

Response sessionPush(Engine& e, const Request& req) {
  return fromAnswer(e.revudir().SessionPush(req.Session, req.Payload));
}

Response sessionReplace(Engine& e, const Request& req) {
  return fromAnswer(e.revudir().SessionReplace(req.Session, req.Payload));
}

// The length is written also on failure: -1 for a session the engine does
// not hold.
Response sessionLen(Engine& e, const Request& req) {
  auto a = e.revudir().SessionLen(req.Session);
  Response r = Answer(static_cast<int>(a.Code), std::move(a.Message));
  r.Length = a.Value;
  return r;
}

Response sessionClose(Engine& e, const Request& req) {
  e.revudir().SessionClose(req.Session);
  return Answer(kOK);
}

Response fetchBars(Engine& e, const Request& req) { return fromAnswer(e.revudir().FetchBars(req.Payload)); }

constexpr Action kRevudirActions[] = {
    {"revudir.version", version},
    {"revudir.compile", compile},
    {"revudir.execute", execute},
    {"revudir.free", free},
    {"revudir.functionCatalog", functionCatalog},
    {"revudir.sessionOpen", sessionOpen},
    {"revudir.sessionPush", sessionPush},
    {"revudir.sessionReplace", sessionReplace},
    {"revudir.sessionLen", sessionLen},
    {"revudir.sessionClose", sessionClose},
    {"revudir.fetchBars", fetchBars},
};

}  // namespace

std::span<const Action> RevudirActions() { return kRevudirActions; }

}  // namespace ai_tools::hostapi
