// The request road of one Client: every query tries the enabled stations one
// at a time in the pool's order, an HTTP station with a JSON POST and a TCP
// station in the binary protocol on the long-lived session of its address,
// records each station's outcome in the pool and returns the address of the
// first station that answered. The caller's cancellation or deadline ends
// the road at once and is recorded against no station. Internal to the
// package.
//
// Ownership: the Client owns its road; the road shares the client's HTTP
// client, refers to the client's pool and owns the TCP sessions, one per
// station address, until closeTCPSessions.
//
// Thread safety: any number of threads may run the road at once. `tcp_mu_`
// guards the session map only; the pool serialises the recordings.
#ifndef MARKET_SDK_DATAFEED_DATAHOST_ROAD_H_
#define MARKET_SDK_DATAFEED_DATAHOST_ROAD_H_

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "core/http/client.h"
#include "market-sdk/datafeed/datahost/request.h"
#include "market-sdk/internal/station/station.h"

namespace market_sdk::datahost {

class tcpSession;

// Why one attempt at one station failed; none on success.
struct AttemptFailure {
  station::FailureClass failure_class;
  core::errors::Error err;
};

class requestRoad {
 public:
  requestRoad(station::Pool& pool, std::shared_ptr<core::http::Client> http);
  requestRoad(const requestRoad&) = delete;
  requestRoad& operator=(const requestRoad&) = delete;

  // Tries the stations in pool order and returns the address of the station
  // that answered. `codec` may be null (a query without a binary-protocol
  // form): TCP stations are then not attempted.
  core::errors::Result<std::string> dispatchCapability(const core::context::Context& ctx,
                                                       std::string_view path,
                                                       const Request& request, ReplySlot reply,
                                                       const TcpCodec* codec);
  // One HTTP attempt at a named station, encoding the request itself
  // (probes). Records nothing.
  std::optional<AttemptFailure> postStation(const core::context::Context& ctx,
                                            std::string_view address, std::string_view path,
                                            const Request& request, const ReplySlot& reply);
  // Closes every session; a later TCP request dials anew.
  void closeTCPSessions();

 private:
  // One HTTP attempt with an encoded body.
  std::optional<AttemptFailure> httpCapability(const core::context::Context& ctx,
                                               std::string_view address, std::string_view path,
                                               const std::string& body, const ReplySlot& reply);
  // One TCP attempt: encode, send on the station's session, join the reply's
  // frames and decode them into the reply record.
  std::optional<AttemptFailure> tcpCapability(const core::context::Context& ctx,
                                              std::string_view address, std::string_view path,
                                              const TcpCodec& codec);

  // The session of one TCP station (created, not dialled, on first use).
  std::shared_ptr<tcpSession> tcpSessionFor(std::string_view address);

  station::Pool& pool_;
  std::shared_ptr<core::http::Client> http_;
  std::mutex tcp_mu_;  // guards tcp_sessions_ only
  std::optional<std::map<std::string, std::shared_ptr<tcpSession>, std::less<>>> tcp_sessions_;
};

}  // namespace market_sdk::datahost

#endif  // MARKET_SDK_DATAFEED_DATAHOST_ROAD_H_
