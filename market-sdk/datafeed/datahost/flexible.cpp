#include "market-sdk/datafeed/datahost/flexible.h"

#include <string>

#include "core/json/writer.h"
#include "core/strconv/strconv.h"

namespace market_sdk::datahost {

namespace errors = core::errors;
namespace json = core::json;

namespace {

// The value's JSON text without its surrounding quotes. A string is
// re-escaped, so a quote or backslash inside it stays an unparsable "\".
std::string stripped(const json::Value& v) {
  std::string raw;
  switch (v.type()) {
    case json::Type::kNumber:
      raw = v.number_token();
      break;
    case json::Type::kString:
      raw = json::EscapeString(v.string_value(), false);
      break;
    case json::Type::kNull:
      raw = "null";
      break;
    case json::Type::kBool:
      raw = v.bool_value() ? "true" : "false";
      break;
    default:
      raw = std::string(json::TypeName(v.type()));
      break;
  }
  size_t b = raw.find_first_not_of('"');
  if (b == std::string::npos) return "";
  size_t e = raw.find_last_not_of('"');
  return raw.substr(b, e - b + 1);
}

}  // namespace

errors::Status DecodeValue(const json::Value& v, FlexibleInt64* out, json::Mode,
                           std::string_view) {
  auto n = core::strconv::ParseInt(stripped(v), 10, 64);
  if (!n) return errors::Fail(n.error());
  out->value = *n;
  return {};
}

errors::Status DecodeValue(const json::Value& v, FlexibleUint64* out, json::Mode,
                           std::string_view) {
  auto n = core::strconv::ParseUint(stripped(v), 10, 64);
  if (!n) return errors::Fail(n.error());
  out->value = *n;
  return {};
}

errors::Status DecodeValue(const json::Value& v, FlexibleUint32* out, json::Mode,
                           std::string_view) {
  auto n = core::strconv::ParseUint(stripped(v), 10, 32);
  if (!n) return errors::Fail(n.error());
  out->value = static_cast<uint32_t>(*n);
  return {};
}

errors::Status DecodeValue(const json::Value& v, FlexibleFloat64* out, json::Mode,
                           std::string_view) {
  std::string s = stripped(v);
  if (s.empty() || s == "null") {
    out->value = 0;
    return {};
  }
  auto f = core::strconv::ParseFloat(s, 64);
  if (!f) return errors::Fail(f.error());
  out->value = *f;
  return {};
}

}  // namespace market_sdk::datahost
