// Reference data records: the queries and answers of the trading calendar,
// corporate actions, share changes and security search, and the error kinds
// of the reference package. The answers cross process boundaries as JSON
// (the native library and the light market data client exchange them), so
// their keys and order are fixed:
//   TradingCalendar  generation, sourceFile, timezone, from, to,
//                    nonTradingDates ([] when empty, never null)
//   TradingDay       generation, sourceFile, date, isTrading, previous, next
//   CorporateActions security, generation, sourceFile, actions ([] when empty)
//   CorporateAction  effectiveDate (RFC 3339), sourceType, ratioBasis*,
//                    stockDividendRatio*, cashDividendRatio*, allotmentRatio*,
//                    allotmentPriceRaw*, description*
//   ShareChange      security, generation, sourceFile, asOf, effectiveDate,
//                    sourceType, floatShares*, totalShares*
//   SearchResult     query, generation, sourceFile, searchedFields,
//                    searchedKinds, offset, limit, hasMore, items ([] when empty)
//   Candidate        kind, code, name, longName*, pinyin*, market*,
//                    category*, matchedField*, matchedValue*
// (* left out when empty or absent). Queries have no JSON form.
//
// This package depends on the core only. Plain values; safe to copy and
// share between threads.
#ifndef MARKET_SDK_DATAFEED_REFERENCE_RECORDS_H_
#define MARKET_SDK_DATAFEED_REFERENCE_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/fields.h"
#include "core/time/time.h"

namespace market_sdk::reference {

// Failures to resolve the generation or to find and open its files.
inline const core::errors::Kind ErrNoGeneration{"no market file generation has been published"};
inline const core::errors::Kind ErrNotFound{"no such reference record"};
inline const core::errors::Kind ErrBadQuery{"invalid reference query"};

struct CalendarQuery {
  std::string Anchor;  // "YYYY-MM-DD", required
  int64_t Days = 0;    // half-width of the window in days; <= 0 means 370
};

struct TradingCalendar {
  std::string Generation;
  std::string SourceFile;  // "notrade_day.txt"
  std::string Timezone;    // "Asia/Shanghai"
  std::string From;        // "YYYY-MM-DD"
  std::string To;
  std::vector<std::string> NonTradingDates;  // ascending

  static const core::json::Fields<TradingCalendar>& JSONFields();
};

struct TradingDay {
  std::string Generation;
  std::string SourceFile;
  std::string Date;
  bool IsTrading = false;
  std::string Previous;  // nearest trading day strictly before Date
  std::string Next;      // and strictly after

  static const core::json::Fields<TradingDay>& JSONFields();
};

struct CorporateActionQuery {
  std::string Security;   // matched exactly as stored, after trimming
  core::time::Time From;  // zero: open
  core::time::Time To;    // zero: open
};

struct CorporateAction {
  core::time::Time EffectiveDate;  // midnight UTC
  int64_t SourceType = 0;
  std::string RatioBasis;  // "per_10_shares" for type 1
  std::optional<double> StockDividendRatio;
  std::optional<double> CashDividendRatio;
  std::optional<double> AllotmentRatio;
  std::optional<int64_t> AllotmentPriceRaw;
  std::string Description;

  static const core::json::Fields<CorporateAction>& JSONFields();
};

struct CorporateActions {
  std::string Security;
  std::string Generation;
  std::string SourceFile;                // "xrxd.db3"
  std::vector<CorporateAction> Actions;  // ascending effective date

  static const core::json::Fields<CorporateActions>& JSONFields();
};

struct ShareChangeQuery {
  std::string Security;
  core::time::Time AsOf;  // required
};

struct ShareChange {
  std::string Security;
  std::string Generation;
  std::string SourceFile;
  core::time::Time AsOf;  // as asked, in its own zone
  core::time::Time EffectiveDate;
  int64_t SourceType = 0;
  std::optional<int64_t> FloatShares;
  std::optional<int64_t> TotalShares;

  static const core::json::Fields<ShareChange>& JSONFields();
};

struct SearchQuery {
  std::string Query;               // required
  int64_t Limit = 0;               // page size; < 1 means 20
  int64_t Offset = 0;              // must not be negative
  std::vector<std::string> Kinds;  // trimmed, blanks dropped; none: every kind
};

struct Candidate {
  std::string Kind;
  std::string Code;
  std::string Name;
  std::string LongName;
  std::string Pinyin;
  std::string Market;
  std::string Category;
  std::string MatchedField;
  std::string MatchedValue;

  static const core::json::Fields<Candidate>& JSONFields();
  bool operator==(const Candidate&) const = default;
};

struct SearchResult {
  std::string Query;
  std::string Generation;
  std::string SourceFile;
  std::vector<std::string> SearchedFields;
  std::vector<std::string> SearchedKinds;
  int64_t Offset = 0;
  int64_t Limit = 0;
  bool HasMore = false;
  std::vector<Candidate> Items;

  static const core::json::Fields<SearchResult>& JSONFields();
};

}  // namespace market_sdk::reference

#endif  // MARKET_SDK_DATAFEED_REFERENCE_RECORDS_H_
