#include "core/json/parse.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/kinds.h"
#include "core/json/syntax_scan.h"
#include "core/text/utf8.h"

namespace core::json {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsASCII(std::string_view s) {
  // Eight bytes at a time: this runs over every input.
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    any |= w;
  }
  for (; i < s.size(); ++i) any |= static_cast<unsigned char>(s[i]);
  return (any & 0x8080808080808080u) == 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape at text[i] (the backslash), or -1.
int EscapedUnit(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int h = HexValue(text[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// The parser refuses escapes of unpaired UTF-16 surrogates, which we read
// as U+FFFD: rewrite them in place as \ufffd (same length, offsets kept).
// Returns false when nothing needed rewriting.
bool PatchLoneSurrogates(std::string& text) {
  bool changed = false;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      continue;
    }
    if (c == '"') {
      in_string = false;
    } else if (c == '\\') {
      int u = EscapedUnit(text, i);
      if (u >= 0xD800 && u < 0xDC00) {
        int lo = EscapedUnit(text, i + 6);
        if (lo >= 0xDC00 && lo < 0xE000) {
          i += 11;
          continue;
        }
      }
      if (u >= 0xD800 && u < 0xE000) {
        text.replace(i + 2, 4, "fffd");
        changed = true;
      }
      ++i;  // the escaped character
    }
  }
  return changed;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The end of the number token at text[i] (already accepted by the parser).
size_t NumberEnd(std::string_view text, size_t i) {
  auto digits = [&] {
    while (i < text.size() && IsDigit(text[i])) ++i;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else {
    digits();
  }
  if (i + 1 < text.size() && text[i] == '.' && IsDigit(text[i + 1])) {
    ++i;
    digits();
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && IsDigit(text[j])) {
      i = j;
      digits();
    }
  }
  return i;
}

// The parser refuses numbers beyond the double range, which are valid JSON
// (only converting them fails): rewrite each as a zero of the same length.
// Returns false when there was none.
bool PatchHugeNumbers(std::string& text) {
  bool changed = false;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '-' || IsDigit(c)) {
      size_t end = NumberEnd(text, i);
      double d = 0;
      if (end - i >= 3 && !ParseFloatToken(std::string_view(text).substr(i, end - i), &d)) {
        // "0e0...0" keeps the token's length; a '-' stays in front.
        size_t b = text[i] == '-' ? i + 1 : i;
        text.replace(b, end - b, "0e" + std::string(end - b - 2, '0'));
        changed = true;
      }
      i = end - 1;
    }
  }
  return changed;
}

// Builds our tree from the parser's events. The events carry no positions,
// so the builder follows the text itself: between two events there is only
// white space, ',' and ':', and each token's extent is easy to find once
// the parser has accepted it.
class Builder {
 public:
  using json = nlohmann::json;

  Builder(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

  bool null() { return Scalar(Value::MakeNull(), 4); }
  bool boolean(bool b) { return Scalar(Value::MakeBool(b), b ? 4 : 5); }
  bool number_integer(json::number_integer_t) { return Number(); }
  bool number_unsigned(json::number_unsigned_t) { return Number(); }
  // The parser hands over its token buffer, whose length is the token's.
  bool number_float(json::number_float_t, const json::string_t& token) {
    size_t b = Skip();
    return Number(b, b + token.size());
  }
  bool string(json::string_t& s) {
    size_t b = Skip();
    cursor_ = StringEnd(b);
    Value v = Value::MakeString(std::move(s));
    v.set_range(b, cursor_);
    Add(std::move(v));
    return true;
  }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return Open(Value::MakeObject()); }
  bool key(json::string_t& k) {
    cursor_ = StringEnd(Skip());
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(Value::MakeArray()); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    parser_message_ = ex.what();
    number_overflow_ = ex.id == 406;
    return false;
  }

  Value& root() { return root_; }
  bool root_done() const { return root_done_; }
  size_t root_end() const { return root_.end(); }
  bool depth_exceeded() const { return depth_exceeded_; }
  size_t depth_offset() const { return depth_offset_; }
  const std::string& parser_message() const { return parser_message_; }
  bool number_overflow() const { return number_overflow_; }

 private:
  size_t Skip() const {
    size_t i = cursor_;
    while (i < text_.size() && (IsSpace(text_[i]) || text_[i] == ',' || text_[i] == ':')) ++i;
    return i;
  }

  size_t StringEnd(size_t i) const {
    for (++i; i < text_.size(); ++i) {
      if (text_[i] == '\\') {
        ++i;
      } else if (text_[i] == '"') {
        return i + 1;
      }
    }
    return text_.size();
  }

  bool Scalar(Value v, size_t len) {
    size_t b = Skip();
    cursor_ = b + len;
    v.set_range(b, cursor_);
    Add(std::move(v));
    return true;
  }

  bool Number() {
    size_t b = Skip();
    return Number(b, NumberEnd(text_, b));
  }

  bool Number(size_t b, size_t e) {
    cursor_ = e;
    Value v = Value::MakeNumber(std::string(text_.substr(b, e - b)));
    v.set_range(b, e);
    Add(std::move(v));
    return true;
  }

