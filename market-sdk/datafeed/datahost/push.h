// Live quotes pushed by a DataHost TCP station.
//
// A Subscription is its own protocol session to one station: it subscribes
// to a list of securities, keeps the codes the station accepted, and a pump
// thread turns every pushed frame into Push records on a queue of 256 that
// drops new pushes while full. The subscription ends when its session does
// (the station hung up, a frame could not be read) or when a pushed frame
// does not decode; its push queue then closes.
//
// A QuoteCache sits on one subscription (Client::SubscribeQuotes): a
// consumer thread stores the latest quote of every pushed security and
// offers the code on a change-notice queue of 256 that also drops new
// notices while full. Nothing on the push path waits for a slow reader: a
// reader of Changes that falls behind loses notices, never memory, and Get
// always answers with the latest stored quote. When the stream ends by
// itself the cache keeps its last quotes and Err says so; Close cancels the
// subscription and waits for the consumer.
//
//   auto cache = client->SubscribeQuotes(ctx, {"600000", "000001"});
//   while (auto code = (*cache)->Changes().Recv()) Show((*cache)->Get(*code));
//   if (auto err = (*cache)->Err()) Report(*err);  // the stream ended itself
//   (*cache)->Close();
//
// Ownership: a cache owns its subscription, a subscription its session.
// Destroying either closes it first.
// Thread safety: every method may be called from any thread. Close returns
// only after the threads behind the object have finished their work; later
// calls do nothing and return none.
#ifndef MARKET_SDK_DATAFEED_DATAHOST_PUSH_H_
#define MARKET_SDK_DATAFEED_DATAHOST_PUSH_H_

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/channel/channel.h"
#include "core/context/context.h"
#include "core/errors/errors.h"
#include "core/time/time.h"
#include "market-sdk/quote/quote.h"

namespace market_sdk::dhproto {
class Session;
struct PushedSnapshot;
}  // namespace market_sdk::dhproto

namespace market_sdk::datahost {

// Capacity of a subscription's push queue and of a cache's change notices.
inline constexpr size_t pushQueueSize = 256;
inline constexpr size_t changeQueueSize = 256;

// One pushed quote. Snapshot.Source is empty: the cache fills it in.
struct Push {
  std::string Security;            // as the station sent it
  core::time::Time ObservedAt;     // the machine's local zone
  quote::Snapshot Snapshot;
};

class Subscription {
 public:
  ~Subscription();
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  // The codes the station accepted, in no fixed order.
  std::vector<std::string> Accepted() const;
  // Converted pushes; closed once the pump has ended.
  core::channel::Channel<Push>& Pushes() { return *pushes_; }
  // Sends the cancellation (its write bounded by the dial time-out), closes
  // the session and waits for the pump. The failure of the cancellation,
  // when it could not be sent, else none.
  core::errors::Status Close();

  // Internal: the queue shared with a cache's consumer.
  std::shared_ptr<core::channel::Channel<Push>> pushQueue() const { return pushes_; }

 private:
  friend core::errors::Result<std::shared_ptr<Subscription>> Subscribe(
      const core::context::Context& ctx, std::string_view address,
      core::context::Duration timeout, const std::vector<std::string>& securities);
  Subscription(std::shared_ptr<dhproto::Session> session, std::string uni,
               const std::vector<std::string>& accepted);
  void pump();

  std::shared_ptr<dhproto::Session> session_;
  std::shared_ptr<core::channel::Channel<Push>> pushes_;
  const std::string uni_;
  mutable std::mutex mu_;  // guards accepted_
  std::unordered_set<std::string> accepted_;
  std::mutex close_mu_;  // one Close at a time; guards closed_
  bool closed_ = false;
  std::thread pump_;
};

// Dials `address` ("host:port") with `timeout` for the connect and for the
// handshake, subscribes to the normalised securities and waits for the
// station's answer, at most `timeout` and no longer than `ctx` allows; the
// context bounds nothing after that. Input errors wrap quote::ErrBadQuery;
// other failures come back unchanged, a dialled session closed first.
core::errors::Result<std::shared_ptr<Subscription>> Subscribe(
    const core::context::Context& ctx, std::string_view address, core::context::Duration timeout,
    const std::vector<std::string>& securities);

class QuoteCache {
 public:
  using Closer = std::function<core::errors::Status()>;

  ~QuoteCache();
  QuoteCache(const QuoteCache&) = delete;
  QuoteCache& operator=(const QuoteCache&) = delete;

  // The latest quote stored under exactly `security` (no normalisation).
  std::optional<quote::Snapshot> Get(std::string_view security) const;
  // "the push session ended; ..." once the stream ended without Close.
  std::optional<core::errors::Error> Err() const;
  // The accepted codes in the subscription's order (a copy).
  std::vector<std::string> Accepted() const { return accepted_; }
  // One code per stored quote; closed after the last one once the consumer
  // has ended.
  core::channel::Channel<std::string>& Changes() { return changes_; }
  // The first call cancels the subscription, waits for the consumer and
  // returns the subscription's Close; later calls return none at once.
  core::errors::Status Close();

  // Internal: the consumer's step for one push, exposed for the benchmark.
  void apply(Push push);

 private:
  friend std::shared_ptr<QuoteCache> newQuoteCache(std::vector<std::string> accepted,
                                                   std::string source,
                                                   std::shared_ptr<core::channel::Channel<Push>> pushes,
                                                   Closer closer);
  QuoteCache(std::vector<std::string> accepted, std::string source, Closer closer);
  void consume(std::shared_ptr<core::channel::Channel<Push>> pushes);

  mutable std::shared_mutex mu_;  // guards snapshots_, err_, closed_
  std::unordered_map<std::string, quote::Snapshot> snapshots_;
  const std::vector<std::string> accepted_;
  const std::string source_;
  std::optional<core::errors::Error> err_;
  bool closed_ = false;
  core::channel::Channel<std::string> changes_{changeQueueSize};
  Closer closer_;
  std::thread consumer_;
};

// A cache fed from `pushes`, whose quotes carry `source`; `closer` ends the
// feed. Starts the consumer thread.
std::shared_ptr<QuoteCache> newQuoteCache(std::vector<std::string> accepted, std::string source,
                                          std::shared_ptr<core::channel::Channel<Push>> pushes,
                                          QuoteCache::Closer closer);

// 16 random bytes as 32 lower-case hexadecimal digits.
core::errors::Result<std::string> newUNI();
// A pushed snapshot as a Push: prices scaled by its precision (9 or more
// refused), the limits only when not 0, Source empty.
core::errors::Result<Push> pushFrom(const dhproto::PushedSnapshot& pushed);

}  // namespace market_sdk::datahost

#endif  // MARKET_SDK_DATAFEED_DATAHOST_PUSH_H_
