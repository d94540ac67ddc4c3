#include "core/text/redact.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/marshal.h"
#include "core/text/unicode.h"
#include "core/url/escape.h"

namespace core::text {
namespace {

TEST(Redact, EveryWrittenFormOfTheSecret) {
  struct Case {
    std::string secret, in, want;
  };
  const Case cases[] = {
      {"sk-live-1234", "", ""},
      {"sk-live-1234", "no key here", "no key here"},
      {"sk-live-1234", "bad key sk-live-1234 (sk-live-1234)", "bad key *** (***)"},
      {"", "text stays", "text stays"},
      // Percent-encoded, upper and lower hex, "+" or "%20" for a blank.
      {"ab<c>d e&f", "key=ab%3Cc%3Ed+e%26f&x=1", "key=***&x=1"},
      {"ab<c>d e&f", "key=ab%3cc%3ed%20e%26f", "key=***"},
      {"ab<c>d e&f", "key=%61%62%3C%63%3E%64%20%65%26%66", "key=***"},
      // JSON-escaped as Go's writer and ours write <, > and &, in either case.
      {"ab<c>d e&f", R"({"error":"bad key ab\u003cc\u003ed e\u0026f"})", R"({"error":"bad key ***"})"},
      {"ab<c>d e&f", R"("ab\u003Cc\u003Ed e\u0026f")", R"("***")"},
      // Short escapes, and \u forms of any character.
      {R"(a"b\c/d)", R"("a\"b\\c\/d")", R"("***")"},
      {R"(a"b\c/d)", R"("a\u0022b\u005cc/d")", R"("***")"},
      {"a\tb\nc", R"(x a\tb\nc x)", "x *** x"},
      {"a\tb\nc", R"(x a\u0009b\u000Ac x)", "x *** x"},
      {"a\x01z12345", R"(a\u0001z12345)", "***"},
      // Line and paragraph separators, other runes, a surrogate pair.
      {"k\u2028ey\u2029", R"(k\u2028ey\u2029!)", "***!"},
      {"k\u2028ey\u2029", "k%E2%80%A8ey%e2%80%a9!", "***!"},
      {"密钥-key", R"(\u5bc6\u94A5-key)", "***"},
      {"密钥-key", "%E5%AF%86%E9%92%A5-key", "***"},
      {"a😀b-12345", R"(a\ud83d\ude00b-12345)", "***"},
      {"a😀b-12345", R"(a\uD83D\uDE00b-12345)", "***"},
      {"a😀b-12345", "a%F0%9F%98%80b-12345", "***"},
      // Forms mixed, and escapes written once more inside a JSON string.
      {"ab<c>d e&f", R"(ab%3Cc\u003ed+e&f)", "***"},
      {"ab<c>d e&f", R"({"error":"upstream said {\"key\":\"ab\\u003cc\\u003ed e\\u0026f\"}"})",
       R"({"error":"upstream said {\"key\":\"***\"}"})"},
      {"ab<c>d e&f", R"("url":"https://h/?k=ab\u00253Cc%3Ed+e%26f")", R"("url":"https://h/?k=***")"},
      // The "+" of a blank encoded once more: percent-encoded, JSON-escaped,
      // and beside the other characters' percent forms.
      {"my secret key", "k=my%2Bsecret%2Bkey&x=1", "k=***&x=1"},
      {"my secret key", "k=my%2bsecret+key", "k=***"},
      {"my secret key", R"("my\u002bsecret\u002Bkey")", R"("***")"},
      {"a b<c>d-123", "a%2Bb%3Cc%3Ed-123", "***"},
      {"a b<c>d-123", "a%2Bb%253Cc%3Ed-123", "***"},
      // A "%" of the secret read both ways.
      {"%2541x", "%252541x", "***"},
      {"%2541x", "%2541x", "***"},
      // Not the secret: a part of it, another case, a blank for "+" in the secret.
      {"ab<c>d e&f", "ab%3Cc%3Ed", "ab%3Cc%3Ed"},
      {"ab<c>d e&f", "AB<C>D E&F", "AB<C>D E&F"},
      {"a+b-12345", "a b-12345", "a b-12345"},
      {"a+b-12345", "a%2Bb-12345", "***"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Redact(c.in, c.secret), c.want) << c.secret << " in " << c.in;
  }
}

// Whatever our writers make of a secret is hidden.
TEST(Redact, TheFormsOurEncodersWrite) {
  const std::string secrets[] = {
      "plain-secret-value",
      "pw<&>-secret-9",
      R"(quote"back\slash/ and + plus)",
      "tab\tnl\ncr\rbell\x07",
      "sep\u2028par\u2029中文😀",
      "100%25 sure",
  };
  for (const std::string& secret : secrets) {
    struct Form {
      std::string text, lead, trail;  // the encoded secret, what stays around it
    };
    const Form forms[] = {
        {*core::json::Marshal(secret), "\"", "\""},
        {*core::json::Marshal(secret, /*escape_html=*/false), "\"", "\""},
        {core::url::QueryEscape(secret), "", ""},
        {ASCIIToLower(core::url::QueryEscape(secret)), "", ""},
        {core::url::PathEscape(secret), "", ""},
        {*core::json::Marshal(core::url::QueryEscape(secret)), "\"", "\""},
        {core::url::QueryEscape(core::url::QueryEscape(secret)), "", ""},
        {*core::json::Marshal(*core::json::Marshal(secret)), R"("\")", R"(\"")"},
    };
    for (const Form& form : forms) {
      EXPECT_EQ(Redact("before " + form.text + " after", secret), "before " + form.lead + "***" + form.trail + " after")
          << form.text;
    }
  }
}

// A long text with many near misses is read in time linear in its length.
TEST(Redact, LongTextsStayFast) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "%3Cab\\u003cab+%";
  std::string shown = Redact(text + "<abc", "<abc");
  EXPECT_TRUE(shown.ends_with("***"));
  EXPECT_EQ(shown.size(), text.size() + 3);
}

}  // namespace
}  // namespace core::text
