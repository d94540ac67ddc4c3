#include "market-sdk/datafeed/datahost/lifecycle.h"

#include <vector>

#include "core/json/json.h"
#include "core/json/time_value.h"
#include "market-sdk/datafeed/datahost/road.h"

namespace market_sdk::datahost {

namespace errors = core::errors;
namespace ctxs = core::context;

namespace {

constexpr std::string_view kOnRegistration = "current state on registration";

// A thread cannot join itself: Close called from a handler, or the last
// reference dropped by a delivery, runs on the dispatcher thread, which is
// then left to finish on its own (it owns nothing of the client).
void joinOrDetach(std::thread& t) {
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id()) {
    t.detach();
  } else {
    t.join();
  }
}

void dispatchLoop(std::shared_ptr<eventQueue> q) {
  while (auto delivery = q->events.Recv()) {
    if (q->stop.load()) return;
    try {
      (*delivery)();
    } catch (...) {
      // A throwing handler must not take the dispatcher down with it.
    }
  }
}

}  // namespace

void StationEvent::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Field("Address", Address);
  w.Field("Previous", Previous);
  w.Field("Current", Current);
  w.Field("Reason", Reason);
  w.Field("Failures", Failures);
  w.EndObject();
}

void AvailabilityEvent::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Field("Available", Available);
  w.Field("EnabledStations", EnabledStations);
  w.Field("ReachableStations", ReachableStations);
  w.Field("Reason", Reason);
  w.EndObject();
}

void StationProbe::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Field("Address", Address);
  w.Field("Duration", Duration.ns);
  w.Field("Error", Error);
  w.EndObject();
}

Client::~Client() { shutdown(); }

void Client::setPollInterval(std::chrono::nanoseconds interval) {
  std::lock_guard lock(lifecycle_->mu);
  lifecycle_->poll_interval = interval;
}

void Client::ensureObserver() {
  std::call_once(lifecycle_->observer_once, [this] {
    {
      std::lock_guard lock(lifecycle_->mu);
      lifecycle_->dispatcher = std::thread(dispatchLoop, lifecycle_->dispatch);
    }
    // Transitions come from threads inside this client's own calls; the weak
    // reference keeps a stray late call from reaching a freed client.
    std::weak_ptr<Client> weak = weak_from_this();
    pool_->SetObserver([weak](const station::Transition& t) {
      if (auto self = weak.lock()) self->observe(t);
    });
  });
}

void Client::enqueue(std::function<void()> delivery) {
  lifecycle_->dispatch->events.SendDropOldest(std::move(delivery));
}

AvailabilityEvent Client::availabilityLocked(std::string reason) const {
  AvailabilityEvent ev;
  for (const auto& s : pool_->Stations()) {
    if (!s.Enabled) continue;
    ++ev.EnabledStations;
    if (s.State == station::State::kStandby || s.State == station::State::kConnected) {
      ++ev.ReachableStations;
    }
  }
  ev.Available = ev.ReachableStations > 0;
  ev.Reason = std::move(reason);
  return ev;
}

void Client::observe(const station::Transition& t) {
  std::shared_ptr<const StationHandler> on_station;
  std::function<void()> availability;
  {
    std::lock_guard lock(lifecycle_->mu);
    on_station = lifecycle_->station_handler;
    if (auto h = lifecycle_->availability_handler) {
      auto ev = availabilityLocked(t.Reason);
      if (!lifecycle_->last_availability || *lifecycle_->last_availability != ev) {
        lifecycle_->last_availability = ev;
        availability = [h, ev] { (*h)(ev); };
      }
    }
  }
  if (on_station) {
    StationEvent ev{t.Address, std::string(station::StateName(t.Previous)),
                    std::string(station::StateName(t.Current)), t.Reason, t.Failures};
    enqueue([on_station, ev] { (*on_station)(ev); });
  }
  if (availability) enqueue(std::move(availability));
}

