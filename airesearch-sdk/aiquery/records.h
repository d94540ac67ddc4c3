// The platform's wire form of the tool answers (keys as the platform sends
// them, read leniently: unknown keys ignored, missing ones left empty) and
// their conversion into the result records. Internal to the package.
#ifndef AIRESEARCH_SDK_AIQUERY_RECORDS_H_
#define AIRESEARCH_SDK_AIQUERY_RECORDS_H_

#include <vector>

#include "airesearch-sdk/aiquery/aiquery.h"
#include "core/json/fields.h"
#include "core/json/parse.h"
#include "core/json/value.h"

namespace airesearch_sdk::aiquery {

// The wire keys of one match (the records write their own JSON under other
// keys).
template <class T>
const core::json::Fields<T>& wireFields();
template <>
const core::json::Fields<TableMatch>& wireFields<TableMatch>();
template <>
const core::json::Fields<ColumnMatch>& wireFields<ColumnMatch>();
template <>
const core::json::Fields<SecurityMatch>& wireFields<SecurityMatch>();

template <class T>
struct wireMatches {
  std::vector<T> matches;
  static const core::json::Fields<wireMatches>& JSONFields() {
    static const core::json::Fields<wireMatches> fields{
        {"matches", &wireMatches::matches, wireFields<T>()},
    };
    return fields;
  }
};

// {"matches": [...]} into a list that is always present (empty for null data).
template <class T>
Status decodeMatches(const core::json::Value& data, std::vector<T>* out) {
  wireMatches<T> w;
  if (auto st = core::json::DecodeValue(data, &w, core::json::Mode::kLenient, ""); !st) return st;
  *out = std::move(w.matches);
  return {};
}

// {"columns", "rows", "executedSql", "warnings"}; each cell keeps its JSON
// text as it stands in doc.
Status decodeRows(const core::json::Document& doc, const core::json::Value& data, Rows* out);

}  // namespace airesearch_sdk::aiquery

#endif  // AIRESEARCH_SDK_AIQUERY_RECORDS_H_
