#include "airesearch-sdk/aiquery/records.h"

#include "core/json/marshal.h"

namespace airesearch_sdk::aiquery {

namespace json = core::json;

void bindWire(json::ObjectDecoder& d, TableMatch& m) {
  d.Field("displayName", &m.DisplayName)
      .Field("tableName", &m.TableKey)
      .Field("entityType", &m.EntityType)
      .Field("context", &m.Context)
      .Field("score", &m.Score);
}

void bindWire(json::ObjectDecoder& d, ColumnMatch& m) {
  d.Field("name", &m.Name)
      .Field("displayName", &m.DisplayName)
      .Field("tableName", &m.TableName)
      .Field("entityName", &m.EntityName)
      .Field("context", &m.Context)
      .Field("fieldType", &m.FieldType)
      .Field("score", &m.Score);
}

void bindWire(json::ObjectDecoder& d, SecurityMatch& m) {
  d.Field("code", &m.Code)
      .Field("displayName", &m.DisplayName)
      .Field("fieldName", &m.FieldName)
      .Field("type", &m.Type)
      .Field("score", &m.Score);
}

namespace {

// One row: column name -> the cell's JSON text. A null row reads as empty.
Status decodeRow(const json::Document& doc, const json::Value& v,
                 std::map<std::string, RawJSON>* row) {
  if (v.is_null()) return {};
  if (!v.is_object()) {
    return core::errors::Fail(json::TypeError(v, "rows", "map[string]json.RawMessage"));
  }
  for (const json::Member& m : v.members()) (*row)[std::string(m.key)] = RawJSON{std::string(doc.RawText(m.value))};
  return {};
}

}  // namespace

Status decodeRows(const json::Document& doc, const json::Value& data, Rows* out) {
  json::ObjectDecoder d(data, json::Mode::kLenient);
  d.Field("columns", &out->Columns);
  d.Custom("rows", [&doc, out](const json::Value& v) -> Status {
    if (v.is_null()) {
      out->Records.reset();
      return {};
    }
    if (!v.is_array()) {
      return core::errors::Fail(json::TypeError(v, "rows", "[]map[string]json.RawMessage"));
    }
    std::vector<std::map<std::string, RawJSON>> records(v.elements().size());
    Status first;
    for (size_t i = 0; i < records.size(); ++i) {
      auto st = decodeRow(doc, v.elements()[i], &records[i]);
      if (!st && first) first = st;
    }
    out->Records = std::move(records);
    return first;
  });
  d.Field("executedSql", &out->ExecutedSQL);
  d.Field("warnings", &out->Warnings);
  return d.Finish();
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

void Rows::WriteJSON(json::Writer& w) const {
  w.BeginObject();
  w.Field("Columns", Columns).Field("Records", Records).Field("ExecutedSQL", ExecutedSQL);
  w.Field("Warnings", Warnings);
  w.EndObject();
}

}  // namespace airesearch_sdk::aiquery
