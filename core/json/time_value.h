// JSON form of core::time::Time for records: an RFC 3339 text with up to nine
// fraction digits (trailing zeros dropped) in the zone the time carries, and
// the strict RFC 3339 reader for the way back. The writer records a year
// outside 0..9999 as its error; the reader leaves the field unchanged on null
// and refuses anything but a string:
//   Time.UnmarshalJSON: input is not a JSON string
// A Duration is an integer number of nanoseconds both ways.
//
// Header only so that core_json itself needs no time library; a target that
// includes it links core_time. Stateless; safe from any thread.
#ifndef CORE_JSON_TIME_VALUE_H_
#define CORE_JSON_TIME_VALUE_H_

#include <string_view>

#include "core/errors/errors.h"
#include "core/json/decode.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "core/time/duration.h"
#include "core/time/format.h"
#include "core/time/time.h"

namespace core::json {

inline void WriteJSON(Writer& w, const core::time::Time& t) {
  auto text = core::time::MarshalRFC3339(t);
  if (!text) {
    w.Fail(text.error());
    // Keep the writer's structure whole; Finish() reports the error anyway.
    w.Null();
    return;
  }
  w.String(*text);
}

inline errors::Status DecodeValue(const Value& v, core::time::Time* out, Mode,
                                  std::string_view) {
  if (v.is_null()) return {};
  if (!v.is_string()) {
    return errors::Fail(errors::Error::New("Time.UnmarshalJSON: input is not a JSON string"));
  }
  auto t = core::time::ParseRFC3339Strict(v.string_value());
  RETURN_IF_ERROR(t);
  *out = *t;
  return {};
}

inline void WriteJSON(Writer& w, core::time::Duration d) { w.Int(d.ns); }

inline errors::Status DecodeValue(const Value& v, core::time::Duration* out, Mode mode,
                                  std::string_view field) {
  return DecodeValue(v, &out->ns, mode, field);
}

}  // namespace core::json

#endif  // CORE_JSON_TIME_VALUE_H_
