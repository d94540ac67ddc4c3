#include "core/text/redact.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "core/text/utf8.h"

namespace core::text {

namespace {

// How deep encodings may nest: a character percent-encoded or JSON-escaped
// (1), and the characters of that form encoded once more (2), such as the
// backslash of "\u003c" inside a JSON string ("\\u003c") or the "%" of
// "%3C" escaped by a JSON writer.
constexpr int kRedactLayers = 2;

// Positions in the text just past the written forms of a character, each
// once. Held inline: a form is at most 72 bytes long (a rune beyond U+FFFF
// as a surrogate pair whose every character is escaped once more), so one
// character has fewer distinct ends than the capacity.
class FormEnds {
 public:
  void add(size_t end) {
    if (std::find(begin(), this->end(), end) != this->end() || n_ == kCapacity) return;
    at_[n_++] = end;
  }
  const size_t* begin() const { return at_.data(); }
  const size_t* end() const { return at_.data() + n_; }
  bool empty() const { return n_ == 0; }

 private:
  static constexpr size_t kCapacity = 80;
  std::array<size_t, kCapacity> at_;
  size_t n_ = 0;
};

// One character of the secret: a valid UTF-8 sequence with its rune, or an
// invalid byte (written as a byte only, never as a JSON escape).
struct SecretUnit {
  std::string_view bytes;
  char32_t rune;
  bool valid;
};

// The character of a JSON short escape ("\n", "\/"...) for r, or 0.
char jsonShortEscape(char32_t r) {
  switch (r) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return 0;
  }
}

// Finds the forms of characters written at a position of one text.
class FormMatcher {
 public:
  explicit FormMatcher(std::string_view text) : text_(text) {}

  // Adds the end of every form of `u` written at `at`.
  void unit(size_t at, const SecretUnit& u, int layers, FormEnds* out) const {
    // Byte by byte, each as it is or percent-encoded.
    FormEnds cur;
    cur.add(at);
    for (unsigned char b : u.bytes) {
      FormEnds next;
      for (size_t q : cur) byte(q, b, layers, &next);
      cur = next;
    }
    for (size_t q : cur) out->add(q);
    // An ASCII byte's JSON forms came with its byte forms.
    if (u.valid && u.rune >= 0x80 && layers > 0) json(at, u.rune, layers, out);
  }

 private:
  // Adds the end of every form of byte b written at `at`.
  void byte(size_t at, unsigned char b, int layers, FormEnds* out) const {
    if (at >= text_.size()) return;
    const char c = text_[at];
    if (static_cast<unsigned char>(c) == b) out->add(at + 1);
    // Every encoded form starts with one of these.
    if (layers == 0 || (c != '%' && c != '\\' && c != '+')) return;
    // Query encoding: "+" for a blank, itself a character that may be
    // encoded once more ("%2B", "\u002b").
    if (b == ' ') byte(at, '+', layers - 1, out);
    // "%XX", either case.
    FormEnds percent;
    byte(at, '%', layers - 1, &percent);
    for (size_t p : percent) {
      FormEnds high;
      hexDigit(p, b >> 4, layers - 1, &high);
      for (size_t q : high) hexDigit(q, b & 15, layers - 1, out);
    }
    if (b < 0x80) json(at, b, layers, out);
  }

  // Adds the end of every JSON escape of r written at `at`: a short escape
  // where r has one, "\uXXXX" (a surrogate pair beyond U+FFFF).
  void json(size_t at, char32_t r, int layers, FormEnds* out) const {
    FormEnds backslash;
    byte(at, '\\', layers - 1, &backslash);
    for (size_t p : backslash) {
      if (char c = jsonShortEscape(r); c != 0) byte(p, static_cast<unsigned char>(c), layers - 1, out);
      if (r <= 0xFFFF) {
        unicodeEscape(p, r, layers - 1, out);
        continue;
      }
      const char32_t v = r - 0x10000;
      FormEnds high;
      unicodeEscape(p, 0xD800 + (v >> 10), layers - 1, &high);
      for (size_t q : high) {
        FormEnds second;
        byte(q, '\\', layers - 1, &second);
        for (size_t s : second) unicodeEscape(s, 0xDC00 + (v & 0x3FF), layers - 1, out);
      }
    }
  }

  // "uXXXX" (after the backslash), hex digits in either case.
  void unicodeEscape(size_t at, char32_t code, int layers, FormEnds* out) const {
    FormEnds cur;
    byte(at, 'u', layers, &cur);
    for (int shift = 12; shift >= 0 && !cur.empty(); shift -= 4) {
      FormEnds next;
      for (size_t q : cur) hexDigit(q, (code >> shift) & 15, layers, &next);
      cur = next;
    }
    for (size_t q : cur) out->add(q);
  }

  void hexDigit(size_t at, unsigned value, int layers, FormEnds* out) const {
    static constexpr char kLower[] = "0123456789abcdef";
    static constexpr char kUpper[] = "0123456789ABCDEF";
    byte(at, static_cast<unsigned char>(kLower[value]), layers, out);
    if (value >= 10) byte(at, static_cast<unsigned char>(kUpper[value]), layers, out);
  }

  std::string_view text_;
};

}  // namespace

std::string Redact(std::string_view text, std::string_view secret) {
  if (secret.empty()) return std::string(text);
  std::vector<SecretUnit> units;
  for (size_t i = 0; i < secret.size();) {
    Decoded d = DecodeRune(secret.substr(i));
    units.push_back({secret.substr(i, d.size), d.rune, d.valid});
    i += d.size;
  }
  const FormMatcher matcher(text);
  // Every form starts with the secret's first byte, or with the first byte
  // of an encoding.
  std::array<bool, 256> mayStart{};
  for (unsigned char c : {static_cast<unsigned char>(secret[0]), uint8_t{'%'}, uint8_t{'\\'}, uint8_t{'+'}}) {
    mayStart[c] = true;
  }
  std::string out;
  out.reserve(text.size());
  // Where the secret's first units may end, from one start (a vector: their
  // number is not bounded by the forms of one character).
  std::vector<size_t> ends, next;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    while (start < text.size() && !mayStart[static_cast<unsigned char>(text[start])]) ++start;
    out.append(text, i, start - i);
    if (start == text.size()) break;
    ends.assign(1, start);
    for (const SecretUnit& u : units) {
      next.clear();
      for (size_t q : ends) {
        FormEnds one;
        matcher.unit(q, u, kRedactLayers, &one);
        next.insert(next.end(), one.begin(), one.end());
      }
      std::sort(next.begin(), next.end());
      next.erase(std::unique(next.begin(), next.end()), next.end());
      ends.swap(next);
      if (ends.empty()) break;
    }
    if (ends.empty()) {
      out.push_back(text[start]);
      i = start + 1;
      continue;
    }
    // The longest form found: nothing of it stays.
    out.append(kRedacted);
    i = ends.back();
  }
  return out;
}

}  // namespace core::text
