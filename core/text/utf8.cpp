/*
 * Turns bytes into code points and back, one rune at a time. DecodeRune holds the validity rules.
 * DecodeLastRune looks for a start byte near the end and lets DecodeRune judge it, while the
 * whole-string functions walk the text through ForEachRune. A bad byte has size 1, so that walk
 * moves on and ends.
 */
#include "core/text/utf8.h"

namespace core::text {

Decoded DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0, false};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  unsigned char c0 = p[0];
  if (c0 < 0x80) return {c0, 1, true};
  const Decoded bad{kRuneError, 1, false};
  int need;
  char32_t r;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  // C0 and C1 are left out: they could only spell values below 0x80, which take one byte.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 1;
    r = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 2;
    r = c0 & 0x0F;
    // E0 80 80 would spell 0 in three bytes; E0 A0 80 is 0x800, the first value that needs them.
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 3;
    r = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return bad;
  }
  // Checked before the loop, so that p[i] stays inside the view.
  if (s.size() < static_cast<size_t>(need) + 1) return bad;
  for (int i = 1; i <= need; i++) {
    unsigned char c = p[i];
    if (i == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return bad;
    // For E4 B8 AD, r goes from 0x4 to 0x138 to 0x4E2D.
    r = (r << 6) | (c & 0x3F);
  }
  return {r, need + 1, true};
}

Decoded DecodeLastRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0, false};
  size_t end = s.size();
  size_t lim = end >= 4 ? end - 4 : 0;
  size_t start = end - 1;
  // Back up over continuation bytes to a possible start byte.
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) start--;
  Decoded d = DecodeRune(s.substr(start));
  // The rune must end where s ends. In E4 B8 AD B8 the search stops at E4, whose rune covers three
  // of the four bytes, so the last byte is a bad one by itself.
  if (start + static_cast<size_t>(d.size) != end) return {kRuneError, 1, false};
  return d;
}

void AppendRune(std::string& out, char32_t r) {
  if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::string EncodeRune(char32_t r) {
  std::string s;
  AppendRune(s, r);
  return s;
}

bool ValidUTF8(std::string_view s) {
  bool ok = true;
  ForEachRune(s, [&](char32_t, size_t, int, bool valid) { ok = ok && valid; });
  return ok;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  ForEachRune(s, [&](char32_t, size_t, int, bool) { n++; });
  return n;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  // A lower bound when bytes are bad: each one grows to three.
  out.reserve(s.size());
  ForEachRune(s, [&](char32_t r, size_t off, int size, bool valid) {
    if (valid) {
      out.append(s.substr(off, static_cast<size_t>(size)));
    } else {
      AppendRune(out, r);
    }
  });
  return out;
}

}  // namespace core::text
