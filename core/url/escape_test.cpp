/*
 * Tables check escaping, unescaping and query handling against literal strings. Where an input may
 * fail to unescape, one column holds either the decoded value or the error text, and the check
 * picks whichever the result carries. The query tests cover parsing, key order on encoding, and
 * what the lenient parser keeps after a failure.
 */
#include "core/url/escape.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/url/query.h"

namespace core::url {
namespace {

TEST(Escape, Table) {
  // Each row is also decoded again and must give back its input. The row with a NUL byte passes
  // its length, since a plain literal would end at that byte.
  struct Case {
    std::string in;
    std::string path;   // PathEscape
    std::string query;  // QueryEscape
  } cases[] = {
      {"", "", ""},
      {"abcXYZ019-_.~", "abcXYZ019-_.~", "abcXYZ019-_.~"},
      {"a b", "a%20b", "a+b"},
      {"a/b", "a%2Fb", "a%2Fb"},
      {"a+b", "a+b", "a%2Bb"},
      {"a?b&c=d;e,f", "a%3Fb&c=d%3Be%2Cf", "a%3Fb%26c%3Dd%3Be%2Cf"},
      {"$:@", "$:@", "%24%3A%40"},
      {"%", "%25", "%25"},
      {"!*'()", "%21%2A%27%28%29", "%21%2A%27%28%29"},
      {"\xe4\xb8\xad", "%E4%B8%AD", "%E4%B8%AD"},
      {std::string("\0\n", 2), "%00%0A", "%00%0A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
    auto p = PathUnescape(c.path);
    ASSERT_TRUE(p.has_value()) << c.path;
    EXPECT_EQ(*p, c.in);
    auto q = QueryUnescape(c.query);
    ASSERT_TRUE(q.has_value()) << c.query;
    EXPECT_EQ(*q, c.in);
  }
}

TEST(Unescape, Table) {
  struct Case {
    // Only the query form turns "+" into a blank. An error quotes at most three bytes from the "%"
    // on, so "x%g1yz" reports "%g1".
    std::string in;
    std::string query;  // QueryUnescape result, or the error text
    std::string path;   // PathUnescape result, or the error text
  } cases[] = {
      {"a+b%20c", "a b c", "a+b c"},
      {"%41%e4%B8%ad", "A\xe4\xb8\xad", "A\xe4\xb8\xad"},
      {"%zz", "invalid URL escape \"%zz\"", "invalid URL escape \"%zz\""},
      {"ab%4", "invalid URL escape \"%4\"", "invalid URL escape \"%4\""},
      {"%", "invalid URL escape \"%\"", "invalid URL escape \"%\""},
      {"x%g1yz", "invalid URL escape \"%g1\"", "invalid URL escape \"%g1\""},
      {"a b", "a b", "a b"},  // unescaping does not police plain bytes
  };
  for (const auto& c : cases) {
    auto q = QueryUnescape(c.in);
    EXPECT_EQ(q ? *q : q.error().text(), c.query) << c.in;
    auto p = PathUnescape(c.in);
    EXPECT_EQ(p ? *p : p.error().text(), c.path) << c.in;
  }
}

TEST(Unescape, HostRules) {
  struct Case {
    // "%41" fails although a plain "A" is fine: apart from "%25", a host may escape only bytes
    // from 0x80 up, as in "%E4%B8%AD".
    std::string in;
    std::string want;
  } cases[] = {
      {"h.example:80", "h.example:80"},
      {"%E4%B8%AD", "\xe4\xb8\xad"},
      {"%41", "invalid URL escape \"%41\""},
      {"a b", "invalid character \" \" in host name"},
      {"a/b", "invalid character \"/\" in host name"},
      {"[::1]", "[::1]"},
  };
  for (const auto& c : cases) {
    auto got = Unescape(c.in, Mode::kHost);
    EXPECT_EQ(got ? *got : got.error().text(), c.want) << c.in;
  }
}

TEST(Query, ParseAndEncode) {
  auto v = ParseQuery("b=2&a=x+y&a=%21&empty=&bare&&c=%2B");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->All("a"), (std::vector<std::string>{"x y", "!"}));
  EXPECT_EQ(v->Get("b"), "2");
  EXPECT_EQ(v->Get("c"), "+");
  EXPECT_TRUE(v->Has("empty"));
  EXPECT_EQ(v->Get("bare"), "");
  EXPECT_TRUE(v->Has("bare"));
  EXPECT_FALSE(v->Has("zz"));
  EXPECT_EQ(v->Get("zz"), "");
  // Keys come out sorted while the two values of "a" keep their order. "bare" gains a "=", and the
  // empty pair between "&&" leaves no trace.
  EXPECT_EQ(v->Encode(), "a=x+y&a=%21&b=2&bare=&c=%2B&empty=");

  struct Case {
    std::string in;
    // The first escape error is kept, so the third row reports "%zz" and not "%yy"; a semicolon
    // found later replaces it, as in the last row.
    std::string err;
    std::string kept;  // Encode() of what the lenient form kept
  } bad[] = {
      {"a=1;b=2", "invalid semicolon separator in query", ""},
      {"a=%zz&b=1", "invalid URL escape \"%zz\"", "b=1"},
      {"%zz=1&a=%yy&c=3", "invalid URL escape \"%zz\"", "c=3"},
      {"a=%zz&b;c", "invalid semicolon separator in query", ""},
  };
  for (const auto& c : bad) {
    auto got = ParseQuery(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_EQ(got.error().text(), c.err) << c.in;
    std::optional<errors::Error> err;
    Values kept = ParseQueryLenient(c.in, &err);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(kept.Encode(), c.kept) << c.in;
  }
}

TEST(Query, Values) {
  Values v;
  EXPECT_EQ(v.Encode(), "");
  v.Add("z", "1");
  v.Add("a b", "x&y");
  v.Add("z", "2");
  EXPECT_EQ(v.Encode(), "a+b=x%26y&z=1&z=2");
  v.Set("z", "3");
  EXPECT_EQ(v.Encode(), "a+b=x%26y&z=3");
  v.Del("a b");
  EXPECT_EQ(v.Encode(), "z=3");
  v.Set("dimension", "");
  EXPECT_EQ(v.Encode(), "dimension=&z=3");
  // An empty value survives the trip because Encode writes "dimension=" and parsing gives that key
  // the value "".
  auto back = ParseQuery(v.Encode());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, v);
}

}  // namespace
}  // namespace core::url
