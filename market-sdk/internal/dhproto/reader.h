// Field reader of DataHost message bodies (the protobuf wire encoding).
//
// A Reader is a read position in one message. It never copies the message:
// Bytes() hands out views into the buffer it was made over, so the buffer
// must outlive every view. A Reader is used by one caller at a time; distinct
// Readers over the same bytes may run concurrently.
//
// Wire rules: varints are at most 10 bytes (surplus bits of a tenth byte are
// dropped, an eleventh byte is refused); signed integers travel as the varint
// of their 64-bit two's-complement pattern, with no zigzag coding; fixed
// values are little-endian; wire types 3, 4, 6 and 7 are refused.
#ifndef MARKET_SDK_INTERNAL_DHPROTO_READER_H_
#define MARKET_SDK_INTERNAL_DHPROTO_READER_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"

namespace market_sdk::dhproto {

using core::errors::Result;
using core::errors::Status;

// A run of message bytes; never owns them.
using ByteView = std::span<const std::uint8_t>;

inline ByteView AsBytes(std::string_view s) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

inline constexpr int WireVarint = 0;
inline constexpr int WireFixed64 = 1;
inline constexpr int WireBytes = 2;
inline constexpr int WireFixed32 = 5;

extern const core::errors::Kind ErrTruncated;            // "protobuf buffer ended mid-field"
extern const core::errors::Kind ErrUnsupportedWireType;  // "unsupported protobuf wire type"

struct FieldTag {
  std::int64_t number;
  int wire_type;
};

class Reader {
 public:
  explicit Reader(ByteView buffer) : buffer_(buffer) {}

  // The next tag. Field number 0 and wire types 3, 4, 6, 7 are refused.
  inline Result<FieldTag> Field();
  Result<std::uint64_t> Varint();
  Result<std::uint32_t> Fixed32();
  Result<std::uint64_t> Fixed64();
  // The contents of a length-delimited value, as a view into the buffer.
  Result<ByteView> Bytes();
  // The same, copied into a new text.
  Result<std::string> String();
  // Passes over one value of the given wire type.
  Status Skip(int wire_type);

  bool Done() const { return offset_ >= buffer_.size(); }
  std::size_t Remaining() const { return Done() ? 0 : buffer_.size() - offset_; }
  std::size_t offset() const { return offset_; }

 private:
  Result<std::uint64_t> VarintSlow();
  static core::errors::Error TagError(std::uint64_t tag);

  ByteView buffer_;
  std::size_t offset_ = 0;
};

inline Reader NewReader(ByteView buffer) { return Reader(buffer); }

inline Result<std::uint64_t> Reader::Varint() {
  // One-byte varints (tags, small values) are the common case.
  if (offset_ < buffer_.size() && buffer_[offset_] < 0x80) return buffer_[offset_++];
  return VarintSlow();
}

inline Result<FieldTag> Reader::Field() {
  auto tag = Varint();
  if (!tag) [[unlikely]] {
    return core::errors::Fail(tag.error());
  }
  const std::uint64_t number = *tag >> 3;
  const int wire_type = static_cast<int>(*tag & 7);
  // Valid wire types are 0, 1, 2 and 5.
  if (number == 0 || ((1u << wire_type) & 0b100111u) == 0) [[unlikely]] {
    return core::errors::Fail(TagError(*tag));
  }
  return FieldTag{static_cast<std::int64_t>(number), wire_type};
}

// Readers of repeated column values. A column may arrive packed (wire type 2),
// value by value, or mixed; values are appended in arrival order.
Status readFloats(Reader& r, int wire_type, std::vector<float>& out);
Status readInt64s(Reader& r, int wire_type, std::vector<std::int64_t>& out);
Status readStrings(Reader& r, int wire_type, std::vector<std::string>& out);

// Read one value into `out`, leaving it as it was on failure. A varint keeps
// its low bits when `out` is narrower (signed ones take the pattern).
inline Status readStringInto(Reader& r, std::string& out) {
  auto s = r.String();
  RETURN_IF_ERROR(s);
  out = std::move(*s);
  return {};
}

template <class T>
Status readVarintInto(Reader& r, T& out) {
  auto v = r.Varint();
  RETURN_IF_ERROR(v);
  out = static_cast<T>(*v);
  return {};
}

// Reads one length-delimited value, decodes it with `decode` (ByteView ->
// Result<T>) and appends the result; failures pass through unwrapped.
template <class T, class DecodeFn>
Status readMessageInto(Reader& r, std::vector<T>& list, DecodeFn decode) {
  auto b = r.Bytes();
  RETURN_IF_ERROR(b);
  auto e = decode(*b);
  RETURN_IF_ERROR(e);
  list.push_back(std::move(*e));
  return {};
}

// A message that is one list: every length-delimited `field` decoded with
// `decode`, in arrival order; other fields are skipped. `reserve` sizes the
// list ahead.
template <class T, class DecodeFn>
Result<std::vector<T>> decodeRepeated(ByteView body, std::int64_t field, DecodeFn decode,
                                      std::size_t reserve = 0) {
  Reader r(body);
  std::vector<T> out;
  out.reserve(reserve);
  while (!r.Done()) {
    auto f = r.Field();
    RETURN_IF_ERROR(f);
    Status st;
    if (f->number == field && f->wire_type == WireBytes) {
      st = readMessageInto(r, out, decode);
    } else {
      st = r.Skip(f->wire_type);
    }
    RETURN_IF_ERROR(st);
  }
  return out;
}

// Plausibility test for decoded security codes: at most 32 bytes of
// printable ASCII. A failure means the decoder read the wrong field.
Status checkSecurityText(std::string_view text);

// Low 32 bits of a varint taken as a signed value.
inline std::int32_t LowInt32(std::uint64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

}  // namespace market_sdk::dhproto

#endif  // MARKET_SDK_INTERNAL_DHPROTO_READER_H_
