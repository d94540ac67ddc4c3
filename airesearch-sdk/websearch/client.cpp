/*
 * Checks a search configuration and turns a query into one JSON POST to the web search gateway.
 * Open trims the settings and builds a Client; Search validates the query, writes the body and
 * headers, sends them through the HTTP client and decodes the reply into a Result. Replies other
 * than 200 go through failureMessage, redact and statusError, in that order, so a service's text
 * is masked before it enters an error. The gateway's JSON keys live in the wire tables, while the
 * WriteJSON methods write the records under different keys. Probe reuses Search, so it sees the
 * same checks and failures.
 */
#include <array>
#include <chrono>
#include <limits>
#include <string>

#include "airesearch-sdk/websearch/settings.h"
#include "airesearch-sdk/websearch/websearch.h"
#include "core/fmt/fmt.h"
#include "core/json/json.h"
#include "core/strconv/strconv.h"
#include "core/text/escape.h"
#include "core/text/redact.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "core/url/url.h"

namespace airesearch_sdk::websearch {

namespace errors = core::errors;
namespace json = core::json;
namespace text = core::text;
using core::fmt::Errorf;
using core::time::Duration;

// Errors built with %w start with the kind's text and match it in errors::Is, so these strings are
// part of the messages the tests compare.
const errors::Kind ErrNotConfigured{"websearch: capability is not configured"};
const errors::Kind ErrBadQuery{"websearch: invalid query"};
const errors::Kind ErrUnauthorized{"websearch: unauthorized"};
const errors::Kind ErrRateLimited{"websearch: rate limited"};
const errors::Kind ErrUpstream{"websearch: upstream failure"};

const std::string& defaultSearchEndpoint() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid. The
  // host macro must expand to a string literal, because it is joined to its neighbours at compile
  // time.
  static const std::string endpoint = "https://" RAVU_SEARCH_DEFAULT_HOST "/api/internal/ravu_search";
  return endpoint;
}

namespace {

constexpr Duration kDefaultTimeout = Duration::Seconds(20);
// The limits count characters, not bytes. The messages in Query::validate spell out 2..500 and
// 1..10 by hand, so a change here needs one there too.
constexpr size_t kMinQueryRunes = 2;
constexpr size_t kMaxQueryRunes = 500;
constexpr int64_t kMaxResults = 10;

constexpr std::array<std::string_view, 5> kIntents = {"news", "research_report", "policy", "paper",
                                                      "docs"};
constexpr std::array<std::string_view, 4> kMarkets = {"CN", "HK", "US", "global"};
constexpr std::array<std::string_view, 4> kTimeRanges = {"day", "week", "month", "year"};

// Exact, case-sensitive match: "cn" is not found in kMarkets although "CN" is.
template <size_t N>
bool oneOf(std::string_view v, const std::array<std::string_view, N>& set) {
  for (auto s : set) {
    if (v == s) return true;
  }
  return false;
}

// The HTTP client's bound, rounded up to whole milliseconds (0 would mean none).
bool isHTTPURL(std::string_view s) { return s.starts_with("http://") || s.starts_with("https://"); }

// One result as the gateway sends it (the record writes its own JSON under
// other keys).
const json::Fields<Evidence>& wireEvidence() {
  static const json::Fields<Evidence> fields{
      {"title", &Evidence::Title},
      {"source", &Evidence::Source},
      {"published_at", &Evidence::PublishedAt},
      {"url", &Evidence::URL},
      {"file_type", &Evidence::FileType},
      {"snippet", &Evidence::Snippet},
      {"source_type", &Evidence::SourceType},
      {"confidence", &Evidence::Confidence},
      {"can_fetch_fulltext", &Evidence::CanFetchFulltext},
  };
  return fields;
}

const json::Fields<Meta>& wireMeta() {
  static const json::Fields<Meta> fields{
      {"provider", &Meta::Provider},
      {"cache", &Meta::Cache},
      {"request_id", &Meta::RequestID},
      {"degraded_reason", &Meta::DegradedReason},
  };
  return fields;
}

// A successful reply. The nested tables tell the decoder which keys to use inside each result and
// inside meta; absent keys leave the members at their defaults, so "{}" decodes to no results.
struct wireReply {
  std::vector<Evidence> results;
  Meta meta;
  static const json::Fields<wireReply>& JSONFields() {
    static const json::Fields<wireReply> fields{
        {"results", &wireReply::results, wireEvidence()},
        {"meta", &wireReply::meta, wireMeta()},
    };
    return fields;
  }
};

// The body of a failed reply: {"error": "..."}.
struct wireFailure {
  std::string error;
  static const json::Fields<wireFailure>& JSONFields() {
    static const json::Fields<wireFailure> fields{{"error", &wireFailure::error}};
    return fields;
  }
};

}  // namespace

std::string collapseBlanks(std::string_view s) {
  std::string out;
  for (std::string_view word : text::Fields(s)) {
    // The space goes in before each word but the first, so the output has none at either end.
    // Since text::Fields yields no empty words, a blank input gives "".
    if (!out.empty()) out += ' ';
    out.append(word);
  }
  return out;
}

