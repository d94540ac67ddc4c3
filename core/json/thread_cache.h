// Memory a thread keeps for its next texts and documents, safe to reach
// until the thread's very end.
#ifndef CORE_JSON_THREAD_CACHE_H_
#define CORE_JSON_THREAD_CACHE_H_

#include <type_traits>

namespace core::json::internal {

// This thread's State (zero-initialised; Release() frees what it holds).
// The state is trivially destructible, so memory given back late (by a
// static object destroyed at exit) still finds it; Release runs when the
// thread ends, and nothing is kept after that.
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

}  // namespace core::json::internal

#endif  // CORE_JSON_THREAD_CACHE_H_
