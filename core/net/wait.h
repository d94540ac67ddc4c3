// Waiting for a socket to become ready while honouring a Context.
#ifndef CORE_NET_WAIT_H_
#define CORE_NET_WAIT_H_

#include <optional>

#include "core/context/context.h"
#include "core/errors/errors.h"

namespace core::net::internal {

// Blocks until `fd` reports one of `events` (or an error or hang-up), or
// until ctx ends. Returns the context's error when it ended first, nothing
// otherwise. The wake-up comes from an eventfd of the calling thread that
// the context's OnDone signals, so no descriptor is made per call.
std::optional<errors::Error> WaitReady(int fd, short events, const context::Context& ctx);

// The error a wait ended by ctx reports: "i/o timeout" (ErrTimeout) for a
// deadline, "operation was canceled" (ErrCanceled) for a cancellation.
errors::Error WaitFailure(const errors::Error& ctx_err);

}  // namespace core::net::internal

#endif  // CORE_NET_WAIT_H_
