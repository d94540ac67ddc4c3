/*
 * Splits a URL into parts, writes it back and masks its password. Parse cuts the fragment, then
 * ParseNoFragment takes off scheme, query, authority and path in that order, each step working on
 * what the one before left. User info, host, path and fragment are stored decoded, and the raw
 * path or fragment is kept beside them only when escaping again would give other text. String
 * rebuilds the URL, using flags set in parsing, such as force_query and omit_host, to restore
 * spellings the parts alone cannot show.
 */
#include "core/url/url.h"

#include <memory>

#include "core/fmt/fmt.h"

namespace core::url {

namespace {

errors::Result<URL> Failure(std::string message) {
  return errors::Fail(errors::Error::New(std::move(message)));
}

bool HasControlByte(std::string_view s) {
  for (char c : s) {
    // Without the cast, bytes from 0x80 up could be negative and count as control bytes.
    auto b = static_cast<unsigned char>(c);
    if (b < ' ' || b == 0x7f) return true;
  }
  return false;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Splits "scheme:rest"; no scheme when the text does not begin with one.
errors::Status GetScheme(std::string_view raw, std::string* scheme, std::string_view* rest) {
  *rest = raw;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (IsLetter(c)) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A scheme must start with a letter, so "1a:b" has none and stays whole in rest.
      if (i == 0) return {};
      continue;
    }
    if (c == ':') {
      if (i == 0) return errors::Fail(errors::Error::New("missing protocol scheme"));
      *scheme = std::string(raw.substr(0, i));
      *rest = raw.substr(i + 1);
    }
    return {};
  }
  return {};
}

// "" or ":" followed by digits only.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

errors::Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) {
      return errors::Fail(errors::Error::New("missing ']' in host"));
    }
    std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) {
      return errors::Fail(
          errors::Error::New("invalid port " + fmt::Quote(colon_port) + " after host"));
    }
    // "%25" starts an IPv6 zone, which has escaping rules of its own.
    size_t zone = host.substr(0, close).find("%25");
    // Example: "[fe80::1%25en0]:80" is cut into "[fe80::1", "%25en0" and "]:80", and joins to
    // "[fe80::1%en0]:80".
    if (zone != std::string_view::npos) {
      auto h1 = Unescape(host.substr(0, zone), Mode::kHost);
      if (!h1) return h1;
      auto h2 = Unescape(host.substr(zone, close - zone), Mode::kZone);
      if (!h2) return h2;
      auto h3 = Unescape(host.substr(close), Mode::kHost);
      if (!h3) return h3;
      return *h1 + *h2 + *h3;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) {
      return errors::Fail(
          errors::Error::New("invalid port " + fmt::Quote(colon_port) + " after host"));
    }
  }
  return Unescape(host, Mode::kHost);
}

