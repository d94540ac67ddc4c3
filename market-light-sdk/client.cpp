/*
 * Turns each typed query into a GET and its reply into a record or an error. Client::New settles
 * the base URL and the HTTP client, which the query methods then only read. A query method checks
 * its arguments, fills the query values and calls getAs, or get in the case of Lookup. Both go
 * through fetch, which sorts out transport errors, unreadable or oversized bodies and refusals by
 * status, and then through decodeResponse, which fills the record.
 */
#include "market-light-sdk/client.h"

#include "core/fmt/fmt.h"
#include "core/json/json.h"
#include "core/text/escape.h"
#include "core/text/unicode.h"
#include "core/time/format.h"
#include "core/url/url.h"

namespace market_light_sdk::marketlight {

using core::text::IsBlank;

namespace errors = core::errors;
namespace fmt = core::fmt;
namespace http = core::http;
namespace json = core::json;
namespace url = core::url;
using core::context::Context;
using errors::Fail;

// CapabilityError::Matches compares addresses, so this one object is the identity of the kind; a
// copy with the same text would not match.
const errors::Kind ErrDataService{"data service error"};

namespace {

// Text only, with no kind attached: callers cannot tell these errors apart by kind as they can
// those made with WithKind.
errors::Error plain(std::string text) { return errors::Error::New(std::move(text)); }

}  // namespace

// The service's code and message are its own words: they may not start a
// line of the program's output.
std::string CapabilityError::Text() const {
  return fmt::Sprintf("data service %d %s: %s", Status, core::text::EscapeControl(Code),
                      core::text::EscapeControl(Message));
}

// The table is built on the first call and shared afterwards; initialisation of a local static is
// thread-safe, so concurrent refusals may both call this.
const json::Fields<CapabilityError>& CapabilityError::JSONFields() {
  static const json::Fields<CapabilityError> fields{
      {"status", &CapabilityError::Status},
      {"code", &CapabilityError::Code},
      {"message", &CapabilityError::Message},
      {"retryable", &CapabilityError::Retryable},
      {"requestId", &CapabilityError::RequestID},
      {"capability", &CapabilityError::Capability},
      {"operation", &CapabilityError::Operation},
  };
  return fields;
}

errors::Result<std::shared_ptr<http::Client>> TLS::httpClient(core::time::Duration timeout) const {
  http::ClientOptions opts;
  // The cast drops any part below a millisecond: 1,999,999 ns become 1 ms.
  opts.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout.chrono());
  opts.insecure_skip_verify = InsecureSkipVerify;
  if (!CACertFile.empty()) {
    // The file is read while the client is being built, so an unreadable one fails Client::New
    // instead of the first request.
    auto pem = http::ReadCACertFile(CACertFile);
    RETURN_IF_ERROR(pem);
    opts.extra_roots_pem = std::move(*pem);
  }
  return http::Client::New(std::move(opts));
}

errors::Result<Client> Client::New(std::string_view baseURL, Options options) {
  std::string base(core::text::TrimSpace(baseURL));
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) return Fail(plain("base URL is required"));
  auto parsed = url::Parse(base);
  if (!parsed) return Fail(errors::Wrap(parsed.error(), "parse base URL"));
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return Fail(plain(fmt::Sprintf("base URL must be http or https, got %q", parsed->scheme)));
  }
  // The base is kept, returned by baseURL() and put in front of each request URL, so a user part
  // would travel along with it.
  if (parsed->user) return Fail(plain("base URL must not carry credentials"));
  // A supplied client is taken as it is, and options.Timeout has no effect on it. TLS switches
  // could not be applied to it either, so giving both is refused, not silently ignored.
  if (options.HTTPClient) {
    if (options.TLS.configured()) {
      return Fail(plain("Options.HTTPClient 与 Options.TLS 不能同时给：自备客户端时 TLS 由你自己配"));
    }
    return Client(std::move(base), std::move(options.HTTPClient));
  }
  core::time::Duration timeout = options.Timeout;
  if (timeout.ns == 0) timeout = core::time::Duration::Seconds(10);
  if (options.TLS.configured()) {
    auto client = options.TLS.httpClient(timeout);
    RETURN_IF_ERROR(client);
    return Client(std::move(base), std::move(*client));
  }
  http::ClientOptions opts;
  opts.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout.chrono());
  auto client = http::Client::New(std::move(opts));
  RETURN_IF_ERROR(client);
  return Client(std::move(base), std::move(*client));
}

