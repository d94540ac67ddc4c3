/*
 * Encodes a query and carries it to one station after another until one answers, turning each
 * failed attempt into a failure class and a readable reason. The dispatcher walks the pool's
 * order, picks the JSON or binary form by transport, and clears the reply record before each
 * attempt. One JSON body is shared by all the HTTP attempts of a call. An attempt only returns its
 * outcome; the dispatcher alone reports it to the pool, after checking that the caller's context
 * has not ended.
 */
#include <chrono>

#include "core/fmt/fmt.h"
#include "core/json/json.h"
#include "core/text/escape.h"
#include "core/text/unicode.h"
#include "core/url/escape.h"
#include "market-sdk/datafeed/datahost/datahost.h"
#include "market-sdk/datafeed/datahost/road.h"
#include "market-sdk/internal/dhproto/request.h"

namespace market_sdk::datahost {

namespace errors = core::errors;
namespace fmt = core::fmt;
namespace json = core::json;

using station::FailureClass;

// The kind of the error that lists the attempts. Its text comes first, as in "all DataHost
// endpoints failed: <address>: <reason>; <address>: <reason>", and `errors::Is` can match it.
const errors::Kind ErrAllStationsFailed{"all DataHost endpoints failed"};

errors::Result<std::string> Request::Encode() const {
  json::Writer w;
  WriteJSON(w);
  return w.Finish();
}

// A value that failed in `Set` is reported through the writer instead of being written, so a
// nested record's failure also fails the object around it.
void Request::WriteJSON(json::Writer& w) const {
  if (err_) {
    w.Fail(*err_);
    return;
  }
  w.BeginObject();
  // The map iterates in ascending key order, which makes the bytes independent of the order of the
  // `Set` calls.
  for (const auto& [k, v] : members_) {
    w.Key(k);
    // The members are already JSON text; writing them as strings would quote and escape them a
    // second time.
    w.RawVerbatim(v);
  }
  w.EndObject();
}

errors::Result<std::vector<uint8_t>> Request::EncodeFields(std::string_view path) const {
  // No writer carries the stored error here, so it has to be checked before the members are used.
  if (err_) return errors::Fail(*err_);
  return dhproto::EncodeRequestFields(path, members_);
}

TcpCodec tableCodec(std::string_view path, const Request& request, TcpCodec::Decoder decode) {
  // The path is copied because the encoder runs later, when the viewed text may be gone.
  return TcpCodec{[path = std::string(path), &request] { return request.EncodeFields(path); },
                  std::move(decode)};
}

// Gives the bare function name for messages: "/dh/k" loses its slashes to become "dh/k", then its
// prefix to become "k". The slashes must go first, or the prefix would not match.
std::string rankFunctionShort(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  if (path.starts_with("dh/")) path.remove_prefix(3);
  return std::string(path);
}

// Makes one line of a query-escaped header: "bad+gateway%3A++upstream" decodes to words that are
// joined by single spaces as "bad gateway: upstream". A text with a broken escape, such as "bad%zz
// arg", is returned trimmed but otherwise as it came.
std::string errHeaderReason(std::string_view header) {
  std::string trimmed(core::text::TrimSpace(header));
  if (trimmed.empty()) return "";
  auto unescaped = core::url::QueryUnescape(trimmed);
  if (!unescaped) return trimmed;
  std::string out;
  for (auto field : core::text::Fields(*unescaped)) {
    if (!out.empty()) out += ' ';
    out += field;
  }
  return out;
}

// The station's reason and body are its own words: shown escaped, so they
// cannot start a line of the program's output.
errors::Error httpFailure(const core::http::Response& reply) {
  // Escaping comes after the header is decoded, so control characters that arrived percent-encoded
  // are caught too.
  std::string reason = core::text::EscapeControl(errHeaderReason(reply.header.Get("X-Err")));
  std::string_view body(reply.body);
  if (body.size() > maxFailureBodyBytes) body = body.substr(0, maxFailureBodyBytes);
  std::string excerpt(core::text::TrimSpace(body));
  // The limit counts raw bytes, before escaping, so the shown excerpt can be longer than 200 and
  // the cut may split a character.
  if (excerpt.size() > 200) {
    excerpt.resize(200);
    excerpt += "…";
  }
  excerpt = core::text::EscapeControl(excerpt);
  if (!reason.empty() && !excerpt.empty()) {
    return errors::Error::New(
        fmt::Sprintf("status %d: %s（响应体：%s）", reply.status, reason, excerpt));
  }
  if (!reason.empty()) return errors::Error::New(fmt::Sprintf("status %d: %s", reply.status, reason));
  if (!excerpt.empty()) {
    return errors::Error::New(fmt::Sprintf("status %d: %s", reply.status, excerpt));
  }
  return errors::Error::New(
      fmt::Sprintf("status %d（服务器未给出 X-Err，响应体也是空的）", reply.status));
}

namespace {

// Decodes the first JSON value of a reply; what follows it is not read. A
// body that ends before its value does (cut by the cap or by a lost
// connection) fails as "unexpected EOF", an empty one as "EOF".
errors::Status decodeReply(const core::http::Response& res, const ReplySlot& reply) {
  std::string_view body(res.body);
  // A blank body is settled before decoding. If the connection broke, its own error says more than
  // a plain EOF and is preferred.
  if (core::text::TrimSpace(body).empty()) {
    return errors::Fail(res.body_error ? *res.body_error : errors::Error(errors::ErrEOF));
  }
  auto st = reply.decode(body);
  // Only a value that stopped too early is put down to the lost connection; a syntax error is
  // returned as the decoder gave it.
  if (!st && errors::Is(st.error(), json::ErrUnexpectedEnd)) {
    return errors::Fail(res.body_error ? *res.body_error
                                       : errors::Error(errors::ErrUnexpectedEOF));
  }
  return st;
}

}  // namespace

requestRoad::requestRoad(station::Pool& pool, std::shared_ptr<core::http::Client> http)
    : pool_(pool), http_(std::move(http)) {}

std::optional<AttemptFailure> requestRoad::httpCapability(const core::context::Context& ctx,
                                                          std::string_view address,
                                                          std::string_view path,
                                                          const std::string& body,
                                                          const ReplySlot& reply) {
  core::http::Request req;
  req.method = "POST";
  req.url = std::string(address) + std::string(path);
  req.header.Add("Content-Type", "application/json");
  req.body = body;
  // Successful and failed replies have separate caps. A successful reply cut at its cap normally
  // shows up later as an unexpected end of JSON.
  req.max_body = maxReplyBytes;
  req.max_error_body = maxFailureBodyBytes;
  auto res = http_->Do(ctx, req);
  if (!res) {
    // A request the client rejects as malformed says nothing about the station's reachability, so
    // it is kept apart from refused connections and time-outs.
    if (errors::Is(res.error(), core::http::ErrBadRequest)) {
      return AttemptFailure{FailureClass::kRequestError, res.error()};
    }
    return AttemptFailure{FailureClass::kUnavailable, res.error()};
  }
  // Everything outside 200 to 299 fails before decoding, so an error body never reaches the reply
  // record.
  if (res->status < 200 || res->status > 299) {
    return AttemptFailure{FailureClass::kRequestError, httpFailure(*res)};
  }
  // Needed for `postStation`, which does not clear the record itself; on the dispatcher's path it
  // is a harmless repeat.
  reply.reset();
  if (auto st = decodeReply(*res, reply); !st) {
    return AttemptFailure{FailureClass::kInvalidResponse,
                          fmt::Errorf("invalid response: %w", st.error())};
  }
  return std::nullopt;
}

std::optional<AttemptFailure> requestRoad::postStation(const core::context::Context& ctx,
                                                       std::string_view address,
                                                       std::string_view path,
                                                       const Request& request,
                                                       const ReplySlot& reply) {
  auto body = request.Encode();
  if (!body) {
    return AttemptFailure{FailureClass::kRequestError,
                          fmt::Errorf("encode request: %w", body.error())};
  }
  return httpCapability(ctx, address, path, *body, reply);
}

errors::Result<std::string> requestRoad::dispatchCapability(const core::context::Context& ctx,
                                                            std::string_view path,
                                                            const Request& request,
                                                            ReplySlot reply,
                                                            const TcpCodec* codec) {
  auto order = pool_.Order();
  if (order.empty()) {
    return errors::Fail(
        errors::WithKind(station::ErrNoStation, "every configured DataHost station is disabled"));
  }
  // Filled at the first HTTP station and reused by later ones; a road over TCP stations alone
  // never encodes JSON.
  std::optional<std::string> body;
  std::vector<std::string> failures;
  for (const auto& st : order) {
    auto start = std::chrono::steady_clock::now();
    std::optional<AttemptFailure> outcome;
    if (station::StreamCapable(st.Transport)) {
      // Without a binary-protocol form the station is not attempted at all.
      if (codec == nullptr) continue;
      reply.reset();
      outcome = tcpCapability(ctx, st.Address, path, *codec);
    } else {
      if (!body) {
        auto encoded = request.Encode();
        // Ends the whole road: the same record would fail to encode for the next HTTP station too,
        // and no station is blamed for it.
        if (!encoded) return errors::Fail(fmt::Errorf("encode request: %w", encoded.error()));
        body = std::move(*encoded);
      }
      reply.reset();
      outcome = httpCapability(ctx, st.Address, path, *body, reply);
    }
    if (!outcome) {
      // The clock started before encoding, so the first HTTP station's time includes that work.
      pool_.RecordSuccess(st.Address, std::chrono::steady_clock::now() - start);
      return st.Address;
    }
    // Must come before the recording, or the caller's own cancellation would count against the
    // station. Failures gathered so far are dropped in favour of the context's error.
    if (auto cerr = ctx.Err()) return errors::Fail(*cerr);
    pool_.RecordFailure(st.Address, outcome->failure_class, outcome->err);
    failures.push_back(fmt::Sprintf("%s: %v", st.Address, outcome->err));
  }
  // Lists the attempted stations only; a TCP station skipped for lack of a codec leaves no entry.
  if (!failures.empty()) {
    return errors::Fail(errors::WithKind(ErrAllStationsFailed, core::text::Join(failures, "; ")));
  }
  // Reached only when every station in the order was skipped, since each attempt either returns or
  // adds a failure.
  return errors::Fail(errors::WithKind(
      station::ErrNoStation,
      fmt::Sprintf("the only stations are TCP and /%s has no protobuf-face codec yet",
                   rankFunctionShort(path))));
}

}  // namespace market_sdk::datahost
