/*
 * Turns query results, vectors, the schema and the configured addresses into terminal text. Each
 * print function collects its output in one string and passes it to a single WriteStdout call,
 * whose Status goes back to the caller. Text in tables, columns, securities and rows goes through
 * shown first, so control characters in it arrive escaped. The schema takes a longer path:
 * reindentSchema parses it, writePlain walks the tree, and printSchema falls back to the escaped
 * original on failure.
 */
#include "airesearch-sdk-cmd/ravu-aiquery/output.h"

#include <map>

#include "core/console/console.h"
#include "core/fmt/fmt.h"
#include "core/json/json.h"
#include "core/text/escape.h"

namespace airesearch_sdk_cmd::ravu_aiquery {

namespace errors = core::errors;
namespace console = core::console;
namespace json = core::json;
namespace aiquery = airesearch_sdk::aiquery;
using core::fmt::Sprintf;

namespace {

constexpr std::string_view kNoMatches = "没有匹配结果。\n";

// Text the platform sent, made safe for the terminal.
std::string shown(std::string_view text) { return core::text::EscapeControl(text); }

// A value with objects read as maps: keys in ascending order, the last of
// a repeated key kept, numbers as reals.
errors::Status writePlain(json::Writer& w, const json::Value& v) {
  // Recurses through arrays and objects and stops at the first failure. The writer then holds half
  // a document, so the caller must drop it, as reindentSchema does.
  switch (v.type()) {
    case json::Type::kNull:
      w.Null();
      return {};
    case json::Type::kBool:
      w.Bool(v.bool_value());
      return {};
    case json::Type::kNumber: {
      auto d = v.AsDouble();
      // A number such as 1e400 has no finite real value; the error ends the whole walk.
      RETURN_IF_ERROR(d);
      w.Float(*d);
      return {};
    }
    case json::Type::kString:
      w.String(v.string_value());
      return {};
    case json::Type::kArray:
      w.BeginArray();
      for (const auto& e : v.elements()) {
        if (auto st = writePlain(w, e); !st) return st;
      }
      w.EndArray();
      return {};
    case json::Type::kObject: {
      std::map<std::string_view, const json::Value*> members;
      // Assignment overwrites, so {"b":1,"b":2} leaves b at 2. The map holds views and pointers
      // into v, which must outlive this block.
      for (const auto& m : v.members()) members[m.key] = &m.value;
      w.BeginObject();
      for (const auto& [key, value] : members) {
        w.Key(key);
        if (auto st = writePlain(w, *value); !st) return st;
      }
      w.EndObject();
      return {};
    }
  }
  return {};
}

}  // namespace

errors::Status printTables(const std::vector<aiquery::TableMatch>& matches) {
  std::string out;
  for (const auto& m : matches) {
    // Escaping comes before padding, so the width counts the escaped text that is really printed.
    out += Sprintf("%-40s %-28s %.3f\n", shown(m.TableKey), shown(m.DisplayName), m.Score);
    out += "  " + shown(m.Context) + "\n";
  }
  if (matches.empty()) out += kNoMatches;
  return console::WriteStdout(out);
}

errors::Status printColumns(const std::vector<aiquery::ColumnMatch>& matches) {
  std::string out;
  for (const auto& m : matches) {
    out += Sprintf("%-24s %-16s %-40s %.3f\n", shown(m.Name), shown(m.FieldType), shown(m.TableName),
                   m.Score);
    out += "  " + shown(m.Context) + "\n";
  }
  if (matches.empty()) out += kNoMatches;
  return console::WriteStdout(out);
}

errors::Status printSecurities(const std::vector<aiquery::SecurityMatch>& matches) {
  // Returns early so that the heading is not printed above an empty list.
  if (matches.empty()) return console::WriteStdout(kNoMatches);
  // The heading speaks of order and repeats because matches are printed exactly as received:
  // nothing is sorted or merged here.
  std::string out = "候选（按相关度排序，需自行取用并校验；同一代码可能重复）：\n";
  for (const auto& m : matches) {
    out += Sprintf("  %-12s %-16s 写入字段=%-10s type=%-8s %.3f\n", shown(m.Code),
                   shown(m.DisplayName), shown(m.FieldName), shown(m.Type), m.Score);
  }
  return console::WriteStdout(out);
}

// Strips whole runs of quotes, not one pair, and leaves JSON escapes inside as they are. For a
// text of quotes alone the first loop empties the view, and the second loop's empty check then
// keeps back() from being called on nothing.
std::string cellText(std::string_view raw) {
  while (!raw.empty() && raw.front() == '"') raw.remove_prefix(1);
  while (!raw.empty() && raw.back() == '"') raw.remove_suffix(1);
  return shown(raw);
}

errors::Status printRows(const aiquery::Rows& rows) {
  // Absent columns count as an empty list: the heading is a blank line and so is each record.
  const std::vector<std::string> columns = rows.Columns.value_or(std::vector<std::string>{});
  std::string out;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += '\t';
    out += shown(columns[i]);
  }
  out += '\n';
  size_t count = 0;
  if (rows.Records) {
    count = rows.Records->size();
    for (const auto& record : *rows.Records) {
      for (size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) out += '\t';
        // Looks the cell up by the raw column name, not the escaped one in the heading. A record
        // without that column leaves the field empty but keeps its tab, so later fields stay under
        // their headings.
        auto cell = record.find(columns[i]);
        if (cell != record.end()) out += cellText(cell->second.text);
      }
      out += '\n';
    }
  }
  out += Sprintf("\n%d 行\n", count);
  // Warnings follow only after the rows were written; when that write fails, its error is returned
  // and they are skipped.
  if (auto st = console::WriteStdout(out); !st) return st;
  for (const auto& w : rows.Warnings.value_or(std::vector<std::string>{})) {
    console::WriteStderr("警告： " + shown(w) + "\n");
  }
  return {};
}

