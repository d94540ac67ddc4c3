// Writing values with a Writer by their C++ type, and Marshal/MarshalIndent
// on top of it.
//
// WriteJSON(Writer&, const X&) exists for texts, bools, every integer width,
// double and float (a float is widened and printed with double digits:
// 12.34f -> 12.34000015258789), std::vector (always an array, [] when
// empty), std::optional (null when absent; std::optional<std::vector<T>>
// is how a record writes a list that may be absent), std::map with string
// keys (keys in ascending byte order), and any type with a member
//   void WriteJSON(core::json::Writer&) const;
// which writes the record's fields in declared order. A type of another
// namespace may also provide a free WriteJSON found by argument lookup.
//
// Stateless; thread-safe as far as the values written are.
#ifndef CORE_JSON_MARSHAL_H_
#define CORE_JSON_MARSHAL_H_

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/writer.h"

namespace core::json {

inline void WriteJSON(Writer& w, std::string_view s) { w.String(s); }
inline void WriteJSON(Writer& w, const std::string& s) { w.String(s); }
inline void WriteJSON(Writer& w, const char* s) { w.String(s); }
inline void WriteJSON(Writer& w, bool v) { w.Bool(v); }
inline void WriteJSON(Writer& w, double v) { w.Float(v); }
inline void WriteJSON(Writer& w, float v) { w.Float(static_cast<double>(v)); }

template <class T>
  requires(std::integral<T> && !std::same_as<T, bool>)
void WriteJSON(Writer& w, T v) {
  if constexpr (std::is_signed_v<T>) {
    w.Int(static_cast<int64_t>(v));
  } else {
    w.Uint(static_cast<uint64_t>(v));
  }
}

template <class T>
concept HasWriteJSONMember = requires(const T& v, Writer& w) { v.WriteJSON(w); };

template <class T>
void WriteJSON(Writer& w, const std::vector<T>& v);
template <class T>
void WriteJSON(Writer& w, const std::optional<T>& v);
template <class T, class C>
void WriteJSON(Writer& w, const std::map<std::string, T, C>& m);
template <HasWriteJSONMember T>
void WriteJSON(Writer& w, const T& v);

template <class T>
void WriteJSON(Writer& w, const std::vector<T>& v) {
  WriteArray(w, v, [](Writer& out, const T& e) { WriteJSON(out, e); });
}

template <class T>
void WriteJSON(Writer& w, const std::optional<T>& v) {
  if (v) {
    WriteJSON(w, *v);
  } else {
    w.Null();
  }
}

template <class T, class C>
void WriteJSON(Writer& w, const std::map<std::string, T, C>& m) {
  static_assert(std::is_same_v<C, std::less<std::string>> || std::is_same_v<C, std::less<>>,
                "map keys are written in ascending byte order");
  w.BeginObject();
  for (const auto& [k, e] : m) {
    w.Key(k);
    WriteJSON(w, e);
  }
  w.EndObject();
}

template <HasWriteJSONMember T>
void WriteJSON(Writer& w, const T& v) {
  v.WriteJSON(w);
}

template <class T>
Writer& Writer::Field(std::string_view key, const T& value) {
  Key(key);
  WriteJSON(*this, value);
  return *this;
}

// The text in the form the options give.
template <class T>
errors::Result<std::string> Marshal(const T& v, WriterOptions options) {
  Writer w(options);
  WriteJSON(w, v);
  return w.Finish();
}

// Compact text, no trailing newline.
template <class T>
errors::Result<std::string> Marshal(const T& v, bool escape_html = true) {
  return Marshal(v, WriterOptions{.indent = false, .escape_html = escape_html});
}

// Two-blank indented text, no trailing newline (command lines add one).
template <class T>
errors::Result<std::string> MarshalIndent(const T& v, bool escape_html = true) {
  return Marshal(v, WriterOptions{.indent = true, .escape_html = escape_html});
}

}  // namespace core::json

#endif  // CORE_JSON_MARSHAL_H_
