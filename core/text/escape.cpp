/*
 * Copies text while replacing what could steer a terminal. Plain ASCII takes a quick path byte by
 * byte; other bytes are decoded as a rune first, and the rune's range picks the escape or a copy
 * of its original bytes.
 */
#include "core/text/escape.h"

#include "core/text/utf8.h"

namespace core::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// True for each byte from 0x80 up as well, which only means "decode it": "中" comes this way and is
// still copied unchanged.
bool NeedsEscape(unsigned char c) { return c < 0x20 || c >= 0x7F; }

void AppendHex(std::string& out, std::string_view prefix, unsigned v) {
  out += prefix;
  out += kHex[(v >> 4) & 0xF];
  out += kHex[v & 0xF];
}

// Characters that are printable to Unicode's eye but reorder or split what
// the reader sees: the bidirectional embeddings, overrides and isolates,
// and the line and paragraph separators.
bool LayoutControl(char32_t r) {
  return (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069) || r == 0x2028 || r == 0x2029;
}

}  // namespace

std::string EscapeControl(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!NeedsEscape(c)) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    Decoded d = DecodeRune(s.substr(i));
    if (!d.valid) {
      AppendHex(out, "\\x", c);
    } else if (d.rune == '\t') {
      // Tab, line feed and carriage return come before the range below 0x20, which holds them too
      // and would give \x09 for a tab.
      out += "\\t";
    } else if (d.rune == '\n') {
      out += "\\n";
    } else if (d.rune == '\r') {
      out += "\\r";
    } else if (d.rune < 0x20 || d.rune == 0x7F) {
      AppendHex(out, "\\x", static_cast<unsigned>(d.rune));
    } else if (d.rune >= 0x80 && d.rune <= 0x9F) {
      AppendHex(out, "\\u00", static_cast<unsigned>(d.rune));
    } else if (LayoutControl(d.rune)) {
      AppendHex(out, "\\u", static_cast<unsigned>(d.rune) >> 8);
      AppendHex(out, "", static_cast<unsigned>(d.rune));
    } else {
      out.append(s.substr(i, static_cast<size_t>(d.size)));
    }
    i += static_cast<size_t>(d.size);
  }
  return out;
}

}  // namespace core::text