  // Adds a value to the open container (or makes it the root) and returns
  // where it now lives.
  Value* Add(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      root_done_ = true;
      return &root_;
    }
    Value* parent = stack_.back();
    if (parent->is_object()) {
      parent->mutable_members().emplace_back(std::move(key_), std::move(v));
      return &parent->mutable_members().back().value;
    }
    parent->mutable_elements().push_back(std::move(v));
    return &parent->mutable_elements().back();
  }

  bool Open(Value v) {
    size_t b = Skip();
    cursor_ = b + 1;
    if (static_cast<int>(stack_.size()) >= max_depth_) {
      depth_exceeded_ = true;
      depth_offset_ = b;
      return false;
    }
    v.set_range(b, b + 1);
    bool top = stack_.empty();
    Value* placed = Add(std::move(v));
    if (top) root_done_ = false;
    // Safe to keep: a parent's vector does not grow while this child is open.
    stack_.push_back(placed);
    return true;
  }

  bool Close() {
    size_t b = Skip();
    cursor_ = b + 1;
    Value* v = stack_.back();
    v->set_range(v->begin(), cursor_);
    stack_.pop_back();
    if (stack_.empty()) root_done_ = true;
    return true;
  }

  std::string_view text_;
  int max_depth_;
  size_t cursor_ = 0;
  Value root_;
  bool root_done_ = false;
  std::vector<Value*> stack_;
  std::string key_;
  bool depth_exceeded_ = false;
  size_t depth_offset_ = 0;
  std::string parser_message_;
  bool number_overflow_ = false;
};

errors::Result<Document> ParseText(std::string_view input, const ParseOptions& options,
                                   bool first_only) {
  std::string text = IsASCII(input) || text::ValidUTF8(input) ? std::string(input)
                                                               : text::ToValidUTF8(input);
  auto fail = [&](std::string_view parser_message) -> errors::Result<Document> {
    if (auto fault = internal::FindSyntaxFault(input, first_only)) {
      return errors::Fail(internal::SyntaxError(std::move(fault->message), fault->offset));
    }
    return errors::Fail(internal::SyntaxError("json: " + std::string(parser_message), 0));
  };
  // The parser would skip a byte order mark; the original runtime refuses it.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("byte order mark");

  std::string patched;
  std::string_view parse_text = text;
  if (text.find("\\u") != std::string::npos) {
    patched = text;
    if (PatchLoneSurrogates(patched)) parse_text = patched;
  }

  std::optional<Builder> b;
  for (int attempt = 0;; ++attempt) {
    b.emplace(text, options.max_depth);  // tokens and offsets from the unpatched text
    bool ok = false;
    try {
      ok = nlohmann::json::sax_parse(parse_text.data(), parse_text.data() + parse_text.size(),
                                     &*b, nlohmann::json::input_format_t::json, /*strict=*/false);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    if (ok || !b->number_overflow() || attempt > 0) {
      if (!ok && !b->depth_exceeded()) return fail(b->parser_message());
      break;
    }
    // Rewrite the numbers in the copy the parser reads (which may already
    // carry rewritten surrogates), then parse once more.
    if (parse_text.data() != patched.data()) {
      patched = text;
      parse_text = patched;
    }
    PatchHugeNumbers(patched);
    parse_text = patched;
  }
  if (b->depth_exceeded()) {
    return errors::Fail(internal::SyntaxError("exceeded max depth", b->depth_offset()));
  }
  if (!b->root_done()) return fail(b->parser_message());

  size_t end = b->root_end();
  if (!first_only) {
    size_t i = end;
    while (i < text.size() && IsSpace(text[i])) ++i;
    // Let the scanner name the offending byte of the caller's input.
    if (i < text.size()) return fail("trailing data after the value");
    end = text.size();
  }
  return Document(std::move(text), std::move(b->root()), end);
}

}  // namespace

errors::Result<Document> Parse(std::string_view text, ParseOptions options) {
  return ParseText(text, options, false);
}

errors::Result<Document> ParseFirst(std::string_view text, ParseOptions options) {
  return ParseText(text, options, true);
}

errors::Status Validate(std::string_view text, ParseOptions options) {
  auto doc = ParseText(text, options, false);
  if (!doc) return errors::Fail(doc.error());
  return {};
}

Trailing ClassifyTrailing(std::string_view rest) {
  size_t i = 0;
  while (i < rest.size() && IsSpace(rest[i])) ++i;
  if (i == rest.size()) return Trailing::kNothing;
  char c = rest[i];
  if (c == '}' || c == ']') return Trailing::kCloser;
  if (std::strchr("{[\"-0123456789tfn", c) != nullptr && c != '\0') return Trailing::kAnotherValue;
  return Trailing::kJunk;
}

bool MoreValues(std::string_view rest) {
  Trailing t = ClassifyTrailing(rest);
  return t == Trailing::kAnotherValue || t == Trailing::kJunk;
}

}  // namespace core::json
