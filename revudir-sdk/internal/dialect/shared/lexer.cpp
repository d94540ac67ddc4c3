/*
 * Splits formula source into tokens in a single pass, recording faults as it goes instead of
 * stopping. The source is first decoded into an array of characters; run then skips blanks and
 * comments, looks at the next character or two and hands over to the reader for names, numbers,
 * strings or punctuation. The readers move through the text with advance, which keeps index, line
 * and column in step, so a token's span is the position before and after its reader ran. A lexer
 * object serves one run, since its position and diagnostics are used up.
 */
#include "revudir-sdk/internal/dialect/shared/lexer.h"

#include <string>
#include <utility>

#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace revudir_sdk::dialect::shared {
namespace {

using diagnostic::Diagnostic;
using span::Position;

class lexer {
 public:
  lexer(std::string_view source, std::string_view dialect) : dialect_(dialect) {
    src_.reserve(source.size());
    // Decoding up front makes an index into src_ a character offset: 均线 is six bytes but spans 0
    // to 2.
    core::text::ForEachRune(source, [&](char32_t r, size_t, int, bool) { src_.push_back(r); });
  }

  LexResult run() {
    LexResult out;
    // Only a guess to save regrowth; the list still grows when tokens are denser.
    out.Tokens.reserve(src_.size() / 2);
    for (;;) {
      skipTrivia();
      Position start = position();
      if (eof()) break;
      char32_t c = peek();
      if (core::text::IsLetter(c) || c == U'_') {
        out.Tokens.push_back(identifier(start));
      } else if (core::text::IsDigit(c) || (c == U'.' && core::text::IsDigit(peekN(1)))) {
        // A dot opens a number only with a digit behind it: .5 is one token, .a is an invalid dot
        // and a name.
        out.Tokens.push_back(number(start));
      } else if (c == U'\'' || c == U'"') {
        out.Tokens.push_back(stringToken(start));
      } else {
        out.Tokens.push_back(punctuation(start));
      }
    }
    Position end = position();
    out.Tokens.push_back(Token{TokenKind::kEOF, "", span::Span{end, end}});
    out.Diagnostics = std::move(diags_);
    return out;
  }

 private:
  bool eof() const { return index_ >= src_.size(); }
  Position position() const { return Position{static_cast<int64_t>(index_), line_, column_}; }
  // 0 stands for the end but may also be a real NUL in the source, so the loops test eof() as
  // well.
  char32_t peek() const { return eof() ? 0 : src_[index_]; }
  char32_t peekN(size_t n) const { return index_ + n < src_.size() ? src_[index_ + n] : 0; }

