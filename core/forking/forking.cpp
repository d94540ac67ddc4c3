#include "core/forking/forking.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "core/thread/scope_count.h"

namespace core::forking {

namespace internal {

// What a fork waits for, per kind of entry (Calls, then Work), and what the
// process abandoned. Never destroyed: calls may come from exit handlers.
// Every fork under way keeps the entries shut: glibc runs the handlers of
// forks from several threads interleaved, so one fork's parent handler may
// run while another fork is still on its way to the child.
struct Gate {
  core::thread::ScopeCount entries[2];
  std::mutex mu;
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

void prepare() {
  Gate* g = current();
  for (core::thread::ScopeCount& entries : g->entries) {
    entries.Shut();
    entries.WaitEmpty();
  }
}

void parent() {
  Gate* g = current();
  for (core::thread::ScopeCount& entries : g->entries) entries.Reopen();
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

bool CallsHeld() { return current()->entries[0].IsShut(); }

Entry::Entry(int kind) : gate_(current()), kind_(kind) {
  while ((stripe_ = gate_->entries[kind].TryEnter()) == nullptr) gate_->entries[kind].WaitOpen();
}

Entry::~Entry() { gate_->entries[kind_].Leave(stripe_); }

}  // namespace internal

}  // namespace core::forking
