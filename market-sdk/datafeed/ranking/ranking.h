// The ranking questions the DataHost stations answer, independent of any
// transport: the query records and their checks, the result records with
// their JSON form, how a value is found in a result row, local sorting, the
// rule that decides whether the station or the client sorts, and Session,
// the interface of the eight ranking operations (implemented over the
// DataHost client by datahost::NewRankingSession).
//
// JSON form (written by the command line and the native library):
//   Result:  function, layout, rows (always an array), source, startIndex,
//            columnIds (left out when empty), date (left out when 0);
//            Universe and ServerSorted are never written
//   Row:     security, values, timeUnix / status (left out when 0),
//            suspended (left out when false)
//   IndexOverview: source, quotes, missing (left out when empty)
//   RealData: source, series; RealSeries: security, bars (null when none);
//   RealBar: timeUnix, open, high, low, close, volume, money, prevClose
//            (left out when absent)
//
// Every input error wraps ErrBadQuery ("invalid ranking query: <detail>").
// Records are plain values; a Result is not shared while SortLocally runs.
// The built-in column dictionary Capability consults is built once, on
// first use, and is safe to read from any thread.
#ifndef MARKET_SDK_DATAFEED_RANKING_RANKING_H_
#define MARKET_SDK_DATAFEED_RANKING_RANKING_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "core/json/fields.h"
#include "core/time/time.h"

namespace market_sdk::columns {
class Dictionary;
}

namespace market_sdk::ranking {

inline const core::errors::Kind ErrBadQuery{"invalid ranking query"};

// Most securities in one universe; most rows in one page.
inline constexpr uint32_t MaxSecurities = 4096;
inline constexpr uint32_t MaxRowCount = 100;

// Bits the station applies to a block's rows.
using Filter = uint32_t;
inline constexpr Filter FilterKCB = 1;
inline constexpr Filter FilterCYB = 2;
inline constexpr Filter FilterST = 4;
inline constexpr Filter FilterEndDFZ = 8;
inline constexpr Filter FilterEndQYZ = 16;
inline constexpr Filter FilterEndGSZ = 32;
inline constexpr Filter filterAll = 63;

using ReplayMode = uint32_t;
inline constexpr ReplayMode ReplayTick = 0;
inline constexpr ReplayMode ReplayMinute = 2;

using CFWindow = uint32_t;
inline constexpr CFWindow CFWindow5Days = 0;
inline constexpr CFWindow CFWindow10Days = 1;
inline constexpr CFWindow CFWindow20Days = 2;
inline constexpr CFWindow CFWindow30Days = 3;
inline constexpr CFWindow CFWindowQuarter = 4;

// "local", "server", or empty to let ResolveSort decide.
using SortMode = std::string;
inline constexpr std::string_view SortLocal = "local";
inline constexpr std::string_view SortServer = "server";

// How a row's values map to column identifiers.
using Layout = std::string;
inline constexpr std::string_view LayoutRank = "rank";
inline constexpr std::string_view LayoutCapitalGame = "cg";
inline constexpr std::string_view LayoutCapitalFlow = "cf";
inline constexpr std::string_view LayoutRangeRank = "rrk";
inline constexpr std::string_view LayoutRequested = "requested";

// A block alone, a block with one security whose page is wanted, or an
// explicit list of 1 to MaxSecurities codes (sent as passed in).
struct Universe {
  uint32_t BlockID = 0;  // 0: no block
  std::vector<std::string> Securities{};
  std::string LocateSecurity{};
  core::errors::Status Validate() const;
};

struct Sort {
  uint32_t ColumnID = 0;
  bool Descending = false;
  SortMode Mode{};
  bool operator==(const Sort&) const = default;
};

// Both 0: no page, the whole set.
struct Page {
  int32_t StartIndex = 0;
  uint32_t RowCount = 0;
  bool IsZero() const { return StartIndex == 0 && RowCount == 0; }
};

// Filter bits above the six named ones, or bits also in `mask` (those a
// block declares unsupported), are refused.
core::errors::Status ValidateFilter(Filter filter, Filter mask);

struct Query {
  ranking::Universe Universe{};
  std::optional<ranking::Sort> Sort{};  // none: the station's own order
  ranking::Filter Filter = 0;
  ranking::Page Page{};
  uint32_t ZSMinutes = 0;  // "zsmin"
};

struct ReplayQuery : Query {
  core::time::Time ReplayTime{};  // required
  ReplayMode Mode = ReplayTick;
};

struct RangeQuery {
  ranking::Universe Universe{};
  std::optional<ranking::Sort> Sort{};  // always sorted locally
  ranking::Filter Filter = 0;
  ranking::Page Page{};
  core::time::Time Start{};
  core::time::Time End{};
  std::string Adjust{};  // a price adjustment ("", "qfq", "forward", ...)
};

struct BlockDataQuery {
  uint32_t BlockID = 0;
  std::vector<uint32_t> ColumnIDs{};  // rank columns, in the order wanted
  ranking::Filter Filter = 0;
  uint32_t ZSMinutes = 0;
};

struct CapitalFlowQuery {
  CFWindow Window = CFWindow5Days;
  uint32_t SortColumnID = 0;  // 0: the station's cached order; 1..7
  bool Descending = false;
};

struct RealDataQuery {
  uint32_t BlockID = 0;
  bool Daily = false;  // daily bars instead of minute bars
  core::time::Time Begin{};
  core::time::Time End{};  // exclusive
};

struct Row {
  std::string Security{};
  std::vector<double> Values{};  // in the station's order
  int64_t TimeUnix = 0;          // the row's first integer
  int32_t Status = 0;            // low 32 bits of the row's second integer
  bool HasStatus = false;        // the row carried at least two integers
  bool Suspended = false;        // fewer values than a full row of its layout
  static const core::json::Fields<Row>& JSONFields();
};

struct Result {
  std::string Function{};  // "rank", "cg", "replay", "rrk", "bd" or "cf"
  ranking::Layout Layout{};
  std::vector<Row> Rows{};
  std::string Source{};
  ranking::Universe Universe{};
  uint32_t StartIndex = 0;
  std::vector<uint32_t> ColumnIDs{};  // block data: the requested columns
  uint32_t Date = 0;                  // capital-flow top list
  std::optional<ranking::Sort> ServerSorted{};

