/*
 * Walks a text byte by byte and reports the first place where it stops being valid JSON, with a
 * message and an offset. Scanner::Run is a loop over a small set of states, with a stack of the
 * open containers in place of recursion, so deep nesting does not use up the call stack. String,
 * Number and Literal each consume one token from the shared position i_ and leave it just past the
 * token, or on the offending byte when they return a fault. No values are built.
 */
#include "core/json/syntax_scan.h"

#include <memory>
#include <vector>

#include "core/fmt/fmt.h"
#include "core/json/kinds.h"

namespace core::json::internal {

namespace {

constexpr std::string_view kEOF = "unexpected end of JSON input";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

class Scanner {
 public:
  Scanner(std::string_view s, bool first_only) : s_(s), first_only_(first_only) {}

  std::optional<SyntaxFault> Run();

 private:
  // The OrClose states hold only right after an opening bracket. After a comma the plain state is
  // used, which is why [] is accepted but the ']' in [1,] is a fault.
  enum class State { kValue, kValueOrClose, kKey, kKeyOrClose, kAfterValue };

  void SkipSpace() {
    while (i_ < s_.size() && IsSpace(s_[i_])) ++i_;
  }
  bool AtEnd() const { return i_ >= s_.size(); }
  // Reports the byte at i_, so a caller must leave i_ on the offending byte. At the end of the
  // text the context is dropped and the offset is the text's length, which lets callers use one
  // call for both cases.
  SyntaxFault Fault(std::string_view context) const {
    if (AtEnd()) return {std::string(kEOF), s_.size(), true};
    return {InvalidCharacter(static_cast<unsigned char>(s_[i_]), context), i_};
  }
  std::optional<SyntaxFault> String();
  std::optional<SyntaxFault> Number();
  std::optional<SyntaxFault> Literal(std::string_view word);

