// The AI data query actions: table, column and security search, a table's
// schema, read-only SQL, embeddings and a reachability probe, each one call
// of the data-asset platform's client under the call deadline.
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "ai-tools/hostapi/client_call.h"
#include "ai-tools/hostapi/domains.h"
#include "ai-tools/hostapi/engine.h"
#include "airesearch-sdk/aiquery/aiquery.h"

namespace ai_tools::hostapi {

namespace {

namespace aiquery = airesearch_sdk::aiquery;
using core::json::Field;
using core::json::Fields;

// The one identity run() asks ObtainCredential for, so all the actions in this file share a
// credential.
constexpr std::string_view kIdentity = "ostra-mcp-key";
// Names the domain both for the used secrets and for the cached clients. Use() in run() and Hide()
// in classify() must get the same name, so that the key recorded by one is found by the other.
constexpr std::string_view kAIQueryDomain = "aiquery";

// The keys every payload of the domain may carry.
struct AIQueryConfig {
  std::string Endpoint;
  std::string Prefix;
  std::string EmbeddingEndpoint;
  // Stays 0 when the payload leaves it out; run() hands it to CallTimeout together with
  // kDataTimeout.
  int64_t TimeoutMs = 0;
};

// The table of a payload record: the common keys, then the action's own.
template <class T, class... Own>
const Fields<T>& aiQueryFields(Own... own) {
  // Built on the first call of each instantiation and kept; the arguments of later calls are
  // ignored. Two payload types never share a table because T differs, but a second call for the
  // same T with as many Field arguments would get the first call's table back. So each T calls
  // this from its own JSONFields() only.
  static const Fields<T> table{
      BaseField<T>("endpoint", &AIQueryConfig::Endpoint),
      BaseField<T>("prefix", &AIQueryConfig::Prefix),
      BaseField<T>("embeddingEndpoint", &AIQueryConfig::EmbeddingEndpoint),
      BaseField<T>("timeoutMs", &AIQueryConfig::TimeoutMs),
      own...,
  };
  return table;
}

// Adds no key, yet is a type of its own because the field table is built per type: its table holds
// just the four common entries, where that of TablesPayload holds six.
struct ProbePayload : AIQueryConfig {
  static const Fields<ProbePayload>& JSONFields() { return aiQueryFields<ProbePayload>(); }
};

struct TablesPayload : AIQueryConfig {
  std::string Query;
  int64_t Limit = 0;
  static const Fields<TablesPayload>& JSONFields() {
    return aiQueryFields<TablesPayload>(Field<TablesPayload>("query", &TablesPayload::Query),
                                        Field<TablesPayload>("limit", &TablesPayload::Limit));
  }
};

struct ColumnsPayload : AIQueryConfig {
  std::string Query;
  // Optional: AIQueryColumns requires only the query, and an empty table name goes to the client
  // as it is.
  std::string Table;
  int64_t Limit = 0;
  static const Fields<ColumnsPayload>& JSONFields() {
    return aiQueryFields<ColumnsPayload>(Field<ColumnsPayload>("query", &ColumnsPayload::Query),
                                         Field<ColumnsPayload>("table", &ColumnsPayload::Table),
                                         Field<ColumnsPayload>("limit", &ColumnsPayload::Limit));
  }
};

struct SchemaPayload : AIQueryConfig {
  std::string TableKey;
  bool IncludeEnumValues = false;
  static const Fields<SchemaPayload>& JSONFields() {
    return aiQueryFields<SchemaPayload>(
        Field<SchemaPayload>("tableKey", &SchemaPayload::TableKey),
        Field<SchemaPayload>("includeEnumValues", &SchemaPayload::IncludeEnumValues));
  }
};

struct SecurityPayload : AIQueryConfig {
  std::string Query;
  bool ByCode = false;
  std::string EnumCode;
  std::string Kind;
  int64_t Limit = 0;
  static const Fields<SecurityPayload>& JSONFields() {
    return aiQueryFields<SecurityPayload>(Field<SecurityPayload>("query", &SecurityPayload::Query),
                                          Field<SecurityPayload>("byCode", &SecurityPayload::ByCode),
                                          Field<SecurityPayload>("enumCode", &SecurityPayload::EnumCode),
                                          Field<SecurityPayload>("kind", &SecurityPayload::Kind),
                                          Field<SecurityPayload>("limit", &SecurityPayload::Limit));
  }
};

struct SQLPayload : AIQueryConfig {
  std::string Statement;
  static const Fields<SQLPayload>& JSONFields() {
    return aiQueryFields<SQLPayload>(Field<SQLPayload>("statement", &SQLPayload::Statement));
  }
};

struct EmbedPayload : AIQueryConfig {
  std::vector<std::string> Inputs;
  static const Fields<EmbedPayload>& JSONFields() {
    return aiQueryFields<EmbedPayload>(Field<EmbedPayload>("inputs", &EmbedPayload::Inputs));
  }
};

// The answer of a probe that reached the platform.
struct ProbeValue {
  std::string EmbeddingEndpoint;
  std::string Endpoint;
  // Nothing here sets it to false: a probe that fails answers with an error frame and no
  // ProbeValue.
  bool Reachable = true;
  static const Fields<ProbeValue>& JSONFields() {
    static const Fields<ProbeValue> fields{
        {"embeddingEndpoint", &ProbeValue::EmbeddingEndpoint},
        {"endpoint", &ProbeValue::Endpoint},
        {"reachable", &ProbeValue::Reachable},
    };
    return fields;
  }
};

// The payload's value, else the environment variable's (neither trimmed).
std::string orEnv(const std::string& value, const char* name) {
  // Empty counts as not given, so a payload cannot blank out a variable that is set. A value of
  // spaces counts as given and wins.
  if (!value.empty()) return value;
  // Read anew on each call and copied into a string, since a later change of the environment may
  // invalidate the pointer.
  const char* env = std::getenv(name);
  return env == nullptr ? std::string() : std::string(env);
}

// The code of a client failure by its kind, wrapped ones included: not
// configured or unauthorised 6, a refused query 2; the embedding service not configured 5, anything else
// (the deadline among them) 7. Every key used for the platform is hidden in the message.
Failure classify(const core::errors::Error& err, const UsedSecrets& used) {
  // Hiding comes first, so that each return below carries the cleaned text and none the client's
  // raw one.
  std::string message = used.Hide(kAIQueryDomain, err.text());
  if (core::errors::Is(err, aiquery::ErrNotConfigured) || core::errors::Is(err, aiquery::ErrUnauthorized)) {
    return {kCredential, std::move(message)};
  }
  if (core::errors::Is(err, aiquery::ErrBadQuery)) return {kBadRequest, std::move(message)};
  if (core::errors::Is(err, aiquery::ErrEmbeddingNotConfigured)) return {kUnavailable, std::move(message)};
  return {kRemote, std::move(message)};
}

// One client call: the credential (before anything else is read), the
// client cached for the endpoints, then `op(client, ctx)` under the call
// deadline. Its result is written as the value, or its error classified.
template <class Op>
Response run(Engine& engine, const AIQueryConfig& config, Op op) {
  // A refused credential ends the call here, so it is reported even when the endpoints are missing
  // too.
  auto [cred, refused] = ObtainCredential(kIdentity);
  if (!refused.OK()) return refused.ToResponse();
  const std::string& key = cred.Value;
  // Recorded before the client is opened, because a failure to open already goes through
  // classify(), which can hide only keys it has been told of.
  engine.secrets().Use(kAIQueryDomain, key);

  // Each setting falls back by itself: a payload with an endpoint but no prefix takes the prefix
  // from the environment.
  const std::string endpoint = orEnv(config.Endpoint, "RAVU_ASSET_ENDPOINT");
  const std::string prefix = orEnv(config.Prefix, "RAVU_ASSET_PREFIX");
  const std::string embed = orEnv(config.EmbeddingEndpoint, "RAVU_ASSET_EMBED_ENDPOINT");
  // Shared by opening and calling, so the same kind of error gets the same code at either stage.
  auto classified = [&](const core::errors::Error& err) { return classify(err, engine.secrets()); };
  // The cache key is made of the resolved values: endpoint E, prefix P and no embedding endpoint
  // give "E|P|". A changed environment variable therefore leads to another entry. The timeout is
  // not part of it, as it belongs to the single call and not to the client.
  auto [client, failed] = engine.remote().Open<aiquery::Client>(
      kAIQueryDomain, endpoint + "|" + prefix + "|" + embed, Fingerprint(key, ""), [&] {
        return OpenClient<aiquery::Client>(
            aiquery::Config{.Endpoint = endpoint, .Prefix = prefix, .APIKey = key, .EmbeddingEndpoint = embed},
            classified);
      });
  if (!failed.OK()) return failed.ToResponse();
  return CallClient(*client, CallTimeout(config.TimeoutMs, kDataTimeout), op, classified);
}

}  // namespace

// The pattern of the actions here: decode, check what is required, then run(). A faulty payload is
// thus refused before a credential is obtained or a client opened. The lambda holds p by
// reference, and run() sees only its AIQueryConfig part. The limit is passed on unchecked.
Response AIQueryTables(Engine& engine, const Request& request) {
  TablesPayload p;
  if (Failure f = Decode(request.Payload, &p); !f.OK()) return f.ToResponse();
  if (Failure f = Require({{"query", p.Query}}); !f.OK()) return f.ToResponse();
  return run(engine, p, [&](const aiquery::Client& c, const core::context::Context& ctx) {
    return c.SearchTables(ctx, p.Query, p.Limit);
  });
}

static Response AIQueryColumns(Engine& engine, const Request& request) {
  ColumnsPayload p;
  if (Failure f = Decode(request.Payload, &p); !f.OK()) return f.ToResponse();
  if (Failure f = Require({{"query", p.Query}}); !f.OK()) return f.ToResponse();
  return run(engine, p, [&](const aiquery::Client& c, const core::context::Context& ctx) {
    return c.SearchColumns(ctx, p.Query, p.Table, p.Limit);
  });
}

static Response AIQuerySchema(Engine& engine, const Request& request) {
  SchemaPayload p;
  if (Failure f = Decode(request.Payload, &p); !f.OK()) return f.ToResponse();
  if (Failure f = Require({{"tableKey", p.TableKey}}); !f.OK()) return f.ToResponse();
  // The platform's document is the value byte for byte.
  return run(engine, p,
             [&](const aiquery::Client& c, const core::context::Context& ctx) -> core::errors::Result<Verbatim> {
               // Not const, so that the document can be moved into Verbatim below. An error must
               // return before the result is dereferenced.
               auto doc = c.Schema(ctx, p.TableKey, p.IncludeEnumValues);
               RETURN_IF_ERROR(doc);
               return Verbatim{std::move(*doc)};
             });
}

// With no check of the query here, run() comes first: an empty query without a usable credential
// is answered with the credential's refusal, where AIQueryTables would name the missing query.
static Response AIQuerySecurity(Engine& engine, const Request& request) {
  SecurityPayload p;
  if (Failure f = Decode(request.Payload, &p); !f.OK()) return f.ToResponse();
  // A blank query is the client's to refuse.
  return run(engine, p, [&](const aiquery::Client& c, const core::context::Context& ctx) {
    return c.SearchSecurity(
        ctx, {.Query = p.Query, .ByCode = p.ByCode, .EnumCode = p.EnumCode, .Kind = p.Kind, .Limit = p.Limit});
  });
}

// The statement reaches the client unchanged. One the client refuses with ErrBadQuery gets
// kBadRequest from classify().
Response AIQuerySQL(Engine& engine, const Request& request) {
  SQLPayload p;
  if (Failure f = Decode(request.Payload, &p); !f.OK()) return f.ToResponse();
  if (Failure f = Require({{"statement", p.Statement}}); !f.OK()) return f.ToResponse();
  return run(engine, p, [&](const aiquery::Client& c, const core::context::Context& ctx) {
    return c.SQL(ctx, p.Statement);
  });
}

// Only an empty list is refused here: [] never reaches the client, while [""] does.
Response AIQueryEmbed(Engine& engine, const Request& request) {
  EmbedPayload p;
  if (Failure f = Decode(request.Payload, &p); !f.OK()) return f.ToResponse();
  // Blank inputs are the client's to refuse.
  if (p.Inputs.empty()) return Answer(kBadRequest, "缺少 inputs：至少一段文本");
  return run(engine, p, [&](const aiquery::Client& c, const core::context::Context& ctx) {
    return c.Embed(ctx, p.Inputs);
  });
}

// No key is required, so this uses DecodeOptional where the other actions use Decode; settings
// left empty come from the environment in run().
Response AIQueryProbe(Engine& engine, const Request& request) {
  ProbePayload p;
  if (Failure f = DecodeOptional(request.Payload, &p); !f.OK()) return f.ToResponse();
  return run(engine, p,
             [](const aiquery::Client& c, const core::context::Context& ctx) -> core::errors::Result<ProbeValue> {
               // The error is passed on as it came, so that classify() can still tell its kind.
               if (auto st = c.Probe(ctx); !st) return core::errors::Fail(st.error());
               // Both endpoints are read back from the client, not from the payload, so the answer
               // also shows those taken from the environment. Reachable keeps its default.
               return ProbeValue{.EmbeddingEndpoint = c.EmbeddingEndpoint(), .Endpoint = c.Endpoint()};
             });
}

namespace {

// Stands after the handlers because it takes their addresses. A new action needs its entry here to
// be part of what AIQueryActions() returns.
constexpr Action kAIQueryActions[] = {
    {"aiquery.tables", AIQueryTables},
    {"aiquery.columns", AIQueryColumns},
    {"aiquery.schema", AIQuerySchema},
    {"aiquery.security", AIQuerySecurity},
    {"aiquery.sql", AIQuerySQL},
    {"aiquery.embed", AIQueryEmbed},
    {"aiquery.probe", AIQueryProbe},
};

}  // namespace

// The span refers to an array with static storage, so it stays valid however long the caller keeps
// it.
std::span<const Action> AIQueryActions() { return kAIQueryActions; }

}  // namespace ai_tools::hostapi
