// The life-cycle state of one Client: handlers, the event queue and its
// dispatcher thread, and the probe loop. Internal to the package.
//
// Thread safety: `mu` guards every field but `dispatch` (shared with the
// dispatcher thread, safe on its own) and `observer_once`. Lock order: `mu`
// may be held while the pool's lock is taken, never the reverse.
#ifndef MARKET_SDK_DATAFEED_DATAHOST_LIFECYCLE_H_
#define MARKET_SDK_DATAFEED_DATAHOST_LIFECYCLE_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/channel/channel.h"
#include "core/context/context.h"
#include "market-sdk/datafeed/datahost/datahost.h"

namespace market_sdk::datahost {

// What the dispatcher thread owns with the client: it never touches the
// client itself, so it may outlive it.
struct eventQueue {
  core::channel::Channel<std::function<void()>> events{eventQueueSize};
  std::atomic<bool> stop{false};
};

struct lifecycle {
  std::mutex mu;
  std::chrono::nanoseconds poll_interval{defaultPollInterval};
  std::shared_ptr<const StationHandler> station_handler;
  std::shared_ptr<const AvailabilityHandler> availability_handler;
  std::optional<AvailabilityEvent> last_availability;
  std::shared_ptr<eventQueue> dispatch = std::make_shared<eventQueue>();
  std::once_flag observer_once;
  std::thread dispatcher;
  bool started = false;
  bool closed = false;
  core::context::CancelFunc loop_stop;
  std::thread loop;
};

}  // namespace market_sdk::datahost

#endif  // MARKET_SDK_DATAFEED_DATAHOST_LIFECYCLE_H_
