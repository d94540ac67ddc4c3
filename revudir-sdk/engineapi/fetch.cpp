// FetchBars of the engine: one DataHost client per request, never started
// and closed before the call returns.
#include <chrono>

#include "core/context/context.h"
#include "core/json/decode.h"
#include "core/text/unicode.h"
#include "market-sdk/datafeed/datahost/datahost.h"
#include "revudir-sdk/engineapi/engineapi.h"
#include "revudir-sdk/engineapi/internal.h"

namespace revudir_sdk::engineapi {

namespace datahost = market_sdk::datahost;
namespace ctxs = core::context;

namespace {

constexpr std::chrono::seconds kDefaultFetchTimeout{30};

// The request's time-out; seconds beyond the clock's range saturate rather
// than wrap into a deadline in the past.
ctxs::Duration fetchTimeout(int64_t seconds) {
  if (seconds <= 0) return kDefaultFetchTimeout;
  const auto limit = std::chrono::duration_cast<std::chrono::seconds>(ctxs::Duration::max()).count();
  if (seconds >= limit) return ctxs::Duration::max();
  return std::chrono::seconds(seconds);
}

}  // namespace

Answer<std::string> Engine::FetchBars(std::string_view request) const {
  auto req = core::json::Unmarshal<FetchRequest>(request, core::json::Mode::kLenient);
  if (!req) return {{}, Code::BadInput, "fetch request is not valid JSON: " + req.error().text()};
  if (core::text::TrimSpace(req->Security).empty()) return {{}, Code::BadInput, "security is required"};

  auto client = req->Stations.empty() ? datahost::NewClientFromEnv() : datahost::NewClient(req->Stations);
  if (!client) return {{}, Code::BadInput, client.error().text()};

  datahost::Query query;
  query.Security = req->Security;
  query.Period = req->Period;
  query.Adjust = req->Adjust;
  query.Count = req->Count;
  query.Before = req->Before;
  auto [ctx, cancel] = ctxs::WithTimeout(ctxs::Background(), fetchTimeout(req->TimeoutSeconds));
  auto snapshot = (*client)->FetchBars(ctx, query);
  cancel();
  core::errors::IgnoreError((*client)->Close());  // always succeeds
  if (!snapshot) return {{}, Code::Failed, snapshot.error().text()};
  return marshal(*snapshot);
}

}  // namespace revudir_sdk::engineapi
