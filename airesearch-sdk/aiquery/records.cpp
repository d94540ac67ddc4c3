/*
 * Maps the platform's JSON keys onto the result records and writes those records back out under
 * their own member names. The wireFields tables serve decodeMatches for the three kinds of match,
 * while decodeRows first fills a wireRows and then moves or copies its parts into Rows. Reading
 * and writing use separate key lists, so a change to one does not alter the other.
 */
#include "airesearch-sdk/aiquery/records.h"

#include "core/json/marshal.h"
#include "core/json/raw_value.h"

namespace airesearch_sdk::aiquery {

namespace json = core::json;

// The platform's "tableName" lands in TableKey; the two names differ only for this record.
template <>
const json::Fields<TableMatch>& wireFields<TableMatch>() {
  // Built once on the first call, which the language makes safe between threads, and alive until
  // the program ends, so the returned reference stays valid.
  static const json::Fields<TableMatch> fields{
      {"displayName", &TableMatch::DisplayName},
      {"tableName", &TableMatch::TableKey},
      {"entityType", &TableMatch::EntityType},
      {"context", &TableMatch::Context},
      {"score", &TableMatch::Score},
  };
  return fields;
}

template <>
const json::Fields<ColumnMatch>& wireFields<ColumnMatch>() {
  static const json::Fields<ColumnMatch> fields{
      {"name", &ColumnMatch::Name},
      {"displayName", &ColumnMatch::DisplayName},
      {"tableName", &ColumnMatch::TableName},
      {"entityName", &ColumnMatch::EntityName},
      {"context", &ColumnMatch::Context},
      {"fieldType", &ColumnMatch::FieldType},
      {"score", &ColumnMatch::Score},
  };
  return fields;
}

template <>
const json::Fields<SecurityMatch>& wireFields<SecurityMatch>() {
  static const json::Fields<SecurityMatch> fields{
      {"code", &SecurityMatch::Code},
      {"displayName", &SecurityMatch::DisplayName},
      {"fieldName", &SecurityMatch::FieldName},
      {"type", &SecurityMatch::Type},
      {"score", &SecurityMatch::Score},
  };
  return fields;
}

namespace {

// "rows" as it arrives: null, or a list of objects (a null row reads as an
// empty one). The shape is checked in member order with the other keys; the
// cells stay views into the reply until decodeRows copies their texts.
struct wireRowList : json::RawValue {};

// Accepts null or a list whose rows are null or objects. A value of another kind returns at once
// and leaves out untouched, while a bad row is noted and the value is still stored.
Status DecodeValue(const json::Value& v, wireRowList* out, json::Mode, std::string_view) {
  if (!v.is_null() && !v.is_array()) {
    return core::errors::Fail(json::TypeError(v, "rows", "[]map[string]json.RawMessage"));
  }
  Status first;
  for (const json::Value& row : v.elements()) {
    // first converts to true while no error is held, so only the earliest bad row is kept:
    // [null,{},3] reports the 3.
    if (!row.is_null() && !row.is_object() && first) {
      first = core::errors::Fail(json::TypeError(row, "rows", "map[string]json.RawMessage"));
    }
  }
  out->value = v;
  out->present = true;
  return first;
}

struct wireRows {
  // Optional, so that a list the reply lacks stays distinct from one sent empty.
  std::optional<std::vector<std::string>> Columns;
  wireRowList Records;
  std::string ExecutedSQL;
  std::optional<std::vector<std::string>> Warnings;
  static const json::Fields<wireRows>& JSONFields() {
    static const json::Fields<wireRows> fields{
        {"columns", &wireRows::Columns},
        {"rows", &wireRows::Records},
        {"executedSql", &wireRows::ExecutedSQL},
        {"warnings", &wireRows::Warnings},
    };
    return fields;
  }
};

}  // namespace

// data must come from doc, because the cell texts are looked up there. When the decoding fails,
// out keeps its old content, since it is written only afterwards.
Status decodeRows(const json::Document& doc, const json::Value& data, Rows* out) {
  wireRows w;
  if (auto st = json::DecodeValue(data, &w, json::Mode::kLenient, ""); !st) return st;
  out->Columns = std::move(w.Columns);
  // Clears records left from earlier use of out; a null or missing "rows" must end as absent.
  out->Records.reset();
  if (w.Records.value.is_array()) {
    // Creates one empty record per row, so a null row needs no case of its own, and an empty list
    // is still present.
    auto& records = out->Records.emplace(w.Records.value.elements().size());
    for (size_t i = 0; i < records.size(); ++i) {
      for (const json::Member& m : w.Records.value.elements()[i].members()) {
        // The text is copied because the view would dangle once doc is gone. It is not parsed, so
        // 10.50 stays 10.50. A repeated key keeps the later cell.
        records[i][std::string(m.key)] = RawJSON{std::string(doc.RawText(m.value))};
      }
    }
  }
  out->ExecutedSQL = std::move(w.ExecutedSQL);
  out->Warnings = std::move(w.Warnings);
  return {};
}

void TableMatch::WriteJSON(json::Writer& w) const {
  w.BeginObject();
  w.Field("DisplayName", DisplayName).Field("TableKey", TableKey).Field("EntityType", EntityType);
  w.Field("Context", Context).Field("Score", Score);
  w.EndObject();
}

void ColumnMatch::WriteJSON(json::Writer& w) const {
  w.BeginObject();
  w.Field("Name", Name).Field("DisplayName", DisplayName).Field("TableName", TableName);
  w.Field("EntityName", EntityName).Field("Context", Context).Field("FieldType", FieldType);
  w.Field("Score", Score);
  w.EndObject();
}

void SecurityMatch::WriteJSON(json::Writer& w) const {
  w.BeginObject();
  w.Field("Code", Code).Field("DisplayName", DisplayName).Field("FieldName", FieldName);
  w.Field("Type", Type).Field("Score", Score);
  w.EndObject();
}

// Columns, Records and Warnings are written as null when absent and as [] when present but empty.
void Rows::WriteJSON(json::Writer& w) const {
  w.BeginObject();
  w.Field("Columns", Columns).Field("Records", Records).Field("ExecutedSQL", ExecutedSQL);
  w.Field("Warnings", Warnings);
  w.EndObject();
}

}  // namespace airesearch_sdk::aiquery
