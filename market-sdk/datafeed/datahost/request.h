// The pieces one query hands to the request road: the request record (a JSON
// object written with its keys in ascending order), the reply record it
// fills, and the optional binary-protocol form of the query (TcpCodec).
//
// Single-threaded values, owned by one call.
#ifndef MARKET_SDK_DATAFEED_DATAHOST_REQUEST_H_
#define MARKET_SDK_DATAFEED_DATAHOST_REQUEST_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/decode.h"
#include "core/json/fields.h"
#include "core/json/marshal.h"

namespace market_sdk::datahost {

// A request record: key -> value, encoded as one JSON object with ascending
// keys at every level (a nested Request is an object of its own).
class Request {
 public:
  // Any value core::json can write: numbers, texts, lists, Requests.
  template <class T>
  Request& Set(const std::string& key, const T& value) {
    auto text = core::json::Marshal(value);
    if (text) {
      members_[key] = std::move(*text);
    } else if (!err_) {
      err_ = text.error();
    }
    return *this;
  }
  // The JSON object text, or the first value that could not be encoded.
  core::errors::Result<std::string> Encode() const;
  void WriteJSON(core::json::Writer& w) const;
  // The body of a TCP station: the fields written through the field table of
  // `path`'s function, the same bytes as that of the encoded object.
  core::errors::Result<std::vector<uint8_t>> EncodeFields(std::string_view path) const;

 private:
  std::map<std::string, std::string, std::less<>> members_;  // key -> JSON text
  std::optional<core::errors::Error> err_;
};

// The reply record of one call as the road sees it: cleared before every
// attempt, so a station that failed half-way leaves nothing behind, and
// filled from the first JSON value of a station's reply body in the one pass
// that reads it (what follows the value is not read).
struct ReplySlot {
  std::function<void()> reset;
  std::function<core::errors::Status(std::string_view body)> decode;
};

// Keys the record does not declare are ignored.
template <class T>
ReplySlot ReplyInto(T* reply) {
  return ReplySlot{[reply] { *reply = T{}; },
                   [reply](std::string_view body) {
                     return core::json::DecodeText(body, reply, core::json::Mode::kLenient,
                                                   /*first_only=*/true);
                   }};
}

// The same for a record whose JSON form is given by a table.
template <class T>
ReplySlot ReplyInto(T* reply, const core::json::Fields<T>& fields) {
  return ReplySlot{[reply] { *reply = T{}; },
                   [reply, &fields](std::string_view body) {
                     return core::json::DecodeTextFields(body, fields, reply,
                                                         core::json::Mode::kLenient,
                                                         /*first_only=*/true);
                   }};
}

// The binary-protocol form of one query: its request body, and a decoder of
// the reassembled reply body that fills the same reply record as the JSON
// reply does.
struct TcpCodec {
  using Encoder = std::function<core::errors::Result<std::vector<uint8_t>>()>;
  using Decoder = std::function<core::errors::Status(std::span<const uint8_t>)>;
  Encoder encode;
  Decoder decode;
};

// The binary form of a query whose request body is its record written
// through the function's field table ("/dh/m" -> table "m"). The codec keeps
// a reference to `request`, which must outlive it.
TcpCodec tableCodec(std::string_view path, const Request& request, TcpCodec::Decoder decode);

// A decoder that reads the binary reply with `decode` (body -> Result<P>)
// and copies the protocol record into the reply record with `fill`
// (const P&, R&).
template <class Decode, class Fill, class R>
TcpCodec::Decoder decodeInto(Decode decode, Fill fill, R* reply) {
  return [decode, fill, reply](std::span<const uint8_t> body) -> core::errors::Status {
    auto decoded = decode(body);
    RETURN_IF_ERROR(decoded);
    fill(*decoded, *reply);
    return {};
  };
}

}  // namespace market_sdk::datahost

#endif  // MARKET_SDK_DATAFEED_DATAHOST_REQUEST_H_
