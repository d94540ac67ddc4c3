// The client of the light market data service: read-only JSON over HTTP
// under "/v1" (bars, quotes, minute data, classifications, reference data
// in the shapes of the reference records, financial observations) and the
// pushed quote stream (stream.h).
//
// New validates the base URL and builds the HTTP client. Every query takes
// a Context and sends one GET; arguments are checked first and a refused
// argument sends nothing. A reply whose status is not 2xx becomes a
// CapabilityError (matching ErrDataService); a 2xx reply is decoded into
// the result record, undeclared keys ignored. Transport failures, time-outs
// and cancellations come back as the HTTP client reports them. Nothing is
// retried or cached; redirects are not followed; reply bodies are capped at
// 64 MiB.
//
// A Client is immutable after New, owns nothing that needs closing, and may
// be used by any number of threads at once (they share its connections).
#ifndef MARKET_LIGHT_SDK_CLIENT_H_
#define MARKET_LIGHT_SDK_CLIENT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "core/http/client.h"
#include "core/json/fields.h"
#include "core/time/duration.h"
#include "core/url/query.h"
#include "market-light-sdk/records.h"
#include "market-sdk/bars/bars.h"
#include "market-sdk/datafeed/minute/minute.h"
#include "market-sdk/datafeed/reference/records.h"
#include "market-sdk/financial/financial.h"
#include "market-sdk/quote/quote.h"

namespace market_light_sdk::marketlight {

// "data service error": every refusal by the service and every failure of
// the quote stream matches it.
extern const core::errors::Kind ErrDataService;

// The largest reply body read (either status).
inline constexpr size_t kMaxReplyBody = 64 << 20;

// A reply whose status is not 2xx. Text: "data service %d %s: %s" (status,
// code, message). Found with core::errors::As<CapabilityError>().
struct CapabilityError : core::errors::Detail {
  int Status = 0;
  std::string Code;     // "unknown" when the body gave none
  std::string Message;  // the whole trimmed body when it gave no code
  bool Retryable = false;
  std::string RequestID;
  std::string Capability;
  std::string Operation;

  bool Matches(const core::errors::Kind& kind) const override { return &kind == &ErrDataService; }
  std::string Text() const;  // "data service <status> <code>: <message>", code and message escaped
  static const core::json::Fields<CapabilityError>& JSONFields();
};

// TLS switches of the HTTP client New builds.
struct TLS {
  std::string CACertFile{};        // PEM roots added to the system's
  bool InsecureSkipVerify = false;  // the service's certificate is not checked

  bool configured() const { return !CACertFile.empty() || InsecureSkipVerify; }
  // An HTTP client with TLS 1.2 or later and these switches.
  core::errors::Result<std::shared_ptr<core::http::Client>> httpClient(
      core::time::Duration timeout) const;
};

struct Options {
  // Used unchanged when given; its owner keeps its time-out and TLS settings.
  std::shared_ptr<core::http::Client> HTTPClient{};
  // Time-out of the HTTP client New builds; 0 means 10 s.
  core::time::Duration Timeout{};
  marketlight::TLS TLS{};
};

class Stream;

class Client {
 public:
  static core::errors::Result<Client> New(std::string_view baseURL, Options options = {});

  // The base URL as kept: trimmed, without trailing "/".
  const std::string& baseURL() const { return baseURL_; }

  core::errors::Result<marketlight::Health> Health(const core::context::Context& ctx) const;
  core::errors::Result<marketlight::Capabilities> Capabilities(
      const core::context::Context& ctx) const;
  core::errors::Result<marketlight::Dimensions> Dimensions(const core::context::Context& ctx) const;
  core::errors::Result<marketlight::Blocks> Blocks(const core::context::Context& ctx,
                                                   const std::string& dimension) const;
  core::errors::Result<BlockMembers> Block(const core::context::Context& ctx, uint32_t id) const;
  core::errors::Result<marketlight::Classification> Classify(const core::context::Context& ctx,
                                                             const std::string& security,
                                                             const std::string& dimension) const;
  core::errors::Result<market_sdk::bars::Snapshot> Bars(const core::context::Context& ctx,
                                                        const market_sdk::bars::Query& q) const;
  core::errors::Result<market_sdk::quote::Snapshot> Quote(const core::context::Context& ctx,
                                                          const market_sdk::quote::Query& q) const;
  core::errors::Result<market_sdk::minute::Snapshot> Minute(
      const core::context::Context& ctx, const market_sdk::minute::Query& q) const;
  core::errors::Result<market_sdk::financial::Observation> Lookup(
      const core::context::Context& ctx, const market_sdk::financial::Query& q) const;

  // Reference data answered by the service; refused arguments wrap
  // reference::ErrBadQuery.
  core::errors::Result<market_sdk::reference::CorporateActions> CorporateActions(
      const core::context::Context& ctx, const market_sdk::reference::CorporateActionQuery& q) const;
  core::errors::Result<market_sdk::reference::ShareChange> ShareChange(
      const core::context::Context& ctx, const market_sdk::reference::ShareChangeQuery& q) const;
  core::errors::Result<market_sdk::reference::SearchResult> SearchSecurities(
      const core::context::Context& ctx, const market_sdk::reference::SearchQuery& q) const;
  // The date goes out as given; the service judges its form.
  core::errors::Result<market_sdk::reference::TradingDay> TradingDay(
      const core::context::Context& ctx, const std::string& date) const;
  core::errors::Result<market_sdk::reference::TradingCalendar> TradingCalendar(
      const core::context::Context& ctx, const market_sdk::reference::CalendarQuery& q) const;

  // Opens the quote stream (stream.h).
  core::errors::Result<std::unique_ptr<Stream>> Subscribe(
      const core::context::Context& ctx, const std::vector<std::string>& securities) const;

  // The one request routine: GET base + "/v1" + path (+ "?" and the query
  // when it has keys), decoded into *result on success.
  template <class T>
  core::errors::Status get(const core::context::Context& ctx, std::string_view path,
                           const core::url::Values& query, T* result) const;
  // get into a fresh record of type T.
  template <class T>
  core::errors::Result<T> getAs(const core::context::Context& ctx, std::string_view path,
                                const core::url::Values& query) const {
    T out;
    if (auto st = get(ctx, path, query, &out); !st) return core::errors::Fail(st.error());
    return out;
  }

 private:
  Client(std::string baseURL, std::shared_ptr<core::http::Client> http)
      : baseURL_(std::move(baseURL)), http_(std::move(http)) {}

  // The body of a 2xx reply, or the failure (CapabilityError for other statuses).
  core::errors::Result<std::string> fetch(const core::context::Context& ctx,
                                          std::string_view path,
                                          const core::url::Values& query) const;

  std::string baseURL_;
  std::shared_ptr<core::http::Client> http_;
};

// Decodes a 2xx body into a record: "decode response: <reader's error>".
core::errors::Status decodeResponse(std::string_view body,
                                    const std::function<core::errors::Status(
                                        const core::json::Value&)>& decode);

template <class T>
core::errors::Status Client::get(const core::context::Context& ctx, std::string_view path,
                                 const core::url::Values& query, T* result) const {
  auto body = fetch(ctx, path, query);
  RETURN_IF_ERROR(body);
  return decodeResponse(*body, [result](const core::json::Value& v) {
    return core::json::DecodeValue(v, result, core::json::Mode::kLenient, "");
  });
}

}  // namespace market_light_sdk::marketlight

#endif  // MARKET_LIGHT_SDK_CLIENT_H_
