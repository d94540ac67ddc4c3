// Quoted text: printable runes stay, everything else becomes an escape
// that reads back to the same bytes.
#include <string>

#include "core/fmt/fmt.h"
#include "core/fmt/quote_internal.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace core::fmt {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Writes exactly the given number of digits, highest first, with leading zeros; bits above them
// are dropped. For 0x4E2D and 4 digits the shifts 12, 8, 4, 0 give 4e2d.
void AppendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kLowerHex[(v >> shift) & 0xF];
}

void AppendEscapedRune(std::string& out, char32_t r, char quote, bool ascii_only) {
  // Must come before the printable test: the quote and the backslash are printable and would
  // otherwise go out bare, ending or changing the quoted text.
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (ascii_only) {
    if (r < 0x80 && text::IsPrint(r)) {
      out += static_cast<char>(r);
      return;
    }
  } else if (text::IsPrint(r)) {
    text::AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    AppendHex(out, r, 2);
    return;
  }
  if (r > text::kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = text::kRuneError;
  if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, r, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

std::string QuoteWith(std::string_view s, char quote, bool ascii_only) {
  std::string out;
  out.reserve(s.size() + 2);
  out += quote;
  text::ForEachRune(s, [&](char32_t r, size_t off, int, bool valid) {
    // The raw byte at off is written, not r, so bad input survives: \xff stays \xff, while a
    // properly encoded U+FFFD counts as valid and is printed.
    if (!valid) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[off]), 2);
      return;
    }
    AppendEscapedRune(out, r, quote, ascii_only);
  });
  out += quote;
  return out;
}

std::string QuoteRuneWith(char32_t r, bool ascii_only) {
  if (r > text::kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = text::kRuneError;
  std::string out = "'";
  AppendEscapedRune(out, r, '\'', ascii_only);
  out += '\'';
  return out;
}

}  // namespace

std::string Quote(std::string_view s) { return QuoteWith(s, '"', false); }
std::string QuoteASCII(std::string_view s) { return QuoteWith(s, '"', true); }
std::string QuoteRune(char32_t r) { return QuoteRuneWith(r, false); }

namespace internal {

std::string QuoteRuneASCII(char32_t r) { return QuoteRuneWith(r, true); }

// Backquoted text has no escapes, so one rune that needs one rules out the whole string. A tab
// passes, a newline does not.
bool CanBackquote(std::string_view s) {
  bool ok = true;
  text::ForEachRune(s, [&](char32_t r, size_t, int size, bool valid) {
    if (!valid) {
      ok = false;
    } else if (size > 1) {
      // U+FEFF is refused because it is invisible; other valid multi-byte runes pass, printable or
      // not.
      if (r == 0xFEFF) ok = false;
    } else if ((r < ' ' && r != '\t') || r == '`' || r == 0x7F) {
      ok = false;
    }
  });
  return ok;
}

}  // namespace internal
}  // namespace core::fmt
