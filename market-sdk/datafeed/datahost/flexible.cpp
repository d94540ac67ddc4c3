/*
 * Decodes lenient numbers in two steps: FlexibleText reduces the JSON value to its text, then
 * DecodeFlexible parses that into the wrapper's value, whose type sets the width; a parser error
 * is returned unchanged.
 */
#include "market-sdk/datafeed/datahost/flexible.h"

#include "core/json/fields.h"

namespace market_sdk::datahost {

namespace errors = core::errors;
namespace json = core::json;

// The mode and field name are unnamed because neither affects the result; the signature must still
// match for lookup.
errors::Status DecodeValue(const json::Value& v, FlexibleInt64* out, json::Mode,
                           std::string_view) {
  return json::DecodeFlexible(json::FlexibleText(v), &out->value);
}

errors::Status DecodeValue(const json::Value& v, FlexibleUint64* out, json::Mode,
                           std::string_view) {
  return json::DecodeFlexible(json::FlexibleText(v), &out->value);
}

errors::Status DecodeValue(const json::Value& v, FlexibleUint32* out, json::Mode,
                           std::string_view) {
  return json::DecodeFlexible(json::FlexibleText(v), &out->value);
}

errors::Status DecodeValue(const json::Value& v, FlexibleFloat64* out, json::Mode,
                           std::string_view) {
  return json::DecodeFlexible(json::FlexibleText(v), &out->value);
}

}  // namespace market_sdk::datahost
