#include "core/context/state.h"

#include <utility>

#include "core/context/timer.h"

namespace core::context::detail {

uint64_t NextId() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

State::~State() {
  if (own_deadline_) DisarmTimer(*deadline_, id_);
  // A parent ending right now finds our weak reference expired.
  if (parent_) parent_->Remove(id_, false);
}

void State::Start() {
  // An ended parent wins over a deadline that has already passed.
  if (parent_ && parent_->Done()) {
    Finish(*parent_->Err());
    return;
  }
  if (own_deadline_) {
    if (*deadline_ <= Clock::now()) {
      Finish(errors::Error(errors::ErrDeadlineExceeded));
      return;
    }
    ArmTimer(*deadline_, id_, weak_from_this());
  }
  if (parent_) {
    // Runs while the parent is ending, so the parent outlives the call.
    std::function<void()> fn = [w = weak_from_this(), p = parent_.get()] {
      if (auto self = w.lock()) self->Finish(*p->Err());
    };
    if (!parent_->Add(id_, fn)) {
      Finish(*parent_->Err());
      return;
    }
    // Our deadline may have fired before the link existed; take it back.
    if (Done()) parent_->Remove(id_, false);
  }
}

std::optional<errors::Error> State::Err() const {
  // err_ is written once, before done_ is published.
  if (!done_.load(std::memory_order_acquire)) return std::nullopt;
  return err_;
}

bool State::Finish(const errors::Error& err) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (done_.load(std::memory_order_relaxed)) return false;
    err_ = err;
    done_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
  if (own_deadline_) DisarmTimer(*deadline_, id_);
  if (parent_) parent_->Remove(id_, false);

  std::unique_lock<std::mutex> l(mu_);
  while (!callbacks_.empty()) {
    auto it = callbacks_.begin();
    std::function<void()> fn = std::move(it->second);
    running_id_ = it->first;
    running_thread_ = std::this_thread::get_id();
    callbacks_.erase(it);
    l.unlock();
    fn();
    fn = nullptr;  // captures die before Stop() may return
    l.lock();
    running_id_ = 0;
    cv_.notify_all();
  }
  return true;
}

void State::Wait() {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [this] { return done_.load(std::memory_order_relaxed); });
}

bool State::WaitUntil(TimePoint t) {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_until(l, t, [this] { return done_.load(std::memory_order_relaxed); });
}

bool State::Add(uint64_t id, std::function<void()>& fn) {
  std::lock_guard<std::mutex> l(mu_);
  if (done_.load(std::memory_order_relaxed)) return false;
  callbacks_.emplace(id, std::move(fn));
  return true;
}

void State::Remove(uint64_t id, bool wait) {
  std::unique_lock<std::mutex> l(mu_);
  if (callbacks_.erase(id) > 0 || !wait) return;
  // Stop() from inside the callback itself must not wait for itself.
  while (running_id_ == id && running_thread_ != std::this_thread::get_id()) cv_.wait(l);
}

size_t State::CallbackCount() const {
  std::lock_guard<std::mutex> l(mu_);
  return callbacks_.size();
}

}  // namespace core::context::detail
