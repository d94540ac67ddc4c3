// Lenient numbers of the stations' JSON replies: a number may arrive as a
// JSON number or inside a JSON string ("12" and 12 read alike). Reply records
// declared with field tables use plain members and core::json::Flexible;
// these types carry the rule in the member's own type instead.
//
// Decoding takes the value's text, strips every leading and trailing double
// quote and parses the rest as a base-10 integer of the type's width (a
// fraction, an exponent, an empty text or null fail with the parser's error,
// e.g. `strconv.ParseInt: parsing "1.5": invalid syntax`) or, for
// FlexibleFloat64, as a real where an empty text or null read as 0. Inside a
// std::optional, a null leaves the field absent without parsing. Written back
// as plain JSON numbers.
//
// Plain values; safe to copy and share between threads.
#ifndef MARKET_SDK_DATAFEED_DATAHOST_FLEXIBLE_H_
#define MARKET_SDK_DATAFEED_DATAHOST_FLEXIBLE_H_

#include <cstdint>
#include <string_view>

#include "core/errors/errors.h"
#include "core/json/decode.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace market_sdk::datahost {

struct FlexibleInt64 {
  int64_t value = 0;
};
struct FlexibleUint64 {
  uint64_t value = 0;
};
struct FlexibleUint32 {
  uint32_t value = 0;
};
struct FlexibleFloat64 {
  double value = 0;
};

// Found by argument-dependent lookup from core::json's record decoding.
core::errors::Status DecodeValue(const core::json::Value& v, FlexibleInt64* out,
                                 core::json::Mode mode, std::string_view field);
core::errors::Status DecodeValue(const core::json::Value& v, FlexibleUint64* out,
                                 core::json::Mode mode, std::string_view field);
core::errors::Status DecodeValue(const core::json::Value& v, FlexibleUint32* out,
                                 core::json::Mode mode, std::string_view field);
core::errors::Status DecodeValue(const core::json::Value& v, FlexibleFloat64* out,
                                 core::json::Mode mode, std::string_view field);

inline void WriteJSON(core::json::Writer& w, FlexibleInt64 v) { w.Int(v.value); }
inline void WriteJSON(core::json::Writer& w, FlexibleUint64 v) { w.Uint(v.value); }
inline void WriteJSON(core::json::Writer& w, FlexibleUint32 v) { w.Uint(v.value); }
inline void WriteJSON(core::json::Writer& w, FlexibleFloat64 v) { w.Float(v.value); }

}  // namespace market_sdk::datahost

#endif  // MARKET_SDK_DATAFEED_DATAHOST_FLEXIBLE_H_
