#include "core/context/timer.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "core/context/state.h"
#include "core/forking/forking.h"

namespace core::context::detail {
namespace {

class TimerService {
 public:
  const uint64_t generation = forking::Generation();

  void Arm(TimePoint t, uint64_t id, std::weak_ptr<State> state) {
    bool first;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (!started_) {
        // Never joined: deadlines keep firing while the process exits
        // (exit handlers and static destructors may still wait on one).
        std::thread([this] { Loop(); }).detach();
        started_ = true;
      }
      auto it = entries_.emplace(Key{t, id}, std::move(state)).first;
      first = it == entries_.begin();
    }
    if (first) cv_.notify_one();
  }

  void Disarm(TimePoint t, uint64_t id) {
    std::lock_guard<std::mutex> l(mu_);
    entries_.erase(Key{t, id});
  }

  size_t Pending() {
    std::lock_guard<std::mutex> l(mu_);
    return entries_.size();
  }

 private:
  using Key = std::pair<TimePoint, uint64_t>;

  [[noreturn]] void Loop() {
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      if (entries_.empty()) {
        cv_.wait(l);
        continue;
      }
      auto it = entries_.begin();
      // A copy: the entry may be erased while we wait.
      const TimePoint when = it->first.first;
      if (when > Clock::now()) {
        cv_.wait_until(l, when);
        continue;
      }
      std::weak_ptr<State> w = std::move(it->second);
      entries_.erase(it);
      l.unlock();
      // The state may die here (its destructor disarms): no lock may be held.
      if (auto s = w.lock()) s->Finish(expired_);
      l.lock();
    }
  }

  // Made once, so that firing reads no error kind (which static
  // destructors may have taken down by then).
  const errors::Error expired_{errors::ErrDeadlineExceeded};
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<Key, std::weak_ptr<State>> entries_;
  bool started_ = false;
};

// The service of this process, never destroyed. A forked child leaves its
// parent's service behind (the thread is missing there, the lock may be
// held for good) and starts one of its own at its first deadline.
TimerService& Service() {
  static std::atomic<TimerService*> current{new TimerService};
  TimerService* s = current.load(std::memory_order_acquire);
  while (s->generation != forking::Generation()) {
    auto* fresh = new TimerService;
    if (current.compare_exchange_strong(s, fresh, std::memory_order_acq_rel)) {
      forking::Abandon(s);
      return *fresh;
    }
    delete fresh;  // another thread's came first; `s` is now that one
  }
  return *s;
}

}  // namespace

void ArmTimer(TimePoint t, uint64_t id, std::weak_ptr<State> state) {
  Service().Arm(t, id, std::move(state));
}

void DisarmTimer(TimePoint t, uint64_t id) { Service().Disarm(t, id); }

size_t PendingTimers() { return Service().Pending(); }

}  // namespace core::context::detail
