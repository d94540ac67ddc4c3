// Reading a std::map<std::string, T> wherever core::json decodes a value, so
// that a field table (fields.h) may hold one: the counterpart of the map
// writer in marshal.h. The rules are DecodeMap's (decode.h): null leaves the
// map alone, members are added in text order, and a value of another kind
// is a type error naming the map "map[string]" and its value type
// ("map[string]string", "map[string]object").
//
// Stateless.
#ifndef CORE_JSON_MAP_DECODE_H_
#define CORE_JSON_MAP_DECODE_H_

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

#endif  // CORE_JSON_MAP_DECODE_H_