// Runs on text that is still escaped, hence "%" is allowed. "@" can occur because ParseAuthority
// cuts at the last one.
bool ValidUserinfo(std::string_view s) {
  for (char c : s) {
    if (IsLetter(c) || (c >= '0' && c <= '9')) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&':
      case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

errors::Status ParseAuthority(std::string_view authority, URL* u) {
  // The last "@" ends the user info: "a@b@h" has user "a@b" and host "h".
  size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  RETURN_IF_ERROR(host);
  u->host = std::move(*host);
  if (at == std::string_view::npos) return {};
  std::string_view info = authority.substr(0, at);
  if (!ValidUserinfo(info)) return errors::Fail(errors::Error::New("net/url: invalid userinfo"));
  Userinfo user;
  // Cut at the first colon and before decoding, so "%3A" stays part of the name and the password
  // may hold plain colons.
  size_t colon = info.find(':');
  auto name = Unescape(info.substr(0, colon), Mode::kUserPassword);
  RETURN_IF_ERROR(name);
  user.username = std::move(*name);
  if (colon != std::string_view::npos) {
    auto pw = Unescape(info.substr(colon + 1), Mode::kUserPassword);
    RETURN_IF_ERROR(pw);
    user.password = std::move(*pw);
    // Tells "u:" from "u", so that String can write the colon back for an empty password.
    user.has_password = true;
  }
  u->user = std::move(user);
  return {};
}

// Keeps the raw form only when escaping the decoded text would not give it back.
errors::Status SetPath(std::string_view p, URL* u) {
  auto path = Unescape(p, Mode::kPath);
  RETURN_IF_ERROR(path);
  u->path = std::move(*path);
  // "/a%2Fb" decodes to "/a/b", which escapes to itself, so the raw text is kept; "/a%20b" escapes
  // back to the same text and needs no raw copy.
  u->raw_path = Escape(u->path, Mode::kPath) == p ? "" : std::string(p);
  return {};
}

errors::Status SetFragment(std::string_view f, URL* u) {
  auto frag = Unescape(f, Mode::kFragment);
  RETURN_IF_ERROR(frag);
  u->fragment = std::move(*frag);
  u->raw_fragment = Escape(u->fragment, Mode::kFragment) == f ? "" : std::string(f);
  return {};
}

errors::Result<URL> ParseNoFragment(std::string_view raw) {
  if (HasControlByte(raw)) return Failure("net/url: invalid control character in URL");
  URL u;
  if (raw == "*") {
    u.path = "*";
    return u;
  }
  std::string_view rest;
  RETURN_IF_ERROR(GetScheme(raw, &u.scheme, &rest));
  for (char& c : u.scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }

  // Cut before the authority is looked at, so a "/" or "@" inside the query cannot be taken for
  // part of it.
  size_t q = rest.find('?');
  if (q != std::string_view::npos && q == rest.size() - 1) {
    u.force_query = true;
    rest.remove_suffix(1);
  } else if (q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (!rest.starts_with('/')) {
    if (!u.scheme.empty()) {
      // A rootless path after a scheme is opaque ("mailto:x@y", "h:7795").
      u.opaque = std::string(rest);
      return u;
    }
    // Would be mistaken for a scheme when written back.
    std::string_view segment = rest.substr(0, rest.find('/'));
    // Example: "1a:b" has no valid scheme, so it arrives here whole and is refused, while "x/1a:b"
    // is a path.
    if (segment.find(':') != std::string_view::npos) {
      return Failure("first path segment in URL cannot contain colon");
    }
  }

  if ((!u.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    RETURN_IF_ERROR(ParseAuthority(authority, &u));
  } else if (!u.scheme.empty() && rest.starts_with('/')) {
    u.omit_host = true;
  }
  RETURN_IF_ERROR(SetPath(rest, &u));
  return u;
}

errors::Error ParseError(std::string_view url, const errors::Error& cause) {
  return errors::WithDetail("parse " + fmt::Quote(url) + ": " + cause.text(),
                            std::make_shared<ParseErrorDetail>("parse", std::string(url)),
                            &cause);
}

// "" when "[...]" or the digits after the last colon are not a port.
void SplitHostPort(std::string_view host_port, std::string_view* host, std::string_view* port) {
  *host = host_port;
  *port = {};
  // "[::1]:80" splits at the last colon into "[::1]" and "80"; in "[::1]" the text after the last
  // colon holds "]", so there is no port. Brackets come off last, once the port is gone.
  size_t colon = host_port.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(host_port.substr(colon))) {
    *host = host_port.substr(0, colon);
    *port = host_port.substr(colon + 1);
  }
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
}

// Escaped forms that decode to the same bytes: any escape, sub-delimiters,
// ":" "@" and brackets may stay as written.
bool ValidEncoded(std::string_view s, Mode mode) {
  // "%" passes without a look at its digits; the callers decode the text afterwards and reject a
  // bad escape there.
  for (char ch : s) {
    switch (ch) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '@': case '[': case ']': case '%':
        break;
      default:
        if (ShouldEscape(static_cast<unsigned char>(ch), mode)) return false;
    }
  }
  return true;
}

}  // namespace

errors::Result<URL> Parse(std::string_view raw) {
  std::string_view u = raw, frag;
  size_t hash = raw.find('#');
  if (hash != std::string_view::npos) {
    u = raw.substr(0, hash);
    frag = raw.substr(hash + 1);
  }
  auto url = ParseNoFragment(u);
  if (!url) return errors::Fail(ParseError(u, url.error()));
  if (frag.empty()) return url;
  if (auto st = SetFragment(frag, &*url); !st) return errors::Fail(ParseError(raw, st.error()));
  return url;
}

std::string Userinfo::String() const {
  std::string s = Escape(username, Mode::kUserPassword);
  if (has_password) s += ":" + Escape(password, Mode::kUserPassword);
  return s;
}

std::string URL::Hostname() const {
  std::string_view h, p;
  SplitHostPort(host, &h, &p);
  return std::string(h);
}

std::string URL::Port() const {
  std::string_view h, p;
  SplitHostPort(host, &h, &p);
  return std::string(p);
}

std::string URL::EscapedPath() const {
  // raw_path is only a hint: it is used when it still decodes to path, so a path changed after
  // parsing wins over the old raw text.
  if (!raw_path.empty() && ValidEncoded(raw_path, Mode::kPath)) {
    auto p = Unescape(raw_path, Mode::kPath);
    if (p && *p == path) return raw_path;
  }
  // Escape would give "%2A", because "*" is not among the bytes a path keeps.
  if (path == "*") return "*";
  return Escape(path, Mode::kPath);
}

std::string URL::EscapedFragment() const {
  if (!raw_fragment.empty() && ValidEncoded(raw_fragment, Mode::kFragment)) {
    auto f = Unescape(raw_fragment, Mode::kFragment);
    if (f && *f == fragment) return raw_fragment;
  }
  return Escape(fragment, Mode::kFragment);
}

std::string URL::RequestURI() const {
  // An empty path becomes "/", while an opaque part such as "//h/p" gets the scheme and a colon
  // put in front.
  std::string result = opaque;
  if (result.empty()) {
    result = EscapedPath();
    if (result.empty()) result = "/";
  } else if (result.starts_with("//")) {
    result = scheme + ":" + result;
  }
  if (force_query || !raw_query.empty()) result += "?" + raw_query;
  return result;
}

// Pairs that fail to parse are dropped without notice; ParseQuery on raw_query reports the
// failure.
Values URL::Query() const { return ParseQueryLenient(raw_query, nullptr); }

std::string URL::String() const {
  std::string buf;
  if (!scheme.empty()) {
    buf += scheme;
    buf += ':';
  }
  if (!opaque.empty()) {
    buf += opaque;
  } else {
    bool authority = false;
    if (!scheme.empty() || !host.empty() || user) {
      if (!(omit_host && host.empty() && !user)) {
        // With a scheme but no host, path or user, only the scheme and its colon are written,
        // without slashes.
        if (!host.empty() || !path.empty() || user) {
          buf += "//";
          authority = true;
        }
        if (user) {
          buf += user->String();
          buf += '@';
        }
        // Also turns the "%" of an IPv6 zone back into "%25", the form ParseHost looks for.
        if (!host.empty()) buf += Escape(host, Mode::kHost);
      }
    }
    std::string p = EscapedPath();
    if (!p.empty() && p[0] != '/' && !host.empty()) buf += '/';
    // Without an authority, a path starting "//" would read back as one
    // (a scheme-less "///" reads back as a path).
    if (!authority && p.starts_with("//") && (!scheme.empty() || !p.starts_with("///"))) buf += "/.";
    if (buf.empty()) {
      // "./" keeps a colon in the first segment from reading as a scheme.
      std::string_view segment = std::string_view(p).substr(0, p.find('/'));
      if (segment.find(':') != std::string_view::npos) buf += "./";
    }
    buf += p;
  }
  if (force_query || !raw_query.empty()) {
    buf += '?';
    buf += raw_query;
  }
  if (!fragment.empty()) {
    buf += '#';
    buf += EscapedFragment();
  }
  return buf;
}

// Finds the password as address spells it and replaces it wherever text holds it between ":" and
// "@". For an address with user info "u:pw", each ":pw@" becomes ":xxxxx@". The text comes back
// unchanged when address has no "://", no user info or an empty password.
std::string MaskPassword(std::string_view text, std::string_view address) {
  auto scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return std::string(text);
  std::string_view rest = address.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  auto at = rest.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  std::string_view userinfo = rest.substr(0, at);
  auto colon = userinfo.find(':');
  if (colon == std::string_view::npos || colon + 1 == userinfo.size()) return std::string(text);
  std::string secret(userinfo.substr(colon));  // ":password"
  // Both delimiters are part of the search, so a short password does not match inside other words.
  secret += '@';
  const std::string masked = ":xxxxx@";
  std::string out(text);
  // Steps past each mask; a password that is itself "xxxxx" would otherwise match the same place
  // forever.
  for (size_t pos = 0; (pos = out.find(secret, pos)) != std::string::npos; pos += masked.size()) {
    out.replace(pos, secret.size(), masked);
  }
  return out;
}

std::string URL::Redacted() const {
  if (!user || !user->has_password) return String();
  URL copy = *this;
  copy.user->password = "xxxxx";
  return copy.String();
}

}  // namespace core::url
