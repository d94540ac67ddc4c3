/*
 * Decodes a text's token stream straight into records. DecodeStream reads the first token, hands
 * the decoder to a StreamFn and lets a syntax error override its status. Readers start on the
 * first token of a value and leave the decoder on the token after it, or on kError; StreamRecord
 * relies on this to find the next key.
 */
#include "core/json/stream.h"

#include "core/json/decode.h"
#include "core/json/fields.h"
#include "core/json/syntax_scan.h"
#include "core/json/writer.h"

namespace core::json::internal {

// For [1,[2]] the depth goes 1, 1, 2, 2, 1, 0, and the Advance after the last bracket ends the
// loop. The current token must start a value: a closing one at depth 0 would wrap the unsigned
// count.
void StreamDecoder::Skip() {
  size_t depth = 0;
  do {
    switch (token_) {
      case Token::kBeginObject:
      case Token::kBeginArray:
        ++depth;
        break;
      case Token::kEndObject:
      case Token::kEndArray:
        --depth;
        break;
      case Token::kEnd:
      case Token::kError:
        return;
      default:
        break;
    }
    Advance();
  } while (depth > 0);
}

const Value& StreamDecoder::Take() {
  taken_ = Value();
  if (token_ == Token::kError || token_ == Token::kEnd) return taken_;
  // A scalar is its one token; a container is read through its end. Texts
  // that need decoding go to the builder's store.
  if (!builder_.Build(lexer_, token_, &taken_)) {
    // DecodeStream learns of failure from token_ alone, so a failed build has to be recorded
    // there.
    token_ = Token::kError;
    return taken_;
  }
  Advance();
  return taken_;
}

Value StreamDecoder::Shape() {
  Value v;
  switch (token_) {
    case Token::kBeginObject:
      v = Value::MakeObject();
      break;
    case Token::kBeginArray:
      v = Value::MakeArray();
      break;
    case Token::kString:
      v = Value::MakeString("");
      break;
    case Token::kNumber:
      v = Value::MakeNumber(lexer_.raw());
      break;
    case Token::kTrue:
    case Token::kFalse:
      v = Value::MakeBool(token_ == Token::kTrue);
      break;
    default:
      break;
  }
  // The kind and the number's token are taken before this, because Skip moves the lexer on.
  Skip();
  return v;
}

errors::Status StreamTypeError(StreamDecoder& d, std::string_view field, std::string_view type) {
  Value v = d.Shape();
  return errors::Fail(TypeError(v, field, type));
}

// The result may point into *buf, so buf must outlive it.
std::string_view StreamFlexibleText(StreamDecoder& d, std::string* buf) {
  const Lexer& lx = d.lexer();
  std::string_view text;
  switch (d.token()) {
    case Token::kNumber:
    case Token::kTrue:
    case Token::kFalse:
    case Token::kNull:
      text = lx.raw();
      break;
    case Token::kString:
      if (!lx.escaped() && !lx.non_ascii()) {
        text = lx.raw();  // re-escaping plain ASCII gives it back unchanged
      } else {
        *buf = EscapeString(d.Text(), false);
        text = *buf;
      }
      break;
    case Token::kBeginObject:
      text = "object";
      break;
    case Token::kBeginArray:
      text = "array";
      break;
    default:
      break;
  }
  d.Skip();
  return text;
}

errors::Error TooLarge() { return SyntaxError("json: text of 4 GiB or more", 0); }

errors::Status StreamRecord(StreamDecoder& d, const FieldTable& table, void* out, Mode mode,
                            std::string_view field) {
  if (d.token() == Token::kNull) {
    d.Advance();
    return {};
  }
  if (d.token() != Token::kBeginObject) return StreamTypeError(d, field, "object");
  d.Advance();
  errors::Status first;
  size_t hint = 0;
  while (d.token() == Token::kKey) {
    const std::string_view key = d.Text();  // valid until the next Text()
    const FieldCore* f = table.Find(key, &hint);
    d.Advance();
    errors::Status st;
    if (f != nullptr) {
      st = f->Stream(d, out, mode);
    } else {
      if (mode == Mode::kStrict) st = errors::Fail(UnknownFieldError(key));
      d.Skip();
    }
    // Only the first error is kept and decoding goes on: with {"a":"x","b":2}, b is still decoded
    // after a fails, and the object is read to its end.
    if (!st && first) first = std::move(st);
  }
  if (d.token() == Token::kEndObject) d.Advance();
  return first;
}

errors::Status StreamTable(StreamDecoder& d, void* out, const FieldTable* table, Mode mode) {
  return StreamRecord(d, *table, out, mode, "");
}

errors::Status DecodeStream(std::string_view text, bool first_only, ParseOptions options,
                            Mode mode, StreamFn fn, void* out, const FieldTable* table) {
  if (text.size() >= kMaxText) return errors::Fail(TooLarge());
  StreamDecoder d(text, options.max_depth, first_only);
  d.Advance();
  if (d.failed()) return errors::Fail(d.SyntaxFailure());
  auto st = fn(d, out, table, mode);
  // A reader stopped by kError can still return ok, as StreamRecord does when no member failed, so
  // the token is checked again.
  if (d.failed()) return errors::Fail(d.SyntaxFailure());
  return st;
}

// The definitions behind stream.h's extern templates. Both sides expand the same lists, so a type
// added to a list there is also instantiated here.
#define CORE_JSON_SCALAR(M)                                                            \
  template errors::Status StreamScalar<M>(StreamDecoder&, M*, Mode, std::string_view); \
  CORE_JSON_STREAM_MEMBER(M) CORE_JSON_STREAM_MEMBER(std::optional<M>)
#define CORE_JSON_LIST(M) CORE_JSON_STREAM_MEMBER(std::vector<M>)
CORE_JSON_STREAM_SCALARS(CORE_JSON_SCALAR)
CORE_JSON_STREAM_LISTS(CORE_JSON_LIST)

}  // namespace core::json::internal
