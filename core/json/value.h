// A parsed JSON value (the reader's DOM).
//
// A number keeps its token exactly as received, so integers of any size and
// the difference between `12` and `12.0` survive; the As* accessors convert
// with the original runtime's rules (an integer type refuses fraction and
// exponent tokens such as 1.5, 1e3 or 300.0, and out-of-range values).
// Objects keep their members in source order, duplicates included; Find()
// returns the last member of a key, as decoding does ("last wins").
// Every Value records the byte range [begin, end) of its text within the
// Document it was parsed from (see parse.h).
//
// A Value is a small view: texts, elements and members live in the Document
// it came from, so it must not outlive that Document. Values made with the
// Make* functions own their text. Values are immutable once built: const
// access from several threads is safe.
#ifndef CORE_JSON_VALUE_H_
#define CORE_JSON_VALUE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "core/errors/errors.h"

namespace core::json {

enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

// "null", "bool", "number", "string", "array", "object".
std::string_view TypeName(Type t);

struct Member;

namespace internal {
class DomBuilder;
}  // namespace internal

// A view of a Value's text that also converts to std::string, for code
// that keeps the text (the view itself dies with the Document).
class TextView : public std::string_view {
 public:
  TextView() = default;
  TextView(std::string_view s) : std::string_view(s) {}  // NOLINT: a view is a view
  operator std::string() const { return std::string(data(), size()); }  // NOLINT
};

class Value {
 public:
  Value() = default;
  Value(const Value& other) { CopyFrom(other); }
  Value(Value&& other) noexcept { Take(other); }
  Value& operator=(const Value& other) {
    if (this != &other) {
      Release();
      CopyFrom(other);
    }
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      Release();
      Take(other);
    }
    return *this;
  }
  ~Value() { Release(); }

  static Value MakeNull() { return Value(); }
  static Value MakeBool(bool b);
  // `token` must be a valid JSON number token.
  static Value MakeNumber(std::string_view token);
  static Value MakeString(std::string_view s);
  // Empty containers.
  static Value MakeArray();
  static Value MakeObject();

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::kNull; }
  bool is_bool() const { return type_ == Type::kBool; }
  bool is_number() const { return type_ == Type::kNumber; }
  bool is_string() const { return type_ == Type::kString; }
  bool is_array() const { return type_ == Type::kArray; }
  bool is_object() const { return type_ == Type::kObject; }

  // false for non-bools.
  bool bool_value() const { return bool_; }
  // The decoded text of a string, the token of a number; empty otherwise.
  TextView string_value() const { return text(); }
  TextView number_token() const { return text(); }
  // A number token without '.', 'e' or 'E'.
  bool is_integer_token() const { return type_ == Type::kNumber && integer_; }

  // Conversions of a number. A non-number is a type error as well.
  errors::Result<int64_t> AsInt64() const;
  errors::Result<int32_t> AsInt32() const;
  errors::Result<uint64_t> AsUint64() const;
  errors::Result<uint32_t> AsUint32() const;
  // Any number token; a value beyond the double range is refused, one too
  // small for it reads as 0.
  errors::Result<double> AsDouble() const;

  // Elements of an array (empty for other types).
  std::span<const Value> elements() const;
  // Members of an object in source order (empty for other types).
  std::span<const Member> members() const;

  // The last member named exactly `key`, or null.
  const Value* Find(std::string_view key) const;
  // Lenient lookup: the last exact match, else the last member whose key
  // equals `key` under Unicode case folding.
  const Value* FindFold(std::string_view key) const;

  // Byte range of the value's text in its Document.
  size_t begin() const { return begin_; }
  size_t end() const { return end_; }

 private:
  friend class internal::DomBuilder;

  std::string_view text() const {
    return type_ == Type::kString || type_ == Type::kNumber
               ? std::string_view(static_cast<const char*>(data_), size_)
               : std::string_view();
  }
  void Release() {
    if (owned_) FreeText();
  }
  void FreeText();
  void CopyFrom(const Value& other) {
    Shallow(other);
    if (other.owned_) CopyText();
  }
  void CopyText();
  void Take(Value& other) {
    Shallow(other);
    owned_ = other.owned_;
    other.owned_ = false;
  }
  void Shallow(const Value& other) {
    type_ = other.type_;
    bool_ = other.bool_;
    integer_ = other.integer_;
    owned_ = false;
    size_ = other.size_;
    data_ = other.data_;
    begin_ = other.begin_;
    end_ = other.end_;
  }

  Type type_ = Type::kNull;
  bool bool_ = false;
  bool integer_ = false;
  bool owned_ = false;  // data_ is a text allocated by a Make* function
  // The text of a string or number (chars), or the elements (Values) or
  // members (Members) of a container. 32-bit sizes and offsets keep a Value
  // at 24 bytes; Parse refuses texts of 4 GiB or more.
  uint32_t size_ = 0;
  const void* data_ = nullptr;
  uint32_t begin_ = 0;
  uint32_t end_ = 0;
};

