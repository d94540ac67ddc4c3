// The ranking and column-mode actions: the eight operations of the ranking
// session (rank lists, capital game, replay, range ranking, block data,
// capital-flow top list, index overview, real data) and the two column-mode
// queries of the client (snapshot and rank columns).
//
// The handlers check first what a caller most often leaves out (the block,
// the columns, the securities, an instant) and the replay mode, with texts
// that say what to send; every other argument is the session's or the
// client's to refuse.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai-tools/hostapi/datafeed.h"
#include "ai-tools/hostapi/domains.h"
#include "core/console/console.h"
#include "core/fmt/fmt.h"
#include "market-sdk/datafeed/datahost/ranking_session.h"
#include "market-sdk/datafeed/ranking/ranking.h"

namespace ai_tools::hostapi {

namespace {

namespace datahost = market_sdk::datahost;
namespace ranking = market_sdk::ranking;
using core::json::Field;

// The ranking question shared by the rank lists, the replay and the range
// ranking. Every key is optional here; the session refuses what it cannot
// ask.
struct rankSpec : StationPart {
  // A key missing from the payload leaves its zero or empty value, so the code below cannot tell
  // an explicit 0 from an omitted key.
  uint32_t BlockID = 0;
  std::vector<std::string> Securities;
  std::string LocateSecurity;
  uint32_t ColumnID = 0;
  bool Descending = false;
  std::string SortMode;
  uint32_t Filter = 0;
  int32_t StartIndex = 0;
  uint32_t RowCount = 0;
  uint32_t ZSMinutes = 0;

