/*
 * Turns each operation on the trading service into an HTTPS exchange and what comes back into a
 * record or a classified error. An operation goes through call(), which has exchange() build and
 * send the request, then decodes the returned text and hands the declared mode to checkMode().
 * Failures climb back the same way, and a POST or DELETE gains the ErrMayHaveActed kind at the
 * layer that finds its outcome in doubt. Placing an order runs two such rounds, the mode query
 * before the order itself.
 */
#include "trade-sdk/client.h"

#include "core/fmt/fmt.h"
#include "core/json/stream.h"
#include "core/text/escape.h"
#include "core/text/unicode.h"
#include "core/url/url.h"

namespace trade_sdk::trade {

namespace errors = core::errors;
namespace fmt = core::fmt;
namespace http = core::http;
namespace json = core::json;
namespace url = core::url;
using core::context::Context;
using core::time::Duration;
using errors::Fail;

// TradeError::Matches compares addresses, so ErrTrade has to be a single object; the extern
// declaration in the header gives this const external linkage.
const errors::Kind ErrTrade{"trade surface error"};
const errors::Kind ErrUndisclosedMode{"response did not declare a known execution mode"};
const errors::Kind ErrModeRefused{"server mode is not the one this client requires"};
const errors::Kind ErrMayHaveActed{"the service may have acted on the request"};

namespace {

errors::Error plain(std::string text) { return errors::Error::New(std::move(text)); }

// The error's own text is passed on as the whole text, so the message reads the same; the new kind
// stands beside the old error, which Is and As still find.
errors::Error mayHaveActed(const errors::Error& err) {
  return errors::Join(err.text(), &ErrMayHaveActed, err);
}

}  // namespace

// Only this rendering is escaped: Code and Message keep the service's raw characters for callers
// that read the fields.
std::string TradeError::Error() const {
  // The service's texts cannot start lines of their own on a terminal.
  return fmt::Sprintf("trade surface %d %s: %s", Status, core::text::EscapeControl(Code),
                      core::text::EscapeControl(Message));
}

// The two switches are independent: with both set the file is still read, so a bad path fails even
// though verification is off.
errors::Result<TLSConfig> TLS::Config() const {
  TLSConfig config;
  config.InsecureSkipVerify = InsecureSkipVerify;
  if (!CACertFile.empty()) {
    auto pem = http::ReadCACertFile(CACertFile);
    RETURN_IF_ERROR(pem);
    config.RootCAs = std::move(*pem);
  }
  return config;
}

errors::Result<std::shared_ptr<http::Client>> TLS::httpClient(Duration timeout) const {
  auto config = Config();
  RETURN_IF_ERROR(config);
  return NewHTTPClient(*config, timeout);
}

// A time-out of 1 ns becomes 1 ms, where truncation would give 0 and so no limit.
errors::Result<std::shared_ptr<http::Client>> NewHTTPClient(const TLSConfig& config,
                                                            Duration timeout) {
  http::ClientOptions opts;
  // Rounded up, so that a tiny positive time-out does not turn into none.
  opts.timeout = std::chrono::ceil<std::chrono::milliseconds>(timeout.chrono());
  opts.insecure_skip_verify = config.InsecureSkipVerify;
  opts.extra_roots_pem = config.RootCAs;
  return http::Client::New(std::move(opts));
}

errors::Result<Client> Client::New(std::string_view baseURL, Options options) {
  std::string base(core::text::TrimSpace(baseURL));
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) return Fail(plain("base URL is required"));
  auto parsed = url::Parse(base);
  if (!parsed) return Fail(fmt::Errorf("parse base URL: %w", parsed.error()));
  if (parsed->scheme != "https") {
    return Fail(plain(fmt::Sprintf("base URL must be https, got %q", parsed->scheme)));
  }
  // TLSConfig beside HTTPClient is let through, because the branch that would read it is skipped
  // when a transport is given.
  if (options.TLS.set() && options.HTTPClient) {
    return Fail(plain(
        "Options.HTTPClient and Options.TLS cannot both be set: you own the TLS config when you "
        "bring your own client"));
  }
  if (options.TLS.set() && options.TLSConfig) {
    return Fail(plain(
        "Options.TLSConfig and Options.TLS cannot both be set: pick the raw config or the two "
        "switches, not both"));
  }
  std::shared_ptr<http::Transport> transport = std::move(options.HTTPClient);
  if (!transport) {
    // Only an exact zero takes the default; a negative value passes through and means no limit.
    Duration timeout = options.Timeout.ns == 0 ? Duration::Seconds(10) : options.Timeout;
    auto built = options.TLS.set() ? options.TLS.httpClient(timeout)
                                   : NewHTTPClient(options.TLSConfig.value_or(TLSConfig{}), timeout);
    RETURN_IF_ERROR(built);
    transport = std::move(*built);
  }
  // After the HTTP client, so that a bad CA file is reported first.
  if (!options.RequireMode.empty() && !KnownMode(options.RequireMode)) {
    return Fail(plain(
        fmt::Sprintf("RequireMode %q is not a known execution mode", options.RequireMode)));
  }
  return Client(std::move(base), std::move(transport), std::move(options.RequireMode));
}

