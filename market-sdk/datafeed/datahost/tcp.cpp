/*
 * Carries one capability request over a TCP station: the codec encodes the body, the station's
 * session sends it, and the reply frames are joined and decoded. The step that fails decides the
 * failure class handed back. Sessions sit in a map guarded by tcp_mu_, made on first need for an
 * address and removed together on close.
 */
#include "core/fmt/fmt.h"
#include "market-sdk/datafeed/datahost/datahost.h"
#include "market-sdk/datafeed/datahost/road.h"
#include "market-sdk/datafeed/datahost/tcp_session.h"

namespace market_sdk::datahost {

namespace errors = core::errors;
namespace fmt = core::fmt;
using station::FailureClass;

std::optional<AttemptFailure> requestRoad::tcpCapability(const core::context::Context& ctx,
                                                         std::string_view address,
                                                         std::string_view path,
                                                         const TcpCodec& codec) {
  auto body = codec.encode();
  if (!body) return AttemptFailure{FailureClass::kRequestError, body.error()};
  auto frames = tcpSessionFor(address)->Invoke(ctx, path, *body);
  if (!frames) return AttemptFailure{FailureClass::kUnavailable, frames.error()};
  auto joined = dhproto::Reassemble(*frames);
  if (!joined) {
    return AttemptFailure{FailureClass::kInvalidResponse,
                          fmt::Errorf("reassemble response: %w", joined.error())};
  }
  if (auto st = codec.decode(*joined); !st) {
    return AttemptFailure{FailureClass::kInvalidResponse,
                          fmt::Errorf("decode protobuf response: %w", st.error())};
  }
  // No failure: the codec has taken in the reply.
  return std::nullopt;
}

// The returned shared_ptr keeps a session alive for a running request even when closeTCPSessions
// empties the map meanwhile. Creating a session does not dial, so the lock is held only briefly.
std::shared_ptr<tcpSession> requestRoad::tcpSessionFor(std::string_view address) {
  std::lock_guard lock(tcp_mu_);
  if (!tcp_sessions_) tcp_sessions_.emplace();
  auto it = tcp_sessions_->find(address);
  if (it == tcp_sessions_->end()) {
    it = tcp_sessions_
             ->emplace(std::string(address), std::make_shared<tcpSession>(address, tcpDialTimeout))
             .first;
  }
  return it->second;
}

void requestRoad::closeTCPSessions() {
  std::optional<std::map<std::string, std::shared_ptr<tcpSession>, std::less<>>> sessions;
  {
    std::lock_guard lock(tcp_mu_);
    // Swapping leaves tcp_sessions_ empty, so a later request starts a new map, and Close runs
    // without holding up tcpSessionFor.
    sessions.swap(tcp_sessions_);
  }
  if (!sessions) return;
  for (auto& [address, session] : *sessions) core::errors::IgnoreError(session->Close());
}

}  // namespace market_sdk::datahost
