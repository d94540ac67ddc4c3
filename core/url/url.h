// URLs: parsing into parts, re-assembling, and the escaping rules of each part.
//
//   scheme:opaque?query#fragment
//   scheme://user:password@host:port/path?query#fragment
//
// Parse lower-cases the scheme, unescapes the user info, host, path and
// fragment, and keeps the query raw. A text is "scheme:" only when it begins
// with a letter followed by letters, digits, "+", "-" or "."; otherwise it is
// a relative reference, whose first path segment may not hold a colon
// ("127.0.0.1:80" is refused, "h:7795" is scheme "h" with opaque "7795").
//
// Parse errors read `parse "<input>": <reason>` (the input without its
// fragment when the failure is before it) and carry a ParseErrorDetail.
// Error texts that echo an address should use Redacted(), which masks a
// password.
//
// A URL is a plain value: safe to share for reading, not for writing.
#ifndef CORE_URL_URL_H_
#define CORE_URL_URL_H_

#include <optional>
#include <string>
#include <string_view>

#include "core/errors/errors.h"
#include "core/url/escape.h"
#include "core/url/query.h"

namespace core::url {

struct Userinfo {
  std::string username;
  std::string password;
  bool has_password = false;

  // Escaped "user" or "user:password".
  std::string String() const;
  friend bool operator==(const Userinfo&, const Userinfo&) = default;
};

struct URL {
  std::string scheme;
  std::string opaque;             // after "scheme:" when no "/" follows
  std::optional<Userinfo> user;   // absent when there was no "@"
  std::string host;               // "host" or "host:port"; IPv6 keeps "[...]"
  std::string path;               // unescaped
  std::string raw_path;           // the escaped path when its form is not the default one
  bool omit_host = false;         // "scheme:/path": no "//" to write back
  bool force_query = false;       // a "?" with nothing after it
  std::string raw_query;          // without "?"
  std::string fragment;           // unescaped, without "#"
  std::string raw_fragment;       // the escaped fragment when its form is not the default one

  // The host without port and brackets: "[::1]:80" -> "::1".
  std::string Hostname() const;
  // The port digits, "" when none.
  std::string Port() const;
  // The path in escaped form (raw_path when it still matches path).
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  // Path and query as sent in a request line: "/p?q=1" ("/" for an empty path).
  std::string RequestURI() const;
  // The query parsed leniently (bad pairs dropped).
  Values Query() const;
  // The URL written back.
  std::string String() const;
  // As String() with a password replaced by "xxxxx".
  std::string Redacted() const;
};

// Marks an error from Parse; op is "parse", url the text that failed.
struct ParseErrorDetail : errors::Detail {
  ParseErrorDetail(std::string o, std::string u) : op(std::move(o)), url(std::move(u)) {}
  std::string op;
  std::string url;
};

errors::Result<URL> Parse(std::string_view raw);

// `text` with the password of `address` ("scheme://user:password@...")
// masked as "xxxxx", for error texts that echo an address that may not even
// parse.
std::string MaskPassword(std::string_view text, std::string_view address);

}  // namespace core::url

#endif  // CORE_URL_URL_H_
