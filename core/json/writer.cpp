#include "core/json/writer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "core/json/kinds.h"
#include "core/json/parse.h"
#include "core/text/utf8.h"

namespace core::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendEscapedByte(std::string& out, unsigned char c) {
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the string token starting at the quote text[i].
size_t StringEnd(std::string_view text, size_t i) {
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

// Copies a valid string token, escaping what our writer escapes but keeping
// the sender's escapes as they are.
void AppendRawString(std::string& out, std::string_view token, bool escape_html) {
  size_t i = 0;
  while (i < token.size()) {
    unsigned char c = static_cast<unsigned char>(token[i]);
    if (c == '\\') {
      out.append(token.substr(i, 2));
      i += 2;
      continue;
    }
    if (c < 0x80) {
      if (escape_html && (c == '<' || c == '>' || c == '&')) {
        AppendEscapedByte(out, c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    text::Decoded d = text::DecodeRune(token.substr(i));
    if (!d.valid) {
      out += "\\ufffd";  // keep the output valid UTF-8
    } else if (escape_html && (d.rune == 0x2028 || d.rune == 0x2029)) {
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(token.substr(i, static_cast<size_t>(d.size)));
    }
    i += static_cast<size_t>(d.size);
  }
}

// Room for `extra` more bytes, growing geometrically: a plain reserve would
// allocate exactly and make a run of appends quadratic.
void Grow(std::string& out, size_t extra) {
  if (out.capacity() - out.size() < extra) out.reserve(std::max(out.size() + extra, 2 * out.capacity()));
}

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// High bit set in the byte of `word` that equals c; bytes above a match may
// be flagged too (borrows), never bytes below the first match.
constexpr uint64_t ByteIs(uint64_t word, unsigned char c) {
  const uint64_t x = word ^ (kOnes * c);
  return (x - kOnes) & ~x & kHighs;
}

// The offset of the first byte of s[i..] that cannot be copied as it is
// (controls, quote, backslash, the HTML three, non-ASCII), or s.size().
size_t NextSpecial(std::string_view s, size_t i, bool escape_html) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= s.size(); i += 8) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      uint64_t hit = ((w - kOnes * 0x20) & ~w & kHighs) | (w & kHighs) | ByteIs(w, '"') | ByteIs(w, '\\');
      if (escape_html) hit |= ByteIs(w, '<') | ByteIs(w, '>') | ByteIs(w, '&');
      if (hit != 0) return i + static_cast<size_t>(std::countr_zero(hit)) / 8;
    }
  }
  for (; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' ||
        (escape_html && (c == '<' || c == '>' || c == '&'))) {
      return i;
    }
  }
  return i;
}

}  // namespace

void AppendString(std::string& out, std::string_view s, bool escape_html) {
  // Escapes are rare in practice; a little slack keeps them from regrowing
  // a large buffer.
  Grow(out, s.size() + s.size() / 32 + 2);
  out += '"';
  size_t start = 0;  // bytes [start, i) are copied as they are
  size_t i = 0;
  while ((i = NextSpecial(s, i, escape_html)) < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      text::Decoded d = text::DecodeRune(s.substr(i));
      if (d.valid && d.rune != 0x2028 && d.rune != 0x2029) {
        i += static_cast<size_t>(d.size);
        continue;
      }
      out.append(s.data() + start, i - start);
      if (!d.valid) {
        out += "\\ufffd";
        ++i;
      } else {
        // Valid JSON, but they end lines in JavaScript.
        out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
        i += static_cast<size_t>(d.size);
      }
      start = i;
      continue;
    }
    out.append(s.data() + start, i - start);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: AppendEscapedByte(out, c); break;
    }
    start = ++i;
  }
  out.append(s.data() + start, s.size() - start);
  out += '"';
}

std::string EscapeString(std::string_view s, bool escape_html) {
  std::string out;
  AppendString(out, s, escape_html);
  return out;
}

