// Living through fork(): what a forked child may use of what it inherited,
// and when a fork may happen.
//
// A child starts with one thread, the one that forked. The parent's other
// threads (the deadline timer, the readers of open sessions, the host's
// other callers) are missing there, and what they held is copied as it
// was: a lock they held stays locked for good, and a connection, a session
// or a transfer handle is shared with the parent, so the child would read
// the parent's replies and the parent the child's. Hence two rules:
//
// - Generation() tells the processes apart: 0 in the process that loaded
//   this code, one more in each forked child. A holder of threads or
//   connections stamps them with the generation that made them and never
//   uses one of an older generation, nor closes it in a way a peer could
//   see (a TLS close_notify, a shutdown()): it hands it to Abandon() and
//   makes a new one. Closing a plain descriptor is fine (the parent's copy
//   keeps the connection open).
// - A fork waits until every Call has ended, holding new Calls back until
//   it is done; then until every Work has ended, holding new Work back. So
//   the child inherits no lock of the library held. A Call is the host's
//   call into the library; Work is what the library's own threads do
//   between their waits (a session reader handling a frame). Work goes on
//   while the fork waits for Calls, since a Call may be waiting for it.
//
// The library never forks itself, so the forking thread is never inside a
// Call or Work. A Call that never ends would hold a fork back for good:
// every call that waits for a peer has a deadline.
//
// Thread safety: everything here may be used from any thread.
#ifndef CORE_FORKING_FORKING_H_
#define CORE_FORKING_FORKING_H_

#include <cstdint>
#include <memory>

namespace core::thread {
struct ScopeStripe;
}  // namespace core::thread

namespace core::forking {

// 0 in the process that loaded the code, one more in each forked child.
uint64_t Generation();

// Keeps what a child inherited from its parent (a session, a transfer
// handle, a service whose thread is missing) for the rest of the process,
// untouched: never used, closed or destroyed.
void Abandon(std::shared_ptr<const void> inherited);
void Abandon(const void* inherited);

namespace internal {
struct Gate;

// Whether a fork under way holds new Calls back (for tests).
bool CallsHeld();

class Entry {
 protected:
  explicit Entry(int kind);
  ~Entry();
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

 private:
  Gate* gate_;
  int kind_;
  core::thread::ScopeStripe* stripe_;
};
}  // namespace internal

// Scope of one host call: a fork waits for it to end, and it waits for a
// fork under way to be done before it starts.
class [[nodiscard]] Call : internal::Entry {
 public:
  Call() : Entry(0) {}
};

// Scope of a library thread's piece of work that takes locks (a frame
// handled): a fork waits for it once no Call runs any more.
class [[nodiscard]] Work : internal::Entry {
 public:
  Work() : Entry(1) {}
};

}  // namespace core::forking

#endif  // CORE_FORKING_FORKING_H_
