/*
 * Implements the public handles as thin wrappers over a shared detail::State; a null state means
 * the background context or an empty handle. WithCancel, WithDeadline and WithTimeout end in
 * Factory::Make, which creates a state from its parent's, starts it and hands it to both a Context
 * and a CancelFunc. OnDone pairs the state with a callback id in a Registration, whose Stop
 * removes that callback again.
 */
#include "core/context/context.h"

#include <thread>
#include <utility>

#include "core/context/state.h"

namespace core::context {

struct Factory {
  static WithCancelResult Make(const Context& parent, std::optional<TimePoint> deadline,
                               bool own_deadline) {
    auto s = std::make_shared<detail::State>(parent.state_, deadline, own_deadline);
    s->Start();
    return {Context(s), CancelFunc(s)};
  }
};

Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

Registration& Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // The callback held so far goes first; overwriting its id would leave it registered with no
    // handle to stop it.
    Stop();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void Registration::Stop() {
  if (!state_) return;
  state_->Remove(id_, true);
  state_.reset();
  id_ = 0;
}

bool Context::Done() const { return state_ && state_->Done(); }

std::optional<errors::Error> Context::Err() const {
  if (!state_) return std::nullopt;
  return state_->Err();
}

std::optional<TimePoint> Context::Deadline() const {
  if (!state_) return std::nullopt;
  return state_->Deadline();
}

std::optional<Duration> Context::Remaining() const {
  auto d = Deadline();
  if (!d) return std::nullopt;
  return *d - Clock::now();
}

void Context::Wait() const {
  if (state_) {
    state_->Wait();
    return;
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

bool Context::WaitUntil(TimePoint t) const {
  if (state_) return state_->WaitUntil(t);
  std::this_thread::sleep_until(t);
  return false;
}

bool Context::WaitFor(Duration d) const { return WaitUntil(DeadlineAfter(d)); }

Registration Context::OnDone(std::function<void()> fn) const {
  if (!state_) return {};
  uint64_t id = detail::NextId();
  // When Add declines, the callback runs here and the empty Registration returned has nothing to
  // stop.
  if (!state_->Add(id, fn)) {
    fn();
    return {};
  }
  return Registration(state_, id);
}

size_t Context::WatcherCount() const { return state_ ? state_->CallbackCount() : 0; }

void CancelFunc::operator()() const {
  if (state_) state_->Finish(errors::Error(errors::ErrCanceled));
}

Context Background() { return Context(); }

WithCancelResult WithCancel(const Context& parent) {
  return Factory::Make(parent, parent.Deadline(), false);
}

WithCancelResult WithDeadline(const Context& parent, TimePoint deadline) {
  auto inherited = parent.Deadline();
  // Equal deadlines take this path too, so own_deadline is true only when the new deadline is
  // strictly earlier than the parent's or the parent has none.
  if (inherited && *inherited <= deadline) return WithCancel(parent);
  return Factory::Make(parent, deadline, true);
}

WithCancelResult WithTimeout(const Context& parent, Duration timeout) {
  return WithDeadline(parent, DeadlineAfter(timeout));
}

errors::Status Sleep(const Context& ctx, Duration d) {
  if (ctx.WaitFor(d)) return errors::Fail(*ctx.Err());
  return {};
}

TimePoint DeadlineAfter(Duration d) {
  const TimePoint now = Clock::now();
  const Duration since = now.time_since_epoch();
  // Compared by subtraction because now + d could itself overflow. If the maximum were 100, since
  // = 60 and d = 50 would give 60 > 50, so the result saturates.
  if (d > Duration::zero() && since > Duration::max() - d) return TimePoint::max();
  if (d < Duration::zero() && since < Duration::min() - d) return TimePoint::min();
  return now + d;
}

}  // namespace core::context