Duration retryAfter(std::string_view header) {
  auto n = core::strconv::ParseInt(text::TrimSpace(header), 10, 64);
  // The division finds the largest whole number of seconds whose nanoseconds fit in 64 bits:
  // 9223372036. A header of "9223372037" parses as a number but is refused here, before
  // Duration::Seconds could overflow. A date or "1.5" already fails to parse.
  if (!n || *n < 0 || *n > std::numeric_limits<int64_t>::max() / Duration::Seconds(1).ns) {
    return Duration{};
  }
  return Duration::Seconds(*n);
}

std::string RateLimitError::Text() const {
  // A header of "0" and a missing header both leave RetryAfter at zero, so both give the text
  // without a wait.
  if (RetryAfter.ns <= 0) return "websearch: rate limited: " + Message;
  return core::fmt::Sprintf("websearch: rate limited (retry after %s): %s", RetryAfter.String(),
                            Message);
}

errors::Error RateLimitError::AsError() const {
  // The error holds its own copy of this object, so callers can still reach RetryAfter through
  // errors::As after the local RateLimitError is gone.
  return errors::Error::Make(Text(), &ErrRateLimited, nullptr,
                             std::make_shared<RateLimitError>(*this));
}

Status Query::validate() const {
  // Counts the collapsed text because that is what Search sends: " a  b " counts as 3 characters,
  // "a b". Checks run from here down and the first failure is returned.
  size_t runes = text::RuneCount(collapseBlanks(Text));
  if (runes < kMinQueryRunes || runes > kMaxQueryRunes) {
    return errors::Fail(
        Errorf("%w: query text must be 2..500 characters after trimming, got %d", ErrBadQuery, runes));
  }
  if (!Intent.empty() && !oneOf(Intent, kIntents)) {
    return errors::Fail(Errorf("%w: unknown intent %q (the server would silently fall back to %q)",
                               ErrBadQuery, Intent, "docs"));
  }
  if (!Market.empty() && !oneOf(Market, kMarkets)) {
    return errors::Fail(Errorf("%w: unknown market %q (the server would silently fall back to %q)",
                               ErrBadQuery, Market, "global"));
  }
  if (!TimeRange.empty() && !oneOf(TimeRange, kTimeRanges)) {
    return errors::Fail(Errorf("%w: unknown time range %q (the server would silently ignore it)",
                               ErrBadQuery, TimeRange));
  }
  // 0 means "no count given"; the message keeps the gateway's own range.
  if (MaxResults < 0 || MaxResults > kMaxResults) {
    return errors::Fail(Errorf("%w: max results must be 1..10, got %d", ErrBadQuery, MaxResults));
  }
  return {};
}

// Checks endpoint, key and user in that order and reports the first that fails; with both key and
// user blank, the error is about the key.
errors::Result<Client> Open(const Config& config) {
  std::string endpoint(text::TrimSpace(config.Endpoint));
  if (endpoint.empty()) endpoint = defaultSearchEndpoint();
  if (!isHTTPURL(endpoint)) {
    return errors::Fail(
        Errorf("%w: endpoint must be an http(s) URL, got %q", ErrNotConfigured, endpoint));
  }
  std::string key(text::TrimSpace(config.APIKey));
  if (key.empty()) return errors::Fail(Errorf("%w: an API key is required", ErrNotConfigured));
  std::string user(text::TrimSpace(config.UserID));
  if (user.empty()) {
    return errors::Fail(
        Errorf("%w: a stable UserID is required for rate-limit bucketing", ErrNotConfigured));
  }
  Client c;
  // A client supplied by the caller keeps its own time-out; config.Timeout is read only when none
  // is given.
  c.httpClient_ = config.HTTPClient;
  if (!c.httpClient_) {
    Duration timeout = config.Timeout.ns > 0 ? config.Timeout : kDefaultTimeout;
    // Rounding up keeps a tiny positive time-out positive: 300 microseconds becomes 1 ms, where
    // cutting down would give 0.
    auto http = core::http::Client::New(
        {.timeout = std::chrono::ceil<std::chrono::milliseconds>(timeout.chrono())});
    RETURN_IF_ERROR(http);
    c.httpClient_ = *http;
  }
  c.endpoint_ = std::move(endpoint);
  c.apiKey_ = std::move(key);
  c.userID_ = std::move(user);
  c.groupID_ = std::string(text::TrimSpace(config.GroupID));
  return c;
}

std::string Client::redact(std::string_view s) const {
  return text::EscapeControl(text::Redact(s, apiKey_));
}

