// The datafeed layer shared by every family, and the three market data
// actions (bars, quote, minute).
#include "ai-tools/hostapi/datafeed.h"

#include "ai-tools/hostapi/domains.h"
#include "core/console/console.h"
#include "core/fmt/fmt.h"
#include "core/text/unicode.h"
#include "core/time/format.h"
#include "market-sdk/datafeed/ranking/ranking.h"

namespace ai_tools::hostapi {

namespace datahost = market_sdk::datahost;
namespace reference = market_sdk::reference;

std::pair<datahost::ClientPtr, Failure> DatahostClient(Engine& engine, const std::vector<std::string>& stations) {
  // The joined text is the endpoint the client is cached under, so order counts: {"a","b"} gives
  // "a,b" while {"b","a"} gives "b,a", another entry. An empty list joins to an empty text, which
  // stands for the environment's stations.
  const std::string endpoint = core::text::Join(stations, ",");
  return engine.remote().Open<datahost::Client>("datafeed", endpoint, "", [&]() {
    // A listed station set uses the client's own HTTP client (5 s per
    // request); the call's deadline bounds the whole road.
    auto client = stations.empty() ? datahost::NewClientFromEnv() : datahost::NewClient(stations);
    // Every refusal is kBadRequest here, without ClassifyDatafeed: what failed is the station
    // list, and the classifier would answer kRemote for an error outside its three kinds.
    if (!client) return std::pair<datahost::ClientPtr, Failure>{nullptr, {kBadRequest, client.error().text()}};
    return std::pair<datahost::ClientPtr, Failure>{std::move(*client), {}};
  });
}

std::pair<std::shared_ptr<const reference::Generation>, Failure> OpenGeneration(std::string_view files) {
  // Checked before the root is touched, so a caller who left the key out is told what to send
  // instead of getting a file error.
  if (internal::Blank(files)) {
    return {nullptr, {kBadRequest, "缺少 files（代次根目录；这几路的数据在代次文件里，不走站点）"}};
  }
  // Nothing is kept in engine.remote() here, unlike the station client: each call opens the root
  // again. A root reported as ErrNotExist becomes kBadRequest through ClassifyDatafeed.
  auto generation = reference::OpenGenerations(files);
  if (!generation) return {nullptr, ClassifyDatafeed(generation.error())};
  return {std::move(*generation), {}};
}

std::pair<std::optional<reference::FileStore>, Failure> OpenFileStore(std::string_view files) {
  // OpenGeneration's failure goes on unchanged, so both functions refuse a blank or missing root
  // with the same code and text. The optional is empty on every failure; callers test the Failure
  // first.
  auto [generation, failure] = OpenGeneration(files);
  if (!failure.OK()) return {std::nullopt, std::move(failure)};
  auto store = reference::NewFileStore(std::move(generation));
  if (!store) return {std::nullopt, ClassifyDatafeed(store.error())};
  return {std::move(*store), {}};
}

std::pair<core::time::Time, Failure> ParseInstant(std::string_view text, std::string_view label) {
  // Trimming comes first, so " 2024-03-01 " is accepted, a text of spaces counts as missing, and
  // the error below quotes the trimmed text.
  std::string_view trimmed = core::text::TrimSpace(text);
  if (trimmed.empty()) return {{}, {kBadRequest, "缺少 " + std::string(label)}};
  // Parse, not ParseInLocation: an offset stays the offset written, even
  // where it equals the machine's own.
  if (auto t = core::time::Parse(core::time::RFC3339, trimmed)) return {*t, {}};
  // A bare date fails the RFC 3339 layout above and lands here. It carries no offset, so the
  // machine's zone decides the instant: "2024-03-01" is 00:00 local time, while
  // "2024-03-01T00:00:00Z" was already taken as UTC.
  if (auto t = core::time::ParseInLocation(core::time::DateOnly, trimmed, core::time::Zone::Local())) {
    return {*t, {}};
  }
  return {{}, {kBadRequest, core::fmt::Sprintf("%s 不是合法时刻 %q（要 RFC3339 或 YYYY-MM-DD）", label, trimmed)}};
}

Failure ClassifyDatafeed(const core::errors::Error& err) {
  // QueryError is recognised by its type, the other two by identity with a known error value. Any
  // error that matches none of them, such as a deadline that ran out, is kRemote.
  const bool bad = core::errors::As<datahost::QueryError>(err) != nullptr ||
                   core::errors::Is(err, market_sdk::ranking::ErrBadQuery) ||
                   core::errors::Is(err, core::errors::ErrNotExist);
  return {bad ? kBadRequest : kRemote, err.text()};
}

const core::json::Fields<securityQuery>& securityQuery::JSONFields() {
  // Built on the first call and shared from then on. C++ makes the initialisation of a function
  // static thread-safe, which the handlers rely on when they run in parallel.
  static const core::json::Fields<securityQuery> fields{
      StationsField<securityQuery>(), TimeoutField<securityQuery>(), {"security", &securityQuery::Security}};
  return fields;
}

const core::json::Fields<minuteQuery>& minuteQuery::JSONFields() {
  static const core::json::Fields<minuteQuery> fields{
      StationsField<minuteQuery>(), TimeoutField<minuteQuery>(), {"security", &minuteQuery::Security},
      {"days", &minuteQuery::Days}};
  return fields;
}

namespace {

// Keys left out of the payload keep these defaults, and DatafeedBars passes them on as they are;
// only "security" is required on this side.
struct barsQuery : StationPart {
  std::string Security;
  std::string Period;
  std::string Adjust;
  uint32_t Count = 0;
  uint64_t Before = 0;
  static const core::json::Fields<barsQuery>& JSONFields() {
    static const core::json::Fields<barsQuery> fields{
        StationsField<barsQuery>(),     TimeoutField<barsQuery>(),    {"security", &barsQuery::Security},
        {"period", &barsQuery::Period}, {"adjust", &barsQuery::Adjust}, {"count", &barsQuery::Count},
        {"before", &barsQuery::Before},
    };
    return fields;
  }
};

}  // namespace

Response DatafeedBars(Engine& e, const Request& req) {
  barsQuery q;
  // OpenForSecurity fills q before it opens the client, so q is complete once the failure check
  // has passed.
  auto [client, failure] = OpenForSecurity(e, req, &q);
  if (!failure.OK()) return failure.ToResponse();
  // Set up after the client is open, so opening it does not use up the call's time. With timeoutMs
  // left out, CallTimeout gives 30 s.
  core::console::RequestDeadline deadline(CallTimeout(q.TimeoutMs, kDataTimeout));
  return DatafeedValue(client->FetchBars(
      deadline.ctx(),
      {.Security = q.Security, .Period = q.Period, .Adjust = q.Adjust, .Count = q.Count, .Before = q.Before}));
}

Response DatafeedQuote(Engine& e, const Request& req) {
  securityQuery q;
  auto [client, failure] = OpenForSecurity(e, req, &q);
  if (!failure.OK()) return failure.ToResponse();
  // The source is made for this call around the cached client. Its refusal is classified like a
  // fetch error and returned before a deadline is set up.
  auto source = datahost::NewQuoteSource(client);
  if (!source) return ClassifyDatafeed(source.error()).ToResponse();
  core::console::RequestDeadline deadline(CallTimeout(q.TimeoutMs, kDataTimeout));
  return DatafeedValue(source->Quote(deadline.ctx(), {.Security = q.Security}));
}

Response DatafeedMinute(Engine& e, const Request& req) {
  minuteQuery q;
  auto [client, failure] = OpenForSecurity(e, req, &q);
  if (!failure.OK()) return failure.ToResponse();
  auto source = datahost::NewMinuteSource(client);
  if (!source) return ClassifyDatafeed(source.error()).ToResponse();
  core::console::RequestDeadline deadline(CallTimeout(q.TimeoutMs, kDataTimeout));
  return DatafeedValue(source->Minute(deadline.ctx(), {.Security = q.Security, .Days = q.Days}));
}

namespace {

constexpr Action kDatafeedMarketActions[] = {
    {"datafeed.bars", DatafeedBars},
    {"datafeed.quote", DatafeedQuote},
    {"datafeed.minute", DatafeedMinute},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const Action> DatafeedMarketActions() { return kDatafeedMarketActions; }

}  // namespace ai_tools::hostapi
