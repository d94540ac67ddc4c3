// Unicode classification, case mapping and white-space handling, with the
// semantics of the original runtime our texts were specified against:
// IsSpace is the White_Space set (not U+FEFF), IsPrint is letters, marks,
// numbers, punctuation, symbols and U+0020 only, case mapping is the simple
// one-rune mapping. String functions treat an invalid byte as U+FFFD.
// All functions are pure (read-only tables) and safe from any thread.
#ifndef CORE_TEXT_UNICODE_H_
#define CORE_TEXT_UNICODE_H_

#include <string>
#include <string_view>
#include <vector>

namespace core::text {

// Major general categories.
enum class Category { kLetter, kMark, kNumber, kPunct, kSymbol, kSeparator, kOther };
Category CategoryOf(char32_t r);

bool IsSpace(char32_t r);
bool IsPrint(char32_t r);    // L, M, N, P, S, and U+0020
bool IsGraphic(char32_t r);  // IsPrint plus the other space separators (Zs)
bool IsLetter(char32_t r);
bool IsDigit(char32_t r);    // Nd
bool IsNumber(char32_t r);   // N
bool IsPunct(char32_t r);
bool IsControl(char32_t r);  // Cc

char32_t ToLower(char32_t r);
char32_t ToUpper(char32_t r);
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
// ASCII letters only; other bytes are kept as they are.
std::string ASCIIToLower(std::string_view s);
std::string ASCIIToUpper(std::string_view s);
// Case-insensitive equality under simple Unicode case folding.
bool EqualFold(std::string_view a, std::string_view b);

// Leading and trailing Unicode white space removed.
std::string_view TrimSpace(std::string_view s);
std::string_view TrimLeftSpace(std::string_view s);
std::string_view TrimRightSpace(std::string_view s);
// True when s is empty or only Unicode white space.
inline bool IsBlank(std::string_view s) { return TrimSpace(s).empty(); }
// The pieces with sep between them.
std::string Join(const std::vector<std::string>& pieces, std::string_view sep);
std::string Join(const std::vector<std::string_view>& pieces, std::string_view sep);
// Splits around runs of Unicode white space; no empty fields.
std::vector<std::string_view> Fields(std::string_view s);
// Splits on every occurrence of sep (an empty sep is not allowed); keeps empty pieces.
std::vector<std::string_view> Split(std::string_view s, std::string_view sep);
// Every non-overlapping occurrence of `old` replaced by `repl`, left to
// right; an empty `old` leaves s as it is.
std::string ReplaceAll(std::string_view s, std::string_view old, std::string_view repl);

}  // namespace core::text

#endif  // CORE_TEXT_UNICODE_H_
