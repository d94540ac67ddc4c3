// The client of the AI data-asset platform: a catalogue of data tables that
// answers tool calls (table, column and security search, schema, read-only
// SQL) over HTTP with JSON, and a separate text-embedding service.
//
// Open checks the configuration and sends nothing. Each operation checks its
// arguments first, then sends exactly one HTTP request under the caller's
// context (its deadline bounds the whole exchange) and never retries. Every
// failure has one of the kinds below; callers test the kind, never the text.
// The platform key travels only to the platform (never to the embedding
// service), redirects are never followed, and no error text shows the key:
// replies echoed into errors have it masked as "***", also where the service
// echoed it percent-encoded or JSON-escaped (core::text::Redact).
//
//   auto c = aiquery::Open({.Endpoint = "http://10.0.0.7:7776", .APIKey = key});
//   auto tables = c->SearchTables(ctx, "日线行情", 5);
//
// Thread safety: a Client never changes after Open; one client may serve any
// number of concurrent calls (they share only the HTTP client, which allows
// that).
#ifndef AIRESEARCH_SDK_AIQUERY_AIQUERY_H_
#define AIRESEARCH_SDK_AIQUERY_AIQUERY_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "core/http/client.h"
#include "core/json/parse.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "core/time/duration.h"

namespace airesearch_sdk::aiquery {

using core::errors::Result;
using core::errors::Status;

// Error kinds.
extern const core::errors::Kind ErrNotConfigured;   // "aiquery: capability is not configured"
extern const core::errors::Kind ErrBadQuery;        // "aiquery: invalid request"
extern const core::errors::Kind ErrUnauthorized;    // "aiquery: unauthorized"
extern const core::errors::Kind ErrPlatform;        // "aiquery: platform reported failure"
// ErrPlatform's text + ": search backend unavailable (cannot answer, not an
// empty answer)"; also of kind ErrPlatform. Tells a backend that cannot
// search apart from a search without matches.
extern const core::errors::Kind ErrSearchBackendUnavailable;
extern const core::errors::Kind ErrUpstream;        // "aiquery: upstream failure"
extern const core::errors::Kind ErrEmbeddingNotConfigured;  // "aiquery: embedding backend is not configured"

// Length of every embedding vector, and most texts per embedding request.
inline constexpr size_t EmbeddingDimensions = 1024;
inline constexpr size_t EmbeddingMaxBatch = 32;

// Reply bodies are read up to this size (a longer one is cut there).
inline constexpr size_t maxReplyBytes = 64 << 20;

// The built-in endpoints (hosts from the build settings RAVU_ASSET_DEFAULT_HOST
// and RAVU_ASSET_PRIVATE_HOST): "http://<host>:7776" and "http://<host>:8080".
const std::string& defaultPlatformEndpoint();
const std::string& privatePlatformEndpoint();

struct Config {
  std::string Endpoint{};           // blank: defaultPlatformEndpoint()
  std::string Prefix{};             // blank: chosen from the endpoint
  std::string APIKey{};             // required
  std::string EmbeddingEndpoint{};  // blank: no embeddings
  std::shared_ptr<core::http::Client> HTTPClient{};  // used as given when set
  core::time::Duration Timeout{};   // of the client Open makes; <= 0: 30 s
};

struct SecurityLookup {
  std::string Query{};     // required
  bool ByCode = false;     // the query is a code, not a name
  std::string EnumCode{};  // which enumeration to search ("security", "block_id")
  std::string Kind{};      // security type filter; only for code lookups
  int64_t Limit = 0;       // <= 0: the platform's default

