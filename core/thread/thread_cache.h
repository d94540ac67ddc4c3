// What a thread keeps for its next calls (spare memory, a descriptor),
// safe to reach until the thread's very end: also from destructors that
// run after the thread's own objects are gone (thread_local objects
// destroyed later, and for the thread that calls exit(), every exit handler
// and static destructor).
#ifndef CORE_THREAD_THREAD_CACHE_H_
#define CORE_THREAD_THREAD_CACHE_H_

#include <type_traits>

namespace core::thread {

// This thread's State (zero-initialised; Release() frees what it holds).
// The state is trivially destructible, so what is given back late still
// finds it; Release runs when the thread ends, and nothing is kept after
// that.
template <class State>
class ThreadCache {
  static_assert(std::is_trivially_destructible_v<State>);

 public:
  // The state to read from; what it holds is never released before the
  // thread ends.
  static State& Peek() { return state_; }
  // The state to keep memory in, or nullptr once the thread's end has
  // released it.
  static State* Keep() {
    if (closed_) return nullptr;
    static_cast<void>(&closer_);  // armed with the first memory kept
    return &state_;
  }

 private:
  struct Closer {
    ~Closer() {
      state_.Release();
      closed_ = true;
    }
  };
  static thread_local State state_;
  static thread_local bool closed_;
  static thread_local Closer closer_;
};

template <class State>
thread_local State ThreadCache<State>::state_;
template <class State>
thread_local bool ThreadCache<State>::closed_;
template <class State>
thread_local typename ThreadCache<State>::Closer ThreadCache<State>::closer_;

}  // namespace core::thread

#endif  // CORE_THREAD_THREAD_CACHE_H_
