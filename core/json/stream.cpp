#include "core/json/stream.h"

#include "core/json/decode.h"
#include "core/json/syntax_scan.h"
#include "core/json/writer.h"

namespace core::json::internal {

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
  Skip();
  return v;
}

errors::Status StreamTypeError(StreamDecoder& d, std::string_view field, std::string_view type) {
  Value v = d.Shape();
  return errors::Fail(TypeError(v, field, type));
}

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

}  // namespace core::json::internal
