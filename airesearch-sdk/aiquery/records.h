// The platform's wire form of the tool answers (keys as the platform sends
// them, read leniently: unknown keys ignored, missing ones left empty) and
// their conversion into the result records. Internal to the package.
#ifndef AIRESEARCH_SDK_AIQUERY_RECORDS_H_
#define AIRESEARCH_SDK_AIQUERY_RECORDS_H_

#include <vector>

#include "airesearch-sdk/aiquery/aiquery.h"
#include "core/json/decode.h"
#include "core/json/parse.h"
#include "core/json/value.h"

namespace airesearch_sdk::aiquery {

// The wire keys of one match.
void bindWire(core::json::ObjectDecoder& d, TableMatch& m);
void bindWire(core::json::ObjectDecoder& d, ColumnMatch& m);
void bindWire(core::json::ObjectDecoder& d, SecurityMatch& m);

template <class T>
struct wireMatch {
  T match;
  Status DecodeJSON(const core::json::Value& v, core::json::Mode mode) {
    core::json::ObjectDecoder d(v, mode);
    bindWire(d, match);
    return d.Finish();
  }
};

template <class T>
struct wireMatches {
  std::vector<wireMatch<T>> matches;
  Status DecodeJSON(const core::json::Value& v, core::json::Mode mode) {
    core::json::ObjectDecoder d(v, mode);
    d.Field("matches", &matches);
    return d.Finish();
  }
};

// {"matches": [...]} into a list that is always present (empty for null data).
template <class T>
Status decodeMatches(const core::json::Value& data, std::vector<T>* out) {
  wireMatches<T> w;
  if (auto st = core::json::DecodeValue(data, &w, core::json::Mode::kLenient, ""); !st) return st;
  out->clear();
  out->reserve(w.matches.size());
  for (auto& m : w.matches) out->push_back(std::move(m.match));
  return {};
}

// {"columns", "rows", "executedSql", "warnings"}; each cell keeps its JSON
// text as it stands in doc.
Status decodeRows(const core::json::Document& doc, const core::json::Value& data, Rows* out);

}  // namespace airesearch_sdk::aiquery

#endif  // AIRESEARCH_SDK_AIQUERY_RECORDS_H_
