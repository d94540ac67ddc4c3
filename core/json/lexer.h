// Internal to the json package: the one pass over a JSON text that both the
// Document builder and the record decoders read. It validates the grammar
// as it goes (so a token handed out is always well formed where it stands)
// and hands out tokens with their byte ranges; it never copies the text.
// On a fault it stops with kError: the wording of the error comes from a
// second look at the text (syntax_scan.h), the depth limit aside.
// A Lexer is used by one caller at a time.
#ifndef CORE_JSON_LEXER_H_
#define CORE_JSON_LEXER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"

namespace core::json::internal {

enum class Token : uint8_t {
  kEnd,  // the (first) value is complete
  kError,
  kBeginObject,
  kEndObject,
  kBeginArray,
  kEndArray,
  kKey,  // an object key; its ':' is consumed
  kString,
  kNumber,
  kTrue,
  kFalse,
  kNull,
};

namespace lex {
// Byte classes inside a string: 0 plain, 1 quote, 2 backslash, 3 control,
// 4 outside ASCII.
inline constexpr auto kStringClass = [] {
  struct Table {
    uint8_t c[256];
  } t{};
  for (int i = 0; i < 0x20; ++i) t.c[i] = 3;
  t.c[static_cast<unsigned char>('"')] = 1;
  t.c[static_cast<unsigned char>('\\')] = 2;
  for (int i = 0x80; i < 256; ++i) t.c[i] = 4;
  return t;
}();

inline bool LexDigit(char c) { return static_cast<unsigned>(c - '0') <= 9; }

inline int LexHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace lex

class Lexer {
 public:
  // With first_only, reading stops after the first value; otherwise only
  // white space may follow it.
  Lexer(std::string_view text, int max_depth, bool first_only)
      : text_(text), max_depth_(max_depth), first_only_(first_only) {}

  Token Next();

  // The last token's byte range (strings and keys with their quotes).
  size_t begin() const { return begin_; }
  size_t end() const { return end_; }
  std::string_view raw() const { return text_.substr(begin_, end_ - begin_); }
  // Strings and keys: the bytes between the quotes, and whether they need
  // decoding (an escape, or bytes outside ASCII that may be invalid UTF-8).
  std::string_view content() const { return text_.substr(begin_ + 1, end_ - begin_ - 2); }
  bool escaped() const { return escaped_; }
  bool non_ascii() const { return non_ascii_; }
  // Numbers: a token without '.', 'e' or 'E'.
  bool integer() const { return integer_; }
  // Containers open around the last token.
  size_t depth() const { return depth_; }
  std::string_view text() const { return text_; }

  // After kError: whether the depth limit stopped the read (begin() is the
  // offending bracket).
  bool depth_exceeded() const { return depth_exceeded_; }

 private:
  enum class State : uint8_t { kValue, kValueOrClose, kKeyOrClose, kKey, kAfterValue, kDone };

  Token Value(char c);
  Token Key(char c);
  Token String(Token kind);
  Token Number();
  Token Literal(std::string_view word, Token kind);
  Token Open(bool object);
  Token Close();
  Token Fail() {
    state_ = State::kDone;
    return Token::kError;
  }
  void SkipSpace() {
    if (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) > ' ') return;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
      ++pos_;
    }
  }

  std::string_view text_;
  int max_depth_;
  bool first_only_;
  State state_ = State::kValue;
  size_t pos_ = 0;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool escaped_ = false;
  bool non_ascii_ = false;
  bool integer_ = false;
  bool depth_exceeded_ = false;
  bool finished_ = false;  // kEnd was handed out
  // Open containers, innermost last (1: object); stack_[0, depth_) is live.
  std::vector<uint8_t> stack_;
  size_t depth_ = 0;
};

// Implementation.

[[gnu::always_inline]] inline Token Lexer::Next() {
  for (;;) {
    SkipSpace();
    switch (state_) {
      case State::kValue:
      case State::kValueOrClose: {
        if (pos_ >= text_.size()) return Fail();
        char c = text_[pos_];
        if (c == ']' && state_ == State::kValueOrClose) return Close();
        return Value(c);
      }
      case State::kKeyOrClose:
      case State::kKey: {
        if (pos_ >= text_.size()) return Fail();
        char c = text_[pos_];
        if (c == '}' && state_ == State::kKeyOrClose) return Close();
        return Key(c);
      }
      case State::kAfterValue: {
        if (depth_ == 0) {
          state_ = State::kDone;
          finished_ = true;
          if (!first_only_ && pos_ < text_.size()) return Fail();
          begin_ = end_ = pos_;
          return Token::kEnd;
        }
        if (pos_ >= text_.size()) return Fail();
        char c = text_[pos_];
        if (c == ',') {
          ++pos_;
          if (stack_[depth_ - 1]) {
            // The next member's key, at once.
            SkipSpace();
            if (pos_ >= text_.size()) return Fail();
            return Key(text_[pos_]);
          }
          state_ = State::kValue;
          continue;
        }
        if (c == (stack_[depth_ - 1] ? '}' : ']')) return Close();
        return Fail();
      }
      case State::kDone:
        return finished_ ? Token::kEnd : Token::kError;
    }
  }
}

[[gnu::always_inline]] inline Token Lexer::Key(char c) {
  if (c != '"') return Fail();
  if (String(Token::kKey) == Token::kError) return Token::kError;
  SkipSpace();
  if (pos_ >= text_.size() || text_[pos_] != ':') return Fail();
  ++pos_;
  state_ = State::kValue;
  return Token::kKey;
}