errors::Status printVectors(const std::vector<std::string>& inputs,
                            const std::vector<std::vector<double>>& vectors) {
  std::string out;
  // Stops at the shorter list, so inputs[i] stays in range.
  for (size_t i = 0; i < vectors.size() && i < inputs.size(); ++i) {
    const auto& v = vectors[i];
    out += Sprintf("%d. %s\n", i + 1, inputs[i]);
    out += Sprintf("   [%d 维]", v.size());
    // Shows at most the first three components as a sample; the full length is in the brackets
    // before them.
    for (size_t j = 0; j < 3 && j < v.size(); ++j) out += Sprintf(" %.6f", v[j]);
    out += " ...\n";
  }
  return console::WriteStdout(out);
}

errors::Result<std::string> reindentSchema(std::string_view document) {
  auto doc = json::Parse(document);
  RETURN_IF_ERROR(doc);
  json::Writer w({.indent = true});
  // The writer reads from doc during this call, so doc has to stay alive until it returns.
  if (auto st = writePlain(w, doc->root()); !st) return errors::Fail(st.error());
  return w.Finish();
}

errors::Status printSchema(std::string_view document) {
  auto text = reindentSchema(document);
  // The re-read error is dropped on purpose, since the text can still be shown. Escaping turns its
  // line breaks into visible \n, so a document of several lines comes out as one.
  if (!text) return console::WriteStdout(shown(document) + "\n");
  return console::WriteStdout(*text + "\n");
}

errors::Status printAddresses(const aiquery::Client& client) {
  std::string out = Sprintf("平台：%s\n", client.Endpoint());
  if (client.EmbeddingEndpoint().empty()) {
    out += "向量化：未配置（embed 不可用）\n";
  } else {
    out += Sprintf("向量化：%s\n", client.EmbeddingEndpoint());
  }
  return console::WriteStdout(out);
}

}  // namespace airesearch_sdk_cmd::ravu_aiquery