// Parse errors and field errors get the same prefix. Taking the decoder as a function keeps this
// out of the header's template: Client::get passes a lambda that knows the record type.
errors::Status decodeResponse(std::string_view body,
                              const std::function<errors::Status(const json::Value&)>& decode) {
  auto doc = json::Parse(body);
  if (!doc) return Fail(errors::Wrap(doc.error(), "decode response"));
  if (auto st = decode(doc->root()); !st) return Fail(errors::Wrap(st.error(), "decode response"));
  return {};
}

errors::Result<std::string> Client::fetch(const Context& ctx, std::string_view path,
                                          const url::Values& query) const {
  http::Request req;
  req.method = "GET";
  // The path is inserted as it stands, so callers must escape variable parts first. With path
  // "/quote" and a security the result is base + "/v1/quote?security=sh600519".
  req.url = baseURL_ + "/v1" + std::string(path);
  if (!query.empty()) req.url += "?" + query.Encode();
  req.header.Add("Accept", "application/json");
  req.max_body = kMaxReplyBody;
  // Error bodies get the same cap as good ones, because the whole body may become the refusal's
  // message below.
  req.max_error_body = kMaxReplyBody;
  auto res = http_->Do(ctx, req);
  // Only a request that could not be built gets a prefix; other failures, cancellation among them,
  // are passed on unchanged for the caller to match.
  if (!res) {
    if (errors::Is(res.error(), http::ErrBadRequest)) {
      return Fail(errors::Wrap(res.error(), "build request"));
    }
    return Fail(res.error());
  }
  // Body problems are checked before the status, so an error reply that breaks off or exceeds the
  // cap is reported as a read failure and not as a CapabilityError.
  if (res->body_error) return Fail(errors::Wrap(*res->body_error, "read response"));
  if (res->truncated) {
    return Fail(plain(fmt::Sprintf("read response: body exceeds %d bytes", kMaxReplyBody)));
  }
  // The whole 2xx range is success, so a 204 with an empty body also goes on to the decoder.
  if (res->status >= 200 && res->status <= 299) return std::move(res->body);

  auto refusal = std::make_shared<CapabilityError>();
  if (auto doc = json::Parse(res->body)) {
    // A body that does not decode still makes a refusal: only its text is used.
    core::errors::IgnoreError(json::DecodeValue(doc->root(), refusal.get(), json::Mode::kLenient, ""));
  }
  // Set after decoding so that the real HTTP status wins: a 503 whose body says "status": 200 is
  // still reported as 503.
  refusal->Status = res->status;
  // Without a code the decoded message is dropped too and the whole body shown instead: a 502 with
  // the body "Bad Gateway" reads "data service 502 unknown: Bad Gateway". Other decoded fields,
  // such as Retryable, stay.
  if (refusal->Code.empty()) {
    refusal->Code = "unknown";
    refusal->Message = std::string(core::text::TrimSpace(res->body));
  }
  // The record travels with the error, so callers can read Retryable or RequestID without parsing
  // the text.
  return Fail(errors::WithDetail(refusal->Text(), refusal));
}

errors::Result<Health> Client::Health(const Context& ctx) const {
  // Inside the class Health names this method, so the record type must be written with its
  // namespace; the same holds for the methods below that share a name with their record.
  return getAs<marketlight::Health>(ctx, "/health", {});
}

errors::Result<marketlight::Capabilities> Client::Capabilities(const Context& ctx) const {
  return getAs<marketlight::Capabilities>(ctx, "/capabilities", {});
}

errors::Result<marketlight::Dimensions> Client::Dimensions(const Context& ctx) const {
  return getAs<marketlight::Dimensions>(ctx, "/classification/dimensions", {});
}

