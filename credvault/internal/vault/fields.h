// One declaration of a record's JSON keys, read by both the writer and the
// decoder: a record lists its fields once in a static template
//
//   template <class S, class F> static void Fields(S& self, F&& f) {
//     f("identity", self.Identity, Omit::kEmpty);
//     f("form", self.Form);
//   }
//
// and WriteFields / ReadFields walk that list. Keys are written in the
// listed order; reading matches them case-insensitively, the exact spelling
// first (core::json::ObjectDecoder), and ignores undeclared keys unless the
// mode is strict. Package-internal.
#ifndef CREDVAULT_INTERNAL_VAULT_FIELDS_H_
#define CREDVAULT_INTERNAL_VAULT_FIELDS_H_

#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/decode.h"
#include "core/json/marshal.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace credvault::vault {

enum class Omit { kNever, kEmpty };

namespace fields_internal {

template <class T>
bool isEmpty(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else {
    return v.empty();
  }
}

struct Writing {
  core::json::Writer& w;
  template <class T>
  void operator()(std::string_view key, const T& value, Omit omit = Omit::kNever) {
    if (omit == Omit::kEmpty && isEmpty(value)) return;
    w.Field(key, value);
  }
};

struct Reading {
  core::json::ObjectDecoder& d;
  core::json::Mode mode;
  template <class T>
  void operator()(std::string_view key, T& value, Omit = Omit::kNever) {
    d.Field(key, &value);
  }
  template <class T>
  void operator()(std::string_view key, std::map<std::string, T>& value, Omit = Omit::kNever) {
    auto* out = &value;
    core::json::Mode m = mode;
    std::string name(key);
    d.Custom(key, [out, m, name](const core::json::Value& v) {
      return core::json::DecodeMap(v, out, m, name, "map[string]" + mapValueType<T>());
    });
  }
  template <class T>
  static std::string mapValueType() {
    if constexpr (std::is_same_v<T, std::string>) {
      return "string";
    } else {
      return "object";
    }
  }
};

}  // namespace fields_internal

template <class R>
void WriteFields(core::json::Writer& w, const R& record) {
  w.BeginObject();
  R::Fields(record, fields_internal::Writing{w});
  w.EndObject();
}

template <class R>
core::errors::Status ReadFields(const core::json::Value& v, core::json::Mode mode, R& record) {
  core::json::ObjectDecoder d(v, mode);
  R::Fields(record, fields_internal::Reading{d, mode});
  return d.Finish();
}

}  // namespace credvault::vault

#endif  // CREDVAULT_INTERNAL_VAULT_FIELDS_H_
