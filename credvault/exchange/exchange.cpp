#include "credvault/exchange/exchange.h"

#include <arpa/inet.h>

#include "core/console/console.h"
#include "core/context/context.h"
#include "core/fmt/fmt.h"
#include "core/json/decode.h"
#include "core/json/fields.h"
#include "core/json/marshal.h"
#include "core/json/parse.h"
#include "core/text/escape.h"
#include "core/text/unicode.h"
#include "core/time/format.h"
#include "core/url/url.h"
#include "credvault/internal/vault/crypto.h"
#include "credvault/internal/vault/errors.h"
#include "credvault/internal/vault/files.h"
#include "credvault/internal/vault/issuers.h"

namespace credvault::exchange {

namespace errors = core::errors;
namespace json = core::json;
using core::fmt::Errorf;

namespace {

struct exchangeRequest {
  std::string Identity;
  std::string Account;
  std::string Password;
  static const json::Fields<exchangeRequest>& JSONFields() {
    static const json::Fields<exchangeRequest> fields{
        {"identity", &exchangeRequest::Identity},
        {"account", &exchangeRequest::Account},
        {"password", &exchangeRequest::Password},
    };
    return fields;
  }
};

struct exchangeResponse {
  std::string User;
  std::string Token;
  std::string ExpiresAt;
  std::string Error;
  static const json::Fields<exchangeResponse>& JSONFields() {
    static const json::Fields<exchangeResponse> fields{
        {"user", &exchangeResponse::User},
        {"token", &exchangeResponse::Token},
        {"expiresAt", &exchangeResponse::ExpiresAt},
        {"error", &exchangeResponse::Error},
    };
    return fields;
  }
};

// Said of a failure once the exchange went out and the issuer may have
// exchanged it: no whole reply, or a 5xx (a relay may answer 502 after the
// issuer issued the token).
constexpr std::string_view kMayHaveActed = "（请求已发出，颁发方可能已经受理）";

bool isLoopback(const std::string& host) {
  if (core::text::ASCIIToLower(host) == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

}  // namespace

errors::Result<std::string> Exchanger::endpoint(std::string_view identity) const {
  std::string base = URL;
  if (base.empty()) {
    auto resolved = vault::IssuerURL(identity);
    RETURN_IF_ERROR(resolved);
    base = std::move(*resolved);
  }
  auto parsed = core::url::Parse(base);
  if (!parsed) {
    auto err = Errorf("换取地址 %q 不可解：%w", base, parsed.error());
    return errors::Fail(errors::Error::Make(core::url::MaskPassword(err.text(), base), nullptr, &parsed.error()));
  }
  if (!parsed->path.empty() && parsed->path != "/") return base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/exchange";
}

errors::Result<vault::ExchangeResult> Exchanger::Exchange(std::string_view identity, std::string_view account,
                                                          std::string_view password) {
  exchangeRequest req{std::string(identity), std::string(account), std::string(password)};
  auto body = json::Marshal(req);
  vault::Wipe(req.Password);
  RETURN_IF_ERROR(body);
  vault::WipeOnExit wipe_body(*body);
  auto address = endpoint(identity);
  RETURN_IF_ERROR(address);

  // The password never travels in the clear beyond this machine.
  auto parsed = core::url::Parse(*address);
  if (parsed && parsed->scheme == "http" && !isLoopback(parsed->Hostname())) {
    return errors::Fail(Errorf("换取地址 %q 是明文 http 且不是本机回环地址，不发送口令；颁发方请用 https",
                               parsed->Redacted()));
  }
  if (!HTTP) return errors::Fail(Errorf("%w：没有 HTTP 客户端", vault::ErrExchangeUnavailable));

  core::http::Request request;
  request.method = "POST";
  request.url = *address;
  request.header.Add("Content-Type", "application/json");
  request.body = *body;
  request.max_body = kMaxReplyBytes;
  request.max_error_body = kMaxReplyBytes;
  request.at_most_once = true;
  auto resp = HTTP->Do(core::context::Background(), request);
  vault::Wipe(request.body);
  if (!resp) {
    // Once the request went out the issuer may have exchanged it: say so.
    if (errors::Is(resp.error(), core::http::ErrUnanswered)) {
      return errors::Fail(Errorf("%w：%v%s", vault::ErrExchangeUnavailable, resp.error(), kMayHaveActed));
    }
    return errors::Fail(Errorf("%w：%v", vault::ErrExchangeUnavailable, resp.error()));
  }

  // After a 5xx the failure keeps its text and kind, and says the issuer
  // may have acted.
  const bool mayHaveActed = resp->status >= 500 && resp->status <= 599;
  auto failed = [&](errors::Error err) {
    return errors::Fail(mayHaveActed ? Errorf("%w%s", err, kMayHaveActed) : std::move(err));
  };
  if (resp->truncated) {
    return failed(Errorf("颁发服务响应不可解：%w",
                         errors::Error::New(core::fmt::Sprintf("响应超过 %d 字节", kMaxReplyBytes))));
  }
  exchangeResponse reply;
  if (core::text::IsBlank(resp->body)) {
    return failed(Errorf("颁发服务响应不可解：%w", errors::Error(errors::ErrEOF)));
  }
  // One value is read; what may follow it is not looked at.
  if (auto st = json::DecodeText(resp->body, &reply, json::Mode::kLenient, /*first_only=*/true); !st) {
    return failed(Errorf("颁发服务响应不可解：%w", st.error()));
  }
  if (resp->status == 200) {
    vault::ExchangeResult out{std::move(reply.User), std::move(reply.Token), core::time::Time()};
    if (!reply.ExpiresAt.empty()) {
      auto t = core::time::Parse(core::time::RFC3339, reply.ExpiresAt);
      if (!t) {
        vault::Wipe(out.Token);
        return errors::Fail(Errorf("颁发服务给的到期时刻不可解：%w", t.error()));
      }
      out.ExpiresAt = *t;
    }
    return out;
  }
  vault::Wipe(reply.Token);
  // The issuer's own words: they may not start a line of the program's output.
  reply.Error = core::text::EscapeControl(reply.Error);
  std::string reason = reply.Error.empty() ? core::fmt::Sprintf("http %d", resp->status) : reply.Error;
  return failed(Errorf("换取被拒：%s", reason));
}

bool Install() {
  if (vault::Getenv(vault::kExchangeURLEnv).empty()) {
    auto table = vault::LoadIssuers();
    if (!table) {
      core::console::WriteNotice("credvault", table.error().text());
      return false;
    }
    if (table->Issuers.empty() && core::text::IsBlank(table->Default)) return false;
  }
  auto client = core::http::Client::New(core::http::ClientOptions{.timeout = kExchangeTimeout});
  if (!client) return false;
  auto ex = std::make_shared<Exchanger>();
  ex->HTTP = std::move(*client);
  vault::SetExchanger(std::move(ex));
  return true;
}

}  // namespace credvault::exchange