errors::Result<marketlight::Blocks> Client::Blocks(const Context& ctx,
                                                   const std::string& dimension) const {
  url::Values q;
  // Set even when empty and not checked here; judging the dimension is left to the service.
  q.Set("dimension", dimension);
  return getAs<marketlight::Blocks>(ctx, "/classification/blocks", q);
}

errors::Result<BlockMembers> Client::Block(const Context& ctx, uint32_t id) const {
  if (id == 0) return Fail(plain("block id must be positive"));
  return getAs<BlockMembers>(ctx, "/classification/blocks/" + std::to_string(id), {});
}

errors::Result<marketlight::Classification> Client::Classify(const Context& ctx,
                                                             const std::string& security,
                                                             const std::string& dimension) const {
  if (IsBlank(security)) return Fail(plain("security is required"));
  url::Values q;
  q.Set("dimension", dimension);
  // The security is part of the path here, so it is escaped: a "/" or "?" in it would otherwise
  // change which resource is asked for.
  return getAs<marketlight::Classification>(
      ctx, "/classification/securities/" + url::PathEscape(security), q);
}

errors::Result<market_sdk::bars::Snapshot> Client::Bars(const Context& ctx,
                                                        const market_sdk::bars::Query& q) const {
  namespace bars = market_sdk::bars;
  // The kind marks a refusal made before anything was sent, so callers can tell a bad query from a
  // service error.
  if (IsBlank(q.Security)) return Fail(errors::WithKind(bars::ErrBadQuery, "security is required"));
  if (q.Count == 0) return Fail(errors::WithKind(bars::ErrBadQuery, "count is required"));
  url::Values v;
  v.Set("security", q.Security);
  v.Set("count", std::to_string(q.Count));
  // Blank options are left out, not sent as empty values. Period and adjust are trimmed, while the
  // security goes out as given.
  if (!IsBlank(q.Period)) v.Set("period", core::text::TrimSpace(q.Period));
  if (!IsBlank(q.Adjust)) v.Set("adjust", core::text::TrimSpace(q.Adjust));
  // Zero stands for no bound and is not sent.
  if (q.Before != 0) v.Set("before", std::to_string(q.Before));
  return getAs<bars::Snapshot>(ctx, "/bars", v);
}

errors::Result<market_sdk::quote::Snapshot> Client::Quote(const Context& ctx,
                                                          const market_sdk::quote::Query& q) const {
  namespace quote = market_sdk::quote;
  if (IsBlank(q.Security)) return Fail(errors::WithKind(quote::ErrBadQuery, "security is required"));
  url::Values v;
  v.Set("security", q.Security);
  return getAs<quote::Snapshot>(ctx, "/quote", v);
}

errors::Result<market_sdk::minute::Snapshot> Client::Minute(
    const Context& ctx, const market_sdk::minute::Query& q) const {
  namespace minute = market_sdk::minute;
  if (IsBlank(q.Security)) return Fail(errors::WithKind(minute::ErrBadQuery, "security is required"));
  url::Values v;
  v.Set("security", q.Security);
  // Zero days leaves the key out, so the request then carries only the security.
  if (q.Days != 0) v.Set("days", std::to_string(q.Days));
  return getAs<minute::Snapshot>(ctx, "/minute", v);
}

errors::Result<market_sdk::financial::Observation> Client::Lookup(
    const Context& ctx, const market_sdk::financial::Query& q) const {
  if (IsBlank(q.Security)) return Fail(plain("security is required"));
  if (IsBlank(q.Field)) return Fail(plain("field is required"));
  if (q.AsOf.IsZero()) {
    return Fail(plain(
        "asOf is required: a financial value is visible only after it is announced, so a lookup "
        "without an observation time cannot be answered without guessing"));
  }
  url::Values v;
  v.Set("security", q.Security);
  v.Set("field", q.Field);
  // Sent as an instant in UTC: 09:30 at +08:00 on 2024-03-01 goes out as 2024-03-01T01:30:00Z.
  v.Set("asOf", q.AsOf.UTC().Format(core::time::RFC3339));
  // The reply is decoded into a transfer record first and only its Observation is handed on, which
  // is why this calls get and not getAs.
  financialObservationDTO out;
  if (auto st = get(ctx, "/financial", v, &out); !st) return Fail(st.error());
  return std::move(out.Observation);
}

