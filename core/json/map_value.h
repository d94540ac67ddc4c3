// A std::map with string keys as a record member: read from an object with
// DecodeMap's rules (null leaves the map alone; keys merge into what it
// holds), its type named after the value type, as in
//   json: cannot unmarshal array into field parameters of type map[string]float64
// Writing needs nothing here (marshal.h writes maps).
//
// Stateless; safe from any thread.
#ifndef CORE_JSON_MAP_VALUE_H_
#define CORE_JSON_MAP_VALUE_H_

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

}  // namespace core::json

#endif  // CORE_JSON_MAP_VALUE_H_
