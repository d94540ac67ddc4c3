#include "core/json/writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/json/kinds.h"
#include "core/json/parse.h"
#include "core/text/utf8.h"
#include "core/thread/thread_cache.h"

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

[[gnu::noinline]] void Regrow(std::string& out, size_t extra) {
  out.reserve(std::max(out.size() + extra, 2 * out.capacity()));
}

// Room for `extra` more bytes, growing geometrically: a plain reserve would
// allocate exactly and make a run of appends quadratic. The helpers below
// are forced inline: they are most of what the writer does, and as calls
// they cost more than the work.
[[gnu::always_inline]] inline void Grow(std::string& out, size_t extra) {
  if (out.capacity() - out.size() < extra) Regrow(out, extra);
}

// Copies s to `to`, short ones (keys) without a call to memcpy; past its
// end.
[[gnu::always_inline]] inline char* Copy(char* to, std::string_view s) {
  const size_t n = s.size();
  if (n >= 8 && n <= 16) {
    uint64_t head, tail;
    std::memcpy(&head, s.data(), 8);
    std::memcpy(&tail, s.data() + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t head, tail;
    std::memcpy(&head, s.data(), 4);
    std::memcpy(&tail, s.data() + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else {
    std::memcpy(to, s.data(), n);
  }
  return to + n;
}

// Appends what put(at) writes from `at` on, up to `most` bytes; put returns
// past its last byte.
template <class Put>
[[gnu::always_inline]] inline void AppendWith(std::string& out, size_t most, Put put) {
  const size_t old = out.size();
  Grow(out, most);
  out.resize_and_overwrite(old + most, [&](char* p, size_t) { return static_cast<size_t>(put(p + old) - p); });
}

// One byte: push_back stays a call, and the writer appends single bytes all
// the time.
[[gnu::always_inline]] inline void Put(std::string& out, char c) {
  AppendWith(out, 1, [c](char* at) {
    *at = c;
    return at + 1;
  });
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
  Put(out, '"');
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
  Put(out, '"');
}

std::string EscapeString(std::string_view s, bool escape_html) {
  std::string out;
  AppendString(out, s, escape_html);
  return out;
}

namespace {

// "00" to "99", the first digit in the low byte.
constexpr auto kDigitPairs = [] {
  std::array<uint16_t, 100> t{};
  for (unsigned i = 0; i < 100; ++i) {
    t[i] = static_cast<uint16_t>(('0' + i / 10) | ('0' + i % 10) << 8);
  }
  return t;
}();

// The eight decimal digits of v < 10^8, leading zeros included, as ASCII
// bytes with the first digit in the lowest byte: four pairs looked up at
// once.
[[gnu::always_inline]] inline uint64_t EightDigits(uint32_t v) {
  const uint32_t high = v / 10000, low = v % 10000;
  return uint64_t{kDigitPairs[high / 100]} | uint64_t{kDigitPairs[high % 100]} << 16 |
         uint64_t{kDigitPairs[low / 100]} << 32 | uint64_t{kDigitPairs[low % 100]} << 48;
}

// The bytes of w at o, its lowest first.
void Store8(char* o, uint64_t w) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(o, &w, 8);
  } else {
    for (int i = 0; i < 8; ++i) o[i] = static_cast<char>(w >> (8 * i));
  }
}

// Stores the first len digits of w (as EightDigits gives them) at o, with a
// point after `point` of them when 0 < point <= len; past the last byte.
// Writes eight bytes or more whatever len is.
char* PutWord(char* o, uint64_t w, int len, int point) {
  Store8(o, w);
  if (point <= 0 || point > len) return o + len;
  o[point] = '.';
  if (point < len) Store8(o + point + 1, w >> (8 * point));
  return o + len + 1;
}

constexpr auto kPowersOf10 = [] {
  std::array<uint64_t, 20> t{};
  t[0] = 1;
  for (size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
  return t;
}();

// The number of decimal digits of v > 0.
int DigitCount(uint64_t v) {
  const int guess = ((64 - std::countl_zero(v)) * 1233) >> 12;  // about log10(2^bits)
  return guess + 1 - (v < kPowersOf10[static_cast<size_t>(guess)] ? 1 : 0);
}

// Stores the n digits of v < 10^17, with a point after `point` of them when
// 0 < point < n; past the last byte. Writes up to eight bytes past it. The
// digits are made in registers and stored in whole words, never read back.
char* PutDigits(char* o, uint64_t v, int n, int point) {
  const uint64_t high = v / 100000000;  // below 10^9
  const auto low = static_cast<uint32_t>(v - high * 100000000);
  if (n > 8) {
    auto middle = static_cast<uint32_t>(high);
    if (n > 16) {
      const uint32_t lead = middle / 100000000;
      o = PutWord(o, '0' + lead, 1, point);
      middle -= lead * 100000000;
      n = 16;
      --point;
    }
    const int len = n - 8;
    o = PutWord(o, EightDigits(middle) >> (8 * (8 - len)), len, point);
    n = 8;
    point -= len;
  }
  return PutWord(o, EightDigits(low) >> (8 * (8 - n)), n, point);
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

// Bytes a number may take, and the room it is written into: the longest is
// a sign and 21 digits, or "-0.00000" and 17 digits; digits and zeros are
// stored in blocks that may run past the end of the number.
constexpr size_t kFloatRoom = 48;

// Any finite double: its shortest digits laid out by hand into kFloatRoom
// bytes; past the last byte of the number.
char* FormatFloatTo(char* o, double v) {
  if (std::signbit(v)) *o++ = '-';
  const double abs = std::fabs(v);
  // Whole numbers below 2^53 (volumes, counts) are their own shortest digits.
  if (abs < 9007199254740992.0) {
    const auto whole = static_cast<uint64_t>(abs);
    if (static_cast<double>(whole) == abs) {
      if (whole == 0) {
        *o = '0';
        return o + 1;
      }
      return PutDigits(o, whole, DigitCount(whole), 0);
    }
  }
  const Decimal d = ShortestDecimal(abs);
  const int n = DigitCount(d.digits);
  const int exp = d.exponent + n - 1;  // of the first digit

  if (abs < 1e-6 || abs >= 1e21) {
    o = PutDigits(o, d.digits, n, n > 1 ? 1 : 0);
    *o++ = 'e';
    *o++ = exp < 0 ? '-' : '+';
    int e = exp < 0 ? -exp : exp;
    // At least two exponent digits, except that e-07 is shortened to e-7.
    if (e < 10 && exp >= 0) *o++ = '0';
    return std::to_chars(o, o + 4, e).ptr;
  }
  if (exp < 0) {  // 0.000ddd, at most five zeros after the point
    std::memcpy(o, "0.00000", 8);
    return PutDigits(o + 1 - exp, d.digits, n, 0);
  }
  if (exp + 1 >= n) {  // ddd000, at most 21 digits
    o = PutDigits(o, d.digits, n, 0);
    std::memset(o, '0', 24);
    return o + (exp + 1 - n);
  }
  return PutDigits(o, d.digits, n, exp + 1);  // ddd.ddd
}

}  // namespace

void AppendFloat(std::string& out, double v) {
  AppendWith(out, kFloatRoom, [v](char* at) { return FormatFloatTo(at, v); });
}

std::string FormatFloat(double v) {
  std::string out;
  AppendFloat(out, v);
  return out;
}

namespace {

constexpr size_t kSpareMin = size_t{64} << 10;
constexpr size_t kSpareMax = size_t{32} << 20;

// This thread's spare buffers.
struct SpareBuffers {
  std::string* spares[2];
  void Release() {
    for (std::string*& s : spares) {
      delete s;
      s = nullptr;
    }
  }
};
using Spares = thread::ThreadCache<SpareBuffers>;

// The buffer a writer that reserves `reserve` bytes starts from: the
// smallest spare that holds them and is not over four times as large (a
// small text keeps no huge block), else a new one with an eighth more.
std::string StartBuffer(size_t reserve) {
  std::string out;
  std::string** best = nullptr;
  if (reserve >= kSpareMin) {
    for (std::string*& s : Spares::Peek().spares) {
      if (s == nullptr || s->capacity() < reserve || s->capacity() / 4 > reserve) continue;
      if (best == nullptr || s->capacity() < (*best)->capacity()) best = &s;
    }
  }
  if (best == nullptr) {
    out.reserve(reserve >= kSpareMin ? reserve + reserve / 8 : reserve);
    return out;
  }
  out = std::move(**best);
  delete *best;
  *best = nullptr;
  out.clear();
  return out;
}

}  // namespace

Writer::Writer(WriterOptions options) : opts_(options) {
  if (options.reuse_buffer) {
    out_ = StartBuffer(options.reserve);
  } else {
    out_.reserve(options.reserve);
  }
}

void GiveBackBuffer(std::string text) {
  const size_t capacity = text.capacity();
  if (capacity < kSpareMin || capacity > kSpareMax) return;
  SpareBuffers* kept = Spares::Keep();
  if (kept == nullptr) return;
  // An empty slot, else the smaller spare, if the text is larger.
  std::string*& slot = kept->spares[0] == nullptr ? kept->spares[0]
                       : kept->spares[1] == nullptr ? kept->spares[1]
                       : kept->spares[0]->capacity() <= kept->spares[1]->capacity() ? kept->spares[0]
                                                                                    : kept->spares[1];
  if (slot == nullptr) {
    slot = new std::string(std::move(text));
  } else if (slot->capacity() < capacity) {
    *slot = std::move(text);
  }
}

void Writer::Fail(errors::Error err) {
  if (!err_) err_ = std::move(err);
}

void Writer::NewLine(size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

bool Writer::BeforeOtherValue() {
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
    if (f.count > 0) Put(out_, ',');
    if (opts_.indent) NewLine(stack_.size());
  }
  ++f.count;
  return true;
}

Writer& Writer::BeginObject() {
  if (!BeforeValue()) return *this;
  Put(out_, '{');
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
  Put(out_, '[');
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
  Put(out_, '}');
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
  Put(out_, ']');
  if (stack_.empty()) done_ = true;
  return *this;
}

// Writes the separator in front of a key; false (and an error) when a key
// is not allowed here.
bool Writer::BeforeKey() {
  if (err_) return false;
  if (stack_.empty() || !stack_.back().object || have_key_) {
    Fail(errors::WithKind(ErrWriterMisuse, "Key outside an object"));
    return false;
  }
  if (stack_.back().count > 0) Put(out_, ',');
  if (opts_.indent) NewLine(stack_.size());
  have_key_ = true;
  return true;
}

Writer& Writer::Key(std::string_view key) {
  if (!BeforeKey()) return *this;
  AppendString(out_, key, opts_.escape_html);
  out_ += opts_.indent ? ": " : ":";
  return *this;
}

Writer& Writer::KeyToken(std::string_view token) {
  if (opts_.indent || err_ || stack_.empty() || !stack_.back().object || have_key_) {
    if (!BeforeKey()) return *this;
    out_ += token;
    if (opts_.indent) Put(out_, ' ');
    return *this;
  }
  // A compact member, the usual case: the comma and the key at once, with
  // room for a number after them.
  const size_t comma = stack_.back().count > 0 ? 1 : 0;
  AppendWith(out_, comma + token.size() + kFloatRoom, [&](char* at) {
    *at = ',';
    return Copy(at + comma, token);
  });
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

template <class I>
void Writer::Integer(I v) {
  if (!BeforeValue()) return;
  AppendWith(out_, 20, [v](char* at) { return std::to_chars(at, at + 20, v).ptr; });
  if (stack_.empty()) done_ = true;
}

Writer& Writer::Int(int64_t v) {
  Integer(v);
  return *this;
}

Writer& Writer::Uint(uint64_t v) {
  Integer(v);
  return *this;
}

Writer& Writer::Float(double v) {
  if (!std::isfinite(v)) {
    if (err_) return *this;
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
        BeforeKey();
        AppendRawString(out_, token, opts_.escape_html);
        out_ += opts_.indent ? ": " : ":";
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
