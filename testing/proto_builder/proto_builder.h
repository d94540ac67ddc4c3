// Test support: a builder of protobuf messages and hex helpers. Written
// independently of the DataHost protocol's field writer so that decoder tests
// do not lean on the code they check.
#ifndef TESTING_PROTO_BUILDER_PROTO_BUILDER_H_
#define TESTING_PROTO_BUILDER_PROTO_BUILDER_H_

#include <bit>
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class Msg {
 public:
  Msg() = default;

  Msg& Tag(std::int64_t field, int wire_type) {
    PutVarint(static_cast<std::uint64_t>(field) << 3 | static_cast<std::uint64_t>(wire_type));
    return *this;
  }
  // Field with wire type 0.
  Msg& U(std::int64_t field, std::uint64_t v) {
    Tag(field, 0);
    PutVarint(v);
    return *this;
  }
  // A signed value as the varint of its two's-complement pattern.
  Msg& I(std::int64_t field, std::int64_t v) { return U(field, static_cast<std::uint64_t>(v)); }
  Msg& Str(std::int64_t field, std::string_view s) {
    Tag(field, 2);
    PutVarint(s.size());
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  Msg& Sub(std::int64_t field, const Msg& m) {
    Tag(field, 2);
    PutVarint(m.bytes.size());
    bytes.insert(bytes.end(), m.bytes.begin(), m.bytes.end());
    return *this;
  }
  Msg& F32(std::int64_t field, float v) {
    Tag(field, 5);
    PutLE32(std::bit_cast<std::uint32_t>(v));
    return *this;
  }
  Msg& Fixed32(std::int64_t field, std::uint32_t v) {
    Tag(field, 5);
    PutLE32(v);
    return *this;
  }
  Msg& Fixed64(std::int64_t field, std::uint64_t v) {
    Tag(field, 1);
    PutLE32(static_cast<std::uint32_t>(v));
    PutLE32(static_cast<std::uint32_t>(v >> 32));
    return *this;
  }
  Msg& PackedF32(std::int64_t field, std::initializer_list<float> vs) {
    Tag(field, 2);
    PutVarint(vs.size() * 4);
    for (float v : vs) PutLE32(std::bit_cast<std::uint32_t>(v));
    return *this;
  }
  Msg& PackedVarints(std::int64_t field, std::initializer_list<std::int64_t> vs) {
    Msg inner;
    for (std::int64_t v : vs) inner.PutVarint(static_cast<std::uint64_t>(v));
    return Sub(field, inner);
  }
  Msg& Raw(std::initializer_list<std::uint8_t> b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  Msg& RawVarint(std::uint64_t v) {
    PutVarint(v);
    return *this;
  }

  std::span<const std::uint8_t> view() const { return bytes; }

  std::vector<std::uint8_t> bytes;

 private:
  void PutVarint(std::uint64_t v) {
    while (v >= 0x80) {
      bytes.push_back(static_cast<std::uint8_t>((v & 0x7F) | 0x80));
      v >>= 7;
    }
    bytes.push_back(static_cast<std::uint8_t>(v));
  }
  void PutLE32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
};

// "0a 08 ff" -> bytes; blanks are ignored.
inline std::vector<std::uint8_t> Hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  int hi = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

// Bytes -> "0a 08 ff".
inline std::string ToHex(std::span<const std::uint8_t> b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i != 0) out += ' ';
    out += kDigits[b[i] >> 4];
    out += kDigits[b[i] & 15];
  }
  return out;
}

inline std::vector<std::uint8_t> Bytes(std::string_view s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

}  // namespace testsupport

#endif  // TESTING_PROTO_BUILDER_PROTO_BUILDER_H_
