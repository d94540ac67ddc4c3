#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <variant>

#include "airesearch-sdk/aiquery/aiquery.h"
#include "airesearch-sdk/aiquery/records.h"
#include "airesearch-sdk/aiquery/settings.h"
#include "core/fmt/fmt.h"
#include "core/json/json.h"
#include "core/json/raw_value.h"
#include "core/text/escape.h"
#include "core/text/redact.h"
#include "core/text/unicode.h"
#include "core/url/url.h"

namespace airesearch_sdk::aiquery {

namespace errors = core::errors;
namespace json = core::json;
namespace text = core::text;
using core::fmt::Errorf;

const errors::Kind ErrNotConfigured{"aiquery: capability is not configured"};
const errors::Kind ErrBadQuery{"aiquery: invalid request"};
const errors::Kind ErrUnauthorized{"aiquery: unauthorized"};
const errors::Kind ErrPlatform{"aiquery: platform reported failure"};
const errors::Kind ErrSearchBackendUnavailable{
    ErrPlatform.text() + ": search backend unavailable (cannot answer, not an empty answer)",
    &ErrPlatform};
const errors::Kind ErrUpstream{"aiquery: upstream failure"};
const errors::Kind ErrEmbeddingNotConfigured{"aiquery: embedding backend is not configured"};

const std::string& defaultPlatformEndpoint() {
  static const std::string endpoint = "http://" RAVU_ASSET_DEFAULT_HOST ":7776";
  return endpoint;
}

const std::string& privatePlatformEndpoint() {
  static const std::string endpoint = "http://" RAVU_ASSET_PRIVATE_HOST ":8080";
  return endpoint;
}

namespace {

constexpr std::string_view kSearchTables = "search-tables";
constexpr std::string_view kSearchColumns = "search-columns";
constexpr std::string_view kGetSchema = "get-schema";
constexpr std::string_view kSearchSecurity = "search-security";
constexpr std::string_view kExecuteSQL = "execute-sql";
constexpr std::string_view kBackendUnavailableCode = "SEARCH_BACKEND_UNAVAILABLE";
constexpr core::time::Duration kDefaultTimeout = core::time::Duration::Seconds(30);

using argValue = std::variant<std::string, int64_t, bool>;

// Blanks trimmed, then every trailing "/" removed.
std::string trimAddress(std::string_view s) {
  std::string_view t = text::TrimSpace(s);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  return std::string(t);
}

// The HTTP client's bound, rounded up to whole milliseconds (0 would mean none).
bool isHTTPURL(std::string_view s) { return s.starts_with("http://") || s.starts_with("https://"); }

core::http::Request postJSON(std::string url, std::string body) {
  core::http::Request req;
  req.url = std::move(url);
  req.body = std::move(body);
  req.header.Add("Content-Type", "application/json");
  req.max_body = maxReplyBytes;
  req.max_error_body = maxReplyBytes;
  return req;
}

// A request that could not be built (the address does not parse) as
// opposed to one that failed on the way.
bool buildFailure(const errors::Error& err) {
  return errors::As<core::url::ParseErrorDetail>(err) != nullptr;
}

// The members of an envelope's "error".
struct envelopeError {
  std::string code, message, suggestion;
  static const json::Fields<envelopeError>& JSONFields() {
    static const json::Fields<envelopeError> fields{
        {"code", &envelopeError::code},
        {"message", &envelopeError::message},
        {"suggestion", &envelopeError::suggestion},
    };
    return fields;
  }
};

// Every tool's answer; "data" is read by the tool's decoder once the
// envelope says it succeeded.
struct envelope {
  bool success = false;
  json::RawValue data;
  std::optional<envelopeError> error;
  static const json::Fields<envelope>& JSONFields() {
    static const json::Fields<envelope> fields{
        {"success", &envelope::success},
        {"data", &envelope::data},
        {"error", &envelope::error},
    };
    return fields;
  }
};

}  // namespace

// Written as one object, keys ascending.
struct Client::arguments : std::map<std::string, argValue> {
  using map::map;
  void WriteJSON(json::Writer& w) const {
    w.BeginObject();
    for (const auto& [key, value] : *this) {
      w.Key(key);
      std::visit([&w](const auto& v) { json::WriteJSON(w, v); }, value);
    }
    w.EndObject();
  }
};

std::string PlatformError::Text() const {
  std::string out = "aiquery: " + Tool + " failed";
  if (!Code.empty()) out += ": code=" + Code;
  if (!Message.empty()) out += ": " + Message;
  if (!Suggestion.empty()) out += ": suggestion: " + Suggestion;
  return out;
}

errors::Error PlatformError::AsError() const {
  const errors::Kind* kind =
      Code == kBackendUnavailableCode ? &ErrSearchBackendUnavailable : &ErrPlatform;
  return errors::Error::Make(Text(), kind, nullptr, std::make_shared<PlatformError>(*this));
}

Result<Client> Open(const Config& config) {
  std::string endpoint = trimAddress(config.Endpoint);
  if (endpoint.empty()) endpoint = defaultPlatformEndpoint();
  if (!isHTTPURL(endpoint)) {
    return errors::Fail(
        Errorf("%w: endpoint must be an http(s) URL, got %q", ErrNotConfigured, endpoint));
  }
  std::string prefix = trimAddress(config.Prefix);
  if (prefix.empty()) {
    prefix = endpoint == privatePlatformEndpoint() ? "/asset/mcp/tools" : "/api/asset/mcp/tools";
  }
  if (!prefix.starts_with('/')) {
    return errors::Fail(Errorf("%w: prefix must start with '/', got %q", ErrNotConfigured, prefix));
  }
  std::string key(text::TrimSpace(config.APIKey));
  if (key.empty()) {
    return errors::Fail(Errorf("%w: an X-MCP-API-KEY is required", ErrNotConfigured));
  }
  Client c;
  c.httpClient_ = config.HTTPClient;
  if (!c.httpClient_) {
    core::time::Duration timeout = config.Timeout.ns > 0 ? config.Timeout : kDefaultTimeout;
    auto http = core::http::Client::New(
        {.timeout = std::chrono::ceil<std::chrono::milliseconds>(timeout.chrono())});
    RETURN_IF_ERROR(http);
    c.httpClient_ = *http;
  }
  c.embedBase_ = trimAddress(config.EmbeddingEndpoint);
  c.base_ = endpoint + prefix;
  c.apiKey_ = std::move(key);
  return c;
}

std::string Client::redact(std::string_view s) const {
  return text::EscapeControl(text::Redact(s, apiKey_));
}

Status Client::callTool(const core::context::Context& ctx, std::string_view tool,
                        const arguments& args, const dataDecoder& decode) const {
  auto body = json::Marshal(args);
  if (!body) return errors::Fail(Errorf("aiquery: encode %s request: %w", tool, body.error()));
  core::http::Request req = postJSON(base_ + "/" + std::string(tool), std::move(*body));
  req.header.Add("X-MCP-API-KEY", apiKey_);

  auto resp = httpClient_->Do(ctx, req);
  if (!resp) {
    if (buildFailure(resp.error())) {
      return errors::Fail(Errorf("aiquery: build %s request: %w", tool, resp.error()));
    }
    return errors::Fail(Errorf("%w: %s: %s", ErrUpstream, tool, redact(resp.error().text())));
  }
  if (resp->body_error) {
    return errors::Fail(Errorf("%w: read %s response: %s", ErrUpstream, tool,
                               redact(resp->body_error->text())));
  }
  if (resp->status == 401) {
    return errors::Fail(Errorf("%w: %s", ErrUnauthorized, redact(text::TrimSpace(resp->body))));
  }
  if (resp->status != 200) {
    return errors::Fail(Errorf("%w: %s status %d: %s", ErrUpstream, tool, resp->status,
                               redact(text::TrimSpace(resp->body))));
  }

  auto doc = json::Parse(resp->body);
  envelope reply;
  errors::Status decoded;
  if (doc) {
    decoded = json::DecodeValue(doc->root(), &reply, json::Mode::kLenient, "");
  } else {
    decoded = errors::Fail(doc.error());
  }
  if (!decoded) {
    return errors::Fail(Errorf("%w: invalid %s response body: %s", ErrUpstream, tool,
                               redact(decoded.error().text())));
  }
  if (!reply.success) {
    PlatformError pe;
    pe.Tool = std::string(tool);
    if (reply.error) {
      pe.Code = redact(reply.error->code);
      pe.Message = redact(reply.error->message);
      pe.Suggestion = redact(reply.error->suggestion);
    }
    return errors::Fail(pe.AsError());
  }
  if (!reply.data.present) {
    return errors::Fail(Errorf("%w: %s reported success with no data", ErrUpstream, tool));
  }
  if (auto st = decode(*doc, reply.data.value); !st) {
    return errors::Fail(Errorf("%w: invalid %s data: %s", ErrUpstream, tool,
                               redact(st.error().text())));
  }
  return {};
}

Result<std::vector<TableMatch>> Client::SearchTables(const core::context::Context& ctx,
                                                     std::string_view query,
                                                     int64_t limit) const {
  if (text::TrimSpace(query).empty()) {
    return errors::Fail(Errorf("%w: a search query is required", ErrBadQuery));
  }
  arguments args{{"query", std::string(query)}};
  if (limit > 0) args["limit"] = limit;
  std::vector<TableMatch> out;
  auto st = callTool(ctx, kSearchTables, args, [&out](const json::Document&, const json::Value& v) {
    return decodeMatches(v, &out);
  });
  RETURN_IF_ERROR(st);
  return out;
}

Result<std::vector<ColumnMatch>> Client::SearchColumns(const core::context::Context& ctx,
                                                       std::string_view query,
                                                       std::string_view table,
                                                       int64_t limit) const {
  if (text::TrimSpace(query).empty()) {
    return errors::Fail(Errorf("%w: a search query is required", ErrBadQuery));
  }
  arguments args{{"query", std::string(query)}};
  if (!text::TrimSpace(table).empty()) args["tableName"] = std::string(table);
  if (limit > 0) args["limit"] = limit;
  std::vector<ColumnMatch> out;
  auto st = callTool(ctx, kSearchColumns, args, [&out](const json::Document&, const json::Value& v) {
    return decodeMatches(v, &out);
  });
  RETURN_IF_ERROR(st);
  return out;
}

Result<std::string> Client::Schema(const core::context::Context& ctx, std::string_view tableKey,
                                   bool includeEnumValues) const {
  arguments args;
  std::string_view key = text::TrimSpace(tableKey);
  if (!key.empty()) args["tableKey"] = std::string(key);
  if (includeEnumValues) args["includeEnumValues"] = true;
  std::string out;
  auto st = callTool(ctx, kGetSchema, args,
                     [&out](const json::Document& doc, const json::Value& v) -> errors::Status {
                       out = std::string(doc.RawText(v));
                       return {};
                     });
  RETURN_IF_ERROR(st);
  return out;
}

Status SecurityLookup::validate() const {
  if (text::TrimSpace(Query).empty()) {
    return errors::Fail(Errorf("%w: a security query is required", ErrBadQuery));
  }
  if (!ByCode && !text::TrimSpace(Kind).empty()) {
    return errors::Fail(Errorf(
        "%w: Kind must not be set for name lookups — the platform returns wrong results for that "
        "combination; use EnumCode to narrow instead",
        ErrBadQuery));
  }
  return {};
}

Result<std::vector<SecurityMatch>> Client::SearchSecurity(const core::context::Context& ctx,
                                                          const SecurityLookup& lookup) const {
  if (auto st = lookup.validate(); !st) return errors::Fail(st.error());
  arguments args{{"query", lookup.Query}};
  if (lookup.ByCode) args["lookupType"] = std::string("code");
  if (std::string_view e = text::TrimSpace(lookup.EnumCode); !e.empty()) {
    args["enumCode"] = std::string(e);
  }
  if (std::string_view k = text::TrimSpace(lookup.Kind); !k.empty()) args["type"] = std::string(k);
  if (lookup.Limit > 0) args["limit"] = lookup.Limit;
  std::vector<SecurityMatch> out;
  auto st = callTool(ctx, kSearchSecurity, args,
                     [&out](const json::Document&, const json::Value& v) {
                       return decodeMatches(v, &out);
                     });
  RETURN_IF_ERROR(st);
  return out;
}

Result<Rows> Client::SQL(const core::context::Context& ctx, std::string_view statement) const {
  std::string_view stmt = text::TrimSpace(statement);
  if (stmt.empty()) return errors::Fail(Errorf("%w: an SQL statement is required", ErrBadQuery));
  std::string_view word = firstWord(stmt);
  if (!text::EqualFold(word, "select")) {
    return errors::Fail(
        Errorf("%w: only a single SELECT statement is allowed, got %q", ErrBadQuery, word));
  }
  // The platform is the real guard; refusing a second statement here keeps
  // "select 1; delete from t" from ever reaching it.
  if (hasSecondStatement(stmt)) {
    return errors::Fail(Errorf(
        "%w: only a single SELECT statement is allowed, got more than one statement", ErrBadQuery));
  }
  Rows out;
  auto st = callTool(ctx, kExecuteSQL, arguments{{"sql", std::string(stmt)}},
                     [&out](const json::Document& doc, const json::Value& v) {
                       return decodeRows(doc, v, &out);
                     });
  RETURN_IF_ERROR(st);
  return out;
}

Status Client::Probe(const core::context::Context& ctx) const {
  return callTool(ctx, kSearchTables, arguments{{"limit", int64_t{1}}, {"query", std::string("probe")}},
                  [](const json::Document&, const json::Value&) -> Status { return {}; });
}

Result<std::vector<std::vector<double>>> Client::Embed(
    const core::context::Context& ctx, const std::vector<std::string>& inputs) const {
  if (embedBase_.empty()) return errors::Fail(ErrEmbeddingNotConfigured);
  if (inputs.empty()) {
    return errors::Fail(Errorf("%w: at least one input text is required", ErrBadQuery));
  }
  if (inputs.size() > EmbeddingMaxBatch) {
    return errors::Fail(Errorf("%w: batch size must be at most %d, got %d", ErrBadQuery,
                               EmbeddingMaxBatch, inputs.size()));
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (text::TrimSpace(inputs[i]).empty()) {
      return errors::Fail(Errorf("%w: input %d is empty", ErrBadQuery, i));
    }
  }
  json::Writer w;
  w.BeginObject().Field("inputs", inputs).EndObject();
  auto body = w.Finish();
  if (!body) return errors::Fail(Errorf("aiquery: encode embed request: %w", body.error()));
  // The platform key stays with the platform: the embedding service gets none.
  auto resp = httpClient_->Do(ctx, postJSON(embedBase_ + "/embed", std::move(*body)));
  if (!resp) {
    if (buildFailure(resp.error())) {
      return errors::Fail(Errorf("aiquery: build embed request: %w", resp.error()));
    }
    return errors::Fail(Errorf("%w: embed: %s", ErrUpstream, redact(resp.error().text())));
  }
  if (resp->body_error) {
    return errors::Fail(
        Errorf("%w: read embed response: %s", ErrUpstream, redact(resp->body_error->text())));
  }
  if (resp->status != 200) {
    return errors::Fail(Errorf("%w: embed status %d: %s", ErrUpstream, resp->status,
                               redact(text::TrimSpace(resp->body))));
  }
  auto vectors = json::Unmarshal<std::vector<std::vector<double>>>(resp->body);
  if (!vectors) {
    return errors::Fail(
        Errorf("%w: invalid embed response: %s", ErrUpstream, redact(vectors.error().text())));
  }
  if (vectors->size() != inputs.size()) {
    return errors::Fail(Errorf("%w: embed returned %d vectors for %d inputs", ErrUpstream,
                               vectors->size(), inputs.size()));
  }
  for (size_t i = 0; i < vectors->size(); ++i) {
    if ((*vectors)[i].size() != EmbeddingDimensions) {
      return errors::Fail(Errorf("%w: vector %d has %d dimensions, expected %d", ErrUpstream, i,
                                 (*vectors)[i].size(), EmbeddingDimensions));
    }
  }
  return std::move(*vectors);
}

}  // namespace airesearch_sdk::aiquery
