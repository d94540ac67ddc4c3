// Block ids, raw types, comma lists and the decoding of stored names.
#include <iconv.h>

#include <cerrno>

#include "core/fmt/fmt.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "market-sdk/datafeed/blocks/internal.h"

namespace market_sdk::blocks {

namespace errors = core::errors;
namespace fmt = core::fmt;

// Splits a raw type into kind, classification source and level. The subtraction restarts the level
// at 1 within each source: raw 7 gives "sw" with 7 - 5 = 2. A type with no case yields an empty
// kindInfo.
kindInfo kindOf(uint8_t raw) {
  switch (raw) {
    case 1:
    case 2:
    case 3:
      return {KindIndustry, "tdx", raw};
    case 4:
    case 5:
      return {KindIndustry, "csrc", raw - 3};
    case 6:
    case 7:
    case 8:
      return {KindIndustry, "sw", raw - 5};
    case 9:
    case 10:
    case 11:
      return {KindIndustry, "zx", raw - 8};
    case typeRegion:
      return {KindRegion, "", 1};
    case typeConcept:
      return {KindConcept, "", 1};
    case typeStyle:
      return {KindStyle, "", 1};
    case typeIndexConst:
    case typeIndexSet:
      return {KindIndex, "", 1};
    case typeSecDetail:
      return {KindSecType, "", 1};
    case typeCombo:
      return {KindCombo, "", 1};
    default:
      return {};
  }
}

// Folds the levels of one classification into its first type, so blocks of different levels share
// an id range and only their keys keep them apart.
uint8_t mergedType(uint8_t raw) {
  if (raw >= typeTDXLevel1 && raw <= typeTDXLevel3) return typeTDXLevel1;
  if (raw >= typeCSRCLevel1 && raw <= typeCSRCLevel2) return typeCSRCLevel1;
  if (raw >= typeSWLevel1 && raw <= typeSWLevel3) return typeSWLevel1;
  if (raw >= typeZXLevel1 && raw <= typeZXLevel3) return typeZXLevel1;
  return raw;
}

uint32_t stringToInt24(std::string_view key) {
  // Unsigned arithmetic wraps modulo 2^32 as the id requires.
  uint32_t v = 0;
  // A short key counts every byte, digit or not: "A1" gives (65 - 48) * 10 + 1 = 171. A longer key
  // skips its non-digits, and an empty one gives 0.
  if (key.size() <= 6) {
    for (unsigned char b : key) v = v * 10 + (static_cast<uint32_t>(b) - 48u);
  } else {
    for (unsigned char b : key) {
      if (b >= '0' && b <= '9') v = v * 10 + (b - '0');
    }
  }
  return v;
}

// The merged type fills the top byte above the key's number: merged type 1 with key "880201" gives
// 0x01000000 + 880201 = 17657417.
uint32_t BlockID(uint8_t raw_type, std::string_view key) {
  return stringToInt24(key) + (static_cast<uint32_t>(mergedType(raw_type)) << 24);
}

// Blank pieces are dropped, so "a, ,b" gives two entries.
std::vector<std::string> splitList(std::string_view value) {
  std::vector<std::string> out;
  for (std::string_view piece : core::text::Split(value, ",")) {
    std::string_view t = core::text::TrimSpace(piece);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

bool isASCII(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Counts ideographs, CJK punctuation and full-width forms; kana alone do not qualify.
bool containsCJK(std::string_view s) {
  bool found = false;
  core::text::ForEachRune(s, [&](char32_t r, size_t, int, bool) {
    if ((r >= 0x4E00 && r <= 0x9FFF) || (r >= 0x3000 && r <= 0x303F) ||
        (r >= 0xFF00 && r <= 0xFFEF)) {
      found = true;
    }
  });
  return found;
}

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

errors::Error undecodable(std::string_view raw) {
  return fmt::Errorf("text is neither meaningful UTF-8 nor GB18030: %q", raw);
}

}  // namespace

// A failed open is kept as kNoConverter and surfaces when fromGB18030 returns false.
textDecoder::textDecoder() : cd_(iconv_open("UTF-8", "GB18030")) {}

textDecoder::~textDecoder() {
  if (static_cast<iconv_t>(cd_) != kNoConverter) iconv_close(static_cast<iconv_t>(cd_));
}

// Appends the UTF-8 of one piece to out. Pieces of a text must come in order, with last set on the
// final one, because a character cut between two pieces waits in pending_.
bool textDecoder::fromGB18030(std::string_view piece, bool last, std::string* out) {
  iconv_t cd = static_cast<iconv_t>(cd_);
  if (cd == kNoConverter) return false;
  std::string in = std::move(pending_);
  pending_.clear();
  in.append(piece);
  char* src = in.data();
  size_t left = in.size();
  char buf[4096];
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    size_t rc = iconv(cd, &src, &left, &dst, &room);
    // Output is kept before the result is examined, since iconv may convert many characters before
    // it stops at a bad one.
    out->append(buf, static_cast<size_t>(dst - buf));
    if (rc != static_cast<size_t>(-1)) continue;
    // The buffer was full; src and left already point past what was converted.
    if (errno == E2BIG) continue;
    if (errno == EINVAL && !last) {
      // A sequence cut at the end of this piece: the next one completes it.
      pending_.assign(src, left);
      break;
    }
    if (errno != EILSEQ && errno != EINVAL) return false;
    // A byte that starts no valid sequence: one replacement, then go on
    // with the next byte. 0x80 alone is the euro sign in the web's GB18030.
    const unsigned char bad = static_cast<unsigned char>(*src);
    core::text::AppendRune(*out, bad == 0x80 ? 0x20AC : core::text::kRuneError);
    ++src;
    --left;
    // Puts the converter back in its initial state before it resumes after the skipped byte.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return true;
}

errors::Result<std::string> textDecoder::decodeText(std::string_view raw) {
  if (raw.empty()) return std::string();
  // Valid UTF-8 alone proves little: the GB18030 bytes C4 A3 of one Chinese character also form a
  // Latin letter in UTF-8. Non-ASCII text without CJK is therefore decoded as GB18030.
  if (core::text::ValidUTF8(raw) && (isASCII(raw) || containsCJK(raw))) return std::string(raw);
  std::string out;
  out.reserve(raw.size() * 3 / 2 + 16);
  // Bytes left from an earlier piecewise decode would otherwise be put before this text.
  pending_.clear();
  if (!fromGB18030(raw, true, &out)) return errors::Fail(undecodable(raw));
  return out;
}

}  // namespace market_sdk::blocks