// Returns the raw text of a 2xx reply without looking at its mode, which is left to call(). The
// path must start with "/" and be escaped already, since it is appended as it stands.
errors::Result<std::string> Client::exchange(const Context& ctx, std::string_view method,
                                             std::string_view path,
                                             const PlaceRequest* body) const {
  http::Request req;
  req.method = std::string(method);
  req.url = baseURL_ + "/v1" + std::string(path);
  req.header.Add("Accept", "application/json");
  if (body != nullptr) {
    auto text = json::Marshal(*body);
    // Nothing has been sent yet, so this failure is not marked as one after which the service may
    // have acted.
    if (!text) return Fail(fmt::Errorf("encode request: %w", text.error()));
    req.header.Add("Content-Type", "application/json");
    req.body = std::move(*text);
  }
  req.max_body = kMaxReplyBody;
  req.max_error_body = kMaxReplyBody;
  // Besides telling the HTTP layer not to repeat the request, this flag decides below which
  // failures are marked with ErrMayHaveActed.
  req.at_most_once = acts(method);
  // Failures of the exchange, a refused header field among them, already
  // name the method and the address: they are returned as they are.
  auto res = http_->Do(ctx, req);
  if (!res) {
    // ErrUnanswered tells a request that went out from one that never left: a refused connection
    // stays unmarked.
    if (req.at_most_once && errors::Is(res.error(), http::ErrUnanswered)) {
      return Fail(mayHaveActed(res.error()));
    }
    return Fail(res.error());
  }
  auto unread = [&](errors::Error err) { return Fail(req.at_most_once ? mayHaveActed(err) : err); };
  // Both body checks come before the status is looked at, so an oversized 500 is reported as a
  // read failure and not as a TradeError.
  if (res->body_error) return unread(fmt::Errorf("read response: %w", *res->body_error));
  if (res->truncated) {
    return unread(plain(fmt::Sprintf("read response: body exceeds %d bytes", kMaxReplyBody)));
  }
  if (res->status >= 200 && res->status <= 299) return std::move(res->body);

  // The envelope is read as far as it goes: a body that does not decode
  // still makes a refusal, from its text.
  errorEnvelope envelope;
  core::errors::IgnoreError(json::DecodeText(res->body, &envelope, json::Mode::kLenient));
  auto refusal = std::make_shared<TradeError>();
  refusal->Status = res->status;
  refusal->Code = std::move(envelope.Code);
  refusal->Message = std::move(envelope.Message);
  refusal->Retryable = envelope.Retryable;
  refusal->RequestID = std::move(envelope.RequestID);
  // Without a code the whole body becomes the message, even if the envelope held a message of its
  // own; Retryable and RequestID keep what was decoded.
  if (refusal->Code.empty()) {
    refusal->Code = "unknown";
    refusal->Message = std::string(core::text::TrimSpace(res->body));
  }
  errors::Error refused = errors::WithDetail(refusal->Error(), refusal);
  // A 5xx may come from a relay after the service acted (a 502 once the
  // order was taken); a 4xx is the service's own refusal.
  if (req.at_most_once && res->status >= 500 && res->status <= 599) return Fail(mayHaveActed(refused));
  return Fail(refused);
}

// The known-mode test comes first, so an empty mode gives ErrUndisclosedMode even for a client
// that requires one. Both comparisons are exact.
errors::Status Client::checkMode(const std::string& mode) const {
  if (!KnownMode(mode)) return Fail(fmt::Errorf("%w: got %q", ErrUndisclosedMode, mode));
  if (!requireMode_.empty() && mode != requireMode_) {
    return Fail(fmt::Errorf("%w: required %q, server reports %q", ErrModeRefused, requireMode_,
                            mode));
  }
  return {};
}

