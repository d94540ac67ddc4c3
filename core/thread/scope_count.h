// A count of the threads inside one kind of scope, which a closer can shut
// to new entries and wait to see empty: the fork gate (a fork waits for
// calls under way) and the end of the process's OpenSSL (it waits for the
// cryptography under way) are both one.
//
// Entering and leaving must cost the same whatever the number of threads
// doing it, so nothing they write is shared: each thread counts on a
// stripe of its own (one cache line; threads share one only past
// kStripes), and only a closer sums the stripes. A thread that enters
// while the count is shut sees it and backs out: an entry and a closer
// each write, then read what the other writes, in one total order, so one
// of them sees the other.
//
// Made with new and never destroyed, so that calls from exit handlers
// still find it. A forked child makes a new one: its lock may have been
// held by a thread the child lacks.
//
// Thread safety: every member may be used from any thread; several
// closers may shut the count at once (it stays shut until the last one
// reopens it).
#ifndef CORE_THREAD_SCOPE_COUNT_H_
#define CORE_THREAD_SCOPE_COUNT_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace core::thread {

// The stripe an entry was counted on, handed back to Leave.
struct alignas(64) ScopeStripe {
  std::atomic<int64_t> inside{0};
};

class ScopeCount {
 public:
  using Stripe = ScopeStripe;
  static constexpr int kStripes = 64;

  // Counts the calling thread in; nullptr (and not counted) while shut.
  Stripe* TryEnter() {
    Stripe* s = &stripes_[ThisThreadsStripe()];
    s->inside.fetch_add(1);
    if (closers_.load() == 0) return s;
    Leave(s);
    return nullptr;
  }
  // Counts the thread out of the stripe TryEnter gave it.
  void Leave(Stripe* s) {
    s->inside.fetch_sub(1);
    if (closers_.load() != 0) wake();
  }

  // Shuts the count to new entries until as many Reopen calls.
  void Shut() { closers_.fetch_add(1); }
  void Reopen();
  bool IsShut() const { return closers_.load() != 0; }
  // Until no thread is inside (meant for a closer, once it shut the count).
  void WaitEmpty();
  // Until the count is open again.
  void WaitOpen();

 private:
  static unsigned ThisThreadsStripe();
  void wake();
  int64_t sum() const;

  Stripe stripes_[kStripes];
  alignas(64) std::atomic<int> closers_{0};
  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace core::thread

#endif  // CORE_THREAD_SCOPE_COUNT_H_