  // A sort only when a column or a mode names one: "descending" alone
  // leaves the station's order.
  std::optional<ranking::Sort> sort() const {
    // With only "descending": true the result is nullopt and the flag has no effect. With columnId
    // 0 and a sortMode given, a Sort is sent whose ColumnID is 0, and judging that pair is left to
    // the session.
    if (ColumnID == 0 && SortMode.empty()) return std::nullopt;
    return ranking::Sort{.ColumnID = ColumnID, .Descending = Descending, .Mode = SortMode};
  }
  // Block and securities are both handed over even when both are set; no choice between them is
  // made here. Kept apart from query() because the range ranking needs the same universe in a
  // different query type.
  ranking::Universe universe() const {
    return {.BlockID = BlockID, .Securities = Securities, .LocateSecurity = LocateSecurity};
  }
  // Copies the fields without range checks, so a negative StartIndex or a RowCount of 0 reaches
  // the session as sent.
  ranking::Query query() const {
    return {.Universe = universe(),
            .Sort = sort(),
            .Filter = Filter,
            .Page = {.StartIndex = StartIndex, .RowCount = RowCount},
            .ZSMinutes = ZSMinutes};
  }
};

// The table of a record R deriving from rankSpec: the station part, the
// rankSpec's keys, then R's own rows. One table per R (the static is per
// instantiation, and each R asks from one place).
template <class R, class... Own>
const core::json::Fields<R>& rankSpecFields(Own... own) {
  // The type of &rankSpec::BlockID is uint32_t rankSpec::*, not uint32_t R::*, so each cast
  // restates the inherited member as one of R. The arguments in own are used only when the static
  // is first built; a second caller with other rows for the same R would get the first table.
  static const core::json::Fields<R> fields{
      StationsField<R>(),
      TimeoutField<R>(),
      Field<R>{"blockId", static_cast<uint32_t R::*>(&rankSpec::BlockID)},
      Field<R>{"securities", static_cast<std::vector<std::string> R::*>(&rankSpec::Securities)},
      Field<R>{"locateSecurity", static_cast<std::string R::*>(&rankSpec::LocateSecurity)},
      Field<R>{"columnId", static_cast<uint32_t R::*>(&rankSpec::ColumnID)},
      Field<R>{"descending", static_cast<bool R::*>(&rankSpec::Descending)},
      Field<R>{"sortMode", static_cast<std::string R::*>(&rankSpec::SortMode)},
      Field<R>{"filter", static_cast<uint32_t R::*>(&rankSpec::Filter)},
      Field<R>{"startIndex", static_cast<int32_t R::*>(&rankSpec::StartIndex)},
      Field<R>{"rowCount", static_cast<uint32_t R::*>(&rankSpec::RowCount)},
      Field<R>{"zsMinutes", static_cast<uint32_t R::*>(&rankSpec::ZSMinutes)},
      own...,
  };
  return fields;
}

// Adds no keys, yet needs a type of its own: the table is built per record type, and its rows are
// member pointers of that type.
struct rankQuery : rankSpec {
  static const core::json::Fields<rankQuery>& JSONFields() { return rankSpecFields<rankQuery>(); }
};

// Mode is the replay's own "mode" key and is separate from the inherited SortMode, whose key is
// "sortMode". The table has 14 rows: the 12 shared ones and these two.
struct replayQuery : rankSpec {
  std::string ReplayTime;
  std::string Mode;
  static const core::json::Fields<replayQuery>& JSONFields() {
    return rankSpecFields<replayQuery>(Field<replayQuery>{"replayTime", &replayQuery::ReplayTime},
                                       Field<replayQuery>{"mode", &replayQuery::Mode});
  }
};

// From and To are kept as text so that ParseInstant can name the key at fault in its message.
struct rangeRankQuery : rankSpec {
  std::string From;
  std::string To;
  std::string Adjust;
  static const core::json::Fields<rangeRankQuery>& JSONFields() {
    return rankSpecFields<rangeRankQuery>(Field<rangeRankQuery>{"from", &rangeRankQuery::From},
                                          Field<rangeRankQuery>{"to", &rangeRankQuery::To},
                                          Field<rangeRankQuery>{"adjust", &rangeRankQuery::Adjust});
  }
};

// Derives from StationPart rather than rankSpec, so the sort, page and securities keys are not
// part of this payload's table.
struct blockDataQuery : StationPart {
  uint32_t BlockID = 0;
  std::vector<uint32_t> ColumnIDs;
  uint32_t Filter = 0;
  uint32_t ZSMinutes = 0;
  static const core::json::Fields<blockDataQuery>& JSONFields() {
    static const core::json::Fields<blockDataQuery> fields{
        StationsField<blockDataQuery>(),     TimeoutField<blockDataQuery>(),
        {"blockId", &blockDataQuery::BlockID}, {"columnIds", &blockDataQuery::ColumnIDs},
        {"filter", &blockDataQuery::Filter},   {"zsMinutes", &blockDataQuery::ZSMinutes},
    };
    return fields;
  }
};

// Has neither a block nor a list of securities; the question is the window and the sort alone.
struct capitalFlowTopQuery : StationPart {
  uint32_t Window = 0;
  uint32_t SortColumnID = 0;
  bool Descending = false;
  static const core::json::Fields<capitalFlowTopQuery>& JSONFields() {
    static const core::json::Fields<capitalFlowTopQuery> fields{
        StationsField<capitalFlowTopQuery>(),
        TimeoutField<capitalFlowTopQuery>(),
        {"window", &capitalFlowTopQuery::Window},
        {"sortColumnId", &capitalFlowTopQuery::SortColumnID},
        {"descending", &capitalFlowTopQuery::Descending},
    };
    return fields;
  }
};

// Serves both the index overview and the column snapshot. Each handler refuses an empty list in
// its own words, so the record itself requires nothing.
struct securitiesQuery : StationPart {
  std::vector<std::string> Securities;
  static const core::json::Fields<securitiesQuery>& JSONFields() {
    static const core::json::Fields<securitiesQuery> fields{
        StationsField<securitiesQuery>(), TimeoutField<securitiesQuery>(),
        {"securities", &securitiesQuery::Securities}};
    return fields;
  }
};

// Begin and End stay text because they are parsed only when Daily is false.
struct realDataQuery : StationPart {
  uint32_t BlockID = 0;
  bool Daily = false;
  std::string Begin;
  std::string End;
  static const core::json::Fields<realDataQuery>& JSONFields() {
    static const core::json::Fields<realDataQuery> fields{
        StationsField<realDataQuery>(),       TimeoutField<realDataQuery>(), {"blockId", &realDataQuery::BlockID},
        {"daily", &realDataQuery::Daily},     {"begin", &realDataQuery::Begin},
        {"end", &realDataQuery::End},
    };
    return fields;
  }
};

// Security and BlockID are alternatives, and both may be absent after decoding;
// DatafeedRankColumns leaves that choice to the client.
struct rankColumnsQuery : StationPart {
  std::string Security;
  uint32_t BlockID = 0;
  uint32_t ZSMinutes = 0;
  static const core::json::Fields<rankColumnsQuery>& JSONFields() {
    static const core::json::Fields<rankColumnsQuery> fields{
        StationsField<rankColumnsQuery>(),
        TimeoutField<rankColumnsQuery>(),
        {"security", &rankColumnsQuery::Security},
        {"blockId", &rankColumnsQuery::BlockID},
        {"zsMinutes", &rankColumnsQuery::ZSMinutes},
    };
    return fields;
  }
};

// The value of the column snapshot: the codes no station answered first,
// null when every one was.
struct snapshotColumnsValue {
  std::vector<std::string> Rejected;
  std::vector<datahost::CMSnapshot> Rows;
  static const core::json::Fields<snapshotColumnsValue>& JSONFields() {
    // The row order puts "rejected" ahead of "rows". Only "rejected" carries NullIfEmpty, so a
    // reader must expect null there, not an empty list.
    static const core::json::Fields<snapshotColumnsValue> fields{
        {"rejected", &snapshotColumnsValue::Rejected, core::json::NullIfEmpty},
        {"rows", &snapshotColumnsValue::Rows},
    };
    return fields;
  }
};

// The ranking session over the client cached for the payload's stations.
std::pair<std::shared_ptr<ranking::Session>, Failure> rankSession(Engine& e, const StationPart& part) {
  // Takes the StationPart base, so any record of this family can be passed. Only the client comes
  // from the cache; the session around it is built for each call.
  auto [client, failure] = DatahostClient(e, part.Stations);
  if (!failure.OK()) return {nullptr, std::move(failure)};
  // The client is moved only after the failure check, as it is null when opening failed.
  auto session = datahost::NewRankingSession(std::move(client));
  if (!session) return {nullptr, ClassifyDatafeed(session.error())};
  return {std::move(*session), {}};
}

// Shared by the block data and real data handlers, so both refuse a missing block with the same
// text.
constexpr std::string_view kMissingBlock = "缺少 blockId";

// Rank and capital game: the question as sent, every check the session's.
template <auto Op>
Response rankList(Engine& e, const Request& req) {
  // Op is a template argument rather than a parameter, which leaves this function with the plain
  // handler signature. Decoding comes first because rankSession needs the stations it fills in.
  rankQuery q;
  if (auto f = Decode(req.Payload, &q); !f.OK()) return f.ToResponse();
  auto [session, failure] = rankSession(e, q);
  if (!failure.OK()) return failure.ToResponse();
  core::console::RequestDeadline deadline(CallTimeout(q.TimeoutMs, kDataTimeout));
  // Op is a pointer to a member of Session, so the session is dereferenced and the pair
  // parenthesised before the call.
  return DatafeedValue(((*session).*Op)(deadline.ctx(), q.query()));
}

Response DatafeedRank(Engine& e, const Request& req) { return rankList<&ranking::Session::Rank>(e, req); }

Response DatafeedCapitalGame(Engine& e, const Request& req) {
  return rankList<&ranking::Session::CapitalGame>(e, req);
}

Response DatafeedReplay(Engine& e, const Request& req) {
  replayQuery q;
  if (auto f = Decode(req.Payload, &q); !f.OK()) return f.ToResponse();
  // The instant and the mode are settled before a session is opened, so a bad argument costs no
  // client. When both are wrong, the caller hears about replayTime first.
  auto [at, bad_time] = ParseInstant(q.ReplayTime, "replayTime");
  if (!bad_time.OK()) return bad_time.ToResponse();
  // Left without a value on purpose of the branches below: two of them set it and the third
  // returns, so it is set wherever it is read. A new branch must keep to that.
  ranking::ReplayMode mode;
  // An omitted mode means tick. The match is exact, so "Tick" or " tick" ends in the refusal
  // below.
  if (q.Mode.empty() || q.Mode == "tick") {
    mode = ranking::ReplayTick;
  } else if (q.Mode == "minute") {
    mode = ranking::ReplayMinute;
  } else {
    // The code is kUnavailable, unlike the other argument checks in these handlers: the mode is
    // one this layer does not offer, not a key left out.
    return Answer(kUnavailable, core::fmt::Sprintf("mode 只认 tick | minute，收到 %q（日回放服务端答 415，不提供）", q.Mode));
  }
  auto [session, failure] = rankSession(e, q);
  if (!failure.OK()) return failure.ToResponse();
  core::console::RequestDeadline deadline(CallTimeout(q.TimeoutMs, kDataTimeout));
  ranking::ReplayQuery query;
  // ReplayQuery derives from Query, so assigning through the base fills the shared part, sort and
  // page included, in one step. ReplayTime and Mode are not touched by it and are set next.
  static_cast<ranking::Query&>(query) = q.query();
  query.ReplayTime = at;
  query.Mode = mode;
  return DatafeedValue(session->Replay(deadline.ctx(), query));
}

Response DatafeedRangeRank(Engine& e, const Request& req) {
  rangeRankQuery q;
  if (auto f = Decode(req.Payload, &q); !f.OK()) return f.ToResponse();
  // A bare date means local midnight, so "from" 2024-03-01 with "to" 2024-03-05 ends at 00:00 on
  // the 5th, not at the close of that day. The order of the two instants is not compared here.
  auto [from, bad_from] = ParseInstant(q.From, "from");
  if (!bad_from.OK()) return bad_from.ToResponse();
  auto [to, bad_to] = ParseInstant(q.To, "to");
  if (!bad_to.OK()) return bad_to.ToResponse();
  auto [session, failure] = rankSession(e, q);
  if (!failure.OK()) return failure.ToResponse();
  core::console::RequestDeadline deadline(CallTimeout(q.TimeoutMs, kDataTimeout));
  // A range has no minutes parameter: "zsMinutes" is read and dropped.
  const ranking::RangeQuery query{.Universe = q.universe(),
                                  .Sort = q.sort(),
                                  .Filter = q.Filter,
                                  .Page = {.StartIndex = q.StartIndex, .RowCount = q.RowCount},
                                  .Start = from,
                                  .End = to,
                                  .Adjust = q.Adjust};
  return DatafeedValue(session->RangeRank(deadline.ctx(), query));
}

Response DatafeedBlockData(Engine& e, const Request& req) {
  blockDataQuery q;
  if (auto f = Decode(req.Payload, &q); !f.OK()) return f.ToResponse();
  // An omitted blockId decodes to 0, so this one test covers both the missing key and an explicit
  // zero.
  if (q.BlockID == 0) return Answer(kBadRequest, std::string(kMissingBlock));
  if (q.ColumnIDs.empty()) return Answer(kBadRequest, "缺少 columnIds：空列表只会拿回没有数据的行");
  // Opened only after both checks, so an incomplete payload is answered even when its station list
  // is bad too.
  auto [session, failure] = rankSession(e, q);
  if (!failure.OK()) return failure.ToResponse();
  core::console::RequestDeadline deadline(CallTimeout(q.TimeoutMs, kDataTimeout));
  return DatafeedValue(session->BlockData(
      deadline.ctx(), {.BlockID = q.BlockID, .ColumnIDs = q.ColumnIDs, .Filter = q.Filter, .ZSMinutes = q.ZSMinutes}));
}

// Nothing is checked after decoding: an omitted window or sort column goes to the session as 0,
// which decides whether it can ask that.
Response DatafeedCapitalFlowTop(Engine& e, const Request& req) {
  capitalFlowTopQuery q;
  if (auto f = Decode(req.Payload, &q); !f.OK()) return f.ToResponse();
  auto [session, failure] = rankSession(e, q);
  if (!failure.OK()) return failure.ToResponse();
  core::console::RequestDeadline deadline(CallTimeout(q.TimeoutMs, kDataTimeout));
  return DatafeedValue(session->CapitalFlowTop(
      deadline.ctx(), {.Window = q.Window, .SortColumnID = q.SortColumnID, .Descending = q.Descending}));
}

Response DatafeedIndexOverview(Engine& e, const Request& req) {
  securitiesQuery q;
  if (auto f = Decode(req.Payload, &q); !f.OK()) return f.ToResponse();
  // The text gives a sample code because this action wants index codes, where the column snapshot
  // refuses an empty list with a shorter message.
  if (q.Securities.empty()) return Answer(kBadRequest, "缺少 securities（指数代码，如 sh000001）");
  auto [session, failure] = rankSession(e, q);
  if (!failure.OK()) return failure.ToResponse();
  core::console::RequestDeadline deadline(CallTimeout(q.TimeoutMs, kDataTimeout));
  return DatafeedValue(session->IndexOverview(deadline.ctx(), q.Securities));
}

Response DatafeedRealData(Engine& e, const Request& req) {
  realDataQuery q;
  if (auto f = Decode(req.Payload, &q); !f.OK()) return f.ToResponse();
  if (q.BlockID == 0) return Answer(kBadRequest, std::string(kMissingBlock));
  // Begin and End start as zero instants and stay so for daily bars; only the minute branch fills
  // them.
  ranking::RealDataQuery query{.BlockID = q.BlockID, .Daily = q.Daily, .Begin = {}, .End = {}};
  // Daily bars need no range: whatever the payload holds stays unread.
  if (!q.Daily) {
    // The label carries a hint, so a blank begin reads "缺少 begin（分钟线要显式区间）". Since Daily defaults
    // to false, a payload that names only a block ends here.
    auto [begin, bad_begin] = ParseInstant(q.Begin, "begin（分钟线要显式区间）");
    if (!bad_begin.OK()) return bad_begin.ToResponse();
    auto [end, bad_end] = ParseInstant(q.End, "end（分钟线要显式区间）");
    if (!bad_end.OK()) return bad_end.ToResponse();
    query.Begin = begin;
    query.End = end;
  }
  // Reached once the range is settled, so a minute request without one never opens a client.
  auto [session, failure] = rankSession(e, q);
  if (!failure.OK()) return failure.ToResponse();
  core::console::RequestDeadline deadline(CallTimeout(q.TimeoutMs, kDataTimeout));
  return DatafeedValue(session->RealData(deadline.ctx(), query));
}

Response DatafeedSnapshotColumns(Engine& e, const Request& req) {
  securitiesQuery q;
  if (auto f = Decode(req.Payload, &q); !f.OK()) return f.ToResponse();
  if (q.Securities.empty()) return Answer(kBadRequest, "缺少 securities");
  auto [client, failure] = DatahostClient(e, q.Stations);
  if (!failure.OK()) return failure.ToResponse();
  core::console::RequestDeadline deadline(CallTimeout(q.TimeoutMs, kDataTimeout));
  // Goes to the client directly, without a ranking session. Codes that no station answered come
  // back in a successful result, so a partial answer is not an error here.
  auto got = client->SnapshotCM(deadline.ctx(), q.Securities);
  if (!got) return ClassifyDatafeed(got.error()).ToResponse();
  // DatafeedValue would write the client's own result type. This builds the action's shape
  // instead, with Unanswered sent as "rejected", and moves both lists out of got, which is not
  // used again.
  return Marshal(snapshotColumnsValue{.Rejected = std::move(got->Unanswered), .Rows = std::move(got->Rows)});
}

// No check of its own for security or blockId. Because the client's refusal is a plain error,
// ClassifyDatafeed turns a payload that names both or neither into kRemote, not kBadRequest.
Response DatafeedRankColumns(Engine& e, const Request& req) {
  rankColumnsQuery q;
  if (auto f = Decode(req.Payload, &q); !f.OK()) return f.ToResponse();
  auto [client, failure] = DatahostClient(e, q.Stations);
  if (!failure.OK()) return failure.ToResponse();
  core::console::RequestDeadline deadline(CallTimeout(q.TimeoutMs, kDataTimeout));
  // The client wants exactly one of the two; its refusal is a plain error.
  return DatafeedValue(
      client->RankCM(deadline.ctx(), {.Security = q.Security, .BlockID = q.BlockID, .ZSMinutes = q.ZSMinutes}));
}

// The column-mode queries, then the ranking session's operations.
constexpr Action kDatafeedRankingActions[] = {
    {"datafeed.snapshotColumns", DatafeedSnapshotColumns},
    {"datafeed.rankColumns", DatafeedRankColumns},
    {"datafeed.rank", DatafeedRank},
    {"datafeed.capitalGame", DatafeedCapitalGame},
    {"datafeed.replay", DatafeedReplay},
    {"datafeed.rangeRank", DatafeedRangeRank},
    {"datafeed.blockData", DatafeedBlockData},
    {"datafeed.capitalFlowTop", DatafeedCapitalFlowTop},
    {"datafeed.indexOverview", DatafeedIndexOverview},
    {"datafeed.realData", DatafeedRealData},
};

}  // namespace

// The handlers above are unreachable by name from other sources, so an action missing from the
// table is not offered through this span.
std::span<const Action> DatafeedRankingActions() { return kDatafeedRankingActions; }

}  // namespace ai_tools::hostapi
