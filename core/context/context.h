// Contexts: cancellation and deadlines carried across blocking calls.
//
// A Context is a cheap copyable handle to shared state. It becomes done once,
// for good, when its cancel function is called, when its deadline passes, or
// when its parent becomes done (then with the parent's error). Err() tells
// why: ErrCanceled ("context canceled") or ErrDeadlineExceeded ("context
// deadline exceeded").
//
//   auto [ctx, cancel] = WithTimeout(parent, 2s);
//   auto st = Sleep(ctx, 100ms);   // the context's error if it ends first
//   cancel();                      // always call it: releases the parent link
//
// Blocking code that cannot wait on the context directly (a socket read, a
// condition variable of its own) asks for a wake-up with OnDone(). Deadlines
// are fired by one process-wide timer thread, so callbacks run on time even
// when nobody polls the context. Callbacks run on the thread that ends the
// context (the canceller, or the timer thread): keep them short and
// non-blocking.
//
// Thread safety: every operation on Context, CancelFunc and Registration is
// safe from any thread.
#ifndef CORE_CONTEXT_CONTEXT_H_
#define CORE_CONTEXT_CONTEXT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/errors/errors.h"

namespace core::context {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = Clock::duration;

namespace detail {
class State;
}  // namespace detail

// An OnDone() wake-up. Destroying it or calling Stop() unregisters the
// callback; once Stop() returns the callback is not running and never will
// (except when Stop() is called from inside the callback itself, which
// returns at once).
class [[nodiscard]] Registration {
 public:
  Registration() = default;
  Registration(Registration&& other) noexcept;
  Registration& operator=(Registration&& other) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { Stop(); }

  void Stop();

 private:
  friend class Context;
  Registration(std::shared_ptr<detail::State> state, uint64_t id)
      : state_(std::move(state)), id_(id) {}

  std::shared_ptr<detail::State> state_;
  uint64_t id_ = 0;
};

class Context {
 public:
  // The background context: never done, no deadline.
  Context() = default;

  bool Done() const;
  // Empty while not done.
  std::optional<errors::Error> Err() const;
  // The earliest deadline of this context and its ancestors.
  std::optional<TimePoint> Deadline() const;
  // Time left until Deadline(); negative once it has passed.
  std::optional<Duration> Remaining() const;

  // Blocks until done (forever for the background context).
  void Wait() const;
  // Block until done or the time; true when done.
  bool WaitUntil(TimePoint t) const;
  bool WaitFor(Duration d) const;

  // Runs `fn` exactly once when the context becomes done: at once on this
  // thread if it already is, otherwise on the thread that ends it. For the
  // background context nothing is registered.
  Registration OnDone(std::function<void()> fn) const;

  // Number of wake-ups (callbacks and live children) still registered on this
  // context. Diagnostics: lets tests prove that cancelled children let go.
  size_t WatcherCount() const;

 private:
  friend class CancelFunc;
  friend struct Factory;
  explicit Context(std::shared_ptr<detail::State> s) : state_(std::move(s)) {}

  std::shared_ptr<detail::State> state_;  // null: background
};

// Ends its context with ErrCanceled. Idempotent; copies share the context.
class CancelFunc {
 public:
  CancelFunc() = default;
  void operator()() const;

 private:
  friend struct Factory;
  explicit CancelFunc(std::shared_ptr<detail::State> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::State> state_;
};

// Cancels on scope exit, whatever path leaves the scope (like a lock guard).
class CancelOnExit {
 public:
  explicit CancelOnExit(CancelFunc cancel) : cancel_(std::move(cancel)) {}
  ~CancelOnExit() { cancel_(); }
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;

 private:
  CancelFunc cancel_;
};

struct WithCancelResult {
  Context ctx;
  CancelFunc cancel;
};

Context Background();
WithCancelResult WithCancel(const Context& parent);
// When the parent's deadline is earlier, the child keeps the parent's.
WithCancelResult WithDeadline(const Context& parent, TimePoint deadline);
WithCancelResult WithTimeout(const Context& parent, Duration timeout);

// Sleeps for `d`; the context's error if it ends first (or has already ended).
errors::Status Sleep(const Context& ctx, Duration d);

// now + d without overflow (saturates at the clock's limits).
TimePoint DeadlineAfter(Duration d);

}  // namespace core::context

#endif  // CORE_CONTEXT_CONTEXT_H_
