// Finding a column's value in a row, by layout, and sorting a result
// locally.
#include <algorithm>
#include <cmath>

#include "core/fmt/fmt.h"
#include "market-sdk/datafeed/ranking/ranking.h"

namespace market_sdk::ranking {

namespace errors = core::errors;

std::optional<double> Result::Value(const Row& row, uint32_t id) const {
  const std::vector<double>& v = row.Values;
  if (Layout == LayoutRank) {
    // A suspended row only keeps the previous close and the price.
    if (row.Suspended && id > 1) return std::nullopt;
    if (id < v.size()) return v[id];
    return std::nullopt;
  }
  if (Layout == LayoutCapitalGame) {
    if (row.Suspended || id >= v.size()) return std::nullopt;
    return v[id];
  }
  if (Layout == LayoutCapitalFlow) {
    // The capital-flow dictionary counts from 1.
    if (id == 0 || id - 1 >= v.size()) return std::nullopt;
    return v[id - 1];
  }
  if (Layout == LayoutRangeRank) {
    // The range-ranking dictionary numbers its columns 0..14 in the
    // station's order of a full row.
    if (id >= v.size()) return std::nullopt;
    return v[id];
  }
  if (Layout == LayoutRequested) {
    for (size_t i = 0; i < ColumnIDs.size(); ++i) {
      if (ColumnIDs[i] == id) {
        if (i < v.size()) return v[i];
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

errors::Status Result::SortLocally(uint32_t id, bool descending) {
  struct keyed {
    std::optional<double> value;
    size_t index;
  };
  std::vector<keyed> keys;
  keys.reserve(Rows.size());
  size_t present = 0;
  for (size_t i = 0; i < Rows.size(); ++i) {
    keys.push_back(keyed{Value(Rows[i], id), i});
    if (keys.back().value) ++present;
  }
  if (present == 0) {
    return errors::Fail(core::fmt::Errorf(
        "%w: column %d is not present in this result (layout %s); it cannot be sorted locally",
        ErrBadQuery, id, Layout));
  }
  // Rows with a value first; among them a NaN goes behind every number, so
  // the order stays a strict weak ordering.
  std::stable_sort(keys.begin(), keys.end(), [descending](const keyed& a, const keyed& b) {
    if (a.value.has_value() != b.value.has_value()) return a.value.has_value();
    if (!a.value) return false;
    const bool a_nan = std::isnan(*a.value);
    const bool b_nan = std::isnan(*b.value);
    if (a_nan || b_nan) return !a_nan && b_nan;
    return descending ? *a.value > *b.value : *a.value < *b.value;
  });
  std::vector<Row> sorted;
  sorted.reserve(Rows.size());
  for (const keyed& k : keys) sorted.push_back(std::move(Rows[k.index]));
  Rows = std::move(sorted);
  return {};
}

}  // namespace market_sdk::ranking
