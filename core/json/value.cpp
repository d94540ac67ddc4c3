#include "core/json/value.h"

#include <charconv>
#include <system_error>

#include "core/json/kinds.h"
#include "core/strconv/strconv.h"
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

namespace {

// Up to 18 digits cannot overflow 64 bits: the common tokens take this
// path, anything else goes to strconv.
bool ShortDigits(std::string_view s, uint64_t* out) {
  if (s.empty() || s.size() > 18) return false;
  uint64_t n = 0;
  for (char c : s) {
    unsigned d = static_cast<unsigned>(c - '0');
    if (d > 9) return false;
    n = n * 10 + d;
  }
  *out = n;
  return true;
}

}  // namespace

// JSON number tokens read as the runtime reads them; the guards keep out what
// the number readers take but a JSON token never holds.
bool ParseIntToken(std::string_view token, int bits, int64_t* out) {
  if (!token.empty() && token[0] == '+') return false;
  uint64_t n = 0;
  const bool neg = !token.empty() && token[0] == '-';
  if (ShortDigits(neg ? token.substr(1) : token, &n)) {
    const uint64_t limit = uint64_t{1} << (bits - 1);  // |min|; max is limit - 1
    if (neg ? n > limit : n >= limit) return false;
    *out = neg ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
    return true;
  }
  auto v = strconv::ParseInt(token, 10, bits);
  if (!v) return false;
  *out = *v;
  return true;
}

bool ParseUintToken(std::string_view token, int bits, uint64_t* out) {
  uint64_t n = 0;
  if (ShortDigits(token, &n)) {
    if (bits < 64 && n > (uint64_t{1} << bits) - 1) return false;
    *out = n;
    return true;
  }
  // Base 10 takes digits only: no sign, not even "-0".
  auto v = strconv::ParseUint(token, 10, bits);
  if (!v) return false;
  *out = *v;
  return true;
}

bool ParseFloatToken(std::string_view token, double* out) {
  // No hex, "_", "inf" or "nan"; too large fails, too small rounds to a
  // signed zero.
  if (token.empty() || token[0] == '+' ||
      token.find_first_not_of("0123456789.eE+-") != std::string_view::npos) {
    return false;
  }
  // Correctly rounded like strconv; only range trouble needs the slow path.
  double d = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), d);
  if (ec == std::errc() && end == token.data() + token.size()) {
    *out = d;
    return true;
  }
  auto v = strconv::ParseFloat(token, 64);
  if (!v) return false;
  *out = *v;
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