namespace {

// The failure of a reply other than 200. `message` is already masked.
errors::Error statusError(int status, const std::string& message,
                          const core::http::Header& header) {
  // 401 and 429 must be tested before the 4xx range below, which would otherwise turn them into
  // ErrBadQuery.
  if (status == 401) return Errorf("%w: %s", ErrUnauthorized, message);
  if (status == 429) {
    RateLimitError rl;
    rl.RetryAfter = retryAfter(header.Get("Retry-After"));
    rl.Message = message;
    return rl.AsError();
  }
  if (status >= 400 && status <= 499) return Errorf("%w: status %d: %s", ErrBadQuery, status, message);
  // Everything left lands here: 5xx, but also 201 and an unfollowed redirect such as 302.
  return Errorf("%w: status %d: %s", ErrUpstream, status, message);
}

// The gateway's "error" text when the body carries one, else the body trimmed.
std::string failureMessage(const std::string& body) {
  auto f = json::Unmarshal<wireFailure>(body);
  // A body that does not decode, such as {"error":7}, or whose error is empty falls through to the
  // raw body. The decoded text is returned untrimmed.
  if (f && !f->error.empty()) return f->error;
  return std::string(text::TrimSpace(body));
}

}  // namespace

errors::Result<Result> Client::Search(const core::context::Context& ctx, const Query& query) const {
  if (auto st = query.validate(); !st) return errors::Fail(st.error());

  json::Writer w;
  // Keys are written in alphabetical order and unset filters are left out, so the query {"ab"}
  // alone becomes {"query":"ab"}.
  w.BeginObject();
  if (!query.Intent.empty()) w.Field("intent", query.Intent);
  if (!query.Market.empty()) w.Field("market", query.Market);
  if (query.MaxResults > 0) w.Field("max_results", query.MaxResults);
  w.Field("query", collapseBlanks(query.Text));
  if (query.RequirePDF) w.Field("require_pdf", true);
  if (!query.TimeRange.empty()) w.Field("time_range", query.TimeRange);
  w.EndObject();
  auto body = w.Finish();
  if (!body) return errors::Fail(Errorf("websearch: encode request: %w", body.error()));

  core::http::Request req;
  req.url = endpoint_;
  req.body = std::move(*body);
  req.max_body = maxReplyBytes;
  // The same cap applies to failed replies, whose text ends up in error messages.
  req.max_error_body = maxReplyBytes;
  req.header.Add("content-type", "application/json");
  req.header.Add("authorization", "Bearer " + apiKey_);
  req.header.Add("x-ravu-user-id", userID_);
  if (!groupID_.empty()) req.header.Add("x-ravu-group-id", groupID_);
  if (std::string_view id = text::TrimSpace(query.RequestID); !id.empty()) {
    req.header.Add("x-ravu-request-id", std::string(id));
  }

  auto resp = httpClient_->Do(ctx, req);
  if (!resp) {
    if (errors::As<core::url::ParseErrorDetail>(resp.error()) != nullptr) {
      return errors::Fail(Errorf("websearch: build request: %w", resp.error()));
    }
    // The cause goes in as masked text through %s and is not wrapped, so callers match ErrUpstream
    // and a missed deadline shows in the text alone.
    return errors::Fail(Errorf("%w: %s", ErrUpstream, redact(resp.error().text())));
  }
  // Comes before the status check: a reply whose body broke off is a read failure whatever its
  // status.
  if (resp->body_error) {
    return errors::Fail(
        Errorf("%w: read response: %s", ErrUpstream, redact(resp->body_error->text())));
  }
  if (resp->status != 200) {
    return errors::Fail(statusError(resp->status, redact(failureMessage(resp->body)), resp->header));
  }
  auto reply = json::Unmarshal<wireReply>(resp->body);
  if (!reply) {
    return errors::Fail(
        Errorf("%w: invalid response body: %s", ErrUpstream, redact(reply.error().text())));
  }
  Result out;
  out.Evidence = std::move(reply->results);
  out.Meta = std::move(reply->meta);
  // A reason made up of blanks does not count as degraded, yet it stays in Meta as received.
  out.Degraded = !text::TrimSpace(out.Meta.DegradedReason).empty();
  return out;
}

Status Client::Probe(const core::context::Context& ctx) const {
  // Any 200 reply that decodes is a success, even one with no results or a degraded one.
  auto r = Search(ctx, Query{.Text = "ravu", .MaxResults = 1, .RequestID = "probe"});
  RETURN_IF_ERROR(r);
  return {};
}

void Evidence::WriteJSON(json::Writer& w) const {
  w.BeginObject();
  // These keys differ from those in wireEvidence, so this output is not the shape Search decodes.
  w.Field("Title", Title).Field("Source", Source).Field("PublishedAt", PublishedAt);
  w.Field("URL", URL).Field("FileType", FileType).Field("Snippet", Snippet);
  w.Field("SourceType", SourceType).Field("Confidence", Confidence);
  w.Field("CanFetchFulltext", CanFetchFulltext);
  w.EndObject();
}

void Meta::WriteJSON(json::Writer& w) const {
  w.BeginObject();
  w.Field("Provider", Provider).Field("Cache", Cache).Field("RequestID", RequestID);
  w.Field("DegradedReason", DegradedReason);
  w.EndObject();
}

void Result::WriteJSON(json::Writer& w) const {
  w.BeginObject();
  // An empty list is written as "Evidence":[], not null.
  w.Field("Evidence", Evidence).Field("Meta", Meta).Field("Degraded", Degraded);
  w.EndObject();
}

}  // namespace airesearch_sdk::websearch
