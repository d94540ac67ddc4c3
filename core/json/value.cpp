#include "core/json/value.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "core/json/kinds.h"
#include "core/text/unicode.h"

namespace core::json {

std::string_view TypeName(Type t) {
  switch (t) {
    case Type::kNull: return "null";
    case Type::kBool: return "bool";
    case Type::kNumber: return "number";
    case Type::kString: return "string";
    case Type::kArray: return "array";
    case Type::kObject: return "object";
  }
  return "?";
}

Value Value::MakeBool(bool b) {
  Value v;
  v.type_ = Type::kBool;
  v.bool_ = b;
  return v;
}

Value Value::MakeNumber(std::string token) {
  Value v;
  v.type_ = Type::kNumber;
  v.text_ = std::move(token);
  return v;
}

Value Value::MakeString(std::string s) {
  Value v;
  v.type_ = Type::kString;
  v.text_ = std::move(s);
  return v;
}

Value Value::MakeArray() {
  Value v;
  v.type_ = Type::kArray;
  return v;
}

Value Value::MakeObject() {
  Value v;
  v.type_ = Type::kObject;
  return v;
}

bool Value::is_integer_token() const {
  return type_ == Type::kNumber && text_.find_first_of(".eE") == std::string::npos;
}

bool ParseIntToken(std::string_view token, int bits, int64_t* out) {
  if (token.empty() || token.find_first_of(".eE+") != std::string_view::npos) return false;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
  if (ec != std::errc() || p != token.data() + token.size()) return false;
  if (bits < 64) {
    int64_t lim = int64_t{1} << (bits - 1);
    if (v < -lim || v >= lim) return false;
  }
  *out = v;
  return true;
}

bool ParseUintToken(std::string_view token, int bits, uint64_t* out) {
  // Digits only: no sign, not even "-0".
  if (token.empty() || token.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
  if (ec != std::errc() || p != token.data() + token.size()) return false;
  if (bits < 64 && v >= (uint64_t{1} << bits)) return false;
  *out = v;
  return true;
}

bool ParseFloatToken(std::string_view token, double* out) {
  if (token.empty()) return false;
  double v = 0;
  auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), v,
                                 std::chars_format::general);
  if (p != token.data() + token.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    // Too large fails; too small rounds to a signed zero. Tell them apart by
    // the decimal magnitude of the token.
    size_t i = token[0] == '-' ? 1 : 0;
    long mag = 0;  // position of the first nonzero digit relative to the point
    bool seen_point = false, seen_nonzero = false;
    long int_digits = 0, lead_frac_zeros = 0;
    for (; i < token.size() && token[i] != 'e' && token[i] != 'E'; ++i) {
      char c = token[i];
      if (c == '.') {
        seen_point = true;
      } else if (!seen_nonzero) {
        if (c != '0') {
          seen_nonzero = true;
          if (!seen_point) ++int_digits;
        } else if (seen_point) {
          ++lead_frac_zeros;
        }
      } else if (!seen_point) {
        ++int_digits;
      }
    }
    long exp = 0;
    if (i < token.size()) {
      std::string_view e = token.substr(i + 1);
      if (!e.empty() && e[0] == '+') e.remove_prefix(1);
      auto r = std::from_chars(e.data(), e.data() + e.size(), exp);
      if (r.ec == std::errc::result_out_of_range) exp = e[0] == '-' ? -100000 : 100000;
    }
    mag = (int_digits > 0 ? int_digits : -lead_frac_zeros) + exp;
    if (mag > 0) return false;
    *out = token[0] == '-' ? -0.0 : 0.0;
    return true;
  }
  if (ec != std::errc() || std::isinf(v) || std::isnan(v)) return false;
  *out = v;
  return true;
}

namespace {

errors::Error ConvertError(const Value& v, std::string_view type) {
  std::string what(TypeName(v.type()));
  if (v.is_number()) what += " " + v.number_token();
  return errors::Error::Make("json: cannot unmarshal " + what + " into value of type " +
                                 std::string(type),
                             &ErrUnmarshalType, nullptr);
}

template <class T>
errors::Result<T> AsSigned(const Value& v, int bits, std::string_view name) {
  int64_t n = 0;
  if (!v.is_number() || !ParseIntToken(v.number_token(), bits, &n)) {
    return errors::Fail(ConvertError(v, name));
  }
  return static_cast<T>(n);
}

template <class T>
errors::Result<T> AsUnsigned(const Value& v, int bits, std::string_view name) {
  uint64_t n = 0;
  if (!v.is_number() || !ParseUintToken(v.number_token(), bits, &n)) {
    return errors::Fail(ConvertError(v, name));
  }
  return static_cast<T>(n);
}

}  // namespace

errors::Result<int64_t> Value::AsInt64() const { return AsSigned<int64_t>(*this, 64, "int64"); }
errors::Result<int32_t> Value::AsInt32() const { return AsSigned<int32_t>(*this, 32, "int32"); }
errors::Result<uint64_t> Value::AsUint64() const {
  return AsUnsigned<uint64_t>(*this, 64, "uint64");
}
errors::Result<uint32_t> Value::AsUint32() const {
  return AsUnsigned<uint32_t>(*this, 32, "uint32");
}

errors::Result<double> Value::AsDouble() const {
  double d = 0;
  if (!is_number() || !ParseFloatToken(text_, &d)) {
    return errors::Fail(ConvertError(*this, "float64"));
  }
  return d;
}

const Value* Value::Find(std::string_view key) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

const Value* Value::FindFold(std::string_view key) const {
  if (const Value* v = Find(key)) return v;
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (text::EqualFold(it->key, key)) return &it->value;
  }
  return nullptr;
}

}  // namespace core::json