  // The value of column `id` in `row` (one of this result's rows), by the
  // layout; nullopt when the row has none.
  std::optional<double> Value(const Row& row, uint32_t id) const;
  // Reorders Rows, stably, by column `id`: rows with a value first; those
  // without keep their order behind them. Fails when no row has the column.
  core::errors::Status SortLocally(uint32_t id, bool descending);

  static const core::json::Fields<Result>& JSONFields();
};

// The number of values of a full row: 101 "rank", 22 "cg", 7 "cf",
// 15 "rrk", 0 any other layout.
size_t fullWidth(std::string_view layout);

struct IndexQuote {
  std::string Security{};
  double Close = 0;
  double PrevClose = 0;
  double TotalMoney = 0;
  double Open = 0;
  double Volume = 0;
  static const core::json::Fields<IndexQuote>& JSONFields();
};

struct IndexOverview {
  std::string Source{};
  std::vector<IndexQuote> Quotes{};
  std::vector<std::string> Missing{};  // asked, not answered, in the order asked
  static const core::json::Fields<IndexOverview>& JSONFields();
};

struct RealBar {
  int64_t TimeUnix = 0;
  double Open = 0;
  double High = 0;
  double Low = 0;
  double Close = 0;
  double Volume = 0;
  double Money = 0;
  std::optional<double> PrevClose{};
  static const core::json::Fields<RealBar>& JSONFields();
};

struct RealSeries {
  std::string Security{};
  std::vector<RealBar> Bars{};  // written as null when the station sent none
  static const core::json::Fields<RealSeries>& JSONFields();
};

struct RealData {
  std::string Source{};
  std::vector<RealSeries> Series{};
  static const core::json::Fields<RealData>& JSONFields();
};

// "rank" when the built-in rank dictionary names the column, else "unknown".
using ColumnSource = std::string;

struct SortCapability {
  uint32_t ColumnID = 0;
  bool ServerSortable = false;
  ColumnSource Source{};
};

// The station's sortable set is the rank set, whatever operation sorts.
SortCapability Capability(uint32_t id);

struct SortDecision {
  bool sendToServer = false;
  bool wantLocal = false;
};

// Who sorts: nobody without a sort; an empty mode picks "local" for a
// column the station cannot sort, or for an explicit list without a page,
// else "server".
core::errors::Result<SortDecision> ResolveSort(const std::optional<Sort>& sort,
                                               const Universe& universe, const Page& page);

// The built-in dictionary without extensions; built on first use. A table
// defect ends the process.
const columns::Dictionary& builtinDictionary();

// The eight ranking operations. Each context bounds the whole request.
// Implementations are safe for concurrent use.
class Session {
 public:
  virtual ~Session() = default;
  virtual core::errors::Result<Result> BlockData(const core::context::Context& ctx,
                                                 const BlockDataQuery& query) = 0;
  virtual core::errors::Result<Result> CapitalFlowTop(const core::context::Context& ctx,
                                                      const CapitalFlowQuery& query) = 0;
  virtual core::errors::Result<Result> CapitalGame(const core::context::Context& ctx,
                                                   const Query& query) = 0;
  virtual core::errors::Result<ranking::IndexOverview> IndexOverview(
      const core::context::Context& ctx, const std::vector<std::string>& securities) = 0;
  virtual core::errors::Result<Result> RangeRank(const core::context::Context& ctx,
                                                 const RangeQuery& query) = 0;
  virtual core::errors::Result<Result> Rank(const core::context::Context& ctx,
                                            const Query& query) = 0;
  virtual core::errors::Result<ranking::RealData> RealData(const core::context::Context& ctx,
                                                           const RealDataQuery& query) = 0;
  virtual core::errors::Result<Result> Replay(const core::context::Context& ctx,
                                              const ReplayQuery& query) = 0;
};

}  // namespace market_sdk::ranking

#endif  // MARKET_SDK_DATAFEED_RANKING_RANKING_H_