namespace reference = market_sdk::reference;

namespace {

errors::Error badReference(std::string_view detail) {
  return errors::WithKind(reference::ErrBadQuery, detail);
}

// A date as the service reads it: YYYY-MM-DD in the time's own zone.
std::string dayOf(const core::time::Time& t) { return t.Format("2006-01-02"); }

}  // namespace

errors::Result<reference::CorporateActions> Client::CorporateActions(
    const Context& ctx, const reference::CorporateActionQuery& q) const {
  if (IsBlank(q.Security)) return Fail(badReference("security is required"));
  // The order is checked only when both ends are given; equal times pass, and a range may stay
  // open at either end.
  if (!q.From.IsZero() && !q.To.IsZero() && q.From.After(q.To)) {
    return Fail(badReference("from must not be after to"));
  }
  url::Values v;
  v.Set("security", q.Security);
  if (!q.From.IsZero()) v.Set("from", dayOf(q.From));
  if (!q.To.IsZero()) v.Set("to", dayOf(q.To));
  return getAs<reference::CorporateActions>(ctx, "/reference/corporate-actions", v);
}

errors::Result<reference::ShareChange> Client::ShareChange(
    const Context& ctx, const reference::ShareChangeQuery& q) const {
  if (IsBlank(q.Security)) return Fail(badReference("security is required"));
  if (q.AsOf.IsZero()) {
    return Fail(badReference("asOf is required; the share structure changes over time"));
  }
  url::Values v;
  v.Set("security", q.Security);
  // The day is taken in the time's own zone, without the UTC step Lookup uses: midnight on
  // 2024-03-01 at +08:00 is still 29 February in UTC, which would ask for the day before.
  v.Set("asOf", dayOf(q.AsOf));
  return getAs<reference::ShareChange>(ctx, "/reference/share-changes", v);
}

errors::Result<reference::SearchResult> Client::SearchSecurities(
    const Context& ctx, const reference::SearchQuery& q) const {
  if (IsBlank(q.Query)) return Fail(badReference("a query is required"));
  if (q.Offset < 0) return Fail(badReference("offset must not be negative"));
  url::Values v;
  v.Set("q", q.Query);
  // Only a positive limit is sent, and an offset of zero is left out as well.
  if (q.Limit > 0) v.Set("limit", std::to_string(q.Limit));
  if (q.Offset > 0) v.Set("offset", std::to_string(q.Offset));
  if (!q.Kinds.empty()) {
    // The kinds travel as one comma-separated value, not as repeated keys: "a" and "b" become
    // "a,b".
    std::string kinds;
    for (size_t i = 0; i < q.Kinds.size(); ++i) {
      if (i > 0) kinds += ',';
      kinds += q.Kinds[i];
    }
    v.Set("kinds", kinds);
  }
  return getAs<reference::SearchResult>(ctx, "/reference/securities", v);
}

errors::Result<reference::TradingDay> Client::TradingDay(const Context& ctx,
                                                         const std::string& date) const {
  if (IsBlank(date)) return Fail(badReference("date is required"));
  url::Values v;
  v.Set("date", date);
  return getAs<reference::TradingDay>(ctx, "/reference/trading-day", v);
}

errors::Result<reference::TradingCalendar> Client::TradingCalendar(
    const Context& ctx, const reference::CalendarQuery& q) const {
  if (IsBlank(q.Anchor)) return Fail(badReference("anchor is required"));
  if (q.Days < 0) return Fail(badReference("days must not be negative"));
  url::Values v;
  v.Set("anchor", q.Anchor);
  // Negative spans were refused above, so this only leaves out zero.
  if (q.Days > 0) v.Set("days", std::to_string(q.Days));
  return getAs<reference::TradingCalendar>(ctx, "/reference/trading-calendar", v);
}

}  // namespace market_light_sdk::marketlight
