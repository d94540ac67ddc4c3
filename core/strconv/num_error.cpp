/*
 * Builds the error values the number parsers return and holds the underscore rule they share. Both
 * NumError overloads take their wording from Text, and only the overload given a Kind ties the
 * error to one. ParseBool compares whole spellings, so it needs no digit handling.
 */
#include "core/fmt/fmt.h"
#include "core/strconv/internal.h"
#include "core/strconv/strconv.h"

namespace core::strconv {

const errors::Kind ErrSyntax{"invalid syntax"};
const errors::Kind ErrRange{"value out of range"};

namespace internal {

namespace {

std::string Text(std::string_view fn, std::string_view input, std::string_view why) {
  std::string t = "strconv.";
  t.append(fn);
  t += ": parsing ";
  t += fmt::Quote(input);
  t += ": ";
  t.append(why);
  return t;
}

}  // namespace

errors::Error NumError(std::string_view fn, std::string_view input, const errors::Kind& kind) {
  // The address of the kind goes in, not a copy, so a kind passed here must outlive the error;
  // ErrSyntax and ErrRange are namespace constants.
  return errors::Error::Make(Text(fn, input, kind.text()), &kind, nullptr);
}

errors::Error NumError(std::string_view fn, std::string_view input, std::string_view why) {
  return errors::Error::New(Text(fn, input, why));
}

bool UnderscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    // A prefix counts as a digit, so "0x_1F" may put an underscore right after it.
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (IsDigit(c) || (hex && IsHexLetter(c))) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      // Refuses "_1" (nothing before) and "1__0" (an underscore before).
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    // An underscore must be followed by a digit, which "1_.5" breaks.
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace internal

errors::Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    return false;
  }
  return errors::Fail(internal::NumError("ParseBool", s, ErrSyntax));
}

}  // namespace core::strconv
