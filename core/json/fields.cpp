/*
 * Reads and writes records through their field tables, and parses numbers from text that may carry
 * quotes. Decoding walks the object's members in document order and looks each one up in the
 * table; writing walks the table instead, so output follows declaration order. Records travel as
 * untyped pointers, so a table must only be used with the record type it was built for.
 */
#include "core/json/fields.h"

#include "core/json/writer.h"
#include "core/strconv/strconv.h"

namespace core::json {

namespace {

// Drops every quote at either end, not just one pair, and returns a view into s. Text made only of
// quotes gives an empty view.
std::string_view StripQuotes(std::string_view s) {
  size_t b = s.find_first_not_of('"');
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of('"');
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string FlexibleText(const Value& v) {
  switch (v.type()) {
    case Type::kNumber:
      return std::string(v.number_token());
    case Type::kString:
      // Re-escaped, so a quote or backslash inside stays an unparsable "\".
      return EscapeString(v.string_value(), false);
    case Type::kNull:
      return "null";
    case Type::kBool:
      return v.bool_value() ? "true" : "false";
    // Arrays and objects are reduced to their type name, which does not read as a number.
    default:
      return std::string(TypeName(v.type()));
  }
}

errors::Status DecodeFlexible(std::string_view raw, int64_t* out) {
  std::string_view s = StripQuotes(raw);
  // The JSON token form is tried first; for other text, strconv decides and supplies the error.
  if (ParseIntToken(s, 64, out)) return {};
  auto n = strconv::ParseInt(s, 10, 64);
  RETURN_IF_ERROR(n);
  *out = *n;
  return {};
}

errors::Status DecodeFlexible(std::string_view raw, uint64_t* out) {
  std::string_view s = StripQuotes(raw);
  if (ParseUintToken(s, 64, out)) return {};
  auto n = strconv::ParseUint(s, 10, 64);
  RETURN_IF_ERROR(n);
  *out = *n;
  return {};
}

errors::Status DecodeFlexible(std::string_view raw, uint32_t* out) {
  std::string_view s = StripQuotes(raw);
  uint64_t v = 0;
  // The 32-bit limit is applied while parsing, so the narrowing cast cannot lose bits.
  if (ParseUintToken(s, 32, &v)) {
    *out = static_cast<uint32_t>(v);
    return {};
  }
  auto n = strconv::ParseUint(s, 10, 32);
  RETURN_IF_ERROR(n);
  *out = static_cast<uint32_t>(*n);
  return {};
}

errors::Status DecodeFlexible(std::string_view raw, double* out) {
  std::string_view s = StripQuotes(raw);
  // Only this overload reads empty text and null as zero; "" in quotes strips to empty and so
  // gives 0 too.
  if (s.empty() || s == "null") {
    *out = 0;
    return {};
  }
  if (ParseFloatToken(s, out)) return {};
  auto f = strconv::ParseFloat(s, 64);
  RETURN_IF_ERROR(f);
  *out = *f;
  return {};
}

namespace internal {

std::string FieldCore::KeyToken(std::string_view name) {
  std::string token = EscapeString(name, true);
  // A name whose escaping depends on the flag cannot be rendered in advance. The empty result
  // tells WriteRecordMembers to pass the name to the writer each time.
  if (token != EscapeString(name, false)) return {};
  return token + ':';
}

// The whole table is searched for an exact match before folding is tried, so an exact spelling
// wins wherever it is declared. Among fields matching only by folding, the first declared wins.
const FieldCore* FieldTable::Find(std::string_view key) const {
  for (const auto& f : fields_) {
    if (SameKey(f.name(), key)) return &f;
  }
  for (const auto& f : fields_) {
    if (EqualFoldKey(f.name(), key)) return &f;
  }
  return nullptr;
}

// Writes no braces, so the caller must have an object open, as WriteRecord does.
void WriteRecordMembers(Writer& w, const FieldTable& table, const void* rec) {
  for (const FieldCore& f : table.fields()) {
    if ((f.options() & OmitEmpty) != 0 && f.Empty(rec)) continue;
    if (f.key_token().empty()) {
      w.Key(f.name());
    } else {
      w.KeyToken(f.key_token());
    }
    f.Write(w, rec);
  }
}

void WriteRecord(Writer& w, const FieldTable& table, const void* rec) {
  w.BeginObject();
  WriteRecordMembers(w, table, rec);
  w.EndObject();
}

errors::Status DecodeRecord(const Value& v, const FieldTable& table, void* rec, Mode mode,
                            std::string_view field) {
  if (v.is_null()) return {};
  if (!v.is_object()) return errors::Fail(TypeError(v, field, "object"));
  errors::Status first;
  for (const Member& m : v.members()) {
    const FieldCore* f = table.Find(m.key);
    errors::Status st;
    if (f != nullptr) {
      st = f->Decode(m.value, rec, mode);
    } else if (mode == Mode::kStrict) {
      st = errors::Fail(UnknownFieldError(m.key));
    }
    // A default Status is a success, so first takes only the earliest failure, and later members
    // are still decoded.
    if (!st && first) first = std::move(st);
  }
  return first;
}

}  // namespace internal

}  // namespace core::json
