#include "core/url/url.h"

#include <string>

#include <gtest/gtest.h>

namespace core::url {
namespace {

struct Want {
  std::string scheme{};
  std::string opaque{};
  std::string user{};  // Userinfo::String(), "-" for none
  std::string host{};
  std::string path{};
  std::string raw_path{};
  std::string raw_query{};
  std::string fragment{};
  bool force_query = false;
  std::string hostname{};
  std::string port{};
  std::string back{};  // String(); "" means the input itself
};

TEST(Parse, Table) {
  struct Case {
    std::string in;
    Want want;
  } cases[] = {
      {"http://h:7795",
       {.scheme = "http", .user = "-", .host = "h:7795", .hostname = "h", .port = "7795"}},
      {"tcp://1.2.3.4:9000",
       {.scheme = "tcp", .user = "-", .host = "1.2.3.4:9000", .hostname = "1.2.3.4", .port = "9000"}},
      {"https://user:pw@h/p?q=1#f",
       {.scheme = "https", .user = "user:pw", .host = "h", .path = "/p", .raw_query = "q=1",
        .fragment = "f", .hostname = "h"}},
      {"HTTP://H/",
       {.scheme = "http", .user = "-", .host = "H", .path = "/", .hostname = "H",
        .back = "http://H/"}},
      {"h:7795", {.scheme = "h", .opaque = "7795", .user = "-"}},
      {"mailto:a@b?x", {.scheme = "mailto", .opaque = "a@b", .user = "-", .raw_query = "x"}},
      {"//host/path",
       {.user = "-", .host = "host", .path = "/path", .hostname = "host"}},
      {"///a", {.user = "-", .path = "///a"}},
      {"/just/path", {.user = "-", .path = "/just/path"}},
      {"rel/path", {.user = "-", .path = "rel/path"}},
      {"", {.user = "-"}},
      {"*", {.user = "-", .path = "*"}},
      {"http://[::1]:80/x",
       {.scheme = "http", .user = "-", .host = "[::1]:80", .path = "/x", .hostname = "::1",
        .port = "80"}},
      {"http://[fe80::1%25en0]:8080/",
       {.scheme = "http", .user = "-", .host = "[fe80::1%en0]:8080", .path = "/",
        .hostname = "fe80::1%en0", .port = "8080", .back = "http://[fe80::1%25en0]:8080/"}},
      {"http://[::1]", {.scheme = "http", .user = "-", .host = "[::1]", .hostname = "::1"}},
      {"http://h:/", {.scheme = "http", .user = "-", .host = "h:", .path = "/", .hostname = "h"}},
      {"http://:7795", {.scheme = "http", .user = "-", .host = ":7795", .port = "7795"}},
      {"http://u@h", {.scheme = "http", .user = "u", .host = "h", .hostname = "h"}},
      {"http://u:@h", {.scheme = "http", .user = "u:", .host = "h", .hostname = "h"}},
      {"http://a%40b:p%3Aw@h",
       {.scheme = "http", .user = "a%40b:p%3Aw", .host = "h", .hostname = "h"}},
      {"http://a@b@h", {.scheme = "http", .user = "a%40b", .host = "h", .hostname = "h",
                        .back = "http://a%40b@h"}},
      {"http://h/a%20b/c%2Fd",
       {.scheme = "http", .user = "-", .host = "h", .path = "/a b/c/d", .raw_path = "/a%20b/c%2Fd",
        .hostname = "h"}},
      {"http://h/a b",
       {.scheme = "http", .user = "-", .host = "h", .path = "/a b", .raw_path = "/a b",
        .hostname = "h", .back = "http://h/a%20b"}},
      {"http://h/%e4%b8%ad",
       {.scheme = "http", .user = "-", .host = "h", .path = "/\xe4\xb8\xad",
        .raw_path = "/%e4%b8%ad", .hostname = "h"}},
      {"http://h/\xe4\xb8\xad",
       {.scheme = "http", .user = "-", .host = "h", .path = "/\xe4\xb8\xad",
        .raw_path = "/\xe4\xb8\xad", .hostname = "h", .back = "http://h/%E4%B8%AD"}},
      {"http://h/p?", {.scheme = "http", .user = "-", .host = "h", .path = "/p",
                       .force_query = true, .hostname = "h"}},
      {"http://h/p??", {.scheme = "http", .user = "-", .host = "h", .path = "/p",
                        .raw_query = "?", .hostname = "h"}},
      {"http://h?a=1&b=%zz",
       {.scheme = "http", .user = "-", .host = "h", .raw_query = "a=1&b=%zz", .hostname = "h"}},
      {"http://h#a%20b", {.scheme = "http", .user = "-", .host = "h", .fragment = "a b",
                          .hostname = "h"}},
      {"http://h#", {.scheme = "http", .user = "-", .host = "h", .hostname = "h",
                     .back = "http://h"}},
      {"file:/etc/x", {.scheme = "file", .user = "-", .path = "/etc/x"}},
      {"file:///etc/x", {.scheme = "file", .user = "-", .path = "/etc/x"}},
      {"a+b-c.d://h", {.scheme = "a+b-c.d", .user = "-", .host = "h", .hostname = "h"}},
  };
  for (const auto& c : cases) {
    auto got = Parse(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().text();
    const URL& u = *got;
    const Want& w = c.want;
    EXPECT_EQ(u.scheme, w.scheme) << c.in;
    EXPECT_EQ(u.opaque, w.opaque) << c.in;
    EXPECT_EQ(u.user ? u.user->String() : "-", w.user) << c.in;
    EXPECT_EQ(u.host, w.host) << c.in;
    EXPECT_EQ(u.path, w.path) << c.in;
    EXPECT_EQ(u.raw_path, w.raw_path) << c.in;
    EXPECT_EQ(u.raw_query, w.raw_query) << c.in;
    EXPECT_EQ(u.fragment, w.fragment) << c.in;
    EXPECT_EQ(u.force_query, w.force_query) << c.in;
    EXPECT_EQ(u.Hostname(), w.hostname) << c.in;
    EXPECT_EQ(u.Port(), w.port) << c.in;
    EXPECT_EQ(u.String(), w.back.empty() ? c.in : w.back) << c.in;
  }
}

TEST(Parse, UserFields) {
  auto u = Parse("http://a%40b:p%3Aw@h");
  ASSERT_TRUE(u.has_value());
  ASSERT_TRUE(u->user.has_value());
  EXPECT_EQ(u->user->username, "a@b");
  EXPECT_EQ(u->user->password, "p:w");
  EXPECT_TRUE(u->user->has_password);
  auto v = Parse("http://u@h");
  ASSERT_TRUE(v.has_value());
  EXPECT_FALSE(v->user->has_password);
}

TEST(Parse, Errors) {
  struct Case {
    std::string in;
    std::string err;
  } cases[] = {
      {"127.0.0.1:80",
       "parse \"127.0.0.1:80\": first path segment in URL cannot contain colon"},
      {"1http://h", "parse \"1http://h\": first path segment in URL cannot contain colon"},
      {":7795", "parse \":7795\": missing protocol scheme"},
      {"http://a b/", "parse \"http://a b/\": invalid character \" \" in host name"},
      {"http://h{/", "parse \"http://h{/\": invalid character \"{\" in host name"},
      {"http://h:abc", "parse \"http://h:abc\": invalid port \":abc\" after host"},
      {"http://h:8a", "parse \"http://h:8a\": invalid port \":8a\" after host"},
      {"http://[::1]x", "parse \"http://[::1]x\": invalid port \"x\" after host"},
      {"http://[::1", "parse \"http://[::1\": missing ']' in host"},
      {"http://h/%zz", "parse \"http://h/%zz\": invalid URL escape \"%zz\""},
      {"http://h/%4", "parse \"http://h/%4\": invalid URL escape \"%4\""},
      {"http://h/a%", "parse \"http://h/a%\": invalid URL escape \"%\""},
      {"http://%41/", "parse \"http://%41/\": invalid URL escape \"%41\""},
      {"http://u%zz@h", "parse \"http://u%zz@h\": invalid URL escape \"%zz\""},
      {"http://u\"@h", "parse \"http://u\\\"@h\": net/url: invalid userinfo"},
      {"http://h/\nx", "parse \"http://h/\\nx\": net/url: invalid control character in URL"},
      {"http://h/\x7f", "parse \"http://h/\\x7f\": net/url: invalid control character in URL"},
      // The quoted text stops before the fragment unless the fragment failed.
      {"http://h:x#frag", "parse \"http://h:x\": invalid port \":x\" after host"},
      {"http://h/#%zz", "parse \"http://h/#%zz\": invalid URL escape \"%zz\""},
  };
  for (const auto& c : cases) {
    auto got = Parse(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_EQ(got.error().text(), c.err) << c.in;
    const auto* d = errors::As<ParseErrorDetail>(got.error());
    ASSERT_NE(d, nullptr) << c.in;
    EXPECT_EQ(d->op, "parse");
  }
}

TEST(URL, Redacted) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"https://user:secret@h:1/p?q=1", "https://user:xxxxx@h:1/p?q=1"},
      {"http://user@h", "http://user@h"},
      {"http://:pw@h", "http://:xxxxx@h"},
      {"http://h:7795", "http://h:7795"},
  };
  for (const auto& c : cases) {
    auto u = Parse(c.in);
    ASSERT_TRUE(u.has_value()) << c.in;
    EXPECT_EQ(u->Redacted(), c.want) << c.in;
    EXPECT_EQ(u->String(), c.in) << "String keeps the password";
  }
}

TEST(URL, RequestURIAndQuery) {
  auto u = Parse("http://h?b=2&a=x+y&a=%21");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->RequestURI(), "/?b=2&a=x+y&a=%21");
  Values q = u->Query();
  EXPECT_EQ(q.Get("b"), "2");
  EXPECT_EQ(q.All("a"), (std::vector<std::string>{"x y", "!"}));
  auto p = Parse("http://h/a%2Fb?");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->RequestURI(), "/a%2Fb?");
}

