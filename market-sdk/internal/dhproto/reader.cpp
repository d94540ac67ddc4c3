/*
 * Reads protobuf wire values from a byte buffer and moves an offset past what was consumed. Table
 * and list decoders take a tag with Field(), then call the reader that matches its wire type, or
 * Skip. Reads are checked against the remaining bytes, and a value that does not fit gives
 * ErrTruncated. The column helpers append to the caller's vector, so a column split over several
 * fields builds up in order.
 */
#include "market-sdk/internal/dhproto/reader.h"

#include <bit>
#include <cstring>
#include <limits>

#include "core/fmt/fmt.h"

namespace market_sdk::dhproto {

using core::errors::Error;
using core::errors::Fail;
using core::fmt::Errorf;

const core::errors::Kind ErrTruncated{"protobuf buffer ended mid-field"};
const core::errors::Kind ErrUnsupportedWireType{"unsupported protobuf wire type"};

namespace {

// Shifts make the result independent of host byte order and alignment: 00 00 80 3F gives
// 0x3F800000. The caller must have checked that four bytes exist.
std::uint32_t LoadLE32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t LoadLE64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(LoadLE32(p)) |
         static_cast<std::uint64_t>(LoadLE32(p + 4)) << 32;
}

Error UnsupportedWireType(int wire_type) {
  return Errorf("%w: %d", ErrUnsupportedWireType, wire_type);
}

}  // namespace

// Takes over from Varint() when the first byte has its continuation bit set or the buffer is at
// its end. The bytes 96 01 give 0x16 | 1 << 7 = 150.
Result<std::uint64_t> Reader::VarintSlow() {
  // The offset is compared first so that the unsigned subtraction cannot wrap.
  if (offset_ <= buffer_.size() && buffer_.size() - offset_ >= 10) {
    // Enough bytes for any varint: no bounds checks inside.
    const std::uint8_t* p = buffer_.data() + offset_;
    std::uint64_t v = 0;
    for (unsigned i = 0; i < 10; ++i) {
      v |= static_cast<std::uint64_t>(p[i] & 0x7F) << (7 * i);
      if (p[i] < 0x80) {
        offset_ += i + 1;
        return v;
      }
    }
    // Ten continuation bytes: the careful loop below reports it.
  }
  std::uint64_t value = 0;
  unsigned shift = 0;
  for (;;) {
    if (offset_ >= buffer_.size()) return Fail(ErrTruncated);
    std::uint8_t b = buffer_[offset_++];
    // Shifts run 0, 7, up to 63 for the tenth byte, so an eleventh arrives with 70. Refusing it
    // here also avoids a shift by 64 or more, which is undefined. If the buffer ends after ten
    // continuation bytes, the truncation check above answers first.
    if (shift >= 64) return Fail(Error::New("varint overflows uint64"));
    // Bits pushed past bit 63 are dropped: only the lowest bit of a tenth byte counts.
    value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    shift += 7;
    if (b < 0x80) return value;
  }
}

Error Reader::TagError(std::uint64_t tag) {
  std::uint64_t number = tag >> 3;
  // Number 0 is tested first, so the tag byte 0x07 is reported as a bad field number, not as wire
  // type 7.
  if (number == 0) return Errorf("field number %d is invalid", number);
  return UnsupportedWireType(static_cast<int>(tag & 7));
}

Result<std::uint32_t> Reader::Fixed32() {
  // The check precedes any movement, so a failed read leaves the offset in place.
  if (Remaining() < 4) return Fail(ErrTruncated);
  std::uint32_t v = LoadLE32(buffer_.data() + offset_);
  offset_ += 4;
  return v;
}

Result<std::uint64_t> Reader::Fixed64() {
  if (Remaining() < 8) return Fail(ErrTruncated);
  std::uint64_t v = LoadLE64(buffer_.data() + offset_);
  offset_ += 8;
  return v;
}

Result<ByteView> Reader::Bytes() {
  auto length = Varint();
  RETURN_IF_ERROR(length);
  // A length beyond int64 gets its own message, since such a claim is malformed, not merely cut
  // short.
  if (*length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return Fail(Errorf("length-delimited field claims %d bytes", *length));
  }
  // Compared in 64 bits before the casts below, which therefore cannot lose bits. A length of 0 is
  // valid and gives an empty view.
  if (*length > Remaining()) return Fail(ErrTruncated);
  ByteView out = buffer_.subspan(offset_, static_cast<std::size_t>(*length));
  offset_ += static_cast<std::size_t>(*length);
  return out;
}

