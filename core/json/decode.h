// Binding parsed values to C++ records, with the original runtime's rules:
// keys match a field exactly, else case-insensitively (the exact spelling
// wins); duplicate keys are all applied in order, so the last wins; null
// leaves a field unchanged (it empties a vector and resets an optional); a
// value of the wrong type or range is an error such as
//   json: cannot unmarshal string into field count of type int64
//   json: cannot unmarshal number 1.5 into field count of type int64
// and decoding goes on, the first error being the one returned.
// Lenient mode ignores undeclared keys; strict mode refuses them with
//   json: unknown field "bogus"
//
// Records declare a field table (fields.h); the decoders here read the
// values their members hold:
//
//   auto p = json::Unmarshal<Payload>(text, json::Mode::kStrict);
//
// Field types: std::string, bool, every integer width (fraction and exponent
// tokens refused, as are values out of range, e.g. -1 or 4294967296 for
// uint32), double, float, std::vector and std::optional of those, records
// with a table or a DecodeJSON member, and any type with a DecodeValue of
// its own found by argument lookup.
//
// Stateless; safe from any thread.
#ifndef CORE_JSON_DECODE_H_
#define CORE_JSON_DECODE_H_

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/parse.h"
#include "core/json/value.h"

namespace core::json {

enum class Mode { kLenient, kStrict };

// The error for a value that does not fit its destination: "json: cannot
// unmarshal <what> into field <field> of type <type>", or "into value of
// type <type>" when field is empty.
errors::Error TypeError(const Value& v, std::string_view field, std::string_view type);

namespace internal {
// Key matching under Unicode case folding; the strict mode's error.
bool EqualFoldKey(std::string_view a, std::string_view b);
errors::Error UnknownFieldError(std::string_view key);
}  // namespace internal

// The type names used in those errors.
template <class T>
std::string DecodeTypeName();

template <class T>
concept HasDecodeJSONMember = requires(T& t, const Value& v, Mode m) {
  { t.DecodeJSON(v, m) } -> std::same_as<errors::Status>;
};

// Decoders for one destination; `field` names it in error texts.
errors::Status DecodeValue(const Value& v, std::string* out, Mode mode, std::string_view field);
errors::Status DecodeValue(const Value& v, bool* out, Mode mode, std::string_view field);
errors::Status DecodeValue(const Value& v, double* out, Mode mode, std::string_view field);
errors::Status DecodeValue(const Value& v, float* out, Mode mode, std::string_view field);
errors::Status DecodeInteger(const Value& v, int bits, bool is_signed, int64_t* s, uint64_t* u,
                             std::string_view field, std::string_view type);

template <class T>
  requires(std::integral<T> && !std::same_as<T, bool>)
errors::Status DecodeValue(const Value& v, T* out, Mode, std::string_view field) {
  if (v.is_null()) return {};
  constexpr int bits = std::numeric_limits<T>::digits + (std::is_signed_v<T> ? 1 : 0);
  int64_t s = 0;
  uint64_t u = 0;
  auto st = DecodeInteger(v, bits, std::is_signed_v<T>, &s, &u, field, DecodeTypeName<T>());
  if (!st) return st;
  *out = std::is_signed_v<T> ? static_cast<T>(s) : static_cast<T>(u);
  return {};
}

template <class T>
errors::Status DecodeValue(const Value& v, std::vector<T>* out, Mode mode, std::string_view field);
template <class T>
errors::Status DecodeValue(const Value& v, std::optional<T>* out, Mode mode,
                           std::string_view field);
template <HasDecodeJSONMember T>
errors::Status DecodeValue(const Value& v, T* out, Mode mode, std::string_view field);

template <class T>
errors::Status DecodeValue(const Value& v, std::vector<T>* out, Mode mode,
                           std::string_view field) {
  if (v.is_null()) {
    out->clear();
    return {};
  }
  if (!v.is_array()) return errors::Fail(TypeError(v, field, DecodeTypeName<std::vector<T>>()));
  std::vector<T> result(v.elements().size());
  errors::Status first;
  for (size_t i = 0; i < result.size(); ++i) {
    auto st = DecodeValue(v.elements()[i], &result[i], mode, field);
    if (!st && first) first = st;
  }
  *out = std::move(result);
  return first;
}

template <class T>
errors::Status DecodeValue(const Value& v, std::optional<T>* out, Mode mode,
                           std::string_view field) {
  if (v.is_null()) {
    out->reset();
    return {};
  }
  if (!out->has_value()) out->emplace();
  return DecodeValue(v, &**out, mode, field);
}

template <HasDecodeJSONMember T>
errors::Status DecodeValue(const Value& v, T* out, Mode mode, std::string_view field) {
  if (v.is_null()) return {};
  if (!v.is_object()) return errors::Fail(TypeError(v, field, "object"));
  return out->DecodeJSON(v, mode);
}

namespace internal {
template <class T>
struct TypeNameOf {
  static std::string Get() {
    if constexpr (std::is_same_v<T, std::string>) {
      return "string";
    } else if constexpr (std::is_same_v<T, bool>) {
      return "bool";
    } else if constexpr (std::is_same_v<T, double>) {
      return "float64";
    } else if constexpr (std::is_same_v<T, float>) {
      return "float32";
    } else if constexpr (std::is_integral_v<T>) {
      constexpr int bits = std::numeric_limits<T>::digits + (std::is_signed_v<T> ? 1 : 0);
      return (std::is_signed_v<T> ? "int" : "uint") + std::to_string(bits);
    } else {
      return "object";
    }
  }
};
template <class T>
struct TypeNameOf<std::vector<T>> {
  static std::string Get() { return "[]" + TypeNameOf<T>::Get(); }
};
template <class T>
struct TypeNameOf<std::optional<T>> {
  static std::string Get() { return "*" + TypeNameOf<T>::Get(); }
};
}  // namespace internal

template <class T>
std::string DecodeTypeName() {
  return internal::TypeNameOf<T>::Get();
}

// An object read as a map from key to value: null leaves the map alone,
// another kind is a type error naming `type` (for example
// "map[string]float64"). Every member is decoded; the first failure is
// returned after all of them were tried.
template <class T, class Compare>
errors::Status DecodeMap(const Value& v, std::map<std::string, T, Compare>* out, Mode mode,
                         std::string_view field, std::string_view type) {
  if (v.is_null()) return {};
  if (!v.is_object()) return errors::Fail(TypeError(v, field, type));
  errors::Status first;
  for (const auto& m : v.members()) {
    T value{};
    auto st = DecodeValue(m.value, &value, mode, field);
    if (!st && first) first = st;
    (*out)[std::string(m.key)] = std::move(value);
  }
  return first;
}

}  // namespace core::json

// Unmarshal and the one-pass decoding of texts.
#include "core/json/stream.h"

#endif  // CORE_JSON_DECODE_H_
