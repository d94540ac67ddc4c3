#include "core/forking/forking.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace core::forking {

namespace internal {

// What a fork waits for, per kind of entry (Calls, then Work), and what the
// process abandoned. Never destroyed: calls may come from exit handlers.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<int> running[2] = {0, 0};
  std::atomic<bool> held[2] = {false, false};
  std::vector<std::shared_ptr<const void>> abandoned;  // guarded by mu
  // The parent's gate, left to the child as it was (its lock may be held
  // by a thread the child lacks): kept, never touched.
  const Gate* inherited = nullptr;
};

}  // namespace internal

namespace {

using internal::Gate;

std::atomic<uint64_t> generation{0};

// Replaced only in a child, while its only thread runs the fork handler.
Gate*& current() {
  static Gate* gate = new Gate;
  return gate;
}

void leave(Gate* g, int kind) {
  if (g->running[kind].fetch_sub(1) == 1 && g->held[kind].load()) {
    std::lock_guard lock(g->mu);
    g->cv.notify_all();
  }
}

void prepare() {
  Gate* g = current();
  for (int kind : {0, 1}) {
    g->held[kind].store(true);
    std::unique_lock lock(g->mu);
    g->cv.wait(lock, [&] { return g->running[kind].load() == 0; });
  }
}

void parent() {
  Gate* g = current();
  {
    std::lock_guard lock(g->mu);
    g->held[0].store(false);
    g->held[1].store(false);
  }
  g->cv.notify_all();
}

void child() {
  generation.fetch_add(1, std::memory_order_relaxed);
  Gate* fresh = new Gate;
  fresh->inherited = current();
  current() = fresh;
}

// Installed while the code loads, never from a call: glibc runs the fork
// handlers under the lock that registering one takes.
[[maybe_unused]] const bool installed = pthread_atfork(&prepare, &parent, &child) == 0;

}  // namespace

uint64_t Generation() { return generation.load(std::memory_order_relaxed); }

void Abandon(std::shared_ptr<const void> inherited) {
  if (!inherited) return;
  Gate* g = current();
  std::lock_guard lock(g->mu);
  g->abandoned.push_back(std::move(inherited));
}

void Abandon(const void* inherited) {
  if (inherited != nullptr) Abandon(std::shared_ptr<const void>(inherited, [](const void*) {}));
}

namespace internal {

Entry::Entry(int kind) : gate_(current()), kind_(kind) {
  for (;;) {
    gate_->running[kind].fetch_add(1);
    if (!gate_->held[kind].load()) return;
    leave(gate_, kind);
    std::unique_lock lock(gate_->mu);
    gate_->cv.wait(lock, [&] { return !gate_->held[kind].load(); });
  }
}

Entry::~Entry() { leave(gate_, kind_); }

}  // namespace internal

}  // namespace core::forking