// Reply needs a Mode member. *reply is filled before the mode is checked and stays filled when the
// check fails; PlaceOrder relies on that to recover the order.
template <class Reply>
errors::Status Client::call(const Context& ctx, std::string_view method, std::string_view path,
                            const PlaceRequest* body, Reply* reply) const {
  auto text = exchange(ctx, method, path, body);
  RETURN_IF_ERROR(text);
  errors::Status st = json::DecodeText(*text, reply, json::Mode::kLenient);
  if (!st) st = Fail(fmt::Errorf("decode response: %w", st.error()));
  if (st) st = checkMode(reply->Mode);
  // The service answered 2xx: whatever is wrong with the reply, it may have acted.
  if (!st && acts(method)) return Fail(mayHaveActed(st.error()));
  return st;
}

errors::Result<std::string> Client::Health(const Context& ctx) const {
  healthReply r;
  if (auto st = call(ctx, "GET", "/health", nullptr, &r); !st) return Fail(st.error());
  return std::move(r.Status);
}

errors::Result<std::vector<std::string>> Client::Capabilities(const Context& ctx) const {
  listReply<std::string, kCapabilitiesKey> r;
  if (auto st = call(ctx, "GET", "/capabilities", nullptr, &r); !st) return Fail(st.error());
  // A missing or null list becomes an empty vector here, whereas the list operations below hand
  // Items on as it is, so null stays null.
  return std::move(r.Items).value_or(std::vector<std::string>{});
}

errors::Result<Account> Client::Account(const Context& ctx) const {
  // Inside this method the plain name Account finds the method, hence the qualified type.
  trade::Account r;
  if (auto st = call(ctx, "GET", "/account", nullptr, &r); !st) return Fail(st.error());
  return r;
}

errors::Result<List<Position>> Client::Positions(const Context& ctx) const {
  listReply<Position, kPositionsKey> r;
  if (auto st = call(ctx, "GET", "/positions", nullptr, &r); !st) return Fail(st.error());
  return std::move(r.Items);
}

errors::Result<List<Order>> Client::Orders(const Context& ctx) const {
  listReply<Order, kOrdersKey> r;
  if (auto st = call(ctx, "GET", "/orders", nullptr, &r); !st) return Fail(st.error());
  return std::move(r.Items);
}

errors::Result<List<Trade>> Client::Trades(const Context& ctx) const {
  listReply<Trade, kTradesKey> r;
  if (auto st = call(ctx, "GET", "/trades", nullptr, &r); !st) return Fail(st.error());
  return std::move(r.Items);
}

errors::Result<PlaceResult> Client::PlaceOrder(const Context& ctx,
                                               const PlaceRequest& request) const {
  // The reply to the order is checked as well, but by then the order
  // stands: ask first, so that a service in an unknown or another mode
  // gets none.
  healthReply h;
  // This is a GET, so a failure here carries no ErrMayHaveActed: the order has not been sent.
  if (auto st = call(ctx, "GET", "/health", nullptr, &h); !st) return Fail(st.error());
  PlaceResult r;
  auto st = call(ctx, "POST", "/orders", &request, &r);
  // These two kinds arise only after the reply was decoded, so r.Order holds what the service
  // reported. A decoding failure skips this branch and carries no AcceptedOrder.
  if (!st && (errors::Is(st.error(), ErrUndisclosedMode) || errors::Is(st.error(), ErrModeRefused))) {
    // The mode changed after the check: the order stands at the service.
    auto accepted = std::make_shared<AcceptedOrder>();
    accepted->Order = std::move(r.Order);
    // Passing st.error() along keeps its kinds, so the result matches the mode failure and
    // ErrMayHaveActed as well as carrying the order.
    return Fail(errors::WithDetail(st.error().text(), std::move(accepted), &st.error()));
  }
  RETURN_IF_ERROR(st);
  return r;
}

// No mode query precedes a cancellation: a wrong mode shows only in the reply, when the service
// may already have cancelled. Trimming serves the blank test alone; the id is escaped as given,
// "a/b" becoming "a%2Fb".
errors::Result<Order> Client::CancelOrder(const Context& ctx, std::string_view id) const {
  if (core::text::TrimSpace(id).empty()) return Fail(plain("order id is required"));
  PlaceResult r;
  auto st = call(ctx, "DELETE", "/orders/" + url::PathEscape(id), nullptr, &r);
  RETURN_IF_ERROR(st);
  return std::move(r.Order);
}

}  // namespace trade_sdk::trade
