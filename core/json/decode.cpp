/*
 * Turns parsed scalars into C++ strings, bools and numbers, and builds the errors for values that
 * do not fit. The scalar decoders share one order: null returns success at once, then the kind and
 * range are checked, and only then is the destination written, so a refused value leaves it as it
 * was. Integers of every width come through DecodeInteger, called by the template in the header,
 * which does the null check and the final narrowing.
 */
#include "core/json/decode.h"

#include <cmath>

#include "core/fmt/fmt.h"

#include "core/json/kinds.h"
#include "core/text/unicode.h"

namespace core::json {

// Only numbers have their token quoted in the text, spelled as in the input, so 1e3 is reported as
// "number 1e3"; other kinds are named by type alone.
errors::Error TypeError(const Value& v, std::string_view field, std::string_view type) {
  std::string text = "json: cannot unmarshal ";
  text += TypeName(v.type());
  if (v.is_number()) {
    text += ' ';
    text += v.number_token();
  }
  text += field.empty() ? " into value" : " into field " + std::string(field);
  text += " of type ";
  text += type;
  return errors::Error::Make(std::move(text), &ErrUnmarshalType, nullptr);
}

errors::Status DecodeValue(const Value& v, std::string* out, Mode, std::string_view field) {
  if (v.is_null()) return {};
  if (!v.is_string()) return errors::Fail(TypeError(v, field, "string"));
  *out = v.string_value();
  return {};
}

errors::Status DecodeValue(const Value& v, bool* out, Mode, std::string_view field) {
  if (v.is_null()) return {};
  if (!v.is_bool()) return errors::Fail(TypeError(v, field, "bool"));
  *out = v.bool_value();
  return {};
}

errors::Status DecodeValue(const Value& v, double* out, Mode, std::string_view field) {
  if (v.is_null()) return {};
  // Parsed into a local, so a token that fails, such as 1e400, never reaches *out.
  double d = 0;
  if (!v.is_number() || !internal::ParseNumberToken(v.number_token(), &d)) {
    return errors::Fail(TypeError(v, field, "float64"));
  }
  *out = d;
  return {};
}

errors::Status DecodeValue(const Value& v, float* out, Mode, std::string_view field) {
  if (v.is_null()) return {};
  double d = 0;
  // The range is tested on the double before the cast, because converting a value beyond float's
  // range is undefined. 1e39 parses as a double but exceeds the float maximum of about 3.4e38, so
  // it is refused.
  if (!v.is_number() || !internal::ParseNumberToken(v.number_token(), &d) ||
      (d != 0 && std::abs(d) > static_cast<double>(std::numeric_limits<float>::max()))) {
    return errors::Fail(TypeError(v, field, "float32"));
  }
  *out = static_cast<float>(d);
  return {};
}

// Hands the parser only the pointer that is_signed selects, so the caller must read that same one.
// Null is not accepted here; callers must deal with it first.
errors::Status DecodeInteger(const Value& v, int bits, bool is_signed, int64_t* s, uint64_t* u,
                             std::string_view field, std::string_view type) {
  bool ok = v.is_number() && (is_signed ? ParseIntToken(v.number_token(), bits, s)
                                        : ParseUintToken(v.number_token(), bits, u));
  if (!ok) return errors::Fail(TypeError(v, field, type));
  return {};
}

namespace internal {

bool EqualFoldKey(std::string_view a, std::string_view b) { return text::EqualFold(a, b); }

errors::Error UnknownFieldError(std::string_view key) {
  return errors::Error::Make("json: unknown field " + fmt::Quote(key), &ErrUnknownField, nullptr);
}

}  // namespace internal

}  // namespace core::json
