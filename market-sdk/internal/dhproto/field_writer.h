// Field writer of DataHost message bodies (the protobuf wire encoding).
//
// Each function appends to `out` and returns it. Nothing here fails, and
// everything given is written, zero values and empty texts included: leaving
// a value out is the caller's decision. Signed integers are written by their
// callers as the varint of the 64-bit two's-complement pattern (no zigzag).
// Pure functions; safe from any thread.
#ifndef MARKET_SDK_INTERNAL_DHPROTO_FIELD_WRITER_H_
#define MARKET_SDK_INTERNAL_DHPROTO_FIELD_WRITER_H_

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace market_sdk::dhproto {

inline std::vector<std::uint8_t>& AppendVarint(std::vector<std::uint8_t>& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

inline std::vector<std::uint8_t>& AppendTag(std::vector<std::uint8_t>& out, std::int64_t number,
                                            int wire_type) {
  return AppendVarint(out, static_cast<std::uint64_t>(number) << 3 |
                               static_cast<std::uint64_t>(wire_type));
}

inline std::vector<std::uint8_t>& AppendUint(std::vector<std::uint8_t>& out, std::int64_t number,
                                             std::uint64_t v) {
  AppendTag(out, number, 0);
  return AppendVarint(out, v);
}

inline std::vector<std::uint8_t>& AppendBytes(std::vector<std::uint8_t>& out, std::int64_t number,
                                              std::span<const std::uint8_t> b) {
  AppendTag(out, number, 2);
  AppendVarint(out, b.size());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

inline std::vector<std::uint8_t>& AppendString(std::vector<std::uint8_t>& out, std::int64_t number,
                                               std::string_view s) {
  return AppendBytes(out, number,
                     std::span<const std::uint8_t>(
                         reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

}  // namespace market_sdk::dhproto

#endif  // MARKET_SDK_INTERNAL_DHPROTO_FIELD_WRITER_H_
