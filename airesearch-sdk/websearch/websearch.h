// The client of the web search gateway: one search operation that posts a
// query with its filters as JSON and returns evidence items (title, source,
// link, snippet, scores) with the gateway's metadata.
//
// Open checks the configuration and sends nothing; the gateway buckets its
// rate limits by a stable user id, so one is required. Search refuses, before
// sending, every filter value the gateway would silently replace or ignore,
// then sends exactly one request under the caller's context (its deadline
// bounds the whole exchange) and never retries. A rate limit is a failure
// that carries the wait the gateway asked for (RateLimitError). Every failure
// has one of the kinds below; callers test the kind, never the text.
// Redirects are never followed, and no error text shows the key: replies
// echoed into errors have it masked as "***", also where the service
// echoed it percent-encoded or JSON-escaped (core::text::Redact).
//
//   auto c = websearch::Open({.APIKey = key, .UserID = "u-42"});
//   auto r = c->Search(ctx, {.Text = "宁德时代 产能", .Intent = "news", .MaxResults = 5});
//
// Thread safety: a Client never changes after Open; one client may serve any
// number of concurrent searches (they share only the HTTP client).
#ifndef AIRESEARCH_SDK_WEBSEARCH_WEBSEARCH_H_
#define AIRESEARCH_SDK_WEBSEARCH_WEBSEARCH_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "core/http/client.h"
#include "core/json/writer.h"
#include "core/time/duration.h"

namespace airesearch_sdk::websearch {

using core::errors::Status;

// Error kinds.
extern const core::errors::Kind ErrNotConfigured;  // "websearch: capability is not configured"
extern const core::errors::Kind ErrBadQuery;       // "websearch: invalid query"
extern const core::errors::Kind ErrUnauthorized;   // "websearch: unauthorized"
extern const core::errors::Kind ErrRateLimited;    // "websearch: rate limited"
extern const core::errors::Kind ErrUpstream;       // "websearch: upstream failure"

// Reply bodies are read up to this size (a longer one is cut there).
inline constexpr size_t maxReplyBytes = 4 << 20;

// The built-in search address: "https://<host>/api/internal/ravu_search",
// the host from the build setting RAVU_SEARCH_DEFAULT_HOST.
const std::string& defaultSearchEndpoint();

// Closed value sets of the filters (compared exactly; empty: not given).
using Intent = std::string;     // "news", "research_report", "policy", "paper", "docs"
using Market = std::string;     // "CN", "HK", "US", "global"
using TimeRange = std::string;  // "day", "week", "month", "year"

struct Config {
  std::string Endpoint{};  // the full search address; blank: defaultSearchEndpoint()
  std::string APIKey{};    // required
  std::string UserID{};    // required: the gateway's rate-limit bucket
  std::string GroupID{};   // optional: group or tenant for the gateway's audit data
  std::shared_ptr<core::http::Client> HTTPClient{};  // used as given when set
  core::time::Duration Timeout{};  // of the client Open makes; <= 0: 20 s
};

struct Query {
  std::string Text{};
  websearch::Intent Intent{};
  websearch::Market Market{};
  websearch::TimeRange TimeRange{};
  bool RequirePDF = false;  // only PDF documents
  int64_t MaxResults = 0;   // 0: the gateway's default
  std::string RequestID{};  // trace id; blank: the gateway makes one

  // The first filter the gateway would not honour (kind ErrBadQuery).
  Status validate() const;
};

// Result records. Written as JSON with their field names as keys.
struct Evidence {
  std::string Title, Source, PublishedAt, URL, FileType, Snippet, SourceType;
  double Confidence = 0;
  bool CanFetchFulltext = false;
  void WriteJSON(core::json::Writer& w) const;
};

struct Meta {
  std::string Provider, Cache, RequestID, DegradedReason;
  void WriteJSON(core::json::Writer& w) const;
};

struct Result {
  std::vector<websearch::Evidence> Evidence;  // in the gateway's order; empty when none
  websearch::Meta Meta;
  bool Degraded = false;           // DegradedReason is not blank
  void WriteJSON(core::json::Writer& w) const;
};

// The failure of an HTTP 429 reply, found with core::errors::As; its error
// matches ErrRateLimited.
struct RateLimitError : core::errors::Detail {
  core::time::Duration RetryAfter{};  // zero when the gateway gave no usable wait
  std::string Message;

  // "websearch: rate limited: <message>", or with a wait
  // "websearch: rate limited (retry after 30s): <message>".
  std::string Text() const;
  core::errors::Error AsError() const;
};

class Client {
 public:
  core::errors::Result<Result> Search(const core::context::Context& ctx, const Query& query) const;
  // A one-result search for "ravu" whose answer is thrown away.
  Status Probe(const core::context::Context& ctx) const;
  const std::string& Endpoint() const { return endpoint_; }

 private:
  friend core::errors::Result<Client> Open(const Config& config);
  Client() = default;
  // A service's text as an error shows it: the key masked in every written
  // form (core::text::Redact), then control characters escaped, so the
  // service can neither reveal the key nor start a line of its own.
  std::string redact(std::string_view text) const;

  std::string endpoint_;
  std::string apiKey_;
  std::string userID_;
  std::string groupID_;
  std::shared_ptr<core::http::Client> httpClient_;
};

// Checks the configuration; sends nothing. Failures are of kind ErrNotConfigured.
core::errors::Result<Client> Open(const Config& config);

// The text as sent: blanks trimmed, every inner run of blanks one space.
std::string collapseBlanks(std::string_view text);
// The "Retry-After" wait: whole seconds of 0 or more, else zero.
core::time::Duration retryAfter(std::string_view header);

}  // namespace airesearch_sdk::websearch

#endif  // AIRESEARCH_SDK_WEBSEARCH_WEBSEARCH_H_