  char32_t advance() {
    if (eof()) return 0;
    char32_t c = src_[index_++];
    if (c == U'\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    return c;
  }

  // The source text of characters [from, index_).
  std::string text(size_t from) const {
    std::string s;
    for (size_t i = from; i < index_; ++i) core::text::AppendRune(s, src_[i]);
    return s;
  }

  void skipTrivia() {
    while (!eof()) {
      char32_t c = peek();
      if (core::text::IsSpace(c)) {
        advance();
      } else if (c == U'{') {
        // Not nested; an unclosed comment silently runs to the end.
        while (!eof() && advance() != U'}') {
        }
      } else if (c == U'/' && peekN(1) == U'/') {
        while (!eof() && peek() != U'\n') advance();
      } else {
        return;
      }
    }
  }

  Token identifier(Position start) {
    // Letter case is lost here: the token holds the upper-cased name, so ma5 and MA5 are the same
    // name to the parser.
    std::string upper;
    while (!eof()) {
      char32_t c = peek();
      if (!core::text::IsLetter(c) && !core::text::IsDigit(c) && c != U'_') break;
      core::text::AppendRune(upper, core::text::ToUpper(advance()));
    }
    TokenKind kind = TokenKind::kIdentifier;
    // Compared after the whole name is read, so ANDY stays an identifier.
    if (upper == "AND") {
      kind = TokenKind::kAnd;
    } else if (upper == "OR") {
      kind = TokenKind::kOr;
    } else if (upper == "NOT") {
      kind = TokenKind::kNot;
    }
    return Token{kind, std::move(upper), span::Span{start, position()}};
  }

  // Digits with at most one "."; no sign, no exponent. Digits of other
  // scripts are kept here and refused by the parser.
  Token number(Position start) {
    size_t from = index_;
    bool dot = false;
    while (!eof()) {
      char32_t c = peek();
      if (core::text::IsDigit(c)) {
        advance();
      } else if (c == U'.' && !dot) {
        dot = true;
        advance();
      } else {
        break;
      }
    }
    return Token{TokenKind::kNumber, text(from), span::Span{start, position()}};
  }

  Token stringToken(Position start) {
    char32_t q = advance();
    // Holds the content without quotes or escapes, so its length can differ from the span: 'it''s'
    // covers 7 characters and yields 4.
    std::string value;
    bool closed = false;
    while (!eof()) {
      char32_t r = advance();
      if (r == q) {
        // A doubled quote stands for one literal quote; a lone one closes the string.
        if (peek() == q && !eof()) {
          advance();
          core::text::AppendRune(value, q);
          continue;
        }
        closed = true;
        break;
      }
      // The backslash is dropped and the next character taken as it is, so \n gives the letter n.
      // With nothing after it, the backslash itself is kept.
      if (r == U'\\' && !eof()) {
        core::text::AppendRune(value, advance());
        continue;
      }
      core::text::AppendRune(value, r);
    }
    span::Span at{start, position()};
    if (!closed) diags_.push_back(diagnostic::Error("LEX002", "unterminated string", dialect_, at));
    return Token{TokenKind::kString, std::move(value), at};
  }

  // The kind starts as invalid, so a character with no case below, or a lone !, & or |, keeps that
  // kind and is reported at the end. It has been consumed by then, so the lexer moves on.
  Token punctuation(Position start) {
    size_t from = index_;
    char32_t c = advance();
    // The second character is tried before settling for one, so <>= gives <> and then =.
    char32_t n = peek();
    TokenKind kind = TokenKind::kInvalid;
    switch (c) {
      case U'!':
        if (n == U'=') {
          advance();
          kind = TokenKind::kNotEqual;
        }
        break;
      case U'&':
        if (n == U'&') {
          advance();
          kind = TokenKind::kAnd;
        }
        break;
      case U'|':
        if (n == U'|') {
          advance();
          kind = TokenKind::kOr;
        }
        break;
      case U':':
        kind = TokenKind::kColon;
        if (n == U'=') {
          advance();
          kind = TokenKind::kAssign;
        }
        break;
      case U'<':
        kind = TokenKind::kLess;
        if (n == U'=') {
          advance();
          kind = TokenKind::kLessEqual;
        } else if (n == U'>') {
          advance();
          kind = TokenKind::kNotEqual;
        }
        break;
      case U'>':
        kind = TokenKind::kGreater;
        if (n == U'=') {
          advance();
          kind = TokenKind::kGreaterEqual;
        }
        break;
      case U'=':
        // = and == share one kind; only the lexeme keeps the difference.
        if (n == U'=') advance();
        kind = TokenKind::kEqual;
        break;
      case U'%': kind = TokenKind::kPercent; break;
      case U'(': kind = TokenKind::kLParen; break;
      case U')': kind = TokenKind::kRParen; break;
      case U'*': kind = TokenKind::kStar; break;
      case U'+': kind = TokenKind::kPlus; break;
      case U',': kind = TokenKind::kComma; break;
      case U'-': kind = TokenKind::kMinus; break;
      case U'/': kind = TokenKind::kSlash; break;
      case U';': kind = TokenKind::kSemicolon; break;
      default: break;
    }
    // && and || take the word form, so the parser sees one lexeme per logical operator; != and <>
    // keep their own spelling.
    std::string lexeme = kind == TokenKind::kAnd ? "AND" : kind == TokenKind::kOr ? "OR" : text(from);
    Token tok{kind, std::move(lexeme), span::Span{start, position()}};
    if (kind == TokenKind::kInvalid) {
      diags_.push_back(diagnostic::Error("LEX001", "unsupported character " + tok.Lexeme, dialect_, tok.Span));
    }
    return tok;
  }

  std::vector<char32_t> src_;
  size_t index_ = 0;
  int64_t line_ = 1;
  int64_t column_ = 1;
  std::string dialect_;
  std::vector<Diagnostic> diags_;
};

}  // namespace

LexResult lex(std::string_view source, std::string_view dialect) { return lexer(source, dialect).run(); }

}  // namespace revudir_sdk::dialect::shared
