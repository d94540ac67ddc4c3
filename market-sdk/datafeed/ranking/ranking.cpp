/*
 * Holds the JSON field tables of the ranking records, the checks on a query's universe and filter,
 * and the rule that decides who sorts. The tables are function-local statics, built once on first
 * call and then handed out by reference. The checks return an error wrapping ErrBadQuery at the
 * first rule broken, so their order decides which message a caller sees. ResolveSort asks
 * Capability whether the station can sort a column, and Capability in turn reads the shared
 * built-in dictionary.
 */
#include "market-sdk/datafeed/ranking/ranking.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/fmt/fmt.h"
#include "market-sdk/datafeed/columns/columns.h"

namespace market_sdk::ranking {

namespace errors = core::errors;
namespace fmt = core::fmt;
namespace json = core::json;

// HasStatus has no entry here, and a status of 0 is left out, so the JSON of a row that carried
// status 0 looks the same as that of a row without one.
const json::Fields<Row>& Row::JSONFields() {
  static const json::Fields<Row> fields{
      {"security", &Row::Security},
      {"values", &Row::Values},
      {"timeUnix", &Row::TimeUnix, json::OmitEmpty},
      {"status", &Row::Status, json::OmitEmpty},
      {"suspended", &Row::Suspended, json::OmitEmpty},
  };
  return fields;
}

const json::Fields<Result>& Result::JSONFields() {
  static const json::Fields<Result> fields{
      {"function", &Result::Function},
      {"layout", &Result::Layout},
      {"rows", &Result::Rows},
      {"source", &Result::Source},
      {"startIndex", &Result::StartIndex},
      {"columnIds", &Result::ColumnIDs, json::OmitEmpty},
      {"date", &Result::Date, json::OmitEmpty},
  };
  return fields;
}

const json::Fields<IndexQuote>& IndexQuote::JSONFields() {
  static const json::Fields<IndexQuote> fields{
      {"security", &IndexQuote::Security},     {"close", &IndexQuote::Close},
      {"prevClose", &IndexQuote::PrevClose},   {"totalMoney", &IndexQuote::TotalMoney},
      {"open", &IndexQuote::Open},             {"volume", &IndexQuote::Volume},
  };
  return fields;
}

const json::Fields<IndexOverview>& IndexOverview::JSONFields() {
  static const json::Fields<IndexOverview> fields{
      {"source", &IndexOverview::Source},
      {"quotes", &IndexOverview::Quotes},
      {"missing", &IndexOverview::Missing, json::OmitEmpty},
  };
  return fields;
}

// PrevClose is optional, so OmitEmpty drops it when it holds nothing; a present 0 is still written
// as "prevClose":0.
const json::Fields<RealBar>& RealBar::JSONFields() {
  static const json::Fields<RealBar> fields{
      {"timeUnix", &RealBar::TimeUnix}, {"open", &RealBar::Open},
      {"high", &RealBar::High},         {"low", &RealBar::Low},
      {"close", &RealBar::Close},       {"volume", &RealBar::Volume},
      {"money", &RealBar::Money},       {"prevClose", &RealBar::PrevClose, json::OmitEmpty},
  };
  return fields;
}

const json::Fields<RealSeries>& RealSeries::JSONFields() {
  static const json::Fields<RealSeries> fields{
      {"security", &RealSeries::Security},
      {"bars", &RealSeries::Bars, json::NullIfEmpty},
  };
  return fields;
}

const json::Fields<RealData>& RealData::JSONFields() {
  static const json::Fields<RealData> fields{
      {"source", &RealData::Source},
      {"series", &RealData::Series},
  };
  return fields;
}

// What passes is a block alone, a block with LocateSecurity, or a list alone. With all three set,
// the first check answers, not the one for block and list.
errors::Status Universe::Validate() const {
  if (!Securities.empty() && !LocateSecurity.empty()) {
    return errors::Fail(
        fmt::Errorf("%w: Securities and LocateSecurity are mutually exclusive", ErrBadQuery));
  }
  if (BlockID != 0 && !Securities.empty()) {
    return errors::Fail(fmt::Errorf(
        "%w: a block and an explicit list cannot be combined; use LocateSecurity to find one "
        "security's page inside a block",
        ErrBadQuery));
  }
  if (BlockID == 0 && !LocateSecurity.empty()) {
    return errors::Fail(fmt::Errorf("%w: LocateSecurity requires a BlockID", ErrBadQuery));
  }
  if (BlockID == 0 && Securities.empty()) {
    return errors::Fail(fmt::Errorf(
        "%w: an empty universe would draw a silent empty success from the station", ErrBadQuery));
  }
  // A block reaches this point with an empty list and passes; a list of 4096 passes and one of
  // 4097 fails. Duplicates count, since just the size is looked at.
  if (Securities.size() > MaxSecurities) {
    return errors::Fail(fmt::Errorf(
        "%w: at most %d securities per request (the station caps there silently)", ErrBadQuery,
        MaxSecurities));
  }
  return {};
}

// Bits outside the named six are tested first, so the second message can name known bits only. For
// example, 0xFF leaves 0xC0 and fails at once, while filter 5 with mask 4 shares 0x4 and fails
// second.
errors::Status ValidateFilter(Filter filter, Filter mask) {
  if (Filter unknown = filter & ~filterAll; unknown != 0) {
    return errors::Fail(fmt::Errorf(
        "%w: filter carries unknown bits 0x%X; only six named bits exist", ErrBadQuery, unknown));
  }
  if (Filter common = filter & mask; common != 0) {
    return errors::Fail(fmt::Errorf(
        "%w: this block declares filter bits 0x%X unsupported; applying them is undefined "
        "behaviour",
        ErrBadQuery, common));
  }
  return {};
}

size_t fullWidth(std::string_view layout) {
  if (layout == LayoutRank) return 101;
  if (layout == LayoutCapitalGame) return 22;
  if (layout == LayoutCapitalFlow) return 7;
  if (layout == LayoutRangeRank) return 15;
  return 0;
}

// The dictionary is allocated and never deleted, so references to it stay valid even while other
// static objects are destroyed at exit.
const columns::Dictionary& builtinDictionary() {
  static const columns::Dictionary* dict = [] {
    auto d = columns::NewDictionary();
    if (!d) {
      std::fprintf(stderr, "ranking: builtin column dictionary is invalid: %s\n",
                   d.error().text().c_str());
      std::abort();
    }
    return new columns::Dictionary(std::move(*d));
  }();
  return *dict;
}

// The two answers come from separate lookups and may disagree: column 10001 is sortable but has
// source "unknown", while column 64 has source "rank" and is not sortable.
SortCapability Capability(uint32_t id) {
  const bool named = builtinDictionary().Lookup(columns::FunctionRank, id).has_value();
  return SortCapability{.ColumnID = id,
                        .ServerSortable = columns::ServerSortable(id),
                        .Source = named ? "rank" : "unknown"};
}

errors::Result<SortDecision> ResolveSort(const std::optional<Sort>& sort, const Universe& universe,
                                         const Page& page) {
  if (!sort) return SortDecision{};
  const bool sortable = Capability(sort->ColumnID).ServerSortable;
  std::string_view mode = sort->Mode;
  if (mode.empty()) {
    // The condition groups as (not sortable) or (list without a page). A list without a page is
    // already whole on the client, so it sorts there; the same list with RowCount 20, or with
    // StartIndex 5 alone, goes to the station.
    mode = !sortable || (!universe.Securities.empty() && page.IsZero()) ? SortLocal : SortServer;
  }
  if (mode == SortLocal) {
    // An empty mode can land here too: an unsortable column with a page was turned into SortLocal
    // above, so the caller gets this error without having asked for local sorting. Sorting one
    // page would order those rows only among themselves.
    if (!page.IsZero()) {
      return errors::Fail(fmt::Errorf(
          "%w: SortLocal requires the whole set; it cannot be combined with Page", ErrBadQuery));
    }
    return SortDecision{.sendToServer = false, .wantLocal = true};
  }
  if (mode == SortServer) {
    // Only an explicit "server" gets here with an unsortable column, because an empty mode has
    // already become local for it.
    if (!sortable) {
      return errors::Fail(fmt::Errorf(
          "%w: column %d is not in the station's sortable set (rank_sort); refusing to silently "
          "degrade to local sorting",
          ErrBadQuery, sort->ColumnID));
    }
    return SortDecision{.sendToServer = true, .wantLocal = false};
  }
  // Modes are compared by exact text, so "Server" ends here.
  return errors::Fail(fmt::Errorf("%w: unknown sort mode %q", ErrBadQuery, sort->Mode));
}

}  // namespace market_sdk::ranking