namespace {

// Below this |v| * 1e4 stays under 2^51, where one rounding step of the
// product is at most 1/4 and cannot move it to another integer.
constexpr double kShortLimit = 2251799813685248.0 / 1e4;

char* WriteDigits(char* o, uint64_t v) { return std::to_chars(o, o + 20, v).ptr; }

// A value with at most four decimals (prices, volumes, counts, zero) that
// reads back exactly from them: its shortest form is those digits, so no
// general shortest-digits search is needed. Null when v is not one.
char* FormatShort(char* o, double v) {
  const double a = std::fabs(v);
  if (!(a < kShortLimit)) return nullptr;
  const auto m = static_cast<uint64_t>(a * 1e4 + 0.5);  // the + 0.5 is exact there
  if (static_cast<double>(m) / 1e4 != a) return nullptr;
  if (std::signbit(v)) *o++ = '-';
  const uint64_t whole = m / 10000;
  uint64_t frac = m % 10000;
  o = WriteDigits(o, whole);
  if (frac == 0) return o;
  int digits = 4;
  while (frac % 10 == 0) {
    frac /= 10;
    --digits;
  }
  *o++ = '.';
  for (int k = digits - 1; k >= 0; --k) {
    o[k] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  return o + digits;
}

// The shortest digits that read back as |v| (v finite and not zero), as
// |v| = digits * 10^exponent. fmt's detail API is the only way to its
// Dragonbox digits and exponent: its public calls give text we would have to
// parse again.
struct Decimal {
  uint64_t digits;
  int exponent;
};
Decimal ShortestDecimal(double v) {
  const auto d = ::fmt::detail::dragonbox::to_decimal(v);
  return {d.significand, d.exponent};
}

// Any finite double: its shortest digits laid out by hand (to_chars' fixed
// form would print the exact binary expansion of large values).
char* FormatGeneral(char* o, double v) {
  if (std::signbit(v)) *o++ = '-';
  if (v == 0) {
    *o++ = '0';
    return o;
  }
  const Decimal d = ShortestDecimal(v);
  char digits[20];
  const size_t n = static_cast<size_t>(WriteDigits(digits, d.digits) - digits);
  const int exp = d.exponent + static_cast<int>(n) - 1;  // of the first digit

  const double abs = std::fabs(v);
  if (abs < 1e-6 || abs >= 1e21) {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      std::memcpy(o, digits + 1, n - 1);
      o += n - 1;
    }
    *o++ = 'e';
    *o++ = exp < 0 ? '-' : '+';
    int e = exp < 0 ? -exp : exp;
    // At least two exponent digits, except that e-07 is shortened to e-7.
    if (e < 10 && exp >= 0) *o++ = '0';
    return std::to_chars(o, o + 4, e).ptr;
  }
  if (exp < 0) {
    *o++ = '0';
    *o++ = '.';
    std::memset(o, '0', static_cast<size_t>(-exp - 1));
    o += -exp - 1;
    std::memcpy(o, digits, n);
    o += n;
  } else if (static_cast<size_t>(exp) + 1 >= n) {
    std::memcpy(o, digits, n);
    o += n;
    std::memset(o, '0', static_cast<size_t>(exp) + 1 - n);
    o += static_cast<size_t>(exp) + 1 - n;
  } else {
    size_t int_len = static_cast<size_t>(exp) + 1;
    std::memcpy(o, digits, int_len);
    o += int_len;
    *o++ = '.';
    std::memcpy(o, digits + int_len, n - int_len);
    o += n - int_len;
  }
  return o;
}

// The longest form is "-0.00000" and 17 digits, or 21 digits and a sign.
constexpr size_t kMaxFloatLen = 32;

}  // namespace

void AppendFloat(std::string& out, double v) {
  const size_t old = out.size();
  Grow(out, kMaxFloatLen);
  out.resize_and_overwrite(old + kMaxFloatLen, [&](char* p, size_t) {
    char* o = FormatShort(p + old, v);
    if (o == nullptr) o = FormatGeneral(p + old, v);
    return static_cast<size_t>(o - p);
  });
}

std::string FormatFloat(double v) {
  std::string out;
  AppendFloat(out, v);
  return out;
}

void Writer::Fail(errors::Error err) {
  if (!err_) err_ = std::move(err);
}

