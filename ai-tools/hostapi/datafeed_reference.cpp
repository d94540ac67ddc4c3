// The datafeed reference actions: block members, classification, corporate
// actions, share changes, security search and the trading calendar. They
// read the current generation under the payload's root, opened anew on every
// call, and never ask a station.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai-tools/hostapi/datafeed.h"
#include "ai-tools/hostapi/domains.h"
#include "core/console/console.h"
#include "market-sdk/datafeed/blocks/blocks.h"
#include "market-sdk/datafeed/classification/classification.h"

namespace ai_tools::hostapi {

namespace blocks = market_sdk::blocks;
namespace classification = market_sdk::classification;
namespace reference = market_sdk::reference;

namespace {

// The block of a non-zero id, else the block registered under exactly the
// name; the failure is the dictionary's own (a capability error).
core::errors::Result<blocks::Block> lookupBlock(const blocks::Dictionary& dictionary, uint32_t blockId,
                                                std::string_view blockName) {
  // The id wins when both are given: with blockId 5 and a name, the name is never looked at, even
  // if it belongs to another block. Zero means that no id was given, so a block cannot be asked
  // for by id 0.
  if (blockId != 0) return dictionary.Lookup(blockId);
  return dictionary.ByName(blockName);
}

// The files root and the timeout come from GenerationPart, as in the other queries below; each
// query adds its own keys. A blockId of 0 in the payload cannot be told from a missing one.
struct membersQuery : GenerationPart {
  uint32_t BlockID = 0;
  std::string BlockName;
  // The table is built on the first call and shared by all later ones; C++ makes that first
  // initialization thread-safe. A key has to be listed here to reach its member, so a new member
  // needs an entry too.
  static const core::json::Fields<membersQuery>& JSONFields() {
    static const core::json::Fields<membersQuery> fields{
        FilesField<membersQuery>(), TimeoutField<membersQuery>(), {"blockId", &membersQuery::BlockID},
        {"blockName", &membersQuery::BlockName}};
    return fields;
  }
};

// The members answer, written only (a Block has no decoder of its own).
struct membersValue {
  // These are references, not copies, so a membersValue must not outlive what it points to.
  // datafeedMembers builds it within the Marshal call, while the block, the dictionary and the
  // members are still in scope.
  const blocks::Block& Block;
  const std::string& Generation;
  const std::optional<std::vector<std::string>>& Members;

