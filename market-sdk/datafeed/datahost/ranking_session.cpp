/*
 * Answers ranking queries by checking them, building a request of named parameters, sending it
 * through the client and turning the reply record into a result. Checks come before sending,
 * because for several bad inputs the station would answer with clamped, zero or empty data instead
 * of an error. Rank, capital-game and replay queries share one path, prepareRank then finishRank;
 * the other queries build their own requests. All of them go through the road helper, which fills
 * the same reply record for HTTP and TCP stations. A session keeps nothing between calls except
 * its client.
 */
#include "market-sdk/datafeed/datahost/ranking_session.h"

#include <unordered_set>

#include "core/fmt/fmt.h"
#include "core/text/escape.h"
#include "market-sdk/datafeed/datahost/normalize.h"
#include "market-sdk/datafeed/datahost/ranking_reply.h"
#include "market-sdk/datafeed/datahost/road.h"
#include "market-sdk/datafeed/datahost/scale.h"
#include "market-sdk/internal/dhproto/ranking.h"
#include "market-sdk/internal/dhproto/series.h"

namespace market_sdk::datahost {

namespace errors = core::errors;
namespace fmt = core::fmt;
using ranking::ErrBadQuery;

namespace {

// Station times at or above this bound are Unix milliseconds.
constexpr uint64_t kMillisBound = 10000000000ULL;

// MaxRowCount itself is still accepted. A larger count is refused here because the caller could
// not tell a clamped page from a complete one.
errors::Status validateRankPage(const ranking::Page& page) {
  if (page.RowCount > ranking::MaxRowCount) {
    return errors::Fail(fmt::Errorf("%w: row count must be at most %d (the station clamps silently)",
                                    ErrBadQuery, ranking::MaxRowCount));
  }
  return {};
}

// "secs": the explicit list as passed in, else the one located security.
void setUniverse(Request& request, const ranking::Universe& u) {
  // The block id is sent even when securities are listed. "secs" is left out altogether when there
  // is neither a list nor a security to locate.
  request.Set("block_id", u.BlockID);
  if (!u.Securities.empty()) {
    request.Set("secs", u.Securities);
  } else if (!u.LocateSecurity.empty()) {
    request.Set("secs", std::vector<std::string>{u.LocateSecurity});
  }
}

void setPage(Request& request, const ranking::Page& page) {
  // Both values are sent even when they are 0. The braces allow only a lossless conversion to
  // int64_t, so a wider index type would fail to compile.
  request.Set("start_idx", int64_t{page.StartIndex}).Set("row_count", page.RowCount);
}

// Builds the parameters shared by the ranking family. With send_sort false the sort is left out of
// the request: a descending sort on column 5 goes out as sort_id 5 and sort_kind 1 when the
// station sorts, and as 0 and 0 when it is done here. The universe is not checked in this
// function, so prepareRank does that first.
errors::Result<Request> rankRequest(const ranking::Query& query, bool send_sort) {
  if (auto st = validateRankPage(query.Page); !st) return errors::Fail(st.error());
  if (auto st = ranking::ValidateFilter(query.Filter, 0); !st) return errors::Fail(st.error());
  uint32_t sort_id = 0;
  uint32_t sort_kind = 0;
  if (send_sort && query.Sort) {
    sort_id = query.Sort->ColumnID;
    if (query.Sort->Descending) sort_kind = 1;
  }
  Request request;
  setUniverse(request, query.Universe);
  setPage(request, query.Page);
  request.Set("sort_id", sort_id)
      .Set("sort_kind", sort_kind)
      .Set("filter", query.Filter)
      .Set("zsmin", query.ZSMinutes);
  return request;
}

// The reply's columns are moved into the rows.
std::vector<ranking::Row> rowsFrom(std::vector<rankColumn>&& entries, std::string_view layout) {
  // A width of 0 means that the layout gives no full width to compare with, so no row is marked as
  // suspended.
  const size_t width = ranking::fullWidth(layout);
  std::vector<ranking::Row> rows;
  rows.reserve(entries.size());
  for (rankColumn& e : entries) {
    ranking::Row row;
    row.Security = std::move(e.sec);
    // Must run before the values are moved out on the next line, because it needs their count.
    // With a width of 10, a row of 7 values is marked as suspended.
    row.Suspended = width != 0 && e.fdatas.size() < width;
    row.Values = std::move(e.fdatas);
    // Time and status are read together or not at all. A row with fewer than two integers keeps
    // its defaults and HasStatus is not set, so the caller can tell a missing status from a status
    // of 0.
    if (e.idatas.size() >= 2) {
      row.TimeUnix = e.idatas[0];
      // Keeps the low 32 bits and reads them as signed, so a negative status comes out the same
      // whether it was sent sign-extended or as unsigned: -1 and 4294967295 both give -1.
      row.Status = static_cast<int32_t>(static_cast<uint32_t>(e.idatas[1]));
      row.HasStatus = true;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Rows without time, status or suspension: range ranking and block data.
std::vector<ranking::Row> plainRows(std::vector<rankColumn>&& entries) {
  // Unlike rowsFrom, this ignores the integers of the reply, and a short row is not marked in any
  // way.
  std::vector<ranking::Row> rows;
  rows.reserve(entries.size());
  for (rankColumn& e : entries) {
    rows.push_back(ranking::Row{.Security = std::move(e.sec), .Values = std::move(e.fdatas)});
  }
  return rows;
}

using rankingDecoder = errors::Result<dhproto::Ranking> (*)(dhproto::ByteView);

// One ranking family query prepared for the road.
struct preparedRank {
  Request request;
  // Kept next to the request because finishRank needs it after the reply, to record the station's
  // sort or to sort here.
  ranking::SortDecision decision;
};

// The order matters: the universe is checked before ResolveSort uses it, and the decision must
// exist before the request, which carries the sort only if the station is to apply it.
errors::Result<preparedRank> prepareRank(const ranking::Query& query) {
  if (auto st = query.Universe.Validate(); !st) return errors::Fail(st.error());
  auto decision = ranking::ResolveSort(query.Sort, query.Universe, query.Page);
  RETURN_IF_ERROR(decision);
  auto request = rankRequest(query, decision->sendToServer);
  RETURN_IF_ERROR(request);
  return preparedRank{std::move(*request), *decision};
}

// Requests and reply records are local to each call, so calls on one session share only the
// client.
class rankingSession final : public ranking::Session {
 public:
  explicit rankingSession(ClientPtr client) : client_(std::move(client)) {}

  errors::Result<ranking::Result> Rank(const core::context::Context& ctx,
                                       const ranking::Query& query) override {
    // The path, layout, function name and decoder must belong together: the layout decides how
    // wide a full row is, and the decoder reads the TCP reply of that path.
    return rankFamily(ctx, "/dh/r", query, ranking::LayoutRank, "rank",
                      dhproto::DecodeRankResponse);
  }

  errors::Result<ranking::Result> CapitalGame(const core::context::Context& ctx,
                                              const ranking::Query& query) override {
    return rankFamily(ctx, "/dh/cg", query, ranking::LayoutCapitalGame, "cg",
                      dhproto::DecodeCapitalGameResponse);
  }

  errors::Result<ranking::Result> Replay(const core::context::Context& ctx,
                                         const ranking::ReplayQuery& query) override {
    // These checks cover what replay adds to a ranking query. The common ones follow in
    // prepareRank.
    if (query.ReplayTime.IsZero()) {
      return errors::Fail(fmt::Errorf("%w: a replay time is required", ErrBadQuery));
    }
    if (query.Mode != ranking::ReplayTick && query.Mode != ranking::ReplayMinute) {
      return errors::Fail(fmt::Errorf("%w: unsupported replay mode %d", ErrBadQuery, query.Mode));
    }
    auto prepared = prepareRank(query);
    RETURN_IF_ERROR(prepared);
    // Added to the prepared request before it is moved into finishRank. The replay time goes out
    // as Unix milliseconds.
    prepared->request.Set("replay_time", query.ReplayTime.UnixMilli())
        .Set("replay_type", query.Mode);
    return finishRank(ctx, "/dh/rr", query, std::move(*prepared), ranking::LayoutRank, "replay",
                      dhproto::DecodeRankReplayResponse);
  }

  errors::Result<ranking::Result> RangeRank(const core::context::Context& ctx,
                                            const ranking::RangeQuery& query) override {
    // The range must not be empty, so a start equal to the end is refused as well.
    if (query.Start.IsZero() || query.End.IsZero() || !query.Start.Before(query.End)) {
      return errors::Fail(
          fmt::Errorf("%w: a start/end range with start before end is required", ErrBadQuery));
    }
    if (auto st = query.Universe.Validate(); !st) return errors::Fail(st.error());
    if (auto st = validateRankPage(query.Page); !st) return errors::Fail(st.error());
    if (auto st = ranking::ValidateFilter(query.Filter, 0); !st) return errors::Fail(st.error());
    auto adjust = normalizeAdjust(query.Adjust);
    // Only the text of the inner error is taken over, and the result is marked as a bad query like
    // the other refusals here.
    if (!adjust) return errors::Fail(fmt::Errorf("%w: %s", ErrBadQuery, adjust.error().text()));
    // Stays 0 for a normalized value other than "forward" or "backward".
    uint32_t adjust_mode = 0;
    if (*adjust == "forward") adjust_mode = 1;
    if (*adjust == "backward") adjust_mode = 2;
    Request request;
    setUniverse(request, query.Universe);
    setPage(request, query.Page);
    // Both sort parameters are always 0, since this query is sorted after the reply and not by the
    // station.
    request.Set("filter", query.Filter)
        .Set("sort_id", uint32_t{0})
        .Set("sort_kind", uint32_t{0})
        .Set("start_time", query.Start.UnixMilli())
        .Set("end_time", query.End.UnixMilli())
        .Set("adjust_mode", adjust_mode);
    // A sort done here sees just the rows that came back. Combined with a page it would order one
    // slice and look like an order of the whole ranking.
    if (query.Sort && !query.Page.IsZero()) {
      return errors::Fail(fmt::Errorf(
          "%w: range-rank sorting is local-only and cannot be combined with Page", ErrBadQuery));
    }
    rankEnvelope reply;
    auto source = road(ctx, "/dh/rrk", request, reply, dhproto::DecodeRangeRankResponse,
                       rankEnvelopeFromRanking);
    RETURN_IF_ERROR(source);
    ranking::Result out{.Function = "rrk",
                        .Layout = std::string(ranking::LayoutRangeRank),
                        .Rows = plainRows(std::move(reply.datas)),
                        .Source = std::move(*source),
                        .Universe = query.Universe,
                        .StartIndex = reply.start_idx};
    // Without a sort the rows stay in the order of the reply. If sorting fails, the whole result
    // is dropped and the error returned.
    if (query.Sort) {
      if (auto st = out.SortLocally(query.Sort->ColumnID, query.Sort->Descending); !st) {
        return errors::Fail(st.error());
      }
    }
    return out;
  }

  errors::Result<ranking::Result> BlockData(const core::context::Context& ctx,
                                            const ranking::BlockDataQuery& query) override {
    if (query.BlockID == 0) {
      return errors::Fail(fmt::Errorf("%w: a block id is required", ErrBadQuery));
    }
    if (query.ColumnIDs.empty()) {
      return errors::Fail(fmt::Errorf(
          "%w: at least one column id is required; the station echoes columns in request order",
          ErrBadQuery));
    }
    // Column 100 passes and 101 is refused. One bad id fails the whole query, as its zeros could
    // not be told from real values.
    for (uint32_t id : query.ColumnIDs) {
      if (id > 100) {
        return errors::Fail(fmt::Errorf(
            "%w: column id %d is outside the rank layout (0..100); the station would answer "
            "zeros without complaint",
            ErrBadQuery, id));
      }
    }
    if (auto st = ranking::ValidateFilter(query.Filter, 0); !st) return errors::Fail(st.error());
    Request request;
    request.Set("block_id", query.BlockID)
        .Set("filter", query.Filter)
        .Set("col_ids", query.ColumnIDs)
        .Set("zsmin", query.ZSMinutes);
    rankEnvelope reply;
    auto source = road(ctx, "/dh/bd", request, reply, dhproto::DecodeBlockDataResponse,
                       rankEnvelopeFromColumns);
    RETURN_IF_ERROR(source);
    // The column ids go back with the rows because this layout has no fixed columns: the station
    // echoes the request order, so the first value of a row belongs to the first id.
    return ranking::Result{.Function = "bd",
                           .Layout = std::string(ranking::LayoutRequested),
                           .Rows = plainRows(std::move(reply.datas)),
                           .Source = std::move(*source),
                           .ColumnIDs = query.ColumnIDs};
  }

  errors::Result<ranking::Result> CapitalFlowTop(const core::context::Context& ctx,
                                                 const ranking::CapitalFlowQuery& query) override {
    // Windows below 5 pass. Others are refused because an empty success would look like a day
    // without data.
    if (query.Window >= 5) {
      return errors::Fail(fmt::Errorf(
          "%w: unknown capital-flow window %d (the station would answer an empty success)",
          ErrBadQuery, query.Window));
    }
    // Accepts 0 to 7, where 0 asks for no sort and leaves the rows in cache order.
    if (query.SortColumnID >= 8) {
      return errors::Fail(fmt::Errorf(
          "%w: capital-flow sort column must be 1..7 (or 0 for cache order)", ErrBadQuery));
    }
    Request request;
    request.Set("cftype", query.Window)
        .Set("sort_id", query.SortColumnID)
        .Set("sort_kind", uint32_t{query.Descending ? 1u : 0u});
    rankEnvelope reply;
    auto source = road(ctx, "/dh/cf", request, reply, dhproto::DecodeCapitalFlowResponse,
                       rankEnvelopeFromCapitalFlow);
    RETURN_IF_ERROR(source);
    ranking::Result out{.Function = "cf",
                        .Layout = std::string(ranking::LayoutCapitalFlow),
                        .Rows = rowsFrom(std::move(reply.datas), ranking::LayoutCapitalFlow),
                        .Source = std::move(*source),
                        .Date = reply.date};
    // The sort is recorded only when a column was requested, so that cache order is not reported
    // as sorted, even if Descending was set.
    if (query.SortColumnID != 0) {
      out.ServerSorted = ranking::Sort{.ColumnID = query.SortColumnID,
                                       .Descending = query.Descending,
                                       .Mode = std::string(ranking::SortServer)};
    }
    return out;
  }

  errors::Result<ranking::IndexOverview> IndexOverview(
      const core::context::Context& ctx, const std::vector<std::string>& securities) override {
    if (securities.empty()) {
      return errors::Fail(fmt::Errorf("%w: at least one security is required", ErrBadQuery));
    }
    // Keeps the normalized codes, which serve both as the request and as the list that the answer
    // is checked against. One code that cannot be normalized fails the whole call.
    std::vector<std::string> secs;
    secs.reserve(securities.size());
    for (const std::string& s : securities) {
      auto normalized = NormalizeSecurity(s);
      if (!normalized) {
        return errors::Fail(fmt::Errorf("%w: %s", ErrBadQuery, normalized.error().text()));
      }
      secs.push_back(std::move(*normalized));
    }
    Request request;
    request.Set("secs", secs);
    indexResponse reply;
    auto source = road(ctx, "/dh/i", request, reply, dhproto::DecodeIndexResponse,
                       indexColumnsFromDH);
    RETURN_IF_ERROR(source);
    ranking::IndexOverview out;
    out.Source = std::move(*source);
    out.Quotes.reserve(reply.datas.size());
    // Holds the codes as the station spelled them. The check for missing ones works by exact text,
    // so it relies on the station answering with the normalized form.
    std::unordered_set<std::string> answered;
    for (const indexColumn& c : reply.datas) {
      out.Quotes.push_back(ranking::IndexQuote{.Security = c.sec,
                                               .Close = c.close,
                                               .PrevClose = c.prev_close,
                                               .TotalMoney = c.total_money,
                                               .Open = c.open,
                                               .Volume = c.volume});
      answered.insert(c.sec);
    }
    // Asked for sh600000 and sz000001 and answered only for the first, the result lists sz000001
    // as missing and is still a success. Missing codes keep the request order, and a code
    // requested twice is listed twice.
    for (const std::string& s : secs) {
      if (!answered.contains(s)) out.Missing.push_back(s);
    }
    return out;
  }

  errors::Result<ranking::RealData> RealData(const core::context::Context& ctx,
                                             const ranking::RealDataQuery& query) override {
    if (query.BlockID == 0) {
      return errors::Fail(fmt::Errorf("%w: a block id is required", ErrBadQuery));
    }
    // Only minute data needs a range. A daily query ignores Begin and End, and they are not sent
    // either.
    if (!query.Daily &&
        (query.Begin.IsZero() || query.End.IsZero() || !query.Begin.Before(query.End))) {
      return errors::Fail(fmt::Errorf(
          "%w: minute real-data requires an explicit begin/end range (end exclusive)",
          ErrBadQuery));
    }
    Request request;
    // The type is 2 for daily bars and 1 for minute bars.
    request.Set("block_id", query.BlockID).Set("type", uint32_t{query.Daily ? 2u : 1u});
    if (!query.Daily) {
      request.Set("begin", query.Begin.UnixMilli()).Set("end", query.End.UnixMilli());
    }
    dhRealDataResponse reply;
    auto source = road(ctx, "/dh/rd", request, reply, dhproto::DecodeRealDataResponse,
                       realDataFromDH);
    RETURN_IF_ERROR(source);
    ranking::RealData out;
    out.Source = std::move(*source);
    out.Series.reserve(reply.col.size());
    for (const dhRealColumn& c : reply.col) {
      ranking::RealSeries series{.Security = c.sec};
      // A column without bars is kept as an empty series, and its precision is not looked at, so a
      // missing "pdp" does no harm there.
      if (!c.datas.empty()) {
        auto scale = scaleFrom(c.pdp, c.datas.size());
        // The code is the station's text: it may not start a line of the error.
        if (!scale) {
          return errors::Fail(
              fmt::Errorf("series %s: %w", core::text::EscapeControl(c.sec), scale.error()));
        }
        series.Bars.reserve(c.datas.size());
        for (const dhRealBar& b : c.datas) {
          // Times become whole seconds: 1700000000 stays as it is and 1700000000123 is divided
          // down to 1700000000. Prices and money are divided by the scale, volume is not.
          ranking::RealBar bar{
              .TimeUnix = static_cast<int64_t>(b.time < kMillisBound ? b.time : b.time / 1000),
              .Open = static_cast<double>(b.open) / *scale,
              .High = static_cast<double>(b.high) / *scale,
              .Low = static_cast<double>(b.low) / *scale,
              .Close = static_cast<double>(b.close) / *scale,
              .Volume = static_cast<double>(b.volume),
              .Money = static_cast<double>(b.money) / *scale};
          // The adjusted value serves as the previous close of daily bars only. A 0 counts as not
          // given and leaves PrevClose at its default.
          if (query.Daily && b.adjusted != 0) {
            bar.PrevClose = static_cast<double>(b.adjusted) / *scale;
          }
          series.Bars.push_back(bar);
        }
      }
      out.Series.push_back(std::move(series));
    }
    return out;
  }

 private:
  // Runs the road on `path` with the reply record `reply`; a TCP station's
  // reply is read by `decode` and converted by `convert`.
  template <class Reply, class Decode, class Convert>
  errors::Result<std::string> road(const core::context::Context& ctx, std::string_view path,
                                   const Request& request, Reply& reply, Decode decode,
                                   Convert convert) {
    // Joins decoding and conversion into one codec, so a TCP reply lands in the same record that
    // ReplyInto fills from JSON. The codec holds the address of the reply, which must therefore
    // outlive the dispatch below.
    TcpCodec codec = tableCodec(
        path, request,
        decodeInto(
            decode, [convert](const auto& decoded, Reply& out) { out = convert(decoded); },
            &reply));
    // The codec is a local passed by pointer and must stay alive during this call. The string
    // returned becomes the Source of the caller's result.
    return client_->road().dispatchCapability(ctx, path, request, ReplyInto(&reply), &codec);
  }

  errors::Result<ranking::Result> rankFamily(const core::context::Context& ctx,
                                             std::string_view path, const ranking::Query& query,
                                             std::string_view layout, std::string_view function,
                                             rankingDecoder decode) {
    // Nothing is sent if preparation fails. Replay does not come through here because it adds
    // parameters between the two steps.
    auto prepared = prepareRank(query);
    RETURN_IF_ERROR(prepared);
    return finishRank(ctx, path, query, std::move(*prepared), layout, function, decode);
  }

  errors::Result<ranking::Result> finishRank(const core::context::Context& ctx,
                                             std::string_view path, const ranking::Query& query,
                                             preparedRank prepared, std::string_view layout,
                                             std::string_view function, rankingDecoder decode) {
    // The JSON reader and the binary converter both fill this record, and its columns are then
    // moved into the rows, so it is used for one reply only.
    rankEnvelope reply;
    auto source = road(ctx, path, prepared.request, reply, decode, rankEnvelopeFromRanking);
    RETURN_IF_ERROR(source);
    ranking::Result out{.Function = std::string(function),
                        .Layout = std::string(layout),
                        .Rows = rowsFrom(std::move(reply.datas), layout),
                        .Source = std::move(*source),
                        .Universe = query.Universe,
                        .StartIndex = reply.start_idx};
    // Reports the query's own sort as done by the station, and only if it was really sent.
    if (prepared.decision.sendToServer) out.ServerSorted = query.Sort;
    // The sort is read without a check, so ResolveSort must ask for local sorting only when the
    // query has a sort.
    if (prepared.decision.wantLocal) {
      if (auto st = out.SortLocally(query.Sort->ColumnID, query.Sort->Descending); !st) {
        return errors::Fail(st.error());
      }
    }
    return out;
  }

  // Not null, as NewRankingSession refuses an empty pointer, so the methods use it without
  // checking.
  ClientPtr client_;
};

}  // namespace

// The session class is local to this source file, so other code gets a session through this
// function and sees only the ranking::Session interface.
errors::Result<std::shared_ptr<ranking::Session>> NewRankingSession(ClientPtr client) {
  if (!client) {
    return errors::Fail(errors::Error::New("datahost ranking session requires a client"));
  }
  return std::shared_ptr<ranking::Session>(std::make_shared<rankingSession>(std::move(client)));
}

}  // namespace market_sdk::datahost
