// The engine's streaming session operations.
#include "core/context/context.h"
#include "core/json/decode.h"
#include "revudir-sdk/engineapi/engineapi.h"
#include "revudir-sdk/engineapi/internal.h"
#include "revudir-sdk/revudir/session.h"

namespace revudir_sdk::engineapi {

namespace {

// One text for the four operations that answer for an unknown id, so a session that was closed and
// one that never existed look the same to the caller.
constexpr const char* kUnknownSession = "unknown session handle";

// The session's answer to a push or replace, as JSON.
Answer<std::string> answer(const core::errors::Result<std::shared_ptr<const revudir::Result>>& result) {
  // A refusal by the session itself answers Failed with no JSON, which sets it apart from the
  // BadInput of text that could not be decoded.
  if (!result) return {{}, Code::Failed, result.error().text()};
  // The first star opens the result, the second the shared pointer. This picks the marshal
  // overload for formula results, which sizes its buffer beforehand.
  return marshal(**result);
}

}  // namespace

// Looks up the program, reads the options, builds the session and files it last, so a refused open
// leaves nothing in the table. Value is 0 on each refusal.
Answer<int64_t> Engine::SessionOpen(int64_t handle, std::string_view options) {
  std::shared_ptr<const compiled> entry = handles_.find(handle);
  if (entry == nullptr) return {0, Code::BadInput, "unknown handle"};
  auto parsed = parseExecuteOptions(options);
  if (!parsed) return {0, parsed.error().code, parsed.error().message};
  auto session = revudir::NewSession(entry->program, *parsed);
  if (!session) return {0, Code::Failed, session.error().text()};
  return {store(sessions_, std::move(*session)), Code::OK, {}};
}

Answer<std::string> Engine::SessionPush(int64_t session, std::string_view bar) {
  // Held for the whole push: a concurrent close does not take it away.
  std::shared_ptr<revudir::Session> s = sessions_.find(session);
  if (s == nullptr) return {{}, Code::BadInput, kUnknownSession};
  // Decoding comes before the push, so unreadable text never reaches the session and its bars stay
  // as they were.
  auto decoded = core::json::Unmarshal<market_sdk::market::Bar>(bar, core::json::Mode::kLenient);
  if (!decoded) return {{}, Code::BadInput, "bar is not a JSON object: " + decoded.error().text()};
  return answer(s->Push(core::context::Background(), *decoded));
}

Answer<std::string> Engine::SessionReplace(int64_t session, std::string_view bars) {
  std::shared_ptr<revudir::Session> s = sessions_.find(session);
  if (s == nullptr) return {{}, Code::BadInput, kUnknownSession};
  auto decoded = decodeBars(bars);
  // Passes on the code that decodeBars chose instead of setting one here.
  if (!decoded) return {{}, decoded.error().code, decoded.error().message};
  return answer(s->Replace(core::context::Background(), *decoded));
}

Answer<int64_t> Engine::SessionLen(int64_t session) const {
  std::shared_ptr<revudir::Session> s = sessions_.find(session);
  // The length is -1 here because 0 is a valid answer for an open session without bars.
  if (s == nullptr) return {-1, Code::BadInput, kUnknownSession};
  return {s->Len(), Code::OK, {}};
}

// Drops only the table's reference. An unknown id is ignored, so closing twice is harmless.
void Engine::SessionClose(int64_t session) { sessions_.erase(session); }

}  // namespace revudir_sdk::engineapi
