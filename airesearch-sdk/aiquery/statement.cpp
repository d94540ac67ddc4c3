// The checks of an SQL statement made before it is sent.
#include <string_view>

#include "airesearch-sdk/aiquery/aiquery.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace airesearch_sdk::aiquery {

std::string_view firstWord(std::string_view statement) {
  auto words = core::text::Fields(statement);
  return words.empty() ? std::string_view() : words.front();
}

namespace {

// The offset just past a quoted text that starts at `open`, or the end when
// it never closes. A doubled quote stands for itself; with
// `backslashEscapes` a backslash also escapes the byte after it.
size_t skipQuoted(std::string_view s, size_t open, bool backslashEscapes) {
  const char q = s[open];
  size_t i = open + 1;
  while (i < s.size()) {
    if (backslashEscapes && s[i] == '\\') {
      i += 2;
    } else if (s[i] == q) {
      if (i + 1 < s.size() && s[i + 1] == q) {
        i += 2;
      } else {
        return i + 1;
      }
    } else {
      ++i;
    }
  }
  return s.size();
}

// Databases disagree on where a text or comment ends: this scan takes the
// reading that ends them soonest, and the caller runs it with and without
// backslash escapes, so that a second statement any of those readings would
// see is found. A "--" comment needs a blank after it (as some databases
// require) and ends at either line break, and "/*!" is code to some
// databases, not a comment.
bool secondStatement(std::string_view s, bool backslashEscapes) {
  bool ended = false;  // a top-level ';' was seen
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    const char next = i + 1 < s.size() ? s[i + 1] : '\0';
    if (c == '\'' || c == '"' || c == '`') {
      if (ended) return true;
      i = skipQuoted(s, i, backslashEscapes && c != '`');
      continue;
    }
    if (c == '-' && next == '-' &&
        (i + 2 == s.size() || static_cast<unsigned char>(s[i + 2]) <= ' ')) {
      size_t eol = s.find_first_of("\r\n", i);
      i = eol == std::string_view::npos ? s.size() : eol + 1;
      continue;
    }
    if (c == '/' && next == '*' && !(i + 2 < s.size() && s[i + 2] == '!')) {
      size_t close = s.find("*/", i + 2);
      i = close == std::string_view::npos ? s.size() : close + 2;
      continue;
    }
    if (c == ';') {
      ended = true;
      ++i;
      continue;
    }
    core::text::Decoded d = core::text::DecodeRune(s.substr(i));
    if (!core::text::IsSpace(d.rune) && ended) return true;
    i += static_cast<size_t>(d.size);
  }
  return false;
}

}  // namespace

bool hasSecondStatement(std::string_view statement) {
  return secondStatement(statement, false) || secondStatement(statement, true);
}

}  // namespace airesearch_sdk::aiquery
