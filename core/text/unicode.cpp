/*
 * Answers questions about single runes by binary search in sorted range tables, then builds the
 * string functions on those answers. ClassOf serves the category predicates and MapCase the case
 * mappings, while runes below 0x80 mostly take a short branch that skips the tables. The string
 * functions decode UTF-8 rune by rune, or compare bytes while both sides are ASCII. Trimming,
 * Fields and Split return views into the caller's text, so that text must outlive them; case
 * mapping, Join and ReplaceAll return new strings.
 */
#include "core/text/unicode.h"

#include <algorithm>

#include "core/text/unicode_tables.h"
#include "core/text/utf8.h"

namespace core::text {
namespace {

using tables::Class;

// Lies below the first Class value, 0, so a comparison with a class fails and CategoryOf falls
// through to kOther.
constexpr int kNoClass = -1;

// upper_bound finds the first range starting above r, so only the range before it can hold r. This
// needs the table sorted by lo and without overlaps; a rune in a gap gets kNoClass.
int ClassOf(char32_t r) {
  const auto* begin = tables::kCategoryRanges;
  const auto* end = begin + tables::kCategoryRangesSize;
  const auto* it = std::upper_bound(begin, end, r, [](char32_t v, const tables::CategoryRange& e) {
    return v < e.lo;
  });
  if (it == begin) return kNoClass;
  --it;
  return r <= it->hi ? static_cast<int>(it->cls) : kNoClass;
}

// Uses the same search as ClassOf, then checks the stride. In a range with lo 0x100, stride 2 and
// delta 1, 0x102 becomes 0x103, while 0x103 is off the stride and stays. A stride of 0 would
// divide by zero.
char32_t MapCase(char32_t r, const tables::CaseRange* table, size_t n) {
  const auto* end = table + n;
  const auto* it = std::upper_bound(table, end, r, [](char32_t v, const tables::CaseRange& e) {
    return v < e.lo;
  });
  if (it == table) return r;
  --it;
  if (r > it->hi || (r - it->lo) % static_cast<char32_t>(it->stride) != 0) return r;
  // The sum is signed because delta may be negative.
  return static_cast<char32_t>(static_cast<int32_t>(r) + it->delta);
}

// The next rune of r's case-folding orbit (r itself when it has no other).
char32_t SimpleFold(char32_t r) {
  if (r > kMaxRune) return r;
  const auto* begin = tables::kFoldOrbit;
  const auto* end = begin + tables::kFoldOrbitSize;
  const auto* it = std::lower_bound(begin, end, r, [](const tables::FoldPair& e, char32_t v) {
    return e.from < v;
  });
  // The table must come before the case mappings: the Kelvin sign U+212A lowers to k, but k uppers
  // to K, so mappings alone would never lead back to U+212A.
  if (it != end && it->from == r) return it->to;
  // Otherwise the orbit is {r, lower(r)} or {r, upper(r)}.
  char32_t l = ToLower(r);
  if (l != r) return l;
  return ToUpper(r);
}

// An unchanged valid rune is copied as its original bytes. An invalid byte is always re-encoded
// from the mapped rune, so one byte can grow to the three of U+FFFD; the reserve is therefore only
// a first guess.
template <class Map>
std::string MapRunes(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  ForEachRune(s, [&](char32_t r, size_t off, int size, bool valid) {
    char32_t m = map(r);
    if (valid && m == r) {
      out.append(s.substr(off, static_cast<size_t>(size)));
    } else {
      AppendRune(out, m);
    }
  });
  return out;
}

bool IsASCIISpace(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

Category CategoryOf(char32_t r) {
  switch (ClassOf(r)) {
    case Class::kL: return Category::kLetter;
    case Class::kM: return Category::kMark;
    case Class::kNd:
    case Class::kN: return Category::kNumber;
    case Class::kP: return Category::kPunct;
    case Class::kS: return Category::kSymbol;
    case Class::kZs:
    case Class::kZ: return Category::kSeparator;
    default: return Category::kOther;
  }
}

bool IsSpace(char32_t r) {
  if (r < 0x80) return IsASCIISpace(static_cast<unsigned char>(r));
  switch (r) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// U+0020 passes through the ASCII branch; other space separators such as U+00A0 have class kZs and
// fail.
bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  int c = ClassOf(r);
  return c == Class::kL || c == Class::kM || c == Class::kNd || c == Class::kN ||
         c == Class::kP || c == Class::kS;
}

bool IsGraphic(char32_t r) { return IsPrint(r) || ClassOf(r) == Class::kZs; }

bool IsLetter(char32_t r) {
  // Setting bit 0x20 folds upper case onto lower: 'A' 0x41 becomes 0x61. The neighbours stay out:
  // '@' becomes 0x60, below 'a', and '[' becomes 0x7B, above 'z'.
  if (r < 0x80) return (r | 0x20) >= 'a' && (r | 0x20) <= 'z';
  return ClassOf(r) == Class::kL;
}

bool IsDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return ClassOf(r) == Class::kNd;
}

bool IsNumber(char32_t r) {
  int c = ClassOf(r);
  return c == Class::kNd || c == Class::kN;
}

bool IsPunct(char32_t r) { return ClassOf(r) == Class::kP; }

bool IsControl(char32_t r) { return r < 0x20 || (r >= 0x7F && r < 0xA0); }

char32_t ToLower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  return MapCase(r, tables::kLowerRanges, tables::kLowerRangesSize);
}

char32_t ToUpper(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
  return MapCase(r, tables::kUpperRanges, tables::kUpperRangesSize);
}

std::string ToLower(std::string_view s) {
  // The lambda picks the rune overload; the bare name ToLower is overloaded and could not be
  // deduced as Map.
  return MapRunes(s, [](char32_t r) { return ToLower(r); });
}

std::string ToUpper(std::string_view s) {
  return MapRunes(s, [](char32_t r) { return ToUpper(r); });
}

std::string ASCIIToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string ASCIIToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

bool EqualFold(std::string_view s, std::string_view t) {
  // ASCII prefix first: most comparisons never leave it.
  size_t i = 0;
  for (; i < s.size() && i < t.size(); i++) {
    auto sr = static_cast<unsigned char>(s[i]);
    auto tr = static_cast<unsigned char>(t[i]);
    // Leaves byte i unread on both sides, so decoding starts at a rune boundary. An ASCII letter
    // can still equal a longer rune, as k does U+212A.
    if ((sr | tr) >= 0x80) break;
    if (sr == tr) continue;
    if (tr < sr) std::swap(sr, tr);
    if (sr >= 'A' && sr <= 'Z' && tr == sr + 32) continue;
    return false;
  }
  // So far one byte matched one byte, so if either side has run out, equal lengths mean equal
  // texts.
  if (i == s.size() || i == t.size()) return s.size() == t.size();
  s.remove_prefix(i);
  t.remove_prefix(i);
  while (!s.empty()) {
    if (t.empty()) return false;
    Decoded ds = DecodeRune(s);
    Decoded dt = DecodeRune(t);
    s.remove_prefix(static_cast<size_t>(ds.size));
    t.remove_prefix(static_cast<size_t>(dt.size));
    char32_t sr = ds.rune, tr = dt.rune;
    if (sr == tr) continue;
    if (tr < sr) std::swap(sr, tr);
    // sr is the smaller, so both are ASCII here and the orbit walk can be skipped.
    if (tr < 0x80) {
      if (sr >= 'A' && sr <= 'Z' && tr == sr + 32) continue;
      return false;
    }
    // Walk sr's orbit upwards until it reaches or passes tr.
    char32_t r = SimpleFold(sr);
    while (r != sr && r < tr) r = SimpleFold(r);
    // The walk relies on an orbit rising from sr to its largest rune before wrapping; a larger
    // rune met before tr would end it too early.
    if (r == tr) continue;
    return false;
  }
  return t.empty();
}

std::string_view TrimLeftSpace(std::string_view s) {
  while (!s.empty()) {
    auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      if (!IsASCIISpace(c)) break;
      s.remove_prefix(1);
      continue;
    }
    // An invalid byte stops the trimming, so it stays in the result.
    Decoded d = DecodeRune(s);
    if (!d.valid || !IsSpace(d.rune)) break;
    s.remove_prefix(static_cast<size_t>(d.size));
  }
  return s;
}

