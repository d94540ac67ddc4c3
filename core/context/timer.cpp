#include "core/context/timer.h"

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "core/context/state.h"

namespace core::context::detail {
namespace {

class TimerService {
 public:
  void Arm(TimePoint t, uint64_t id, std::weak_ptr<State> state) {
    bool first;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (stopped_) return;
      if (!thread_.joinable()) {
        thread_ = std::thread([this] { Loop(); });
        std::atexit(&StopAtExit);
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

  void Stop() {
    std::thread t;
    {
      std::lock_guard<std::mutex> l(mu_);
      stopped_ = true;
      t = std::move(thread_);
    }
    cv_.notify_all();
    if (!t.joinable()) return;
    // exit() called from a deadline callback: joining ourselves would hang.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }

  static void StopAtExit();

 private:
  using Key = std::pair<TimePoint, uint64_t>;

  void Loop() {
    std::unique_lock<std::mutex> l(mu_);
    while (!stopped_) {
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
      if (auto s = w.lock()) s->Finish(errors::Error(errors::ErrDeadlineExceeded));
      l.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<Key, std::weak_ptr<State>> entries_;
  std::thread thread_;
  bool stopped_ = false;
};

// Never destroyed: contexts may still be used by static destructors running
// after the thread has been stopped at exit.
TimerService& Service() {
  static TimerService* service = new TimerService;
  return *service;
}

void TimerService::StopAtExit() { Service().Stop(); }

}  // namespace

void ArmTimer(TimePoint t, uint64_t id, std::weak_ptr<State> state) {
  Service().Arm(t, id, std::move(state));
}

void DisarmTimer(TimePoint t, uint64_t id) { Service().Disarm(t, id); }

size_t PendingTimers() { return Service().Pending(); }

}  // namespace core::context::detail
