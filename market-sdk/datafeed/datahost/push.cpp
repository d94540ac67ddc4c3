/*
 * Carries live quotes from a station's session to a cache that readers query.
 * Client::SubscribeQuotes picks a station and calls Subscribe, whose Subscription runs a pump
 * thread that decodes frames into a bounded queue; a QuoteCache consumer thread empties that queue
 * into a map and announces each code. Shutdown follows the same path: closing the session ends the
 * pump, the pump closes the push queue, the consumer drains it and then closes the change queue.
 * Both Close methods rely on that chain, because they join their threads.
 */
#include "market-sdk/datafeed/datahost/push.h"

#include <openssl/rand.h>

#include <array>
#include <mutex>

#include "core/fmt/fmt.h"
#include "core/openssl/openssl.h"
#include "market-sdk/datafeed/datahost/datahost.h"
#include "market-sdk/datafeed/datahost/normalize.h"
#include "market-sdk/datafeed/datahost/quote_reply.h"
#include "market-sdk/datafeed/datahost/scale.h"
#include "market-sdk/datafeed/datahost/tcp_session.h"
#include "market-sdk/internal/dhproto/push.h"
#include "market-sdk/internal/dhproto/session.h"

namespace market_sdk::datahost {

namespace errors = core::errors;
namespace fmt = core::fmt;
using core::channel::Channel;

namespace {

constexpr std::string_view kEndedText = "the push session ended; the cache is frozen at its last values";
// The longest dial time when the client has no HTTP time-out of its own.
constexpr std::chrono::seconds kStreamDialTimeout{5};

}  // namespace

errors::Result<std::string> newUNI() {
  std::array<unsigned char, 16> raw{};
  // Tested before RAND_bytes is called and kept in scope until the function returns; if the test
  // fails the caller gets an error, not an id.
  const core::openssl::Use openssl;
  if (!openssl) return errors::Fail(fmt::Errorf("mint subscription id: %w", core::openssl::ShutDown()));
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
    return errors::Fail(fmt::Errorf("mint subscription id: %w",
                                    errors::Error::New("the random source failed")));
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * raw.size());
  for (unsigned char b : raw) {
    // The high half of the byte comes first, so 0xA7 becomes "a7" and 16 bytes give 32 characters.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

errors::Result<Push> pushFrom(const dhproto::PushedSnapshot& pushed) {
  const dhproto::Snapshot& s = pushed.Snapshot;
  // Refused before the precision reaches powerOfTen, so no price is computed with an out-of-range
  // scale.
  if (s.Scale > maxPricePrecision) {
    return errors::Fail(fmt::Errorf("invalid pushed price precision %d", s.Scale));
  }
  auto observed = snapshotTime(s.Time);
  RETURN_IF_ERROR(observed);
  // With a precision of 2 the divisor is 100, and a raw price of 1234 becomes 12.34. Amount is
  // divided as well; Volume is a plain count and is not.
  const double scale = powerOfTen(s.Scale);
  Push out;
  out.Security = pushed.Security;
  out.ObservedAt = *observed;
  quote::Snapshot& q = out.Snapshot;
  q.Status = "ok";
  q.Security = pushed.Security;
  q.ObservedAt = *observed;
  q.Open = static_cast<double>(s.Open) / scale;
  q.High = static_cast<double>(s.High) / scale;
  q.Low = static_cast<double>(s.Low) / scale;
  q.Last = static_cast<double>(s.Now) / scale;
  q.Close = static_cast<double>(s.PrevClose) / scale;
  q.Volume = static_cast<double>(s.Volume);
  q.Amount = static_cast<double>(s.Money) / scale;
  // A raw 0 leaves the limit unset, so a reader can tell "no limit sent" from a price.
  if (s.UpLimit != 0) q.UpLimit = static_cast<double>(s.UpLimit) / scale;
  if (s.DownLimit != 0) q.DownLimit = static_cast<double>(s.DownLimit) / scale;
  return out;
}

// ---- Subscription ----

Subscription::Subscription(std::shared_ptr<dhproto::Session> session, std::string uni,
                           const std::vector<std::string>& accepted)
    : session_(std::move(session)),
      pushes_(std::make_shared<Channel<Push>>(pushQueueSize)),
      uni_(std::move(uni)),
      accepted_(accepted.begin(), accepted.end()) {
  // Started in the body, once every member is initialised, because pump uses the session and the
  // queue at once. The thread holds a bare pointer to this object, which stays valid because Close
  // joins it before destruction goes on.
  pump_ = std::thread([this] { pump(); });
}

Subscription::~Subscription() { (void)Close(); }

errors::Result<std::shared_ptr<Subscription>> Subscribe(const core::context::Context& ctx,
                                                        std::string_view address,
                                                        core::context::Duration timeout,
                                                        const std::vector<std::string>& securities) {
  if (securities.empty()) {
    return errors::Fail(
        fmt::Errorf("%w: a subscription needs at least one security", quote::ErrBadQuery));
  }
  dhproto::SubscribeRequest request;
  request.Securities.reserve(securities.size());
  // Codes are checked before dialling, so bad input costs no connection. One bad code refuses the
  // whole list.
  for (const std::string& s : securities) {
    auto normalised = normalizeQuerySecurity(quote::ErrBadQuery, s);
    RETURN_IF_ERROR(normalised);
    request.Securities.push_back(std::move(*normalised));
  }
  auto uni = newUNI();
  RETURN_IF_ERROR(uni);
  auto session = dhproto::Session::Dial(ctx, address, timeout, {});
  RETURN_IF_ERROR(session);

  // Every failure after the dial leaves through this lambda's result, so the session is closed in
  // one place below.
  auto accepted = [&]() -> errors::Result<std::vector<std::string>> {
    auto body = request.Encode();
    RETURN_IF_ERROR(body);
    // A station that never answers must not hold the caller forever.
    auto [wait_ctx, cancel] = core::context::WithTimeout(
        ctx, timeout > core::context::Duration::zero() ? timeout : kStreamDialTimeout);
    // The wait ends at the time-out, or after five seconds when that is zero or negative, and
    // earlier if ctx ends first.
    auto frames = (*session)->Subscribe(wait_ctx, *uni, dhproto::View(*body));
    // Called before the error check so that the timer is released on failure too.
    cancel();
    RETURN_IF_ERROR(frames);
    auto joined = dhproto::Reassemble(*frames);
    RETURN_IF_ERROR(joined);
    return dhproto::DecodeSubscribeResponse(dhproto::View(*joined));
  }();
  if (!accepted) {
    (*session)->Close();
    return errors::Fail(accepted.error());
  }
  // The constructor is private, which rules out make_shared; this function is a friend and may
  // call new.
  return std::shared_ptr<Subscription>(
      new Subscription(std::move(*session), std::move(*uni), *accepted));
}

std::vector<std::string> Subscription::Accepted() const {
  std::lock_guard lock(mu_);
  return {accepted_.begin(), accepted_.end()};
}

void Subscription::pump() {
  // The chunks of one uncompressed push arrive as separate frames, in a row:
  // they are joined before decoding, as a requester joins its reply.
  std::vector<dhproto::Frame> chunks;
  // Body bytes gathered for the current run of chunks, reset once the run is joined.
  uint64_t held = 0;
  for (;;) {
    auto frame = session_->Pushes().Recv();
    if (!frame) break;
    dhproto::Bytes body;
    // The last frame of a run is not marked as chunked, so waiting chunks also count. For frames
    // marked yes, yes, no, the first two are stored and the third completes the join; testing the
    // mark alone would decode the third as a whole push.
    if (frame->Chunked() || !chunks.empty()) {
      held += frame->Body.size();
      // Chunks whose last frame a full queue dropped must not pile up.
      if (held > dhproto::MaxDecompressedSize) break;
      const bool more = frame->Chunked();
      chunks.push_back(std::move(*frame));
      if (more) continue;
      auto joined = dhproto::Reassemble(chunks);
      chunks.clear();
      held = 0;
      if (!joined) break;
      body = std::move(*joined);
    } else {
      body = std::move(frame->Body);
    }
    auto entries = dhproto::DecodePushData(dhproto::View(body));
    if (!entries) break;
    // The inner break leaves only the entry loop; this flag carries the failure out to end the
    // pump. Entries queued before the bad one are still delivered.
    bool converted = true;
    for (const dhproto::PushedSnapshot& e : *entries) {
      auto p = pushFrom(e);
      if (!p) {
        converted = false;
        break;
      }
      pushes_->TrySend(std::move(*p));
    }
    if (!converted) break;
  }
  // Every exit from the loop arrives here. Without it a cache's consumer would wait in Recv
  // forever, and so would the join in QuoteCache::Close.
  pushes_->Close();
}

errors::Status Subscription::Close() {
  // Held through the join, so a second caller arriving meanwhile waits for the teardown to finish
  // before it returns none.
  std::lock_guard lock(close_mu_);
  if (closed_) return {};
  closed_ = true;
  errors::Status result;
  dhproto::SubscribeRequest cancel{.Securities = {}, .Unsubscribe = true};
  auto body = cancel.Encode();
  if (!body) {
    result = errors::Fail(body.error());
  } else {
    // Sent while the session is still open, under the same id as the subscription. A failure is
    // only remembered: the teardown below runs regardless.
    result = session_->Unsubscribe(uni_, dhproto::View(*body));
  }
  // Must come before the join, since the pump may be blocked in Recv on a quiet stream and would
  // not return by itself.
  session_->Close();
  if (pump_.joinable()) pump_.join();
  // The session's reader has stopped too once Done.
  session_->Done().Wait();
  return result;
}

// ---- QuoteCache ----

QuoteCache::QuoteCache(std::vector<std::string> accepted, std::string source, Closer closer)
    : accepted_(std::move(accepted)), source_(std::move(source)), closer_(std::move(closer)) {}

std::shared_ptr<QuoteCache> newQuoteCache(std::vector<std::string> accepted, std::string source,
                                          std::shared_ptr<Channel<Push>> pushes,
                                          QuoteCache::Closer closer) {
  std::shared_ptr<QuoteCache> cache(
      new QuoteCache(std::move(accepted), std::move(source), std::move(closer)));
  // The thread gets a bare pointer on purpose: a shared_ptr would keep the cache alive from its
  // own thread, and dropping the last outside reference would not run the destructor that stops
  // it.
  cache->consumer_ = std::thread([p = cache.get(), q = std::move(pushes)] { p->consume(q); });
  return cache;
}

QuoteCache::~QuoteCache() { (void)Close(); }

void QuoteCache::apply(Push push) {
  push.Snapshot.Source = source_;
  // Copied first because push.Security is moved into the map, while the notice still needs the
  // code.
  std::string security = push.Security;
  {
    std::unique_lock lock(mu_);
    snapshots_.insert_or_assign(std::move(push.Security), std::move(push.Snapshot));
  }
  // Offered after the quote is stored, so a reader who receives the code finds this quote or a
  // newer one. The lock is already released.
  changes_.TrySend(std::move(security));
}

void QuoteCache::consume(std::shared_ptr<Channel<Push>> pushes) {
  while (auto push = pushes->Recv()) apply(std::move(*push));
  {
    std::unique_lock lock(mu_);
    // closed_ tells a requested end from one the stream made itself. The error is set before
    // changes_ closes, so a reader who sees the queue end can call Err at once.
    if (!closed_) err_ = errors::Error::New(std::string(kEndedText));
  }
  changes_.Close();
}

std::optional<quote::Snapshot> QuoteCache::Get(std::string_view security) const {
  std::shared_lock lock(mu_);
  auto it = snapshots_.find(std::string(security));
  if (it == snapshots_.end()) return std::nullopt;
  // Returns a copy made under the lock, so later pushes do not alter what the caller holds.
  return it->second;
}

std::optional<errors::Error> QuoteCache::Err() const {
  std::shared_lock lock(mu_);
  return err_;
}

errors::Status QuoteCache::Close() {
  {
    std::unique_lock lock(mu_);
    if (closed_) return {};
    // Set before the closer runs, so the consumer, once its feed ends, sees a requested close and
    // records no error.
    closed_ = true;
  }
  // Runs without mu_ held: the consumer takes that lock in apply and again at its end, so joining
  // it under the lock would deadlock.
  errors::Status result = closer_ ? closer_() : errors::Status{};
  // The consumer ends once the feed's queue has closed and drained.
  if (consumer_.joinable()) consumer_.join();
  return result;
}

// ---- Client ----

errors::Result<std::shared_ptr<QuoteCache>> Client::SubscribeQuotes(
    const core::context::Context& ctx, const std::vector<std::string>& securities) {
  if (securities.empty()) {
    return errors::Fail(errors::Error::New(
        "at least one security is required; an empty list means unsubscribe on the wire"));
  }
  auto station = pool_->SelectForStream();
  if (!station) {
    return errors::Fail(fmt::Errorf(
        "no push-capable station: %w (configure a tcp:// station to subscribe)", station.error()));
  }
  core::context::Duration timeout = kStreamDialTimeout;
  // Only a positive HTTP time-out replaces the five-second default; a missing HTTP client or a
  // zero time-out keeps it.
  if (http_ && http_->timeout() > std::chrono::milliseconds::zero()) timeout = http_->timeout();
  auto sub = Subscribe(ctx, tcpDialAddress(station->Address), timeout, securities);
  if (!sub) {
    pool_->RecordFailure(station->Address, station::FailureClass::kUnavailable, sub.error());
    return errors::Fail(sub.error());
  }
  pool_->RecordSuccess(station->Address, std::chrono::nanoseconds::zero());
  std::shared_ptr<Subscription> s = std::move(*sub);
  std::vector<std::string> accepted = s->Accepted();
  auto pushes = s->pushQueue();
  // The closer's copy of s keeps the subscription alive for as long as the cache holds the closer.
  // The cache shares the push queue but reaches the session only through this call.
  return newQuoteCache(std::move(accepted), station->Address, std::move(pushes),
                       [s] { return s->Close(); });
}

}  // namespace market_sdk::datahost
