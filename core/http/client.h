// An HTTP client over libcurl, shared by every network client of the system.
//
// One Client holds the settings of one peer family (total time-out per
// exchange, TLS trust) and a pool of transfer handles whose connections stay
// open between requests, so consecutive requests to one host reuse a
// connection. Do() runs one exchange under a Context: cancelling the context
// or passing its deadline ends the exchange promptly.
//
// Rules every caller can rely on:
// - redirects are never followed: a 3xx reply is returned like any other;
// - no "Expect: 100-continue" is sent, however large the body;
// - the reply body is read up to the request's cap, then the transfer stops
//   and the response says `truncated` (the bytes kept are the start of the
//   body, so a decoder of a capped JSON reply sees a value cut off);
// - TLS is 1.2 or later; peers are verified unless the client was built to
//   skip it (then a warning is printed on standard error once per client);
// - failures of the exchange read `Post "<url>": <reason>` (the method as
//   Get/Post/..., the URL with its password masked); time-outs of the client
//   match errors::ErrTimeout and the caller's deadline ErrDeadlineExceeded, so
//   errors::IsDeadline holds for both; a cancellation matches ErrCanceled;
//   a request that cannot be built (bad URL, unsupported scheme, a header
//   name or value holding a line break or another control byte) matches
//   ErrBadRequest, and the value is never echoed;
// - a connection lost in the middle of the body is not a failure of Do: the
//   response carries what arrived and `body_error` (like a body reader that
//   fails part-way);
// - a failure once the request started to go out on the wire also matches
//   ErrUnanswered: the peer may have acted on it. A failure that does not
//   match it (refused, unresolved, TLS handshake, bad request, a context done
//   before the start) sent nothing;
// - libcurl re-sends a request on its own when a reused connection turns out
//   closed under it. A request marked `at_most_once` is never re-sent: it
//   goes out on a fresh connection of its own, where no such retry happens.
//   Requests whose repetition has an effect (an order, a token exchange) set
//   it; queries keep connection reuse.
//
// Thread safety: a Client may be used from any number of threads at once.
#ifndef CORE_HTTP_CLIENT_H_
#define CORE_HTTP_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context/context.h"
#include "core/errors/errors.h"

namespace core::http {

// The request could not be built (malformed URL, scheme other than http/https).
extern const errors::Kind ErrBadRequest;  // "http: bad request"
// Extra trusted roots were given but hold no PEM certificate.
extern const errors::Kind ErrNoCertificate;  // "no PEM certificate found"
// Matched, besides its own kind, by a failure after the request went out.
extern const errors::Kind ErrUnanswered;  // "http: request sent without a complete reply"

// Header fields in the order received; names compare case-insensitively.
class Header {
 public:
  void Add(std::string name, std::string value);
  // Replaces every field of that name (any case) with one field.
  void Set(std::string name, std::string value);
  // The first value of the field, "" when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
  void Clear() { fields_.clear(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
  std::string method = "POST";
  std::string url{};
  Header header{};     // sent as given (Content-Type and the like)
  std::string body{};  // sent when non-empty or when the method is POST/PUT/PATCH
  // Reply body caps: bytes kept of a 2xx reply, and of any other reply.
  size_t max_body = 4 << 20;
  size_t max_error_body = 4 << 20;
  // Sent once at most, never repeated by this layer (see the rules above).
  bool at_most_once = false;
};

struct Response {
  int status = 0;
  Header header{};
  std::string body{};
  bool truncated = false;  // the body went past its cap and was cut there
  // The connection failed while the body was read (after the status line):
  // `body` holds what arrived, and this error ("unexpected EOF") says why it
  // ends early. A caller that decodes the body sees the value cut off.
  std::optional<errors::Error> body_error{};
};

struct ClientOptions {
  // Bounds connecting, sending and reading the whole reply; zero: no bound.
  std::chrono::milliseconds timeout{0};
  // Skips TLS verification (prints a warning on standard error).
  bool insecure_skip_verify = false;
  // A PEM file of extra trusted roots, added to the system's.
  std::string extra_roots_file{};
  // PEM text of extra trusted roots, added to the system's (with the file's).
  std::string extra_roots_pem{};
};

// What sends one exchange: a Client, or a layer in front of one that changes
// requests on their way (adds fixed headers and the like). Implementations
// keep the Client's rules (at_most_once, ErrUnanswered) and may be used from
// any number of threads at once.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual errors::Result<Response> Do(const context::Context& ctx, const Request& request) = 0;
};

// The text of a PEM file of extra trusted roots, ready for
// ClientOptions::extra_roots_pem. Fails with "read CA cert %q: <reason>"
// when the file cannot be read (the OS error stays the cause), and with
// "CA cert %q contains no PEM certificate" (matching ErrNoCertificate) when
// no certificate in it parses.
errors::Result<std::string> ReadCACertFile(const std::string& path);

// Initialises libcurl, and OpenSSL's TLS under it, now rather than with the
// first client. A library loaded into a host calls it while it loads: the
// host may shut OpenSSL down before the library's first client, and libcurl
// could not start then.
void InitNow();

class Client final : public Transport {
 public:
  // Fails only when extra_roots_file cannot be read, or when extra roots
  // are given and hold no certificate (ErrNoCertificate).
  static errors::Result<std::shared_ptr<Client>> New(ClientOptions options);
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  errors::Result<Response> Do(const context::Context& ctx, const Request& request) override;

  std::chrono::milliseconds timeout() const;

  struct Impl;

 private:
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace core::http

#endif  // CORE_HTTP_CLIENT_H_
