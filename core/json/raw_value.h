// A record member kept undecoded: the Value it arrived as, null included,
// for a reader that needs the member's text exactly as received
// (Document::RawText) or decodes it later, after other members decided how.
//
//   struct Envelope {
//     bool ok = false;
//     json::RawValue data;
//     static const json::Fields<Envelope>& JSONFields();
//   };
//   auto doc = json::Parse(body);
//   Envelope e;
//   RETURN_IF_ERROR(json::DecodeValue(doc->root(), &e, json::Mode::kLenient, ""));
//   if (e.data.present) text = doc->RawText(e.data.value);
//
// The Value is a view into the Document it was read from: decode the record
// from that Document's Value (DecodeValue), never from a text in one pass
// (DecodeText, Unmarshal), whose values die with the decoder, and use it
// while the Document lives. Written back as that value.
//
// Plain data; as thread-safe as the Document it views.
#ifndef CORE_JSON_RAW_VALUE_H_
#define CORE_JSON_RAW_VALUE_H_

#include <string_view>

#include "core/errors/errors.h"
#include "core/json/decode.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace core::json {

struct RawValue {
  Value value;           // null when the key never came
  bool present = false;  // the key came (its value may be null)

  void WriteJSON(Writer& w) const;
};

errors::Status DecodeValue(const Value& v, RawValue* out, Mode mode, std::string_view field);

}  // namespace core::json

#endif  // CORE_JSON_RAW_VALUE_H_
