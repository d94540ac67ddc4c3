/*
 * Checks the shared lexer against a table of short sources, each listed with the exact tokens and
 * diagnostics it must give. Check lexes one source as "tdx" and compares kinds, lexemes and
 * positions in order, then the diagnostics in the same way. The table test feeds it the cases one
 * by one, and a second test covers the dialect label alone. Because whole token lists are
 * compared, a change in the handling of trivia, spelling or columns shows up under the name of the
 * case it touches.
 */
#include "revudir-sdk/internal/dialect/shared/lexer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace revudir_sdk::dialect::shared {
namespace {

// One expected token: kind text, lexeme, start and end offsets, and the
// start line and column.
struct Tok {
  // The text form from KindName and not the enum, so a failure prints readable names.
  std::string kind;
  // Differs from the source where the lexer rewrites it: a name is upper-cased, && becomes AND and
  // a string loses its quotes.
  std::string lexeme;
  // Offsets count characters from 0, and the end is one past the last character; line and column
  // count from 1. The end line and column are not compared.
  int64_t from, to, line, column;
};

// One expected diagnostic: code, message, start and end offsets.
struct Diag {
  std::string code;
  std::string message;
  // The span of the token at fault, so for an unterminated string it runs from the opening quote
  // to the end of the source.
  int64_t from, to;
};

struct Case {
  std::string name;
  std::string source;
  std::vector<Tok> tokens;  // eof included
  // Empty means that no diagnostic may appear, not that they go unchecked.
  std::vector<Diag> diags;
};

// Returns void because gtest's ASSERT macros leave the function with a plain return. A failed
// ASSERT ends this case only, and the caller goes on with the next.
void Check(const Case& c) {
  LexResult got = lex(c.source, "tdx");
  // Sizes come first: the loop indexes both lists with one counter, so a shorter result would be
  // read past its end.
  ASSERT_EQ(got.Tokens.size(), c.tokens.size()) << c.name;
  for (size_t i = 0; i < c.tokens.size(); ++i) {
    const Token& t = got.Tokens[i];
    const Tok& w = c.tokens[i];
    SCOPED_TRACE(c.name + " token " + std::to_string(i));
    // Kind and lexeme are separate facts: != has the kind <> but keeps its own spelling.
    EXPECT_EQ(KindName(t.Kind), w.kind);
    EXPECT_EQ(t.Lexeme, w.lexeme);
    EXPECT_EQ(t.Span.Start.Offset, w.from);
    EXPECT_EQ(t.Span.End.Offset, w.to);
    EXPECT_EQ(t.Span.Start.Line, w.line);
    EXPECT_EQ(t.Span.Start.Column, w.column);
  }
  ASSERT_EQ(got.Diagnostics.size(), c.diags.size()) << c.name;
  for (size_t i = 0; i < c.diags.size(); ++i) {
    const auto& d = got.Diagnostics[i];
    SCOPED_TRACE(c.name + " diagnostic " + std::to_string(i));
    EXPECT_EQ(d.Code, c.diags[i].code);
    EXPECT_EQ(d.Message, c.diags[i].message);
    EXPECT_EQ(d.Span.Start.Offset, c.diags[i].from);
    EXPECT_EQ(d.Span.End.Offset, c.diags[i].to);
    // LEX001 and LEX002 are both errors, so the table has no column for severity.
    EXPECT_EQ(d.Severity, "error");
    EXPECT_EQ(d.Dialect, "tdx");
  }
}

TEST(Lex, Table) {
  // U+FFFD in UTF-8, which the lexer puts in the lexeme for a byte it cannot decode. The two bytes
  // E4 B8 of a cut-off character give two of them, at offsets 3 and 4.
  const std::string fffd = "\xEF\xBF\xBD";
  // Some literals below are split, as in "A\xFF" "B", because a hex escape takes as many hex
  // digits as follow and would swallow the B. When adding a case, count characters and not bytes:
  // the byte order mark is three bytes but spans 0 to 1. Trivia counts too, although it makes no
  // token, as "only trivia" shows with its eof at 12.
  const Case cases[] = {
      {"empty", "", {{"eof", "", 0, 0, 1, 1}}, {}},
      {"only trivia", " \t{note}// x", {{"eof", "", 12, 12, 1, 13}}, {}},
      {"logical spellings", "a&&b||!c",
       {{"identifier", "A", 0, 1, 1, 1},
        {"AND", "AND", 1, 3, 1, 2},
        {"identifier", "B", 3, 4, 1, 4},
        {"OR", "OR", 4, 6, 1, 5},
        {"invalid", "!", 6, 7, 1, 7},
        {"identifier", "C", 7, 8, 1, 8},
        {"eof", "", 8, 8, 1, 9}},
       {{"LEX001", "unsupported character !", 6, 7}}},
      {"keywords in any case", "and Or nOt ma5 _x1",
       {{"AND", "AND", 0, 3, 1, 1},
        {"OR", "OR", 4, 6, 1, 5},
        {"NOT", "NOT", 7, 10, 1, 8},
        {"identifier", "MA5", 11, 14, 1, 12},
        {"identifier", "_X1", 15, 18, 1, 16},
        {"eof", "", 18, 18, 1, 19}},
       {}},
      {"not equal and equal keep their spelling", "x!=1<>y==2=",
       {{"identifier", "X", 0, 1, 1, 1},
        {"<>", "!=", 1, 3, 1, 2},
        {"number", "1", 3, 4, 1, 4},
        {"<>", "<>", 4, 6, 1, 5},
        {"identifier", "Y", 6, 7, 1, 7},
        {"=", "==", 7, 9, 1, 8},
        {"number", "2", 9, 10, 1, 10},
        {"=", "=", 10, 11, 1, 11},
        {"eof", "", 11, 11, 1, 12}},
       {}},
      {"every punctuation kind", ":=:<=< >=>%*/+-(),;",
       {{":=", ":=", 0, 2, 1, 1},
        {":", ":", 2, 3, 1, 3},
        {"<=", "<=", 3, 5, 1, 4},
        {"<", "<", 5, 6, 1, 6},
        {">=", ">=", 7, 9, 1, 8},
        {">", ">", 9, 10, 1, 10},
        {"%", "%", 10, 11, 1, 11},
        {"*", "*", 11, 12, 1, 12},
        {"/", "/", 12, 13, 1, 13},
        {"+", "+", 13, 14, 1, 14},
        {"-", "-", 14, 15, 1, 15},
        {"(", "(", 15, 16, 1, 16},
        {")", ")", 16, 17, 1, 17},
        {",", ",", 17, 18, 1, 18},
        {";", ";", 18, 19, 1, 19},
        {"eof", "", 19, 19, 1, 20}},
       {}},
      {"longest spelling wins", "<>=",
       {{"<>", "<>", 0, 2, 1, 1}, {"=", "=", 2, 3, 1, 3}, {"eof", "", 3, 3, 1, 4}},
       {}},
      {"lone ampersand and bar", "&|",
       {{"invalid", "&", 0, 1, 1, 1}, {"invalid", "|", 1, 2, 1, 2}, {"eof", "", 2, 2, 1, 3}},
       {{"LEX001", "unsupported character &", 0, 1}, {"LEX001", "unsupported character |", 1, 2}}},
      {"numbers are consumed whole, one dot each", "1.2.3 .5 5. 12a",
       {{"number", "1.2", 0, 3, 1, 1},
        {"number", ".3", 3, 5, 1, 4},
        {"number", ".5", 6, 8, 1, 7},
        {"number", "5.", 9, 11, 1, 10},
        {"number", "12", 12, 14, 1, 13},
        {"identifier", "A", 14, 15, 1, 15},
        {"eof", "", 15, 15, 1, 16}},
       {}},
      {"a dot without a digit is invalid", ".a",
       {{"invalid", ".", 0, 1, 1, 1}, {"identifier", "A", 1, 2, 1, 2}, {"eof", "", 2, 2, 1, 3}},
       {{"LEX001", "unsupported character .", 0, 1}}},
      {"full-width digits make a number", "1\xEF\xBC\x91",  // 1１
       {{"number", "1\xEF\xBC\x91", 0, 2, 1, 1}, {"eof", "", 2, 2, 1, 3}},
       {}},
      {"doubled single quote", "'it''s'", {{"string", "it's", 0, 7, 1, 1}, {"eof", "", 7, 7, 1, 8}}, {}},
      {"backslash protects one character", "\"a\\\"b\\n'\"",
       {{"string", "a\"bn'", 0, 9, 1, 1}, {"eof", "", 9, 9, 1, 10}},
       {}},
      {"string across a line", "'a\nb' X",
       {{"string", "a\nb", 0, 5, 1, 1}, {"identifier", "X", 6, 7, 2, 4}, {"eof", "", 7, 7, 2, 5}},
       {}},
      {"unterminated string", "A:'abc",
       {{"identifier", "A", 0, 1, 1, 1}, {":", ":", 1, 2, 1, 2}, {"string", "abc", 2, 6, 1, 3},
        {"eof", "", 6, 6, 1, 7}},
       {{"LEX002", "unterminated string", 2, 6}}},
      {"backslash as the last character", "'a\\",
       {{"string", "a\\", 0, 3, 1, 1}, {"eof", "", 3, 3, 1, 4}},
       {{"LEX002", "unterminated string", 0, 3}}},
      {"unclosed comment swallows the rest", "{ open B:1;", {{"eof", "", 11, 11, 1, 12}}, {}},
      {"comment ends at the first brace", "{a{b}C}",
       {{"identifier", "C", 5, 6, 1, 6}, {"invalid", "}", 6, 7, 1, 7}, {"eof", "", 7, 7, 1, 8}},
       {{"LEX001", "unsupported character }", 6, 7}}},
      {"line comment then second line", "A:1;// c\nB",
       {{"identifier", "A", 0, 1, 1, 1},
        {":", ":", 1, 2, 1, 2},
        {"number", "1", 2, 3, 1, 3},
        {";", ";", 3, 4, 1, 4},
        {"identifier", "B", 9, 10, 2, 1},
        {"eof", "", 10, 10, 2, 2}},
       {}},
      {"CRLF: the CR is a column", "A\r\nB\rC",
       {{"identifier", "A", 0, 1, 1, 1},
        {"identifier", "B", 3, 4, 2, 1},
        {"identifier", "C", 5, 6, 2, 3},
        {"eof", "", 6, 6, 2, 4}},
       {}},
      {"tab counts one column", "\tA", {{"identifier", "A", 1, 2, 1, 2}, {"eof", "", 2, 2, 1, 3}}, {}},
      {"Chinese name, full-width semicolon", "均线:MA(C,5)；",
       {{"identifier", "均线", 0, 2, 1, 1},
        {":", ":", 2, 3, 1, 3},
        {"identifier", "MA", 3, 5, 1, 4},
        {"(", "(", 5, 6, 1, 6},
        {"identifier", "C", 6, 7, 1, 7},
        {",", ",", 7, 8, 1, 8},
        {"number", "5", 8, 9, 1, 9},
        {")", ")", 9, 10, 1, 10},
        {"invalid", "；", 10, 11, 1, 11},
        {"eof", "", 11, 11, 1, 12}},
       {{"LEX001", "unsupported character ；", 10, 11}}},
      {"full-width parenthesis, ideographic space", "（A\u3000b",
       {{"invalid", "（", 0, 1, 1, 1},
        {"identifier", "A", 1, 2, 1, 2},
        {"identifier", "B", 3, 4, 1, 4},
        {"eof", "", 4, 4, 1, 5}},
       {{"LEX001", "unsupported character （", 0, 1}}},
      {"no-break and line separators are space", "A\u00A0B\u2028C\u0085D",
       {{"identifier", "A", 0, 1, 1, 1},
        {"identifier", "B", 2, 3, 1, 3},
        {"identifier", "C", 4, 5, 1, 5},
        {"identifier", "D", 6, 7, 1, 7},
        {"eof", "", 7, 7, 1, 8}},
       {}},
      {"invalid UTF-8 bytes count one each", "A\xFF" "B\xE4\xB8",
       {{"identifier", "A", 0, 1, 1, 1},
        {"invalid", fffd, 1, 2, 1, 2},
        {"identifier", "B", 2, 3, 1, 3},
        {"invalid", fffd, 3, 4, 1, 4},
        {"invalid", fffd, 4, 5, 1, 5},
        {"eof", "", 5, 5, 1, 6}},
       {{"LEX001", "unsupported character " + fffd, 1, 2},
        {"LEX001", "unsupported character " + fffd, 3, 4},
        {"LEX001", "unsupported character " + fffd, 4, 5}}},
      {"byte order mark is not skipped", "\xEF\xBB\xBF" "A",
       {{"invalid", "\xEF\xBB\xBF", 0, 1, 1, 1}, {"identifier", "A", 1, 2, 1, 2}, {"eof", "", 2, 2, 1, 3}},
       {{"LEX001", "unsupported character \xEF\xBB\xBF", 0, 1}}},
      {"combining mark ends a name", "e\u0301",
       {{"identifier", "E", 0, 1, 1, 1}, {"invalid", "\u0301", 1, 2, 1, 2}, {"eof", "", 2, 2, 1, 3}},
       {{"LEX001", "unsupported character \u0301", 1, 2}}},
      {"simple one-rune upper-casing", "straße ſx é",
       {{"identifier", "STRAßE", 0, 6, 1, 1},
        {"identifier", "SX", 7, 9, 1, 8},
        {"identifier", "É", 10, 11, 1, 11},
        {"eof", "", 11, 11, 1, 12}},
       {}},
      {"trailing trivia moves eof", "A \n  ", {{"identifier", "A", 0, 1, 1, 1}, {"eof", "", 5, 5, 2, 3}}, {}},
  };
  for (const Case& c : cases) Check(c);
}

// Check passes "tdx" throughout, so it could not tell a label taken from the argument from a fixed
// one; a second name settles that.
TEST(Lex, DialectLabelsDiagnostics) {
  LexResult got = lex("!", "ths");
  // Stops here on a wrong count, since the next line reads element 0.
  ASSERT_EQ(got.Diagnostics.size(), 1u);
  EXPECT_EQ(got.Diagnostics[0].Dialect, "ths");
}

}  // namespace
}  // namespace revudir_sdk::dialect::shared