Result<std::string> Reader::String() {
  auto b = Bytes();
  RETURN_IF_ERROR(b);
  return std::string(reinterpret_cast<const char*>(b->data()), b->size());
}

// Skipping validates as reading does: a cut value or an overlong varint in an ignored field still
// fails the message.
Status Reader::Skip(int wire_type) {
  switch (wire_type) {
    case WireVarint: {
      auto v = Varint();
      RETURN_IF_ERROR(v);
      return {};
    }
    case WireFixed64:
      if (Remaining() < 8) return Fail(ErrTruncated);
      offset_ += 8;
      return {};
    case WireBytes: {
      auto b = Bytes();
      RETURN_IF_ERROR(b);
      return {};
    }
    case WireFixed32:
      if (Remaining() < 4) return Fail(ErrTruncated);
      offset_ += 4;
      return {};
    default:
      return Fail(UnsupportedWireType(wire_type));
  }
}

Status readFloats(Reader& r, int wire_type, std::vector<float>& out) {
  if (wire_type == WireBytes) {
    auto run = r.Bytes();
    RETURN_IF_ERROR(run);
    // Checked before the resize, so a bad run leaves the column untouched.
    if (run->size() % 4 != 0) {
      return Fail(Errorf("packed float run is %d bytes, not a multiple of 4", run->size()));
    }
    std::size_t n = run->size() / 4;
    std::size_t at = out.size();
    out.resize(at + n);
    if constexpr (std::endian::native == std::endian::little) {
      // An empty run may have a null data pointer, which memcpy must not be given even for zero
      // bytes.
      if (n != 0) std::memcpy(out.data() + at, run->data(), run->size());
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        out[at + i] = std::bit_cast<float>(LoadLE32(run->data() + 4 * i));
      }
    }
    return {};
  }
  if (wire_type == WireFixed32) {
    auto v = r.Fixed32();
    RETURN_IF_ERROR(v);
    out.push_back(std::bit_cast<float>(*v));
    return {};
  }
  return Fail(Errorf("%w: float field used wire type %d", ErrUnsupportedWireType, wire_type));
}

Status readInt64s(Reader& r, int wire_type, std::vector<std::int64_t>& out) {
  if (wire_type == WireVarint) {
    auto v = r.Varint();
    RETURN_IF_ERROR(v);
    out.push_back(static_cast<std::int64_t>(*v));
    return {};
  }
  if (wire_type == WireBytes) {
    auto run = r.Bytes();
    RETURN_IF_ERROR(run);
    // A separate Reader confines decoding to the run, so a cut last varint fails instead of eating
    // into the next field. Values read before such a failure stay in the vector.
    Reader packed(*run);
    while (!packed.Done()) {
      auto v = packed.Varint();
      RETURN_IF_ERROR(v);
      out.push_back(static_cast<std::int64_t>(*v));
    }
    return {};
  }
  return Fail(Errorf("%w: int64 field used wire type %d", ErrUnsupportedWireType, wire_type));
}

Status readStrings(Reader& r, int wire_type, std::vector<std::string>& out) {
  // Strings have no packed form: each field brings exactly one value.
  if (wire_type != WireBytes) {
    return Fail(Errorf("%w: string column used wire type %d", ErrUnsupportedWireType, wire_type));
  }
  auto s = r.String();
  RETURN_IF_ERROR(s);
  out.push_back(std::move(*s));
  return {};
}

// Exactly 32 bytes still pass, and so does an empty text; callers that need a code must test for
// emptiness themselves.
Status checkSecurityText(std::string_view text) {
  if (text.size() > 32) {
    return Fail(Errorf("security code is %d bytes long; the column layout is probably wrong",
                       text.size()));
  }
  for (char c : text) {
    // Plain char may be signed; the cast places bytes from 0x80 up above 0x7E on all platforms.
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E) {
      return Fail(Errorf("security code %q is not printable ASCII; the column layout is probably wrong",
                         text));
    }
  }
  return {};
}

}  // namespace market_sdk::dhproto
