/*
 * Turns a request path and a record of JSON values into a protobuf body. The path is reduced to a
 * short function name that selects a table of rows; encodeRows walks those rows, fetches each
 * key's raw JSON text through a callback, converts it by the row's kind and appends it.
 * EncodeRequest and EncodeRequestFields differ only in where that raw text comes from. The tables
 * are the only shared state and are not changed once built, and the first failed conversion ends
 * the encoding with an error naming its key.
 */
#include "market-sdk/internal/dhproto/request.h"

#include <optional>

#include "core/fmt/fmt.h"
#include "core/json/parse.h"
#include "core/strconv/strconv.h"
#include "core/text/unicode.h"
#include "market-sdk/internal/dhproto/field_writer.h"

namespace market_sdk::dhproto {

using core::errors::Error;
using core::errors::Fail;
using core::fmt::Errorf;
using core::json::Value;

namespace {

using K = requestFieldKind;

// Row order is the byte order of the body, so moving a row changes the output. Only keys with a
// row are ever looked up; any other key in a record is ignored without an error. The bits column
// is the range limit used when the integer is parsed.
std::map<std::string, std::vector<requestField>, std::less<>> BuildTables() {
  // start_idx is signed, so it may be negative: -1 is widened to 64 bits and goes out as 10 ff ff
  // ff ff ff ff ff ff ff 01.
  const std::vector<requestField> rank = {
      {"block_id", 1, K::uintField, 32},  {"start_idx", 2, K::intField, 32},
      {"row_count", 3, K::uintField, 32}, {"sort_id", 4, K::uintField, 32},
      {"sort_kind", 5, K::uintField, 32}, {"filter", 6, K::uintField, 32},
      {"secs", 11, K::stringListField, 0}, {"zsmin", 31, K::uintField, 32},
  };
  // A copy of the rank rows, so a change to them reaches r, cg and rr together. The rrk table
  // repeats its rows by hand and has to be changed separately.
  std::vector<requestField> replay = rank;
  replay.push_back({"replay_type", 41, K::uintField, 32});
  replay.push_back({"replay_time", 42, K::uintField, 64});
  const std::vector<requestField> sec_only = {{"sec", 1, K::stringField, 0}};

  std::map<std::string, std::vector<requestField>, std::less<>> t;
  t["r"] = rank;
  t["cg"] = rank;
  t["rr"] = replay;
  t["rrk"] = {
      {"block_id", 1, K::uintField, 32},   {"start_idx", 2, K::intField, 32},
      {"row_count", 3, K::uintField, 32},  {"sort_id", 4, K::uintField, 32},
      {"sort_kind", 5, K::uintField, 32},  {"filter", 6, K::uintField, 32},
      {"start_time", 7, K::uintField, 64}, {"end_time", 8, K::uintField, 64},
      {"adjust_mode", 9, K::uintField, 32}, {"secs", 11, K::stringListField, 0},
  };
  t["k"] = {
      {"sec", 1, K::stringField, 0},          {"frequency", 2, K::uintField, 64},
      {"left_time", 3, K::uintField, 64},     {"left_count", 4, K::uintField, 32},
      {"right_time", 5, K::uintField, 64},    {"right_count", 6, K::uintField, 32},
      {"freq_multiple", 11, K::uintField, 64}, {"adjust", 12, K::uintField, 32},
      {"adjust_time", 13, K::uintField, 64},  {"left_begin", 14, K::uintField, 64},
      {"right_end", 15, K::uintField, 64},    {"supplementary", 16, K::uintField, 32},
  };
  t["m"] = {
      {"sec", 1, K::stringField, 0},        {"left_day_count", 2, K::uintField, 32},
      {"left_begin", 3, K::uintField, 64},  {"left_end", 4, K::uintField, 64},
      {"right_begin", 5, K::uintField, 64}, {"right_end", 6, K::uintField, 64},
  };
  // The same key can differ between tables: left_time is field 4 with 32 bits here, but field 3
  // with 64 bits in k. A value of 4294967296 is accepted there and refused here.
  t["t"] = {
      {"sec", 1, K::stringField, 0},      {"end_time", 2, K::uintField, 64},
      {"count", 3, K::uintField, 32},     {"left_time", 4, K::uintField, 32},
      {"fillSS", 5, K::uintField, 32},
  };
  t["bd"] = {
      {"block_id", 1, K::uintField, 32},
      {"filter", 6, K::uintField, 32},
      {"col_ids", 12, K::uintListField, 32},
      {"zsmin", 31, K::uintField, 32},
  };
  t["rd"] = {
      {"block_id", 1, K::uintField, 32},
      {"type", 2, K::uintField, 32},
      {"begin", 3, K::uintField, 64},
      {"end", 4, K::uintField, 64},
  };
  t["cf"] = {
      {"cftype", 1, K::uintField, 32},
      {"sort_id", 2, K::uintField, 32},
      {"sort_kind", 3, K::uintField, 32},
  };
  t["scf"] = {{"sec", 1, K::stringField, 0}, {"range", 2, K::uintField, 32}};
  t["ss"] = {
      {"secs", 1, K::stringListField, 0},
      {"type", 2, K::uintField, 32},
      {"uri", 3, K::stringField, 0},
  };
  // Through this table a missing sec gives an empty body, while SnapshotRequest::Encode fails on a
  // blank security.
  t["s"] = sec_only;
  t["a"] = sec_only;
  t["p"] = sec_only;
  t["i"] = {{"secs", 1, K::stringListField, 0}};
  t["status"] = {{"markets", 1, K::stringListField, 0}};
  t["si"] = {{"reserved", 1, K::uintField, 32}};
  return t;
}

// The JSON form of a value's type in unmarshalling errors.
std::string_view JSONTypeName(const Value& v) {
  switch (v.type()) {
    case core::json::Type::kNull: return "null";
    case core::json::Type::kBool: return "bool";
    case core::json::Type::kNumber: return "number";
    case core::json::Type::kString: return "string";
    case core::json::Type::kArray: return "array";
    case core::json::Type::kObject: return "object";
  }
  return "value";
}

// `go_type` is a type name in Go notation such as []string and is only printed. A JSON true given
// for a text reads: json: cannot unmarshal bool into Go value of type string.
Error TypeError(const Value& v, std::string_view go_type) {
  return Errorf("json: cannot unmarshal %s into Go value of type %s", JSONTypeName(v), go_type);
}

std::string_view TrimQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

}  // namespace

// Built on the first call; the language makes that initialisation thread-safe. The map is never
// freed, so the row pointers from tableFor stay valid even while static objects are being
// destroyed at exit.
const std::map<std::string, std::vector<requestField>, std::less<>>& requestFields() {
  static const auto* tables = new std::map<std::string, std::vector<requestField>, std::less<>>(
      BuildTables());
  return *tables;
}

// Lower-casing comes first so that the prefix test also matches DH/. For example /DH/K/ becomes
// /dh/k/, then dh/k, then k.
std::string requestFunctionName(std::string_view path) {
  std::string lower = core::text::ToLower(path);
  std::string_view s = lower;
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  // Needs the leading slashes gone already. The path /dh/ has lost its last slash by now, so it
  // stays dh and finds no table.
  if (s.starts_with("dh/")) s.remove_prefix(3);
  // `s` points into the local `lower`, so the result has to be a copy.
  return std::string(s);
}

// Works on the raw text without a JSON parse, so large integers never pass through a
// floating-point value. The range check uses `bits`, but the result is always 64 bits wide: a
// signed 32-bit -5 comes back as 0xfffffffffffffffb.
Result<std::uint64_t> requestJSONInteger(std::string_view raw, std::string_view key, bool is_signed,
                                         int bits) {
  std::string_view s = TrimQuotes(core::text::TrimSpace(raw));
  if (is_signed) {
    auto v = core::strconv::ParseInt(s, 10, bits);
    if (!v) return Fail(Errorf("invalid DH integer field %s: %w", key, v.error()));
    return static_cast<std::uint64_t>(*v);
  }
  auto v = core::strconv::ParseUint(s, 10, bits);
  if (!v) return Fail(Errorf("invalid DH integer field %s: %w", key, v.error()));
  return *v;
}

// Null gives an empty string, which encodeRows then leaves out, so null and "" encode alike. The
// text is copied because the parsed document ends with this call.
Result<std::string> requestJSONString(std::string_view raw, std::string_view key) {
  auto doc = core::json::Parse(raw);
  if (!doc) return Fail(Errorf("invalid DH string field %s: %w", key, doc.error()));
  const Value& v = doc->root();
  if (v.is_null()) return std::string();
  if (!v.is_string()) return Fail(Errorf("invalid DH string field %s: %w", key, TypeError(v, "string")));
  return std::string(v.string_value());
}

Result<std::vector<std::string>> requestJSONStringList(std::string_view raw, std::string_view key) {
  auto doc = core::json::Parse(raw);
  if (!doc) return Fail(Errorf("invalid DH string list field %s: %w", key, doc.error()));
  const Value& v = doc->root();
  std::vector<std::string> out;
  if (v.is_null()) return out;
  if (!v.is_array()) {
    return Fail(Errorf("invalid DH string list field %s: %w", key, TypeError(v, "[]string")));
  }
  out.reserve(v.elements().size());
  for (const Value& e : v.elements()) {
    if (e.is_null()) {
      // A null element becomes an empty string and keeps its place in the list; encodeRows writes
      // it as a tag and a zero length.
      out.emplace_back();
    } else if (e.is_string()) {
      out.emplace_back(e.string_value());
    } else {
      // One element of another type refuses the whole list, and the message names the type of that
      // element, not of the array.
      return Fail(Errorf("invalid DH string list field %s: %w", key, TypeError(e, "string")));
    }
  }
  return out;
}

Result<std::vector<std::uint64_t>> requestJSONIntegerList(std::string_view raw,
                                                          std::string_view key, int bits) {
  auto doc = core::json::Parse(raw);
  if (!doc) return Fail(Errorf("invalid DH integer list field %s: %w", key, doc.error()));
  const Value& v = doc->root();
  std::vector<std::uint64_t> out;
  if (v.is_null()) return out;
  if (!v.is_array()) {
    return Fail(Errorf("invalid DH integer list field %s: %w", key,
                       TypeError(v, "[]json.RawMessage")));
  }
  out.reserve(v.elements().size());
  for (const Value& e : v.elements()) {
    // Each element is parsed from its own source text, so quoted digits work here too. Elements
    // are unsigned, and a null element is an error, unlike in a string list.
    auto n = requestJSONInteger(doc->RawText(e), key, false, bits);
    RETURN_IF_ERROR(n);
    out.push_back(*n);
  }
  return out;
}

namespace {

// The pointer refers to the static tables, so callers need not keep anything alive. The error
// shows the reduced name: /DH/XX/ is reported as /dh/xx.
Result<const std::vector<requestField>*> tableFor(std::string_view path) {
  const std::string name = requestFunctionName(path);
  const auto& tables = requestFields();
  auto table = tables.find(name);
  if (table == tables.end()) return Fail(Errorf("no protobuf field table for /dh/%s", name));
  return &table->second;
}

// Writes the rows in table order; `raw_of(key)` gives the raw JSON text of a
// key, none when it is absent or null.
template <class RawOf>
Result<std::vector<std::uint8_t>> encodeRows(const std::vector<requestField>& rows,
                                             RawOf raw_of) {
  std::vector<std::uint8_t> out;
  for (const requestField& row : rows) {
    // The callback returns a view, so its text must outlive this iteration. Both callers satisfy
    // this with data that lives until encodeRows returns.
    std::optional<std::string_view> found = raw_of(row.name);
    if (!found) continue;
    std::string_view raw = *found;
    switch (row.kind) {
      case K::uintField:
      case K::intField: {
        auto n = requestJSONInteger(raw, row.name, row.kind == K::intField, row.bits);
        RETURN_IF_ERROR(n);
        // The test is on the parsed number, so 0 and "0" are both left out. Negative numbers are
        // nonzero 64-bit patterns here and are written as ten-byte varints.
        if (*n != 0) AppendUint(out, row.num, *n);
        break;
      }
      case K::stringField: {
        auto s = requestJSONString(raw, row.name);
        RETURN_IF_ERROR(s);
        // Only a truly empty text is left out; one made of spaces is written as it stands.
        if (!s->empty()) AppendString(out, row.num, *s);
        break;
      }
      case K::stringListField: {
        auto list = requestJSONStringList(raw, row.name);
        RETURN_IF_ERROR(list);
        for (const std::string& s : *list) AppendString(out, row.num, s);
        break;
      }
      case K::uintListField: {
        auto list = requestJSONIntegerList(raw, row.name, row.bits);
        RETURN_IF_ERROR(list);
        // List elements are written even when zero, each with its own tag and not as a packed run:
        // col_ids [0, 5] gives 60 00 60 05. Skipping zeros here would change the length of the
        // list.
        for (std::uint64_t n : *list) AppendUint(out, row.num, n);
        break;
      }
    }
  }
  return out;
}

}  // namespace

Result<std::vector<std::uint8_t>> EncodeRequest(std::string_view path,
                                                std::string_view record_json) {
  // The path is checked before the record, so an unknown function is reported as such even when
  // its JSON is malformed too.
  auto table = tableFor(path);
  RETURN_IF_ERROR(table);
  if (core::text::TrimSpace(record_json).empty()) return std::vector<std::uint8_t>{};  // absent
  auto doc = core::json::Parse(record_json);
  if (!doc) return Fail(Errorf("encode DH request: %w", doc.error()));
  const Value& root = doc->root();
  if (root.is_null()) return std::vector<std::uint8_t>{};
  if (!root.is_object()) {
    return Fail(Errorf("encode DH request: %w",
                       TypeError(root, "map[string]json.RawMessage")));
  }
  return encodeRows(**table, [&](std::string_view key) -> std::optional<std::string_view> {
    const Value* v = root.Find(key);
    // Absent and null are treated alike, so the row is skipped before any conversion runs.
    if (v == nullptr || v->is_null()) return std::nullopt;
    return doc->RawText(*v);
  });
}

Result<std::vector<std::uint8_t>> EncodeRequestFields(std::string_view path,
                                                      const RequestFields& fields) {
  auto table = tableFor(path);
  RETURN_IF_ERROR(table);
  return encodeRows(**table, [&](std::string_view key) -> std::optional<std::string_view> {
    auto it = fields.find(key);
    // The values are raw JSON text, so null is recognised by its spelling, with surrounding space
    // allowed. The text "null" in quotes is an ordinary string and passes through.
    if (it == fields.end() || core::text::TrimSpace(it->second) == "null") return std::nullopt;
    return it->second;
  });
}

namespace request_internal {
// Called when a record could not be written as JSON. Testing the path first gives the same
// precedence as EncodeRequest, where a missing table outranks a bad record; the message must stay
// equal to the one in tableFor.
Error MarshalFailure(std::string_view path, const Error& cause) {
  const std::string name = requestFunctionName(path);
  if (!requestFields().contains(name)) return Errorf("no protobuf field table for /dh/%s", name);
  return Errorf("encode DH request: %w", cause);
}
}  // namespace request_internal

Result<std::vector<std::uint8_t>> SnapshotRequest::Encode() const {
  // Trimming serves only this test. The security is written untrimmed, so spaces around a code
  // reach the wire.
  if (core::text::TrimSpace(Security).empty()) {
    return Fail(Error::New("snapshot request needs a security"));
  }
  std::vector<std::uint8_t> out;
  AppendString(out, 1, Security);
  return out;
}

Result<std::vector<std::uint8_t>> ServerInfoRequest::Encode() const {
  // The bytes are spelled out because encodeRows leaves out zeros: a si record with reserved 0
  // would give an empty body.
  return std::vector<std::uint8_t>{0x08, 0x00};
}

}  // namespace market_sdk::dhproto