void Client::SetStationHandler(StationHandler handler) {
  ensureObserver();
  std::shared_ptr<const StationHandler> h;
  std::vector<station::Station> stations;
  {
    std::lock_guard lock(lifecycle_->mu);
    if (handler) h = std::make_shared<const StationHandler>(std::move(handler));
    lifecycle_->station_handler = h;
    stations = pool_->Stations();
  }
  if (!h) return;
  for (const auto& s : stations) {
    std::string state(station::StateName(s.State));
    StationEvent ev{s.Address, state, state, std::string(kOnRegistration), s.Failures};
    enqueue([h, ev] { (*h)(ev); });
  }
}

void Client::SetAvailabilityHandler(AvailabilityHandler handler) {
  ensureObserver();
  std::shared_ptr<const AvailabilityHandler> h;
  AvailabilityEvent ev;
  {
    std::lock_guard lock(lifecycle_->mu);
    if (handler) h = std::make_shared<const AvailabilityHandler>(std::move(handler));
    lifecycle_->availability_handler = h;
    ev = availabilityLocked(std::string(kOnRegistration));
    lifecycle_->last_availability = ev;
  }
  if (h) enqueue([h, ev] { (*h)(ev); });
}

errors::Status Client::Start(const ctxs::Context& ctx) {
  ensureObserver();
  std::lock_guard lock(lifecycle_->mu);
  if (lifecycle_->closed) return errors::Fail(errors::Error::New("the client is closed"));
  if (lifecycle_->started) return {};
  auto [loop_ctx, cancel] = ctxs::WithCancel(ctx);
  lifecycle_->started = true;
  lifecycle_->loop_stop = cancel;
  lifecycle_->loop =
      std::thread(runSession, this, std::move(loop_ctx), lifecycle_->poll_interval);
  return {};
}

void Client::runSession(Client* client, ctxs::Context ctx, std::chrono::nanoseconds interval) {
  // `client` outlives this thread: shutdown cancels `ctx` and joins the
  // thread before any member goes away, and the thread itself never owns the
  // client, so the destructor never runs here.
  auto pass = [client](const ctxs::Context& c) { client->Probe(c); };
  const auto period = std::chrono::duration_cast<ctxs::Duration>(interval);
  auto next = ctxs::Clock::now() + period;
  pass(ctx);
  bool tick_waiting = false;
  for (;;) {
    if (!tick_waiting) {
      if (ctx.WaitUntil(next)) return;
      next += period;
    } else if (ctx.Done()) {
      return;
    }
    tick_waiting = false;
    auto [pass_ctx, release] = ctxs::WithTimeout(ctx, period);
    pass(pass_ctx);
    release();
    // Ticks that fell during the pass merge into one waiting tick.
    auto now = ctxs::Clock::now();
    if (next <= now) {
      tick_waiting = true;
      while (next <= now) next += period;
    }
  }
}

errors::Status Client::Close() {
  shutdown();
  return {};
}

void Client::shutdown() {
  std::thread loop, dispatcher;
  ctxs::CancelFunc stop;
  {
    std::lock_guard lock(lifecycle_->mu);
    if (lifecycle_->closed) return;
    lifecycle_->closed = true;
    loop = std::move(lifecycle_->loop);
    dispatcher = std::move(lifecycle_->dispatcher);
    stop = lifecycle_->loop_stop;
  }
  // The current pass returns first: its probes end with the cancelled context.
  stop();
  joinOrDetach(loop);
  // Deliveries still queued are dropped; a handler that is running finishes.
  lifecycle_->dispatch->stop.store(true);
  lifecycle_->dispatch->events.Close();
  joinOrDetach(dispatcher);
  road_->closeTCPSessions();
}

std::vector<StationProbe> Client::Probe(const ctxs::Context& ctx) {
  std::vector<StationProbe> out;
  for (const auto& s : pool_->Stations()) {
    if (!s.Enabled || station::StreamCapable(s.Transport)) continue;
    out.push_back(StationProbe{.Address = s.Address, .Duration = {}, .Error = {}});
  }
  std::vector<std::thread> tasks;
  tasks.reserve(out.size());
  for (auto& entry : out) {
    tasks.emplace_back([this, &ctx, &entry] { entry = probeStation(ctx, entry.Address); });
  }
  for (auto& t : tasks) t.join();
  return out;
}

}  // namespace market_sdk::datahost
