// The client's long-lived binary-protocol session with one TCP station.
//
// A tcpSession dials its station on first use, reuses the open session while
// it lives, forgets it once its reader has stopped, and after a failed
// request drops it and tries once more on a fresh connection. It is also the
// request channel (Invoke) of a TCP station's file source. Internal to the
// package.
//
// A session dialled before the process forked is never used in the child
// (its reader thread is missing there, and the parent reads the replies on
// that connection), nor closed: it is abandoned, and the child dials anew.
//
// Thread safety: every method may be called from any thread. The lock is
// held while dialling (concurrent callers wait for one dial), never during a
// request: requests share the open session, which matches replies by
// sequence.
#ifndef MARKET_SDK_DATAFEED_DATAHOST_TCP_SESSION_H_
#define MARKET_SDK_DATAFEED_DATAHOST_TCP_SESSION_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "market-sdk/internal/dhproto/frame.h"
#include "market-sdk/internal/dhproto/session.h"
#include "market-sdk/internal/filesync/source.h"

namespace market_sdk::datahost {

// The host and port to dial for a station address: the host part of a
// "tcp://host:port" URL, anything else as written.
std::string tcpDialAddress(std::string_view address);

class tcpSession : public filesync::Invoker {
 public:
  // `address` is the station's address: a "tcp://host:port" URL dials its
  // host and port, anything else is dialled as written. A time limit of zero
  // or less becomes 10 s.
  tcpSession(std::string_view address, core::context::Duration timeout,
             dhproto::DialOptions options = {});
  tcpSession(const tcpSession&) = delete;
  tcpSession& operator=(const tcpSession&) = delete;
  ~tcpSession() override;

  // One request and its reply frames. A failure that is not the caller's
  // own cancellation or deadline drops the session and sends the request
  // once more on a new connection.
  core::errors::Result<std::vector<dhproto::Frame>> Invoke(const core::context::Context& ctx,
                                                           std::string_view path,
                                                           dhproto::ByteView body) override;
  // Closes the open session, if any. A later Invoke dials again.
  core::errors::Status Close();

  // The host and port that are dialled.
  const std::string& address() const { return address_; }

 private:
  core::errors::Result<std::shared_ptr<dhproto::Session>> acquire(
      const core::context::Context& ctx);
  void discard(const std::shared_ptr<dhproto::Session>& session);
  // Abandons a session inherited from the parent process. Needs mu_.
  void dropInheritedLocked();

  std::string address_;
  core::context::Duration timeout_;
  dhproto::DialOptions options_;
  std::mutex mu_;
  std::shared_ptr<dhproto::Session> current_;  // guarded by mu_
  uint64_t generation_ = 0;                      // current_'s fork generation, guarded by mu_
};

}  // namespace market_sdk::datahost

#endif  // MARKET_SDK_DATAFEED_DATAHOST_TCP_SESSION_H_
