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
// Values are plain immutable data once built: const access from several
// threads is safe.
#ifndef CORE_JSON_VALUE_H_
#define CORE_JSON_VALUE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"

namespace core::json {

enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

// "null", "bool", "number", "string", "array", "object".
std::string_view TypeName(Type t);

struct Member;

class Value {
 public:
  Value() = default;
  static Value MakeNull() { return Value(); }
  static Value MakeBool(bool b);
  // `token` must be a valid JSON number token.
  static Value MakeNumber(std::string token);
  static Value MakeString(std::string s);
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
  const std::string& string_value() const { return text_; }
  const std::string& number_token() const { return text_; }
  // A number token without '.', 'e' or 'E'.
  bool is_integer_token() const;

  // Conversions of a number. A non-number is a type error as well.
  errors::Result<int64_t> AsInt64() const;
  errors::Result<int32_t> AsInt32() const;
  errors::Result<uint64_t> AsUint64() const;
  errors::Result<uint32_t> AsUint32() const;
  // Any number token; a value beyond the double range is refused, one too
  // small for it reads as 0.
  errors::Result<double> AsDouble() const;

  // Elements of an array (empty for other types).
  const std::vector<Value>& elements() const { return elements_; }
  std::vector<Value>& mutable_elements() { return elements_; }
  // Members of an object in source order (empty for other types).
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& mutable_members() { return members_; }

  // The last member named exactly `key`, or null.
  const Value* Find(std::string_view key) const;
  // Lenient lookup: the last exact match, else the last member whose key
  // equals `key` under Unicode case folding.
  const Value* FindFold(std::string_view key) const;

  // Byte range of the value's text in its Document.
  size_t begin() const { return begin_; }
  size_t end() const { return end_; }
  void set_range(size_t begin, size_t end) {
    begin_ = begin;
    end_ = end;
  }

 private:
  Type type_ = Type::kNull;
  bool bool_ = false;
  std::string text_;
  std::vector<Value> elements_;
  std::vector<Member> members_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

struct Member {
  std::string key;
  Value value;
};

// Number token conversions shared by Value and the decoders. `bits` is the
// width of the destination (8..64). They return false when the token does
// not fit: a fraction or exponent, a sign for unsigned, out of range.
bool ParseIntToken(std::string_view token, int bits, int64_t* out);
bool ParseUintToken(std::string_view token, int bits, uint64_t* out);
bool ParseFloatToken(std::string_view token, double* out);

}  // namespace core::json

#endif  // CORE_JSON_VALUE_H_