  Status validate() const;
};

// Result records. Written as JSON with their field names as keys.
struct TableMatch {
  std::string DisplayName, TableKey, EntityType, Context;
  double Score = 0;
  void WriteJSON(core::json::Writer& w) const;
};

struct ColumnMatch {
  std::string Name, DisplayName, TableName, EntityName, Context, FieldType;
  double Score = 0;
  void WriteJSON(core::json::Writer& w) const;
};

struct SecurityMatch {
  std::string Code, DisplayName, FieldName, Type;
  double Score = 0;
  void WriteJSON(core::json::Writer& w) const;
};

// The JSON text of one value exactly as received; written back as that value.
struct RawJSON {
  std::string text;
  void WriteJSON(core::json::Writer& w) const { w.Raw(text); }
  friend bool operator==(const RawJSON&, const RawJSON&) = default;
};

// The answer of SQL. Lists are absent when the reply lacked them.
struct Rows {
  std::optional<std::vector<std::string>> Columns;
  std::optional<std::vector<std::map<std::string, RawJSON>>> Records;
  std::string ExecutedSQL;
  std::optional<std::vector<std::string>> Warnings;
  void WriteJSON(core::json::Writer& w) const;
};

// A failure the platform reported inside a successful reply; found with
// core::errors::As<PlatformError>. Its error matches ErrPlatform, and
// ErrSearchBackendUnavailable when Code is "SEARCH_BACKEND_UNAVAILABLE".
struct PlatformError : core::errors::Detail {
  std::string Code, Message, Suggestion, Tool;

  // "aiquery: <tool> failed[: code=<code>][: <message>][: suggestion: <s>]".
  std::string Text() const;
  core::errors::Error AsError() const;
};

class Client {
 public:
  Result<std::vector<TableMatch>> SearchTables(const core::context::Context& ctx,
                                               std::string_view query, int64_t limit) const;
  Result<std::vector<ColumnMatch>> SearchColumns(const core::context::Context& ctx,
                                                 std::string_view query, std::string_view table,
                                                 int64_t limit) const;
  // The schema document as raw JSON text; a blank key asks for the whole catalogue.
  Result<std::string> Schema(const core::context::Context& ctx, std::string_view tableKey,
                             bool includeEnumValues) const;
  Result<std::vector<SecurityMatch>> SearchSecurity(const core::context::Context& ctx,
                                                    const SecurityLookup& lookup) const;
  // One read-only SELECT statement.
  Result<Rows> SQL(const core::context::Context& ctx, std::string_view statement) const;
  // One vector of EmbeddingDimensions numbers per input, in input order.
  Result<std::vector<std::vector<double>>> Embed(const core::context::Context& ctx,
                                                 const std::vector<std::string>& inputs) const;
  // A one-row table search whose data is received and thrown away unread.
  Status Probe(const core::context::Context& ctx) const;

  // Endpoint and prefix joined; the embedding base ("" when not configured).
  const std::string& Endpoint() const { return base_; }
  const std::string& EmbeddingEndpoint() const { return embedBase_; }

 private:
  friend Result<Client> Open(const Config& config);
  Client() = default;

  struct arguments;  // a tool's arguments, keyed by name
  // Reads the "data" of a successful reply; its error becomes the call's.
  using dataDecoder =
      std::function<Status(const core::json::Document&, const core::json::Value& data)>;
  // One tool call: the request, the status mapping and the envelope.
  Status callTool(const core::context::Context& ctx, std::string_view tool,
                  const arguments& args, const dataDecoder& decode) const;
  // A service's text as an error shows it: the key masked in every written
  // form (core::text::Redact), then control characters escaped, so the
  // service can neither reveal the key nor start a line of its own.
  std::string redact(std::string_view text) const;

  std::string base_;
  std::string apiKey_;
  std::string embedBase_;
  std::shared_ptr<core::http::Client> httpClient_;
};

// Checks the configuration; sends nothing. Failures are of kind ErrNotConfigured.
Result<Client> Open(const Config& config);

// The first word of a statement split at runs of white space ("" when blank).
std::string_view firstWord(std::string_view statement);
// Whether a statement holds a second statement after a top-level ";" (one
// outside quotes and comments; a trailing ";" alone is fine).
bool hasSecondStatement(std::string_view statement);

}  // namespace airesearch_sdk::aiquery

#endif  // AIRESEARCH_SDK_AIQUERY_AIQUERY_H_