  std::string_view s_;
  bool first_only_;
  size_t i_ = 0;
  std::vector<char> stack_;
};

// Expects i_ on the opening quote. Checks only escapes and control bytes: invalid UTF-8 and
// unpaired surrogate escapes pass.
std::optional<SyntaxFault> Scanner::String() {
  ++i_;  // opening quote
  while (!AtEnd()) {
    char c = s_[i_];
    if (c == '"') {
      ++i_;
      return std::nullopt;
    }
    if (c == '\\') {
      ++i_;
      // A backslash was the last byte; the fault after the loop reports the end of the text.
      if (AtEnd()) break;
      c = s_[i_];
      if (c == 'u') {
        ++i_;
        for (int k = 0; k < 4; ++k, ++i_) {
          if (AtEnd()) return Fault("");
          if (!IsHex(s_[i_])) return Fault("in \\u hexadecimal character escape");
        }
        continue;
      }
      if (std::string_view("\"\\/bfnrt").find(c) == std::string_view::npos) {
        return Fault("in string escape code");
      }
      ++i_;
      continue;
    }
    // The cast matters where char is signed: without it, bytes from 0x80 up would be negative and
    // be taken for control characters.
    if (static_cast<unsigned char>(c) < 0x20) return Fault("in string literal");
    ++i_;
  }
  return Fault("");
}

// Expects i_ on '-' or a digit. Stops at the first byte that cannot continue the number and leaves
// it to the next state to judge.
std::optional<SyntaxFault> Scanner::Number() {
  if (s_[i_] == '-') {
    ++i_;
    if (AtEnd() || !IsDigit(s_[i_])) return Fault("in numeric literal");
  }
  // A leading 0 ends the integer part. For 01 the scan stops at the 1, which Run then reports as
  // coming after the top-level value.
  if (s_[i_] == '0') {
    ++i_;
  } else {
    while (!AtEnd() && IsDigit(s_[i_])) ++i_;
  }
  if (!AtEnd() && s_[i_] == '.') {
    ++i_;
    if (AtEnd() || !IsDigit(s_[i_])) return Fault("after decimal point in numeric literal");
    while (!AtEnd() && IsDigit(s_[i_])) ++i_;
  }
  if (!AtEnd() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    ++i_;
    if (!AtEnd() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (AtEnd() || !IsDigit(s_[i_])) return Fault("in exponent of numeric literal");
    while (!AtEnd() && IsDigit(s_[i_])) ++i_;
  }
  return std::nullopt;
}

// The caller has matched the first letter, so comparison starts at the second. For trux the fault
// is on x, in literal true (expecting 'e'), while tru is an unexpected end.
std::optional<SyntaxFault> Scanner::Literal(std::string_view word) {
  for (size_t k = 1; k < word.size(); ++k) {
    ++i_;
    if (AtEnd()) return Fault("");
    if (s_[i_] != word[k]) {
      std::string context = "in literal " + std::string(word) + " (expecting '";
      context += word[k];
      context += "')";
      return Fault(context);
    }
  }
  ++i_;
  return std::nullopt;
}

std::optional<SyntaxFault> Scanner::Run() {
  State st = State::kValue;
  for (;;) {
    switch (st) {
      case State::kValue:
      case State::kValueOrClose: {
        SkipSpace();
        if (AtEnd()) return Fault("");
        char c = s_[i_];
        if (st == State::kValueOrClose && c == ']') {
          ++i_;
          stack_.pop_back();
          st = State::kAfterValue;
          break;
        }
        std::optional<SyntaxFault> f;
        // Set before the branches so that a scalar needs no further step; an opening bracket
        // overrides it below.
        st = State::kAfterValue;
        if (c == '{') {
          ++i_;
          stack_.push_back('{');
          st = State::kKeyOrClose;
        } else if (c == '[') {
          ++i_;
          stack_.push_back('[');
          st = State::kValueOrClose;
        } else if (c == '"') {
          f = String();
        } else if (c == '-' || IsDigit(c)) {
          f = Number();
        } else if (c == 't') {
          f = Literal("true");
        } else if (c == 'f') {
          f = Literal("false");
        } else if (c == 'n') {
          f = Literal("null");
        } else {
          return Fault("looking for beginning of value");
        }
        if (f) return f;
        break;
      }
      case State::kKey:
      case State::kKeyOrClose: {
        SkipSpace();
        if (AtEnd()) return Fault("");
        if (st == State::kKeyOrClose && s_[i_] == '}') {
          ++i_;
          stack_.pop_back();
          st = State::kAfterValue;
          break;
        }
        if (s_[i_] != '"') return Fault("looking for beginning of object key string");
        if (auto f = String()) return f;
        SkipSpace();
        if (AtEnd() || s_[i_] != ':') return Fault("after object key");
        ++i_;
        st = State::kValue;
        break;
      }
      case State::kAfterValue: {
        if (stack_.empty()) {
          // Returns before looking at anything behind the value, not even spaces.
          if (first_only_) return std::nullopt;
          SkipSpace();
          if (AtEnd()) return std::nullopt;
          return Fault("after top-level value");
        }
        SkipSpace();
        if (AtEnd()) return Fault("");
        char c = s_[i_];
        if (stack_.back() == '{') {
          if (c == ',') {
            st = State::kKey;
          } else if (c != '}') {
            return Fault("after object key:value pair");
          } else {
            stack_.pop_back();
          }
        } else {
          if (c == ',') {
            st = State::kValue;
          } else if (c != ']') {
            return Fault("after array element");
          } else {
            stack_.pop_back();
          }
        }
        // Steps over the comma or closing bracket. After a closing bracket the state is unchanged,
        // so the next round checks the enclosing container: in [[1]] the first ] pops the inner
        // array and the second the outer one.
        ++i_;
        break;
      }
    }
  }
}

}  // namespace

std::string InvalidCharacter(unsigned char c, std::string_view context) {
  // The offending byte is shown as the rune of the same number.
  std::string out = "invalid character " + fmt::QuoteRune(static_cast<char32_t>(c));
  if (!context.empty()) {
    out += ' ';
    out += context;
  }
  return out;
}

// Each call makes a new Scanner, since Run does not reset the position or the stack.
std::optional<SyntaxFault> FindSyntaxFault(std::string_view text, bool first_only) {
  return Scanner(text, first_only).Run();
}

// The offset travels as a detail object beside the message and is not added to its wording.
errors::Error SyntaxError(std::string message, size_t offset, const errors::Kind& kind) {
  return errors::Error::Make(std::move(message), &kind, nullptr,
                             std::make_shared<SyntaxErrorDetail>(offset));
}

}  // namespace core::json::internal
