/*
 * Holds the parts of Value that are not inline: text ownership, the Make functions, number
 * conversion and member lookup. The As accessors share two templates that pass the stored token to
 * the Parse functions and turn a refusal into a type error. Integers of up to 18 digits are
 * settled in the header, and what that path leaves comes here and goes on to strconv. Doubles try
 * fast_float first and fall back to strconv.
 */
#include "core/json/value.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include <fast_float/fast_float.h>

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

// Called through Release when the value owns its text. Type and size keep their old values, so the
// caller must overwrite or destroy the value next.
void Value::FreeText() {
  delete[] static_cast<const char*>(data_);
  owned_ = false;
  data_ = nullptr;
}

// Expects data_ to still point at the other value's text, as Shallow leaves it. owned_ is set
// after the allocation, so if new throws, this value does not claim a buffer belonging to another.
void Value::CopyText() {
  char* copy = new char[size_ + 1];
  std::memcpy(copy, data_, size_);
  data_ = copy;
  owned_ = true;
}

Value Value::MakeBool(bool b) {
  Value v;
  v.type_ = Type::kBool;
  v.bool_ = b;
  return v;
}

// Borrows MakeString for the owned copy, then retags it. Both 300.0 and 3e2 count as non-integer
// tokens, whatever their value; -7 is an integer token.
Value Value::MakeNumber(std::string_view token) {
  Value v = MakeString(token);
  v.type_ = Type::kNumber;
  v.integer_ = token.find_first_of(".eE") == std::string_view::npos;
  return v;
}

// The extra byte is left unset and not counted, so the text must be read with its size and not as
// a C string.
Value Value::MakeString(std::string_view s) {
  Value v;
  v.type_ = Type::kString;
  char* copy = new char[s.size() + 1];
  std::memcpy(copy, s.data(), s.size());
  v.data_ = copy;
  v.size_ = static_cast<uint32_t>(s.size());
  v.owned_ = true;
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

namespace internal {

// What the inline fast paths leave: signs, long tokens, anything else.
bool ParseIntTokenSlow(std::string_view token, int bits, int64_t* out) {
  // JSON has no leading plus sign, so it is refused here before strconv sees the token.
  if (!token.empty() && token[0] == '+') return false;
  auto v = strconv::ParseInt(token, 10, bits);
  if (!v) return false;
  *out = *v;
  return true;
}

bool ParseUintTokenSlow(std::string_view token, int bits, uint64_t* out) {
  // Base 10 takes digits only: no sign, not even "-0".
  auto v = strconv::ParseUint(token, 10, bits);
  if (!v) return false;
  *out = *v;
  return true;
}

}  // namespace internal

// Whether a real's significand is all zeros (so 0 is its value, not an
// underflow).
static bool ZeroDigits(std::string_view token) {
  // Stops at the exponent because its digits do not affect whether the value is zero: 0.0e7 is a
  // true zero, 1e-400 is not. Sign and point are passed over.
  for (char c : token) {
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') return false;
  }
  return true;
}

bool ParseFloatToken(std::string_view token, double* out) {
  // No hex, "_", "inf" or "nan"; too large fails, too small rounds to a
  // signed zero.
  if (token.empty() || token[0] == '+') return false;
  // Checks characters, not their order. A token such as 1-2 gets through and is left for the
  // parser to judge.
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) {
      return false;
    }
  }
  return internal::ParseNumberToken(token, out);
}

namespace internal {

bool ParseNumberToken(std::string_view token, double* out) {
  // Correctly rounded like strconv; only range trouble (fast_float gives
  // infinities and zeros for it) needs the slow path.
  double d = 0;
  auto [end, ec] = fast_float::from_chars(token.data(), token.data() + token.size(), d);
  // A zero result is accepted only if the digits are zero too. 0.00 returns here, while 1e-400 and
  // 1e400 go on to strconv, which decides between rounding and refusal.
  if (ec == std::errc() && end == token.data() + token.size() && std::isfinite(d) &&
      (d != 0 || ZeroDigits(token))) {
    *out = d;
    return true;
  }
  auto v = strconv::ParseFloat(token, 64);
  if (!v) return false;
  *out = *v;
  return true;
}

}  // namespace internal

namespace {

// Includes the token for numbers, as in "json: cannot unmarshal number 1.5 into value of type
// int64". Other types give just their name, so a string's content does not reach the message.
errors::Error ConvertError(const Value& v, std::string_view type) {
  std::string what(TypeName(v.type()));
  if (v.is_number()) {
    what += ' ';
    what += v.number_token();
  }
  return errors::Error::Make("json: cannot unmarshal " + what + " into value of type " +
                                 std::string(type),
                             &ErrUnmarshalType, nullptr);
}

// bits must match the width of T, since the range check uses bits and the cast checks nothing.
// With 32, -2147483648 passes and 2147483648 is refused.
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
  if (!is_number() || !ParseFloatToken(number_token(), &d)) {
    return errors::Fail(ConvertError(*this, "float64"));
  }
  return d;
}

const Value* Value::Find(std::string_view key) const {
  auto ms = members();
  // Walking backwards makes the first hit the last duplicate. A value that is not an object has no
  // members and gives null.
  for (auto it = ms.rbegin(); it != ms.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

const Value* Value::FindFold(std::string_view key) const {
  // A full exact search comes first, so an exact key beats a folded one that stands later: in
  // {"u":5,"U":7}, looking up u finds 5.
  if (const Value* v = Find(key)) return v;
  auto ms = members();
  for (auto it = ms.rbegin(); it != ms.rend(); ++it) {
    if (text::EqualFold(it->key, key)) return &it->value;
  }
  return nullptr;
}

}  // namespace core::json
