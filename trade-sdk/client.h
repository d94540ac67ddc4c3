// The client of the trading service (the "trade surface"): health,
// capabilities, account, positions, orders, fills, order placement and
// cancellation, as JSON over HTTPS under "/v1".
//
// Every successful reply must declare the service's execution mode
// ("simulation", "live" or "mixed"); a client built with RequireMode refuses
// any reply from a service in another mode. Before every order it asks the
// service's mode, so that no order reaches a service that declares no known
// mode or the wrong one. A reply whose status is not 2xx becomes a TradeError
// (matching ErrTrade) carrying the service's code, message, retryable flag
// and request id; its text shows the service's code and message with control
// characters escaped. Nothing is retried, and an order or a cancellation goes
// out at most once (the HTTP layer never repeats it); redirects are never
// followed (the routing and authorization headers a caller adds must not
// travel to another host); reply bodies are capped at 64 MiB.
//
// A Client is immutable after New and may be used by any number of threads
// at once over its shared HTTP client.
#ifndef TRADE_SDK_CLIENT_H_
#define TRADE_SDK_CLIENT_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "core/http/client.h"
#include "core/time/duration.h"
#include "trade-sdk/records.h"

namespace trade_sdk::trade {

// "trade surface error": every TradeError matches it.
extern const core::errors::Kind ErrTrade;
// "response did not declare a known execution mode"
extern const core::errors::Kind ErrUndisclosedMode;
// "server mode is not the one this client requires"
extern const core::errors::Kind ErrModeRefused;
// "the service may have acted on the request": matched, besides their own
// kinds, by failures of PlaceOrder and CancelOrder after the request went
// out (no whole reply, a reply that does not decode, a mode refused, a 5xx
// reply: a relay may answer 502 after the service took the order). A 4xx
// refusal does not match it. Texts, kinds and a TradeError's fields are not
// changed.
extern const core::errors::Kind ErrMayHaveActed;

// The largest reply body read (either status).
inline constexpr size_t kMaxReplyBody = 64 << 20;

// A reply whose status is not 2xx. Found with core::errors::As<TradeError>().
struct TradeError : core::errors::Detail {
  int Status = 0;       // the HTTP status
  std::string Code{};     // "unknown" when the body gave none
  std::string Message{};  // the whole trimmed body when it gave no code
  bool Retryable = false;
  std::string RequestID{};

  // "trade surface %d %s: %s" (status, code, message).
  std::string Error() const;
  bool Matches(const core::errors::Kind& kind) const override { return &kind == &ErrTrade; }
};

// Carried by a failure of PlaceOrder whose reply failed the mode test (found
// with core::errors::As<AcceptedOrder>()): the service took the order, and
// this is the order as it reported it.
struct AcceptedOrder : core::errors::Detail {
  trade::Order Order{};
};

// A ready TLS configuration (TLS 1.2 or later in every case).
struct TLSConfig {
  std::string RootCAs{};            // PEM roots trusted besides the system's
  bool InsecureSkipVerify = false;  // any server certificate is accepted
};

// The two TLS switches; set when the path is not empty or the flag is true.
struct TLS {
  std::string CACertFile{};        // PEM file whose certificates are trusted too
  bool InsecureSkipVerify = false;  // accept any server certificate

  bool set() const { return !CACertFile.empty() || InsecureSkipVerify; }
  // The configuration of the switches: "read CA cert %q: %w" or
  // "CA cert %q contains no PEM certificate" when the file does not serve.
  core::errors::Result<TLSConfig> Config() const;
  // An HTTP client with Config() and this whole-request time-out.
  core::errors::Result<std::shared_ptr<core::http::Client>> httpClient(
      core::time::Duration timeout) const;
};

// An HTTP client with the configuration and the whole-request time-out
// (none when zero or negative).
core::errors::Result<std::shared_ptr<core::http::Client>> NewHTTPClient(
    const TLSConfig& config, core::time::Duration timeout);

struct Options {
  // Used unchanged when given: its owner keeps its time-out and TLS
  // settings (TLS may then not be set; TLSConfig is ignored).
  std::shared_ptr<core::http::Transport> HTTPClient{};
  // Time-out of the HTTP client New builds: 0 means 10 s, negative none.
  core::time::Duration Timeout{};
  // A raw configuration for the HTTP client New builds (not with TLS).
  std::optional<trade::TLSConfig> TLSConfig{};
  trade::TLS TLS{};
  // Empty, or the one execution mode the client accepts.
  std::string RequireMode{};
};

class Client {
 public:
  static core::errors::Result<Client> New(std::string_view baseURL, Options options = {});

  // The base URL as kept: trimmed, without trailing "/".
  const std::string& baseURL() const { return baseURL_; }

  // The service's status text.
  core::errors::Result<std::string> Health(const core::context::Context& ctx) const;
  // The capability strings (none when the reply left them out).
  core::errors::Result<std::vector<std::string>> Capabilities(
      const core::context::Context& ctx) const;
  core::errors::Result<trade::Account> Account(const core::context::Context& ctx) const;
  core::errors::Result<List<Position>> Positions(const core::context::Context& ctx) const;
  core::errors::Result<List<trade::Order>> Orders(const core::context::Context& ctx) const;
  core::errors::Result<List<trade::Trade>> Trades(const core::context::Context& ctx) const;
  // The service's mode is checked (GET health) before the order is sent; a
  // failure there sends no order.
  core::errors::Result<PlaceResult> PlaceOrder(const core::context::Context& ctx,
                                               const PlaceRequest& request) const;
  // An id blank after trimming fails with "order id is required" and sends
  // nothing; otherwise the id, untrimmed, is one escaped path segment.
  core::errors::Result<trade::Order> CancelOrder(const core::context::Context& ctx,
                                                 std::string_view id) const;

 private:
  Client(std::string baseURL, std::shared_ptr<core::http::Transport> http, std::string requireMode)
      : baseURL_(std::move(baseURL)), http_(std::move(http)), requireMode_(std::move(requireMode)) {}

  // One request: base + "/v1" + path, the body (when given) as JSON; the
  // 2xx reply decoded into *reply and its mode checked.
  template <class Reply>
  core::errors::Status call(const core::context::Context& ctx, std::string_view method,
                            std::string_view path, const PlaceRequest* body, Reply* reply) const;
  // The body of a 2xx reply, or the failure (a TradeError for other statuses).
  core::errors::Result<std::string> exchange(const core::context::Context& ctx,
                                             std::string_view method, std::string_view path,
                                             const PlaceRequest* body) const;
  core::errors::Status checkMode(const std::string& mode) const;
  // Requests other than GET act at the service (place, cancel).
  static bool acts(std::string_view method) { return method != "GET"; }

  std::string baseURL_;
  std::shared_ptr<core::http::Transport> http_;
  std::string requireMode_;
};

}  // namespace trade_sdk::trade

#endif  // TRADE_SDK_CLIENT_H_
