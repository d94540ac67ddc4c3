/*
 * Escapes and unescapes the bytes of one URL part. ShouldEscape decides per byte and Mode; Escape
 * asks it about the bytes it writes, and Unescape uses it to judge host and zone text. Unescape
 * validates the whole input before it decodes, so the decoding loop needs no checks and a failure
 * returns no partial text. The Path and Query functions only fix the Mode.
 */
#include "core/url/escape.h"

#include "core/fmt/fmt.h"

namespace core::url {

namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Call only after IsHex: any other character falls into the last formula and gives a meaningless
// number.
unsigned char Unhex(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  return static_cast<unsigned char>(c - 'A' + 10);
}

errors::Error EscapeError(std::string_view s) {
  return errors::Error::New("invalid URL escape " + fmt::Quote(s));
}

errors::Error InvalidHostError(std::string_view s) {
  return errors::Error::New("invalid character " + fmt::Quote(s) + " in host name");
}

}  // namespace

// What no rule lets through is escaped, which covers "%" itself, blanks, control bytes and every
// byte from 0x80 up.
bool ShouldEscape(unsigned char c, Mode mode) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  if (mode == Mode::kHost || mode == Mode::kZone) {
    // Sub-delimiters, plus ":" and "[ ]" because the host holds the port and
    // IPv6 brackets; "< > \"" because a host cannot escape ASCII at all.
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>':
      case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=':
    case '?': case '@':
      switch (mode) {
        case Mode::kPath:
          return c == '?';
        case Mode::kPathSegment:
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kUserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent:
          return true;
        case Mode::kFragment:
          return false;
        // Host and zone reach this point only with "/", "?" and "@"; the other bytes of this group
        // were let through above. They go on to the final return and are escaped.
        default:
          break;
      }
      break;
    default:
      break;
  }
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!': case '(': case ')': case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // Unsigned, so that 0xE4 shifts to index 14; a negative char would index outside kHex.
    auto c = static_cast<unsigned char>(ch);
    // Tested first, because ShouldEscape would turn the blank into "%20". A literal "+" becomes
    // "%2B" in this mode, so the two stay distinct.
    if (c == ' ' && mode == Mode::kQueryComponent) {
      out.push_back('+');
    } else if (ShouldEscape(c, mode)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

errors::Result<std::string> Unescape(std::string_view s, Mode mode) {
  // First pass: every escape well formed and allowed in this part.
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      // Two digits must follow: in "ab%4" i is 2 and i + 2 equals the size, so it fails, and
      // substr clips the quoted piece to "%4".
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return errors::Fail(EscapeError(s.substr(i, 3)));
      }
      std::string_view esc = s.substr(i, 3);
      // A host escapes only non-ASCII bytes, except "%25" before an IPv6 zone.
      if (mode == Mode::kHost && Unhex(s[i + 1]) < 8 && esc != "%25") {
        return errors::Fail(EscapeError(esc));
      }
      if (mode == Mode::kZone) {
        // A zone may escape what it could also hold plain (and blanks).
        unsigned char v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
        if (esc != "%25" && v != ' ' && ShouldEscape(v, Mode::kHost)) {
          return errors::Fail(EscapeError(esc));
        }
      }
      i += 3;
      continue;
    }
    auto c = static_cast<unsigned char>(s[i]);
    if ((mode == Mode::kHost || mode == Mode::kZone) && c < 0x80 && ShouldEscape(c, mode)) {
      return errors::Fail(InvalidHostError(s.substr(i, 1)));
    }
    ++i;
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // Reads two bytes ahead without a bounds check, relying on the first pass. "%E4" gives 14 <<
      // 4 | 4, or 0xE4.
      out.push_back(static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2])));
      i += 2;
    } else if (s[i] == '+' && mode == Mode::kQueryComponent) {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string PathEscape(std::string_view s) { return Escape(s, Mode::kPathSegment); }
errors::Result<std::string> PathUnescape(std::string_view s) {
  return Unescape(s, Mode::kPathSegment);
}
std::string QueryEscape(std::string_view s) { return Escape(s, Mode::kQueryComponent); }
errors::Result<std::string> QueryUnescape(std::string_view s) {
  return Unescape(s, Mode::kQueryComponent);
}

}  // namespace core::url
