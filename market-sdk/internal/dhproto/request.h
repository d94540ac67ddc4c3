// Request bodies of the DataHost functions on the TCP road.
//
// Most functions are encoded from their field table (requestFields): each
// table row takes the raw JSON text of its key in the request record that an
// HTTP station would receive and is written in table order, zero values and
// absent or null keys left out. Integers may be JSON numbers
// or JSON texts of digits; anything else (1.5, 1e3, true, out of range) is
// refused. Records built by our own code should write integer fields as
// integers, never as reals.
//
// The snapshot ("s") and server-information ("si") requests have encoders of
// their own. The tables are built once and only read; every function here is
// pure and safe from any thread.
#ifndef MARKET_SDK_INTERNAL_DHPROTO_REQUEST_H_
#define MARKET_SDK_INTERNAL_DHPROTO_REQUEST_H_

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/marshal.h"
#include "market-sdk/internal/dhproto/reader.h"

namespace market_sdk::dhproto {

enum class requestFieldKind : std::uint8_t {
  uintField = 1,
  intField = 2,
  stringField = 3,
  stringListField = 4,
  uintListField = 5,
};

struct requestField {
  std::string name;  // key of the JSON request record
  std::int64_t num;  // field number on the wire
  requestFieldKind kind;
  int bits;  // 32 or 64 for integers, 0 for texts
};

// Short function name -> rows in writing order (18 tables).
const std::map<std::string, std::vector<requestField>, std::less<>>& requestFields();

// `record_json` is the JSON text of the request record, an object; an empty
// text or null is a record without fields. `path` is the HTTP road's path
// such as "/dh/k" (case and surrounding slashes do not matter).
Result<std::vector<std::uint8_t>> EncodeRequest(std::string_view path,
                                                std::string_view record_json);

// A request record held as its fields: key -> the JSON text of the value.
using RequestFields = std::map<std::string, std::string, std::less<>>;

// The same bytes as EncodeRequest of the object these fields make, without
// writing that object out and reading it back.
Result<std::vector<std::uint8_t>> EncodeRequestFields(std::string_view path,
                                                      const RequestFields& fields);

// The same for a record that core::json can write (a type with a WriteJSON
// member, a std::map of values...).
template <class T>
  requires(!std::convertible_to<const T&, std::string_view>)
Result<std::vector<std::uint8_t>> EncodeRequest(std::string_view path, const T& record);

// "/dh/k", "dh/k", "/DH/K/" and "k" all give "k".
std::string requestFunctionName(std::string_view path);

// Conversions of one raw JSON value under the row key `key`.
Result<std::string> requestJSONString(std::string_view raw, std::string_view key);
Result<std::vector<std::string>> requestJSONStringList(std::string_view raw, std::string_view key);
// A signed result comes back as its 64-bit two's-complement pattern.
Result<std::uint64_t> requestJSONInteger(std::string_view raw, std::string_view key, bool is_signed,
                                         int bits);
Result<std::vector<std::uint64_t>> requestJSONIntegerList(std::string_view raw,
                                                          std::string_view key, int bits);

// The request of "s": field 1 holding the security exactly as given.
struct SnapshotRequest {
  std::string Security;
  // Fails with "snapshot request needs a security" when the security is blank.
  Result<std::vector<std::uint8_t>> Encode() const;
};

// The request of "si": always 08 00 (field 1 holding an explicit 0).
struct ServerInfoRequest {
  Result<std::vector<std::uint8_t>> Encode() const;
};

namespace request_internal {
// The failure of writing a record as JSON, unless the path has no table.
core::errors::Error MarshalFailure(std::string_view path, const core::errors::Error& cause);
}  // namespace request_internal

template <class T>
  requires(!std::convertible_to<const T&, std::string_view>)
Result<std::vector<std::uint8_t>> EncodeRequest(std::string_view path, const T& record) {
  auto text = core::json::Marshal(record);
  if (!text) return core::errors::Fail(request_internal::MarshalFailure(path, text.error()));
  return EncodeRequest(path, std::string_view(*text));
}

}  // namespace market_sdk::dhproto

#endif  // MARKET_SDK_INTERNAL_DHPROTO_REQUEST_H_
