/*
 * Defines the error kind shared by every Channel instantiation.
 */
#include "core/channel/channel.h"

namespace core::channel {

const errors::Kind ErrClosed{"send on closed channel"};

}  // namespace core::channel
