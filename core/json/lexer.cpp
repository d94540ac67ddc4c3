/*
 * Does the work a Lexer leaves for later: it turns the raw bytes of a string token into text, and
 * a refused input into an error with its offset. Decoding trusts the token's flags and its checked
 * escapes, so it must be given content from a token the lexer accepted.
 */
#include "core/json/lexer.h"

#include <cstring>

#include "core/json/syntax_scan.h"
#include "core/text/utf8.h"

namespace core::json::internal {

std::string_view DecodeString(std::string_view content, bool escaped, bool non_ascii,
                              std::string* scratch) {
  // The usual case copies nothing and the result points into the input. Otherwise it points into
  // *scratch and lasts until that string is changed.
  if (!escaped && (!non_ascii || text::ValidUTF8(content))) return content;
  scratch->clear();
  scratch->reserve(content.size());
  size_t i = 0;
  while (i < content.size()) {
    unsigned char c = static_cast<unsigned char>(content[i]);
    if (c >= 0x80) {
      text::Decoded d = text::DecodeRune(content.substr(i));
      if (d.valid) {
        scratch->append(content.substr(i, static_cast<size_t>(d.size)));
      } else {
        text::AppendRune(*scratch, text::kRuneError);
      }
      i += static_cast<size_t>(d.size);
      continue;
    }
    if (c != '\\') {
      scratch->push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    char e = content[i + 1];  // the lexer checked every escape
    i += 2;
    switch (e) {
      case 'b': scratch->push_back('\b'); break;
      case 'f': scratch->push_back('\f'); break;
      case 'n': scratch->push_back('\n'); break;
      case 'r': scratch->push_back('\r'); break;
      case 't': scratch->push_back('\t'); break;
      case 'u': {
        auto unit = [&](size_t at) {
          char32_t u = 0;
          for (size_t k = at; k < at + 4; ++k) u = u * 16 + static_cast<char32_t>(lex::LexHex(content[k]));
          return u;
        };
        char32_t r = unit(i);
        i += 4;
        if (r >= 0xD800 && r < 0xDC00 && i + 6 <= content.size() && content[i] == '\\' &&
            content[i + 1] == 'u') {
          char32_t lo = unit(i + 2);
          if (lo >= 0xDC00 && lo < 0xE000) {
            r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
            i += 6;
          }
        }
        if (r >= 0xD800 && r < 0xE000) r = text::kRuneError;  // a lone surrogate
        text::AppendRune(*scratch, r);
        break;
      }
      default:  // '"', '\\', '/'
        scratch->push_back(e);
        break;
    }
  }
  return *scratch;
}

errors::Error LexError(const Lexer& lexer, std::string_view input, bool first_only) {
  // The depth limit is the lexer's own setting, so it is answered before the text is scanned again
  // for a grammar fault.
  if (lexer.depth_exceeded()) return SyntaxError("exceeded max depth", lexer.begin());
  if (auto fault = FindSyntaxFault(input, first_only)) {
    return SyntaxError(std::move(fault->message), fault->offset,
                       fault->at_end ? ErrUnexpectedEnd : ErrSyntax);
  }
  // A refused text still yields an error when the second scan finds no fault.
  return SyntaxError("json: invalid JSON text", 0);
}

}  // namespace core::json::internal
