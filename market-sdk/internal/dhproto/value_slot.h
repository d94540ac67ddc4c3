// Implementation helper of the reply decoders: where one scalar field of a
// flat message is stored. Not part of the package's interface.
#ifndef MARKET_SDK_INTERNAL_DHPROTO_VALUE_SLOT_H_
#define MARKET_SDK_INTERNAL_DHPROTO_VALUE_SLOT_H_

#include <bit>
#include <cstdint>

namespace market_sdk::dhproto {

// A varint goes to a 64-bit slot (signed ones take the two's-complement
// pattern) or a 32-bit slot (low 32 bits); a 4-byte value to a float slot.
// `seen` is a presence flag set by any occurrence, value 0 included.
struct ValueSlot {
  std::uint64_t* u64 = nullptr;
  std::int64_t* i64 = nullptr;
  std::uint32_t* u32 = nullptr;
  std::int32_t* i32 = nullptr;
  float* f32 = nullptr;
  bool* seen = nullptr;

  bool empty() const {
    return u64 == nullptr && i64 == nullptr && u32 == nullptr && i32 == nullptr && f32 == nullptr;
  }
  bool fixed32() const { return f32 != nullptr; }
  void StoreVarint(std::uint64_t v) const {
    if (u64 != nullptr) *u64 = v;
    if (i64 != nullptr) *i64 = static_cast<std::int64_t>(v);
    if (u32 != nullptr) *u32 = static_cast<std::uint32_t>(v);
    if (i32 != nullptr) *i32 = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    if (seen != nullptr) *seen = true;
  }
  void StoreFixed32(std::uint32_t v) const {
    *f32 = std::bit_cast<float>(v);
    if (seen != nullptr) *seen = true;
  }
};

}  // namespace market_sdk::dhproto

#endif  // MARKET_SDK_INTERNAL_DHPROTO_VALUE_SLOT_H_