TEST(URL, StringOfBuiltValues) {
  URL u;
  u.scheme = "http";
  u.host = "h:1";
  u.path = "a b?c";
  EXPECT_EQ(u.String(), "http://h:1/a%20b%3Fc");
  URL rel;
  rel.path = "a:b/c";
  EXPECT_EQ(rel.String(), "./a:b/c");
  URL with_user;
  with_user.scheme = "http";
  with_user.user = Userinfo{"a@b", "p/w", true};
  with_user.host = "h";
  EXPECT_EQ(with_user.String(), "http://a%40b:p%2Fw@h");
  EXPECT_EQ(with_user.Redacted(), "http://a%40b:xxxxx@h");
}

// A path starting "//" with no authority written must not read back as a
// host (found by fuzzing: "/%2f\x94@f" wrote "//%94@f", a user and a host).
TEST(URL, StringKeepsADoubleSlashPathAPath) {
  for (std::string_view text : {std::string_view("/%2f\x94@f"), std::string_view("/%2fh/x"), std::string_view("a:/%2fh")}) {
    auto u = Parse(text);
    ASSERT_TRUE(u.has_value()) << text;
    const std::string written = u->String();
    auto again = Parse(written);
    ASSERT_TRUE(again.has_value()) << written;
    EXPECT_EQ(again->host, "") << written;
    EXPECT_EQ(again->String(), written);
  }
  URL built;
  built.path = "//h/x";
  EXPECT_EQ(built.String(), "/.//h/x");
  built.scheme = "file";
  EXPECT_EQ(built.String(), "file:////h/x");
}

TEST(URL, MaskPasswordEvenWhenTheAddressDoesNotParse) {
  const struct {
    std::string text, address, want;
  } cases[] = {
      {"dial http://u:pw@h:1/x failed", "http://u:pw@h:1/x", "dial http://u:xxxxx@h:1/x failed"},
      {"bad \"http://u:p w@h\"", "http://u:p w@h", "bad \"http://u:xxxxx@h\""},
      {"no password http://u@h", "http://u@h", "no password http://u@h"},
      {"path @ only http://h/a:b@c", "http://h/a:b@c", "path @ only http://h/a:b@c"},
      {"plain", "h:1", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskPassword(c.text, c.address), c.want) << c.address;
}

}  // namespace
}  // namespace core::url
