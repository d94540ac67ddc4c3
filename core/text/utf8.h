// UTF-8 decoding and encoding with the rules our texts need: an invalid byte
// is one rune of its own (U+FFFD, width 1), never an error or a crash.
#ifndef CORE_TEXT_UTF8_H_
#define CORE_TEXT_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace core::text {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct Decoded {
  char32_t rune;  // kRuneError when invalid
  int size;       // bytes consumed: 1 for an invalid byte, 0 only for empty input
  bool valid;     // false when the bytes were not a valid encoding
};

// Decodes the first rune of s (surrogates, overlong forms and values past
// U+10FFFF are invalid).
Decoded DecodeRune(std::string_view s);
// Decodes the last rune of s.
Decoded DecodeLastRune(std::string_view s);
// Appends the UTF-8 form of r; invalid runes append U+FFFD.
void AppendRune(std::string& out, char32_t r);
std::string EncodeRune(char32_t r);
bool ValidUTF8(std::string_view s);
// Counts runes; each invalid byte counts as one.
size_t RuneCount(std::string_view s);
// Replaces every invalid byte with U+FFFD.
std::string ToValidUTF8(std::string_view s);

// Calls f(rune, byte offset, size, valid) for every rune.
template <class F>
void ForEachRune(std::string_view s, F&& f) {
  size_t i = 0;
  while (i < s.size()) {
    Decoded d = DecodeRune(s.substr(i));
    f(d.rune, i, d.size, d.valid);
    i += static_cast<size_t>(d.size);
  }
}

}  // namespace core::text

#endif  // CORE_TEXT_UTF8_H_