void Writer::NewLine(size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

// Writes the separator in front of a value; false (and an error) when a
// value is not allowed here.
bool Writer::BeforeValue() {
  if (err_) return false;
  if (stack_.empty()) {
    if (done_) {
      Fail(errors::WithKind(ErrWriterMisuse, "second top-level value"));
      return false;
    }
    return true;
  }
  Frame& f = stack_.back();
  if (f.object) {
    if (!have_key_) {
      Fail(errors::WithKind(ErrWriterMisuse, "object member without a key"));
      return false;
    }
    have_key_ = false;
  } else {
    if (f.count > 0) out_ += ',';
    if (opts_.indent) NewLine(stack_.size());
  }
  ++f.count;
  return true;
}

Writer& Writer::BeginObject() {
  if (!BeforeValue()) return *this;
  out_ += '{';
  stack_.push_back({true, 0});
  return *this;
}

void Writer::ReserveAlike(size_t one, size_t more) {
  // An eighth more for elements a little longer than the first; never more
  // than a bounded guess, since a long first element says little of the rest.
  constexpr size_t kMaxGuess = size_t{16} << 20;
  const size_t each = one + 1;
  const size_t guess =
      more > kMaxGuess / each ? kMaxGuess : std::min(kMaxGuess, each * more + each * more / 8);
  if (out_.size() + guess > out_.capacity()) out_.reserve(out_.size() + guess);
}

Writer& Writer::BeginArray() {
  if (!BeforeValue()) return *this;
  out_ += '[';
  stack_.push_back({false, 0});
  return *this;
}

Writer& Writer::EndObject() {
  if (err_) return *this;
  if (stack_.empty() || !stack_.back().object || have_key_) {
    Fail(errors::WithKind(ErrWriterMisuse, "EndObject without an open object"));
    return *this;
  }
  size_t count = stack_.back().count;
  stack_.pop_back();
  if (opts_.indent && count > 0) NewLine(stack_.size());
  out_ += '}';
  if (stack_.empty()) done_ = true;
  return *this;
}

Writer& Writer::EndArray() {
  if (err_) return *this;
  if (stack_.empty() || stack_.back().object) {
    Fail(errors::WithKind(ErrWriterMisuse, "EndArray without an open array"));
    return *this;
  }
  size_t count = stack_.back().count;
  stack_.pop_back();
  if (opts_.indent && count > 0) NewLine(stack_.size());
  out_ += ']';
  if (stack_.empty()) done_ = true;
  return *this;
}

Writer& Writer::Key(std::string_view key) {
  if (err_) return *this;
  if (stack_.empty() || !stack_.back().object || have_key_) {
    Fail(errors::WithKind(ErrWriterMisuse, "Key outside an object"));
    return *this;
  }
  if (stack_.back().count > 0) out_ += ',';
  if (opts_.indent) NewLine(stack_.size());
  AppendString(out_, key, opts_.escape_html);
  out_ += opts_.indent ? ": " : ":";
  have_key_ = true;
  return *this;
}

Writer& Writer::String(std::string_view s) {
  if (!BeforeValue()) return *this;
  AppendString(out_, s, opts_.escape_html);
  if (stack_.empty()) done_ = true;
  return *this;
}

void Writer::RawToken(std::string_view valid_text) {
  if (!BeforeValue()) return;
  out_ += valid_text;
  if (stack_.empty()) done_ = true;
}

Writer& Writer::Int(int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  RawToken(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
  return *this;
}

Writer& Writer::Uint(uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  RawToken(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
  return *this;
}

Writer& Writer::Float(double v) {
  if (err_) return *this;
  if (std::isnan(v) || std::isinf(v)) {
    const char* what = std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf");
    Fail(errors::Error::Make(std::string("json: unsupported value: ") + what,
                             &ErrUnsupportedValue, nullptr));
    return *this;
  }
  if (!BeforeValue()) return *this;
  AppendFloat(out_, v);
  if (stack_.empty()) done_ = true;
  return *this;
}

Writer& Writer::Bool(bool v) {
  RawToken(v ? "true" : "false");
  return *this;
}

Writer& Writer::Null() {
  RawToken("null");
  return *this;
}

Writer& Writer::RawVerbatim(std::string_view bytes) {
  RawToken(bytes);
  return *this;
}

Writer& Writer::Raw(std::string_view json_text) {
  if (err_) return *this;
  if (errors::Status st = Validate(json_text); !st) {
    Fail(errors::Error::Make("json: invalid raw JSON value: " + st.error().text(),
                             &ErrSyntax, &st.error()));
    return *this;
  }
  // The text is valid: walk its tokens and let the writer lay them out.
  size_t i = 0;
  const size_t n = json_text.size();
  while (i < n && !err_) {
    char c = json_text[i];
    if (IsSpace(c) || c == ',' || c == ':') {
      ++i;
    } else if (c == '{') {
      BeginObject();
      ++i;
    } else if (c == '}') {
      EndObject();
      ++i;
    } else if (c == '[') {
      BeginArray();
      ++i;
    } else if (c == ']') {
      EndArray();
      ++i;
    } else if (c == '"') {
      size_t end = StringEnd(json_text, i);
      std::string_view token = json_text.substr(i, end - i);
      if (!stack_.empty() && stack_.back().object && !have_key_) {
        if (stack_.back().count > 0) out_ += ',';
        if (opts_.indent) NewLine(stack_.size());
        AppendRawString(out_, token, opts_.escape_html);
        out_ += opts_.indent ? ": " : ":";
        have_key_ = true;
      } else if (BeforeValue()) {
        AppendRawString(out_, token, opts_.escape_html);
        if (stack_.empty()) done_ = true;
      }
      i = end;
    } else {
      size_t end = i;
      while (end < n && !IsSpace(json_text[end]) &&
             std::strchr(",:]}", json_text[end]) == nullptr) {
        ++end;
      }
      RawToken(json_text.substr(i, end - i));
      i = end;
    }
  }
  return *this;
}

errors::Result<std::string> Writer::Finish() {
  if (err_) return errors::Fail(*err_);
  if (!stack_.empty()) {
    return errors::Fail(errors::WithKind(ErrWriterMisuse, "unclosed container"));
  }
  if (!done_) {
    return errors::Fail(errors::WithKind(ErrWriterMisuse, "no value written"));
  }
  return std::move(out_);
}

}  // namespace core::json