std::string_view TrimRightSpace(std::string_view s) {
  while (!s.empty()) {
    auto c = static_cast<unsigned char>(s.back());
    if (c < 0x80) {
      if (!IsASCIISpace(c)) break;
      s.remove_suffix(1);
      continue;
    }
    Decoded d = DecodeLastRune(s);
    if (!d.valid || !IsSpace(d.rune)) break;
    s.remove_suffix(static_cast<size_t>(d.size));
  }
  return s;
}

std::string_view TrimSpace(std::string_view s) { return TrimRightSpace(TrimLeftSpace(s)); }

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  bool in_field = false;
  ForEachRune(s, [&](char32_t r, size_t off, int, bool valid) {
    // An invalid byte counts as field text, not as a space.
    bool space = valid && IsSpace(r);
    if (space && in_field) {
      out.push_back(s.substr(start, off - start));
      in_field = false;
    } else if (!space && !in_field) {
      start = off;
      in_field = true;
    }
  });
  // A field that runs to the end has no space after it to close it. In "a b" the loop stores "a"
  // and this line stores "b".
  if (in_field) out.push_back(s.substr(start));
  return out;
}

namespace {

// Counts one separator per piece, one more than is written, so the reserve is enough.
template <class Piece>
std::string JoinPieces(const std::vector<Piece>& pieces, std::string_view sep) {
  size_t size = 0;
  for (const auto& p : pieces) size += p.size() + sep.size();
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += sep;
    out += pieces[i];
  }
  return out;
}

}  // namespace

std::string Join(const std::vector<std::string>& pieces, std::string_view sep) {
  return JoinPieces(pieces, sep);
}

std::string Join(const std::vector<std::string_view>& pieces, std::string_view sep) {
  return JoinPieces(pieces, sep);
}

std::vector<std::string_view> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  // Without this branch the loop below would never end: find would match the empty separator at
  // start, and start would not move.
  if (sep.empty()) {
    // One piece per rune (an invalid byte is a piece of its own).
    ForEachRune(s, [&](char32_t, size_t off, int size, bool) {
      out.push_back(s.substr(off, static_cast<size_t>(size)));
    });
    return out;
  }
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) break;
    out.push_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
  // Runs even when nothing is left, so n separators give n + 1 pieces: "a," gives "a" and "", and
  // an empty text gives one empty piece.
  out.push_back(s.substr(start));
  return out;
}

std::string ReplaceAll(std::string_view s, std::string_view old, std::string_view repl) {
  if (old.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t start = 0;
  // The search goes on after the match in s, so inserted text is never searched again. Replacing
  // "aa" by "b" in "aaa" gives "ba".
  for (size_t pos; (pos = s.find(old, start)) != std::string_view::npos; start = pos + old.size()) {
    out.append(s.substr(start, pos - start));
    out.append(repl);
  }
  out.append(s.substr(start));
  return out;
}

}  // namespace core::text
