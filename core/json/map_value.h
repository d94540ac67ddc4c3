// A std::map with string keys as a record member: read from an object with
// DecodeMap's rules (null leaves the map alone; keys merge into what it
// holds), its type named after the value type, as in
//   json: cannot unmarshal array into field parameters of type map[string]float64
// Writing needs nothing here (marshal.h writes maps).
//
// A map whose type error must name a path and a type of its own (a map
// inside a list of records, a value type named as the peer names it) is a
// PathMap member:
//   PathMap<Evidence, "families.evidence", "map[string]StructuralEvidence"> Evidences;
//   json: cannot unmarshal string into field families.evidence of type map[string]StructuralEvidence
//
// Stateless; safe from any thread.
#ifndef CORE_JSON_MAP_VALUE_H_
#define CORE_JSON_MAP_VALUE_H_

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/errors/errors.h"
#include "core/json/decode.h"
#include "core/json/value.h"

namespace core::json {

template <class T, class Compare>
errors::Status DecodeValue(const Value& v, std::map<std::string, T, Compare>* out, Mode mode,
                           std::string_view field) {
  return DecodeMap(v, out, mode, field, "map[string]" + DecodeTypeName<T>());
}

// A string literal as a template argument.
template <size_t N>
struct Literal {
  constexpr Literal(const char (&s)[N]) { std::copy_n(s, N, text); }  // NOLINT: from a literal
  constexpr std::string_view view() const { return {text, N - 1}; }
  char text[N];
};

template <class T, Literal Path, Literal Type>
struct PathMap : std::map<std::string, T, std::less<>> {};

template <class T, Literal Path, Literal Type>
errors::Status DecodeValue(const Value& v, PathMap<T, Path, Type>* out, Mode mode,
                           std::string_view) {
  return DecodeMap(v, out, mode, Path.view(), Type.view());
}

}  // namespace core::json

#endif  // CORE_JSON_MAP_VALUE_H_
