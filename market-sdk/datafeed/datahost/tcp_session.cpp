/*
 * Keeps at most one current connection to a station and sends requests over it. Invoke takes the
 * connection from acquire, which dials when there is none usable, and on failure passes it to
 * discard before a second try. The current session and its fork generation change only under mu_,
 * while requests run outside it on their own shared_ptr.
 */
#include "market-sdk/datafeed/datahost/tcp_session.h"

#include <chrono>

#include "core/fmt/fmt.h"
#include "core/forking/forking.h"
#include "core/url/url.h"
#include "market-sdk/datafeed/datahost/datahost.h"

namespace market_sdk::datahost {

namespace errors = core::errors;
namespace fmt = core::fmt;

std::string tcpDialAddress(std::string_view address) {
  auto u = core::url::Parse(address);
  if (u && u->scheme == "tcp" && !u->host.empty()) return u->host;
  return std::string(address);
}

tcpSession::tcpSession(std::string_view address, core::context::Duration timeout,
                       dhproto::DialOptions options)
    : address_(tcpDialAddress(address)),
      timeout_(timeout <= core::context::Duration::zero() ? std::chrono::seconds(10) : timeout),
      options_(std::move(options)) {}

tcpSession::~tcpSession() {
  // An inherited session must be abandoned here, before the member's own destructor would release
  // it in the usual way.
  std::lock_guard lock(mu_);
  dropInheritedLocked();
}

void tcpSession::dropInheritedLocked() {
  if (current_ && generation_ != core::forking::Generation()) core::forking::Abandon(std::move(current_));
}

errors::Result<std::shared_ptr<dhproto::Session>> tcpSession::acquire(
    const core::context::Context& ctx) {
  std::lock_guard lock(mu_);
  dropInheritedLocked();
  // A session whose reader stopped (the station hung up) is replaced without
  // counting a failure.
  if (current_ && current_->Done().Done()) current_.reset();
  if (current_) return current_;
  auto dialled = dhproto::Session::Dial(ctx, address_, timeout_, options_);
  // A failed dial leaves current_ empty, so the next caller dials again.
  RETURN_IF_ERROR(dialled);
  current_ = std::move(*dialled);
  generation_ = core::forking::Generation();
  return current_;
}

void tcpSession::discard(const std::shared_ptr<dhproto::Session>& session) {
  {
    std::lock_guard lock(mu_);
    // Another thread may already have replaced the broken session; the comparison keeps its fresh
    // one in place.
    if (current_ == session) current_.reset();
  }
  session->Close();
}

errors::Result<std::vector<dhproto::Frame>> tcpSession::Invoke(const core::context::Context& ctx,
                                                               std::string_view path,
                                                               dhproto::ByteView body) {
  auto session = acquire(ctx);
  RETURN_IF_ERROR(session);
  auto frames = (*session)->Invoke(ctx, path, body);
  if (frames) return frames;
  // The caller gave up, which says nothing about the connection, so it stays open for the requests
  // sharing it.
  if (ctx.Done()) return frames;
  // A broken connection, an error frame or a bad frame: one more try on a
  // new connection (every DataHost request is a read).
  discard(*session);
  auto again = acquire(ctx);
  if (!again) {
    // Only the first error is wrapped and can be matched by kind; the reconnect error is added as
    // text.
    return errors::Fail(fmt::Errorf("%w (reconnect also failed: %s)", frames.error(),
                                    again.error().text()));
  }
  return (*again)->Invoke(ctx, path, body);
}

errors::Status tcpSession::Close() {
  std::shared_ptr<dhproto::Session> session;
  {
    std::lock_guard lock(mu_);
    dropInheritedLocked();
    session = std::move(current_);
  }
  if (session) session->Close();
  return {};
}

}  // namespace market_sdk::datahost