[[gnu::always_inline]] inline Token Lexer::Value(char c) {
  switch (c) {
    case '{':
      return Open(true);
    case '[':
      return Open(false);
    case '"':
      return String(Token::kString);
    case 't':
      return Literal("true", Token::kTrue);
    case 'f':
      return Literal("false", Token::kFalse);
    case 'n':
      return Literal("null", Token::kNull);
    default:
      if (c == '-' || lex::LexDigit(c)) return Number();
      return Fail();
  }
}

[[gnu::always_inline]] inline Token Lexer::Open(bool object) {
  begin_ = pos_;
  if (depth_ >= static_cast<size_t>(max_depth_)) {
    depth_exceeded_ = true;
    return Fail();
  }
  if (depth_ == stack_.size()) stack_.push_back(0);
  stack_[depth_++] = object;
  end_ = ++pos_;
  state_ = object ? State::kKeyOrClose : State::kValueOrClose;
  return object ? Token::kBeginObject : Token::kBeginArray;
}

[[gnu::always_inline]] inline Token Lexer::Close() {
  const bool object = stack_[--depth_] != 0;
  begin_ = pos_;
  end_ = ++pos_;
  state_ = State::kAfterValue;
  return object ? Token::kEndObject : Token::kEndArray;
}

[[gnu::always_inline]] inline Token Lexer::String(Token kind) {
  begin_ = pos_;
  size_t i = pos_ + 1;
  const size_t n = text_.size();
  const char* s = text_.data();
  bool escaped = false;
  bool non_ascii = false;
  for (;;) {
    // Eight bytes at a time up to the first quote, backslash, control byte
    // or byte outside ASCII.
    while (n - i >= 8) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      constexpr uint64_t kOnes = 0x0101010101010101ull;
      constexpr uint64_t kHigh = 0x8080808080808080ull;
      const uint64_t q = w ^ (kOnes * '"');
      const uint64_t b = w ^ (kOnes * '\\');
      const uint64_t special = ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((w - kOnes * 0x20) & ~w) | w;
      const uint64_t m = special & kHigh;
      if (m == 0) {
        i += 8;
        continue;
      }
      i += static_cast<size_t>(__builtin_ctzll(m)) >> 3;
      break;
    }
    while (i < n && lex::kStringClass.c[static_cast<unsigned char>(s[i])] == 0) ++i;
    if (i >= n) return Fail();
    switch (lex::kStringClass.c[static_cast<unsigned char>(s[i])]) {
      case 1:  // closing quote
        end_ = pos_ = i + 1;
        escaped_ = escaped;
        non_ascii_ = non_ascii;
        if (kind == Token::kString) state_ = State::kAfterValue;
        return kind;
      case 2: {  // escape
        escaped = true;
        if (i + 1 >= n) return Fail();
        char e = s[i + 1];
        if (e == 'u') {
          if (i + 6 > n) return Fail();
          for (size_t k = i + 2; k < i + 6; ++k) {
            if (lex::LexHex(s[k]) < 0) return Fail();
          }
          i += 6;
        } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' ||
                   e == 'r' || e == 't') {
          i += 2;
        } else {
          return Fail();
        }
        break;
      }
      case 3:
        return Fail();
      default:  // outside ASCII: checked when decoded
        non_ascii = true;
        ++i;
        break;
    }
  }
}

[[gnu::always_inline]] inline Token Lexer::Number() {
  begin_ = pos_;
  const char* s = text_.data();
  const char* p = s + pos_;
  const char* const e = s + text_.size();
  auto digits = [&p, e] {
    // Eight at a time while they last: most tokens are long runs of digits.
    while (e - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      // Each byte minus '0' must stay below 10: no borrow, no high nibble.
      const uint64_t sub = w - 0x3030303030303030ull;
      const uint64_t add = w + 0x4646464646464646ull;
      if (((sub | add) & 0x8080808080808080ull) != 0) break;
      p += 8;
    }
    while (p < e && lex::LexDigit(*p)) ++p;
  };
  bool integer = true;
  if (*p == '-') {
    ++p;
    if (p >= e || !lex::LexDigit(*p)) return Fail();
  }
  if (*p == '0') {
    ++p;
  } else {
    digits();
  }
  if (p < e && *p == '.') {
    ++p;
    if (p >= e || !lex::LexDigit(*p)) return Fail();
    digits();
    integer = false;
  }
  if (p < e && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < e && (*p == '+' || *p == '-')) ++p;
    if (p >= e || !lex::LexDigit(*p)) return Fail();
    digits();
    integer = false;
  }
  end_ = pos_ = static_cast<size_t>(p - s);
  integer_ = integer;
  state_ = State::kAfterValue;
  return Token::kNumber;
}

[[gnu::always_inline]] inline Token Lexer::Literal(std::string_view word, Token kind) {
  if (text_.substr(pos_, word.size()) != word) return Fail();
  begin_ = pos_;
  end_ = pos_ += word.size();
  state_ = State::kAfterValue;
  return kind;
}

// The decoded text of a string token's content: escapes resolved (a lone
// UTF-16 surrogate reads as U+FFFD), each byte of invalid UTF-8 read as
// U+FFFD. Returns `content` itself when nothing needs decoding, else the
// text built in *scratch.
std::string_view DecodeString(std::string_view content, bool escaped, bool non_ascii,
                              std::string* scratch);

// The syntax error of a text the lexer refused, in the original runtime's
// wording (or the depth error).
errors::Error LexError(const Lexer& lexer, std::string_view input, bool first_only);

}  // namespace core::json::internal

#endif  // CORE_JSON_LEXER_H_
