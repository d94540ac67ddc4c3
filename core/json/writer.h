// A streaming JSON writer with the byte-exact output of the original
// runtime's encoder: the same string escapes, the same shortest float form,
// compact or indented by two blanks.
//
//   Writer w;                      // or Writer w({.indent = true});
//   w.BeginObject();
//   w.Key("price"); w.Float(12.5);
//   w.Key("codes"); w.BeginArray(); w.String("sh600000"); w.EndArray();
//   w.EndObject();
//   Result<std::string> text = w.Finish();
//
// Calls never fail on their own: the first error (NaN, invalid raw text, a
// misplaced call) is kept and returned by Finish(), which never hands out
// invalid JSON. The output has no trailing newline.
//
// A Writer is a single-threaded object; distinct Writers are independent.
#ifndef CORE_JSON_WRITER_H_
#define CORE_JSON_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"

namespace core::json {

struct WriterOptions {
  // Two blanks per level, `"key": value`, empty containers as [] and {}.
  bool indent = false;
  // Write < > & as \u003c \u003e \u0026. Only the vault's files turn it off.
  bool escape_html = true;
  // Bytes reserved for the text up front: callers that know about how long
  // it will be (from the number of bars and series, say) spare the regrowth.
  size_t reserve = 0;
  // Start from one of this thread's spare buffers (GiveBackBuffer) when one
  // fits `reserve`, for texts of at least 64 KiB written again and again:
  // the same warm memory serves each of them instead of fresh blocks that
  // the C heap hands back to the system between calls, every page faulted
  // in anew each time. A buffer made new is an eighth larger than
  // `reserve`, so a next text a little longer still fits.
  bool reuse_buffer = false;
};

class Writer {
 public:
  Writer() : Writer(WriterOptions{}) {}
  explicit Writer(WriterOptions options);

  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  // The next value belongs to this key (objects only).
  Writer& Key(std::string_view key);
  // Key() for a key written ahead of time: `token` is `"key":`, the quoted
  // key as both escape modes write it, and its colon (field tables keep one
  // per field).
  Writer& KeyToken(std::string_view token);

  Writer& String(std::string_view s);
  Writer& Int(int64_t v);
  Writer& Uint(uint64_t v);
  // NaN and infinities are an error ("json: unsupported value: NaN").
  Writer& Float(double v);
  Writer& Bool(bool v);
  Writer& Null();
  // Embeds a JSON text: compacted (re-indented in indent mode), strings
  // HTML-escaped as ours, numbers and key order kept verbatim. Invalid text
  // is an error.
  Writer& Raw(std::string_view json_text);
  // Inserts the bytes exactly as given, as one value. The caller vouches
  // that they are valid JSON.
  Writer& RawVerbatim(std::string_view bytes);

  // Key then value, for records: `w.Field("name", name_)`. Defined in
  // marshal.h for every type WriteJSON accepts.
  template <class T>
  Writer& Field(std::string_view key, const T& value);

  // Records an error of the caller's own (the first error wins).
  void Fail(errors::Error err);
  bool ok() const { return !err_.has_value(); }

  // The text, or the first error. Also an error when a container is still
  // open or nothing was written.
  errors::Result<std::string> Finish();

  // Bytes of text written so far.
  size_t size() const { return out_.size(); }
  // Room for `more` elements like one that took `one` bytes, made at once:
  // a long array then grows its text once instead of doubling into fresh
  // memory again and again.
  void ReserveAlike(size_t one, size_t more);

 private:
  struct Frame {
    bool object;
    size_t count;
  };

  // Writes the separator in front of a value; false (and an error) when a
  // value is not allowed here. A member's value, the usual case, is decided
  // inline.
  bool BeforeValue() {
    if (!have_key_ || err_) return BeforeOtherValue();
    have_key_ = false;
    ++stack_.back().count;
    return true;
  }
  bool BeforeOtherValue();
  bool BeforeKey();
  void NewLine(size_t depth);
  void RawToken(std::string_view valid_text);
  template <class I>
  void Integer(I v);

  WriterOptions opts_;
  std::string out_;
  std::vector<Frame> stack_;
  bool have_key_ = false;  // a Key was written and waits for its value
  bool done_ = false;      // the top-level value is complete
  std::optional<errors::Error> err_;
};

// An array of the elements of `range`, each written by write(w, element);
// room for the rest is made once the first is written.
template <class Range, class F>
void WriteArray(Writer& w, const Range& range, F&& write) {
  w.BeginArray();
  bool first = true;
  for (const auto& e : range) {
    const size_t before = w.size();
    write(w, e);
    if (first && std::size(range) > 1) w.ReserveAlike(w.size() - before, std::size(range) - 1);
    first = false;
  }
  w.EndArray();
}

// Keeps a text that its owner is done with as one of this thread's two
// spare buffers, for the next Writer with reuse_buffer (a text and the frame
// it is escaped into are alive at once). Only its capacity counts: one under
// 64 KiB is not worth keeping, one over 32 MiB would pin that much memory
// for the thread's life; either is just released, and so is the smaller of
// the text and the smaller spare. The thread's spares go when it ends.
void GiveBackBuffer(std::string text);

// The quoted JSON form of s, as the writer writes strings.
std::string EscapeString(std::string_view s, bool escape_html = true);
// Appends the quoted JSON form of s.
void AppendString(std::string& out, std::string_view s, bool escape_html);

// The JSON number form of a finite double (shortest digits that read back
// exactly; plain decimal for 1e-6 <= |v| < 1e21, else 1e-7 / 1.5e+21).
// The caller must reject NaN and infinities.
std::string FormatFloat(double v);
void AppendFloat(std::string& out, double v);

}  // namespace core::json

#endif  // CORE_JSON_WRITER_H_
