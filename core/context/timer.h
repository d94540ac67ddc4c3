// The process-wide deadline timer (internal to the package).
//
// One thread, started with the first armed deadline, ends states with
// ErrDeadlineExceeded when their time comes. It holds states only weakly and
// runs for as long as the process does, so deadlines armed by exit handlers
// and static destructors fire too. A forked child starts a thread of its
// own at its first deadline; deadlines its parent had armed do not fire in
// it.
//
// Thread safety: all functions are safe from any thread.
#ifndef CORE_CONTEXT_TIMER_H_
#define CORE_CONTEXT_TIMER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/context/context.h"

namespace core::context::detail {

class State;

// Fires `state` at `t`; the pair (t, id) is the key for DisarmTimer.
void ArmTimer(TimePoint t, uint64_t id, std::weak_ptr<State> state);
// No-op when the entry already fired or was never armed.
void DisarmTimer(TimePoint t, uint64_t id);
// Entries waiting to fire (diagnostics and tests).
size_t PendingTimers();

}  // namespace core::context::detail

#endif  // CORE_CONTEXT_TIMER_H_
