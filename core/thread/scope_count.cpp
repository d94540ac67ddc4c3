#include "core/thread/scope_count.h"

namespace core::thread {

unsigned ScopeCount::ThisThreadsStripe() {
  // Handed out in turn, so that up to kStripes threads never share one.
  static std::atomic<unsigned> next{0};
  thread_local const unsigned mine = next.fetch_add(1, std::memory_order_relaxed) % kStripes;
  return mine;
}

// A waiter sums or looks under mu_ and sleeps only by releasing it, and a
// change is made before wake() takes mu_: no wake-up is lost.
void ScopeCount::wake() {
  { std::lock_guard lock(mu_); }
  cv_.notify_all();
}

int64_t ScopeCount::sum() const {
  int64_t n = 0;
  for (const Stripe& s : stripes_) n += s.inside.load();
  return n;
}

void ScopeCount::Reopen() {
  closers_.fetch_sub(1);
  wake();
}

void ScopeCount::WaitEmpty() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return sum() == 0; });
}

void ScopeCount::WaitOpen() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return closers_.load() == 0; });
}

}  // namespace core::thread
