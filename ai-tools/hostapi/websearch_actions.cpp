// The web search actions: one search of the gateway, and a reachability
// probe, under the call deadline.
#include <memory>
#include <utility>

#include "ai-tools/hostapi/client_call.h"
#include "ai-tools/hostapi/domains.h"
#include "ai-tools/hostapi/engine.h"
#include "airesearch-sdk/websearch/websearch.h"

namespace ai_tools::hostapi {

namespace {

namespace websearch = airesearch_sdk::websearch;
using core::json::Field;
using core::json::Fields;

constexpr std::string_view kSearchIdentity = "search-api-key";
constexpr std::string_view kSearchDomain = "websearch";

// The keys both payloads may carry. The endpoint has no environment
// fall-back: empty means the client's default gateway.
struct WebsearchConfig {
  std::string Endpoint;
  int64_t TimeoutMs = 0;
};

template <class T, class... Own>
const Fields<T>& websearchFields(Own... own) {
  static const Fields<T> table{
      BaseField<T>("endpoint", &WebsearchConfig::Endpoint),
      BaseField<T>("timeoutMs", &WebsearchConfig::TimeoutMs),
      own...,
  };
  return table;
}

struct SearchProbePayload : WebsearchConfig {
  static const Fields<SearchProbePayload>& JSONFields() { return websearchFields<SearchProbePayload>(); }
};

struct SearchPayload : WebsearchConfig {
  std::string Text;
  std::string Intent;
  std::string Market;
  std::string TimeRange;
  bool RequirePdf = false;
  int64_t MaxResults = 0;
  std::string RequestId;
  static const Fields<SearchPayload>& JSONFields() {
    using P = SearchPayload;
    return websearchFields<P>(Field<P>("text", &P::Text), Field<P>("intent", &P::Intent),
                              Field<P>("market", &P::Market), Field<P>("timeRange", &P::TimeRange),
                              Field<P>("requirePdf", &P::RequirePdf), Field<P>("maxResults", &P::MaxResults),
                              Field<P>("requestId", &P::RequestId));
  }
};

struct SearchProbeValue {
  std::string Endpoint;
  bool Reachable = true;
  static const Fields<SearchProbeValue>& JSONFields() {
    static const Fields<SearchProbeValue> fields{
        {"endpoint", &SearchProbeValue::Endpoint},
        {"reachable", &SearchProbeValue::Reachable},
    };
    return fields;
  }
};

// The code of a client failure by its kind, wrapped ones included: not
// configured or unauthorised 6, a refused query 2, anything else
// (the deadline among them) 7. Every key used for the gateway is hidden in the message.
Failure classifySearch(const core::errors::Error& err, const UsedSecrets& used) {
  std::string message = used.Hide(kSearchDomain, err.text());
  if (core::errors::Is(err, websearch::ErrNotConfigured) || core::errors::Is(err, websearch::ErrUnauthorized)) {
    return {kCredential, std::move(message)};
  }
  if (core::errors::Is(err, websearch::ErrBadQuery)) return {kBadRequest, std::move(message)};
  return {kRemote, std::move(message)};
}

// One gateway call: the credential (its value the key, its account the user
// id), the client cached for the endpoint text, then `op(client, ctx)` under
// the call deadline; its result is written as the value, or its error
// classified. The library never sends a group id.
template <class Op>
Response run(Engine& engine, const WebsearchConfig& config, Op op) {
  auto [cred, refused] = ObtainCredential(kSearchIdentity);
  if (!refused.OK()) return refused.ToResponse();
  const std::string& key = cred.Value;
  engine.secrets().Use(kSearchDomain, key);

  auto classified = [&](const core::errors::Error& err) { return classifySearch(err, engine.secrets()); };
  auto [client, failed] = engine.remote().Open<websearch::Client>(
      kSearchDomain, config.Endpoint, Fingerprint(key, cred.Account), [&] {
        return OpenClient<websearch::Client>(
            websearch::Config{.Endpoint = config.Endpoint, .APIKey = key, .UserID = cred.Account}, classified);
      });
  if (!failed.OK()) return failed.ToResponse();
  return CallClient(*client, CallTimeout(config.TimeoutMs, kSearchTimeout), op, classified);
}

}  // namespace

Response WebsearchSearch(Engine& engine, const Request& request) {
  SearchPayload p;
  if (Failure f = Decode(request.Payload, &p); !f.OK()) return f.ToResponse();
  if (Failure f = Require({{"text", p.Text}}); !f.OK()) return f.ToResponse();
  // The values pass unchanged; the client refuses what the gateway would not honour.
  return run(engine, p, [&](const websearch::Client& c, const core::context::Context& ctx) {
    return c.Search(ctx, {.Text = p.Text,
                          .Intent = p.Intent,
                          .Market = p.Market,
                          .TimeRange = p.TimeRange,
                          .RequirePDF = p.RequirePdf,
                          .MaxResults = p.MaxResults,
                          .RequestID = p.RequestId});
  });
}

Response WebsearchProbe(Engine& engine, const Request& request) {
  SearchProbePayload p;
  if (Failure f = DecodeOptional(request.Payload, &p); !f.OK()) return f.ToResponse();
  return run(engine, p,
             [](const websearch::Client& c,
                const core::context::Context& ctx) -> core::errors::Result<SearchProbeValue> {
               if (auto st = c.Probe(ctx); !st) return core::errors::Fail(st.error());
               return SearchProbeValue{.Endpoint = c.Endpoint()};
             });
}

namespace {

constexpr Action kWebsearchActions[] = {
    {"websearch.search", WebsearchSearch},
    {"websearch.probe", WebsearchProbe},
};

}  // namespace

std::span<const Action> WebsearchActions() { return kWebsearchActions; }

}  // namespace ai_tools::hostapi
