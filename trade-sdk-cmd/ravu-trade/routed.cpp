/*
 * Builds the transport a run sends its requests through. routedHTTPClient gathers headers from the
 * vault and the environment, creates the base client from the TLS flags and timeout, and wraps it
 * in a headerTransport that owns those headers. From then on Do stamps them onto a copy of each
 * request before the base sends it.
 */
#include <cstdlib>

#include "core/text/unicode.h"
#include "credvault/secrets/secrets.h"
#include "trade-sdk-cmd/ravu-trade/frame.h"

namespace trade_sdk_cmd::ravu_trade {

namespace errors = core::errors;
namespace http = core::http;
namespace secrets = credvault::secrets;
namespace trade = trade_sdk::trade;
using errors::Fail;

headerTransport::~headerTransport() {
  for (auto& [name, value] : headers_) secrets::Wipe(value);
}

errors::Result<http::Response> headerTransport::Do(const core::context::Context& ctx,
                                                   const http::Request& request) {
  http::Request clone = request;
  for (const auto& [name, value] : headers_) clone.header.Set(name, value);
  return base_->Do(ctx, clone);
}

errors::Result<std::shared_ptr<http::Transport>> routedHTTPClient(const flags& f) {
  std::map<std::string, std::string> headers;

  // The routing account: only the account half of the credential is used.
  auto account = secrets::ResolveCredential("trade-account", "");
  // An empty account adds no header. The secret half arrives with the lookup although it is not
  // needed, so it is wiped straight away.
  if (account) {
    if (!account->Account.empty()) headers["X-Ravu-Account"] = account->Account;
    secrets::Wipe(account->Value);
  } else if (!errors::Is(account.error(), secrets::ErrNotConfigured) &&
             !errors::Is(account.error(), secrets::ErrNotInLedger)) {
    return Fail(account.error());
  }

  for (const auto& r : kRouting) {
    const char* v = std::getenv(std::string(r.env).c_str());
    // After trimming, a variable holding only blanks counts as unset and its header is left out.
    std::string value(core::text::TrimSpace(v != nullptr ? v : ""));
    if (!value.empty()) headers[std::string(r.header)] = std::move(value);
  }

  // A token that cannot be had, or a mock one, is simply not presented.
  auto token = secrets::Obtain("trade-token", "");
  if (token) {
    if (token->Stage != "mock" && !token->Value.empty()) {
      headers["Authorization"] = "Bearer " + token->Value;
    }
    // The copy inside the Authorization header lives on until headerTransport is destroyed; this
    // ends the token's own copy.
    secrets::Wipe(token->Value);
  }

  auto config = trade::TLS{.CACertFile = f.caFile, .InsecureSkipVerify = f.insecure}.Config();
  RETURN_IF_ERROR(config);
  auto base = trade::NewHTTPClient(*config, f.timeout);
  RETURN_IF_ERROR(base);
  // With nothing to add, the base is returned without a wrapper.
  if (headers.empty()) return std::shared_ptr<http::Transport>(std::move(*base));
  return std::shared_ptr<http::Transport>(
      std::make_shared<headerTransport>(std::move(headers), std::move(*base)));
}

}  // namespace trade_sdk_cmd::ravu_trade