struct Member {
  std::string_view key;
  Value value;
};

inline std::span<const Value> Value::elements() const {
  if (type_ != Type::kArray) return {};
  return {static_cast<const Value*>(data_), size_};
}

inline std::span<const Member> Value::members() const {
  if (type_ != Type::kObject) return {};
  return {static_cast<const Member*>(data_), size_};
}

// Number token conversions shared by Value and the decoders. `bits` is the
// width of the destination (8..64). They return false when the token does
// not fit: a fraction or exponent, a sign for unsigned, out of range.
bool ParseIntToken(std::string_view token, int bits, int64_t* out);
bool ParseUintToken(std::string_view token, int bits, uint64_t* out);
bool ParseFloatToken(std::string_view token, double* out);

namespace internal {

// Eight ASCII digits (first digit in the lowest byte) as their value.
inline uint64_t EightDigits(uint64_t w) {
  w -= 0x3030303030303030ull;
  w = w * 10 + (w >> 8);
  return (((w & 0x000000FF000000FFull) * 0x000F424000000064ull) +
          (((w >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull)) >>
         32;
}

inline bool AllDigits(uint64_t w) {
  return (((w - 0x3030303030303030ull) | (w + 0x4646464646464646ull)) & 0x8080808080808080ull) == 0;
}

// 1 to 18 decimal digits, which cannot overflow 64 bits: the common
// tokens take this path, anything else goes to strconv.
inline bool ShortDigits(std::string_view s, uint64_t* out) {
  size_t n = s.size();
  if (n == 0 || n > 18) return false;
  const char* p = s.data();
  uint64_t v = 0;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (!AllDigits(w)) return false;
    v = v * 100000000 + EightDigits(w);
  }
  for (; n > 0; --n, ++p) {
    const unsigned d = static_cast<unsigned>(*p - '0');
    if (d > 9) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

// ParseFloatToken for a token the reader has already checked.
bool ParseNumberToken(std::string_view token, double* out);

bool ParseIntTokenSlow(std::string_view token, int bits, int64_t* out);
bool ParseUintTokenSlow(std::string_view token, int bits, uint64_t* out);

}  // namespace internal

inline bool ParseIntToken(std::string_view token, int bits, int64_t* out) {
  uint64_t n = 0;
  const bool neg = !token.empty() && token[0] == '-';
  if (internal::ShortDigits(neg ? token.substr(1) : token, &n)) {
    const uint64_t limit = uint64_t{1} << (bits - 1);  // |min|; max is limit - 1
    if (neg ? n > limit : n >= limit) return false;
    *out = neg ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
    return true;
  }
  return internal::ParseIntTokenSlow(token, bits, out);
}

inline bool ParseUintToken(std::string_view token, int bits, uint64_t* out) {
  uint64_t n = 0;
  if (internal::ShortDigits(token, &n)) {
    if (bits < 64 && n > (uint64_t{1} << bits) - 1) return false;
    *out = n;
    return true;
  }
  return internal::ParseUintTokenSlow(token, bits, out);
}

}  // namespace core::json

#endif  // CORE_JSON_VALUE_H_
