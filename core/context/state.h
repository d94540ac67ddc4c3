// Shared state behind a Context (internal to the package).
//
// A state ends once, with an error. Ending runs the registered callbacks one
// by one on the ending thread, without the lock held. Children hook into
// their parent through an ordinary callback holding a weak reference, so a
// parent never keeps its children alive and a child that ends or dies takes
// its callback back.
//
// Thread safety: all members are safe from any thread.
#ifndef CORE_CONTEXT_STATE_H_
#define CORE_CONTEXT_STATE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/context/context.h"
#include "core/errors/errors.h"

namespace core::context::detail {

// Process-unique ids for callbacks and states (never 0).
uint64_t NextId();

class State : public std::enable_shared_from_this<State> {
 public:
  // `own_deadline`: the deadline is this state's own (armed on the timer),
  // not one inherited from an ancestor.
  State(std::shared_ptr<State> parent, std::optional<TimePoint> deadline, bool own_deadline)
      : parent_(std::move(parent)), deadline_(deadline), own_deadline_(own_deadline) {}
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Arms the own deadline and links the state to its parent. Call once, right
  // after construction (needs shared_from_this).
  void Start();

  bool Done() const { return done_.load(std::memory_order_acquire); }
  std::optional<errors::Error> Err() const;
  std::optional<TimePoint> Deadline() const { return deadline_; }

  // Ends the state with `err`; false if it had already ended.
  bool Finish(const errors::Error& err);

  void Wait();
  bool WaitUntil(TimePoint t);

  // Registers `fn` under `id`; false (and `fn` untouched) if already done.
  bool Add(uint64_t id, std::function<void()>& fn);
  // Drops the callback. With `wait`, also waits for it to finish if it is
  // running on another thread.
  void Remove(uint64_t id, bool wait);

  size_t CallbackCount() const;

 private:
  const std::shared_ptr<State> parent_;
  const std::optional<TimePoint> deadline_;
  const bool own_deadline_;
  const uint64_t id_ = NextId();  // this state's callback id on the parent, and timer key

  mutable std::mutex mu_;
  std::condition_variable cv_;  // done, and end of a running callback
  std::atomic<bool> done_{false};
  std::optional<errors::Error> err_;
  std::map<uint64_t, std::function<void()>> callbacks_;
  uint64_t running_id_ = 0;
  std::thread::id running_thread_;
};

}  // namespace core::context::detail

#endif  // CORE_CONTEXT_STATE_H_