  void WriteJSON(core::json::Writer& w) const {
    w.BeginObject();
    w.Field("block", Block);
    w.Field("generation", Generation);
    w.Field("members", Members);
    w.EndObject();
  }
};

// Dimension is handed to ParseDimension as written, even when empty; what an empty one means is
// decided there.
struct classifyQuery : GenerationPart {
  std::string Security;
  std::string Dimension;
  static const core::json::Fields<classifyQuery>& JSONFields() {
    static const core::json::Fields<classifyQuery> fields{
        FilesField<classifyQuery>(), TimeoutField<classifyQuery>(), {"security", &classifyQuery::Security},
        {"dimension", &classifyQuery::Dimension}};
    return fields;
  }
};

// The bounds stay text so that an absent one can be told from a given one before any parsing.
struct dividendsQuery : GenerationPart {
  std::string Security;
  std::string From;
  std::string To;
  static const core::json::Fields<dividendsQuery>& JSONFields() {
    static const core::json::Fields<dividendsQuery> fields{
        FilesField<dividendsQuery>(), TimeoutField<dividendsQuery>(), {"security", &dividendsQuery::Security},
        {"from", &dividendsQuery::From}, {"to", &dividendsQuery::To}};
    return fields;
  }
};

struct shareChangeQuery : GenerationPart {
  std::string Security;
  std::string AsOf;
  static const core::json::Fields<shareChangeQuery>& JSONFields() {
    static const core::json::Fields<shareChangeQuery> fields{
        FilesField<shareChangeQuery>(), TimeoutField<shareChangeQuery>(),
        {"security", &shareChangeQuery::Security}, {"asOf", &shareChangeQuery::AsOf}};
    return fields;
  }
};

// Limit and Offset are signed, start at 0 and go to the store unchanged, so negative or very large
// values are the store's to judge.
struct searchQuery : GenerationPart {
  std::string Query;
  std::vector<std::string> Kinds;
  int64_t Limit = 0;
  int64_t Offset = 0;
  static const core::json::Fields<searchQuery>& JSONFields() {
    static const core::json::Fields<searchQuery> fields{
        FilesField<searchQuery>(),   TimeoutField<searchQuery>(),        {"query", &searchQuery::Query},
        {"kinds", &searchQuery::Kinds}, {"limit", &searchQuery::Limit}, {"offset", &searchQuery::Offset}};
    return fields;
  }
};

// Date asks about a single day and wins over Anchor when both are given. Days counts only together
// with Anchor.
struct calendarQuery : GenerationPart {
  std::string Date;
  std::string Anchor;
  int64_t Days = 0;
  static const core::json::Fields<calendarQuery>& JSONFields() {
    static const core::json::Fields<calendarQuery> fields{
        FilesField<calendarQuery>(), TimeoutField<calendarQuery>(), {"date", &calendarQuery::Date},
        {"anchor", &calendarQuery::Anchor}, {"days", &calendarQuery::Days}};
    return fields;
  }
};

// Shown with a missing or invalid asOf: why there is no default of today.
constexpr std::string_view kAsOfLabel = "asOf（股本按观测日期问，默认成今天会让回测用上未来的股本）";

// All six actions take their deadline from here, so a change to the fallback kDataTimeout reaches
// every one of them.
core::time::Duration deadlineOf(int64_t timeoutMs) { return CallTimeout(timeoutMs, kDataTimeout); }

Response datafeedMembers(Engine&, const Request& req) {
  membersQuery q;
  if (auto f = Decode(req.Payload, &q); !f.OK()) return f.ToResponse();
  // Checked before the generation is opened, so a payload that names no block costs no file
  // access. A name of nothing but spaces counts as missing.
  if (q.BlockID == 0 && internal::Blank(q.BlockName)) return Answer(kBadRequest, "缺少 blockId 或 blockName");
  auto [generation, failure] = OpenGeneration(q.Files);
  if (!failure.OK()) return failure.ToResponse();
  // The clock starts after the generation is opened, so the time spent opening it is not counted.
  // The deadline has to stay in scope for as long as its ctx() is in use.
  core::console::RequestDeadline deadline(deadlineOf(q.TimeoutMs));
  auto dictionary = blocks::Load(deadline.ctx(), generation);
  if (!dictionary) return ClassifyDatafeed(dictionary.error()).ToResponse();
  // Not classified: a name or id the host got wrong is its own fault.
  auto block = lookupBlock(**dictionary, q.BlockID, q.BlockName);
  if (!block) return Answer(kBadRequest, block.error().text());
  // Uses the ID of the block that was found, not the one in the payload, which is 0 when the
  // lookup went by name.
  auto members = (*dictionary)->Members(block->ID);
  if (!members) return ClassifyDatafeed(members.error()).ToResponse();
  return Marshal(membersValue{*block, (*dictionary)->Generation(), *members});
}

Response datafeedClassify(Engine&, const Request& req) {
  classifyQuery q;
  if (auto f = Decode(req.Payload, &q); !f.OK()) return f.ToResponse();
  if (auto f = Require({{"security", q.Security}}); !f.OK()) return f.ToResponse();
  // A wrong dimension is the caller's fault and is answered before any file is touched.
  auto dimension = classification::ParseDimension(q.Dimension);
  if (!dimension) return Answer(kBadRequest, dimension.error().text());
  auto [generation, failure] = OpenGeneration(q.Files);
  if (!failure.OK()) return failure.ToResponse();
  // One deadline covers both loading the blocks and the classification at the end, so a slow load
  // leaves less time for Classify.
  core::console::RequestDeadline deadline(deadlineOf(q.TimeoutMs));
  auto dictionary = blocks::Load(deadline.ctx(), generation);
  if (!dictionary) return ClassifyDatafeed(dictionary.error()).ToResponse();
  // The dictionary is moved from here and must not be used afterwards; the service below takes it
  // from `built`, together with the membership.
  auto built = classification::FromBlocks(std::move(*dictionary));
  if (!built) return ClassifyDatafeed(built.error()).ToResponse();
  auto service = classification::NewService(built->dictionary, built->membership);
  if (!service) return ClassifyDatafeed(service.error()).ToResponse();
  // The result is passed on whole, error or value, and DatafeedValue turns either one into the
  // response. The later actions end the same way.
  return DatafeedValue(service->Classify(deadline.ctx(), q.Security, *dimension));
}

// Both bounds are parsed before the store is opened, so a malformed date is reported even when the
// root is wrong too. The order of the bounds is not compared here: a `from` later than `to` goes
// to the store as it is.
Response datafeedDividends(Engine&, const Request& req) {
  dividendsQuery q;
  if (auto f = Decode(req.Payload, &q); !f.OK()) return f.ToResponse();
  if (auto f = Require({{"security", q.Security}}); !f.OK()) return f.ToResponse();
  reference::CorporateActionQuery query;
  query.Security = q.Security;
  // An absent bound stays the zero instant: that end of the range is open.
  if (!q.From.empty()) {
    auto [from, f] = ParseInstant(q.From, "from");
    if (!f.OK()) return f.ToResponse();
    query.From = from;
  }
  if (!q.To.empty()) {
    auto [to, f] = ParseInstant(q.To, "to");
    if (!f.OK()) return f.ToResponse();
    query.To = to;
  }
  auto [store, failure] = OpenFileStore(q.Files);
  if (!failure.OK()) return failure.ToResponse();
  core::console::RequestDeadline deadline(deadlineOf(q.TimeoutMs));
  return DatafeedValue(store->CorporateActions(deadline.ctx(), query));
}

Response datafeedShareChange(Engine&, const Request& req) {
  shareChangeQuery q;
  if (auto f = Decode(req.Payload, &q); !f.OK()) return f.ToResponse();
  if (auto f = Require({{"security", q.Security}}); !f.OK()) return f.ToResponse();
  // Parsed without first testing for empty, unlike the dividend bounds: a missing asOf has to be
  // an error here, not an open end.
  auto [asOf, bad] = ParseInstant(q.AsOf, kAsOfLabel);
  if (!bad.OK()) return bad.ToResponse();
  auto [store, failure] = OpenFileStore(q.Files);
  if (!failure.OK()) return failure.ToResponse();
  core::console::RequestDeadline deadline(deadlineOf(q.TimeoutMs));
  return DatafeedValue(store->ShareChange(deadline.ctx(), {.Security = q.Security, .AsOf = asOf}));
}

// The query text is the one required key. The kinds, limit and offset are not checked here.
Response datafeedSearch(Engine&, const Request& req) {
  searchQuery q;
  if (auto f = Decode(req.Payload, &q); !f.OK()) return f.ToResponse();
  if (auto f = Require({{"query", q.Query}}); !f.OK()) return f.ToResponse();
  auto [store, failure] = OpenFileStore(q.Files);
  if (!failure.OK()) return failure.ToResponse();
  core::console::RequestDeadline deadline(deadlineOf(q.TimeoutMs));
  return DatafeedValue(store->SearchSecurities(
      deadline.ctx(), {.Query = q.Query, .Limit = q.Limit, .Offset = q.Offset, .Kinds = q.Kinds}));
}

Response datafeedCalendar(Engine&, const Request& req) {
  calendarQuery q;
  if (auto f = Decode(req.Payload, &q); !f.OK()) return f.ToResponse();
  // The root comes first: a blank "files" is reported before a missing date.
  auto [store, failure] = OpenFileStore(q.Files);
  if (!failure.OK()) return failure.ToResponse();
  core::console::RequestDeadline deadline(deadlineOf(q.TimeoutMs));
  // Blank means empty or nothing but spaces, so such a date falls through to the anchor instead of
  // being looked up.
  if (!internal::Blank(q.Date)) return DatafeedValue(store->TradingDay(deadline.ctx(), q.Date));
  if (!internal::Blank(q.Anchor)) {
    return DatafeedValue(store->TradingCalendar(deadline.ctx(), {.Anchor = q.Anchor, .Days = q.Days}));
  }
  return Answer(kBadRequest, "缺少 date（查单日）或 anchor（查区间）");
}

// Ties each action name to its handler. A handler missing from this table is not offered by
// DatafeedReferenceActions, even though it compiles.
constexpr Action kDatafeedReferenceActions[] = {
    {"datafeed.members", datafeedMembers},     {"datafeed.classify", datafeedClassify},
    {"datafeed.dividends", datafeedDividends}, {"datafeed.shareChange", datafeedShareChange},
    {"datafeed.search", datafeedSearch},       {"datafeed.calendar", datafeedCalendar},
};

}  // namespace

// The span points into the constant table above, which lives as long as the program, so callers
// may keep it without copying.
std::span<const Action> DatafeedReferenceActions() { return kDatafeedReferenceActions; }

}  // namespace ai_tools::hostapi
