// Channel<T>: a bounded, closable FIFO queue between threads.
//
// Producers pick the overflow rule per call: TrySend drops the new item when
// the queue is full, SendDropOldest discards the oldest queued item to make
// room, Send blocks until there is room. Close() stops further sends; items
// already queued are still delivered, and receivers see the end only once the
// queue is closed and drained.
//
//   Channel<Event> events(128);
//   events.SendDropOldest(ev);                  // producer
//   while (auto ev = events.Recv()) Handle(*ev); // consumer, ends after Close()
//
// Thread safety: every member is safe from any number of producers and
// consumers at once. Destroying a channel while a thread still uses it is
// undefined.
#ifndef CORE_CHANNEL_CHANNEL_H_
#define CORE_CHANNEL_CHANNEL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "core/context/context.h"
#include "core/errors/errors.h"

namespace core::channel {

// Send() on a closed channel.
extern const errors::Kind ErrClosed;  // "send on closed channel"

enum class RecvStatus {
  kItem,      // an item was received
  kClosed,    // closed and drained: no item will ever come
  kTimedOut,  // the time ran out or the context ended first
};

template <class T>
struct Received {
  RecvStatus status = RecvStatus::kTimedOut;
  std::optional<T> item;  // set exactly when status == kItem

  explicit operator bool() const { return status == RecvStatus::kItem; }
};

template <class T>
class Channel {
 public:
  // A capacity below 1 is taken as 1.
  explicit Channel(size_t capacity) : cap_(capacity < 1 ? 1 : capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // False when full (the item is dropped) or closed.
  bool TrySend(T v) {
    {
      std::lock_guard<std::mutex> l(mu_);
      if (closed_ || q_.size() >= cap_) return false;
      q_.push_back(std::move(v));
    }
    not_empty_.notify_one();
    return true;
  }

  // When full, the oldest queued item is discarded. False only when closed.
  bool SendDropOldest(T v) {
    {
      std::lock_guard<std::mutex> l(mu_);
      if (closed_) return false;
      if (q_.size() >= cap_) q_.pop_front();
      q_.push_back(std::move(v));
    }
    not_empty_.notify_one();
    return true;
  }

  // Blocks until there is room. Fails with ErrClosed when the channel is (or
  // becomes) closed, or with the context's error when `ctx` (may be null)
  // ends first. Room wins over an ended context.
  errors::Status Send(T v, const context::Context* ctx = nullptr) {
    Push p;
    std::optional<errors::Error> ended;
    {
      std::lock_guard<std::mutex> l(mu_);
      p = TryPushLocked(v, ctx, ended);
    }
    if (p == Push::kFull) {
      // Declared before the lock: it must be dropped without our lock held.
      context::Registration reg;
      if (ctx != nullptr) reg = ctx->OnDone([this] { WakeAll(); });
      std::unique_lock<std::mutex> l(mu_);
      while ((p = TryPushLocked(v, ctx, ended)) == Push::kFull) not_full_.wait(l);
    }
    switch (p) {
      case Push::kClosed:
        return errors::Fail(ErrClosed);
      case Push::kEnded:
        return errors::Fail(*ended);
      default:
        not_empty_.notify_one();
        return {};
    }
  }

  // True for the call that closed the channel.
  bool Close() {
    {
      std::lock_guard<std::mutex> l(mu_);
      if (closed_) return false;
      closed_ = true;
    }
    not_empty_.notify_all();
    not_full_.notify_all();
    return true;
  }

  bool Closed() const {
    std::lock_guard<std::mutex> l(mu_);
    return closed_;
  }

  // Blocks for an item; empty once the channel is closed and drained.
  std::optional<T> Recv() {
    std::unique_lock<std::mutex> l(mu_);
    not_empty_.wait(l, [this] { return !q_.empty() || closed_; });
    return PopLocked(l);
  }

  // An item if one is queued right now.
  std::optional<T> TryRecv() {
    std::unique_lock<std::mutex> l(mu_);
    return PopLocked(l);
  }

  // Waits for an item until the context ends. A queued item is delivered even
  // when the context has already ended.
  Received<T> RecvUntil(const context::Context& ctx) {
    {
      std::unique_lock<std::mutex> l(mu_);
      if (!q_.empty() || closed_ || ctx.Done()) return Take(l);
    }
    // Declared before the lock: it must be dropped without our lock held.
    context::Registration reg = ctx.OnDone([this] { WakeAll(); });
    std::unique_lock<std::mutex> l(mu_);
    not_empty_.wait(l, [&] { return !q_.empty() || closed_ || ctx.Done(); });
    return Take(l);
  }

  // Wait for an item at most `d`, or until `t`.
  Received<T> RecvFor(context::Duration d) { return RecvUntilTime(context::DeadlineAfter(d)); }
  Received<T> RecvUntilTime(context::TimePoint t) {
    std::unique_lock<std::mutex> l(mu_);
    not_empty_.wait_until(l, t, [this] { return !q_.empty() || closed_; });
    return Take(l);
  }

  size_t Size() const {
    std::lock_guard<std::mutex> l(mu_);
    return q_.size();
  }
  size_t Capacity() const { return cap_; }

 private:
  enum class Push { kSent, kClosed, kEnded, kFull };

  Push TryPushLocked(T& v, const context::Context* ctx, std::optional<errors::Error>& ended) {
    if (closed_) return Push::kClosed;
    if (q_.size() < cap_) {
      q_.push_back(std::move(v));
      return Push::kSent;
    }
    if (ctx != nullptr && (ended = ctx->Err())) return Push::kEnded;
    return Push::kFull;
  }

  // Wakes blocked callers so they look at their context again. Taking the
  // lock orders the wake-up after a waiter's check: none is lost.
  void WakeAll() {
    { std::lock_guard<std::mutex> l(mu_); }
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  std::optional<T> PopLocked(std::unique_lock<std::mutex>& l) {
    if (q_.empty()) return std::nullopt;
    std::optional<T> v(std::move(q_.front()));
    q_.pop_front();
    l.unlock();
    not_full_.notify_one();
    return v;
  }

  Received<T> Take(std::unique_lock<std::mutex>& l) {
    if (!q_.empty()) return {RecvStatus::kItem, PopLocked(l)};
    return {closed_ ? RecvStatus::kClosed : RecvStatus::kTimedOut, std::nullopt};
  }

  const size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<T> q_;
  bool closed_ = false;
};

}  // namespace core::channel

#endif  // CORE_CHANNEL_CHANNEL_H_
