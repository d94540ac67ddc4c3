/*
 * Keeps the state of each station and derives from it the order in which requests try them.
 * Callers report outcomes through RecordSuccess and RecordFailure, which update the station and
 * the active index, and these steer the next Order or SelectForStream. Each method that changes a
 * state works in two steps: under the lock it makes the change and copies the observer, then it
 * releases the lock and emits the transition.
 */
#include <algorithm>

#include "core/fmt/fmt.h"
#include "market-sdk/internal/station/station.h"

namespace market_sdk::station {

namespace errors = core::errors;

const errors::Kind ErrNoStation{"no enabled station available"};
const errors::Kind ErrStreamUnsupported{"push stream requires a tcp station"};

namespace {

// Call it after the station has been updated, because it copies the new state and failure count.
// An unchanged state gives nothing to report, even when the failure count has grown.
std::optional<Transition> transitionIf(const Station& s, State previous, std::string reason) {
  if (s.State == previous) return std::nullopt;
  return Transition{s.Address, previous, s.State, s.Failures, std::move(reason)};
}

// The lower rank sorts first, so under quality_aware a station whose last answer was invalid goes
// behind all the others in the tail.
int qualityRank(const Station& s, const ReconnectStrategy& strategy) {
  return (strategy == kQualityAware && s.State == State::kInvalidResponse) ? 1 : 0;
}

State stateOf(FailureClass failure) {
  switch (failure) {
    case FailureClass::kRequestError: return State::kRequestError;
    case FailureClass::kUnavailable: return State::kUnavailable;
    case FailureClass::kInvalidResponse: return State::kInvalidResponse;
  }
  // Reached only by a value outside the enumerators.
  return State::kUnavailable;
}

}  // namespace

std::string_view StateName(State state) {
  switch (state) {
    case State::kDisabled: return "disabled";
    case State::kStandby: return "standby";
    case State::kConnected: return "connected";
    case State::kRequestError: return "request_error";
    case State::kUnavailable: return "unavailable";
    case State::kInvalidResponse: return "invalid_response";
  }
  return "";
}

Pool::Pool(std::vector<Station> stations, ReconnectStrategy strategy)
    : stations_(std::move(stations)), strategy_(std::move(strategy)) {}

void Pool::SetObserver(Observer observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
}

std::vector<Station> Pool::Stations() const {
  std::lock_guard lock(mu_);
  return stations_;
}

std::optional<Station> Pool::Active() const {
  std::lock_guard lock(mu_);
  if (active_ < 0) return std::nullopt;
  return stations_[active_];
}

// The caller must hold mu_. The comparison is exact and the first match wins; -1 means the address
// is not configured.
int Pool::indexOf(std::string_view address) const {
  for (size_t i = 0; i < stations_.size(); ++i) {
    if (stations_[i].Address == address) return static_cast<int>(i);
  }
  return -1;
}

// Must run without mu_ held, since the observer may call back into the pool. It works on the copy
// taken during the change, so a concurrent SetObserver cannot replace the function while it runs.
void Pool::emit(const std::optional<Transition>& t, const Observer& observer) {
  if (t && observer) observer(*t);
}

errors::Status Pool::SetEnabled(std::string_view address, bool enabled) {
  std::optional<Transition> t;
  Observer observer;
  {
    std::lock_guard lock(mu_);
    observer = observer_;
    int i = indexOf(address);
    if (i < 0) return errors::Fail(core::fmt::Errorf("station %s is not configured", address));
    Station& s = stations_[i];
    State previous = s.State;
    s.Enabled = enabled;
    if (enabled) {
      // Only a disabled station moves to standby. Enabling a connected or failed one again keeps
      // its state and reports nothing.
      if (s.State == State::kDisabled) s.State = State::kStandby;
      t = transitionIf(s, previous, "enabled by operator");
    } else {
      s.State = State::kDisabled;
      // The active index must not stay on a station that was just disabled.
      if (active_ == i) active_ = -1;
      t = transitionIf(s, previous, "disabled by operator");
    }
  }
  emit(t, observer);
  return {};
}

// The caller must hold mu_, which also keeps the pointer into stations_ valid. The active station,
// if enabled, goes first and the others follow in configured order; sticky stops there.
std::vector<Station> Pool::orderLocked() const {
  std::vector<Station> order;
  const Station* first = (active_ >= 0 && stations_[active_].Enabled) ? &stations_[active_] : nullptr;
  if (first != nullptr) order.push_back(*first);
  for (const Station& s : stations_) {
    if (s.Enabled && (first == nullptr || s.Address != first->Address)) order.push_back(s);
  }
  if (strategy_ == kSticky || order.size() < 2) return order;
  // Compares by rank, connected, measured, shorter round trip and default, in that order. Full
  // ties return false, so the stable sort leaves them in configured order.
  auto before = [this](const Station& l, const Station& r) {
    int ql = qualityRank(l, strategy_), qr = qualityRank(r, strategy_);
    if (ql != qr) return ql < qr;
    bool cl = l.State == State::kConnected, cr = r.State == State::kConnected;
    if (cl != cr) return cl;
    if (l.Measured != r.Measured) return l.Measured;
    if (l.Measured && r.Measured && l.Duration != r.Duration) return l.Duration < r.Duration;
    if (l.Default != r.Default) return l.Default;
    return false;
  };
  // The head is left out of the sort. With no active station that is the first enabled one,
  // whatever its state.
  std::stable_sort(order.begin() + 1, order.end(), before);
  return order;
}

std::vector<Station> Pool::Order() const {
  std::lock_guard lock(mu_);
  return orderLocked();
}

void Pool::RecordSuccess(std::string_view address, std::chrono::nanoseconds duration) {
  std::optional<Transition> t;
  Observer observer;
  {
    std::lock_guard lock(mu_);
    observer = observer_;
    int i = indexOf(address);
    if (i < 0) return;
    Station& s = stations_[i];
    State previous = s.State;
    s.State = State::kConnected;
    s.Duration = duration;
    s.Measured = true;
    s.Failures = 0;
    // The latest success takes over as active, whichever station held that place before.
    active_ = i;
    t = transitionIf(s, previous, "request succeeded");
  }
  emit(t, observer);
}

bool Pool::RecordFailure(std::string_view address, FailureClass failure,
                         const std::optional<errors::Error>& err) {
  // A time-out or the caller's own cancellation says nothing about the station.
  if (err && (errors::IsDeadline(*err) || errors::IsCanceled(*err))) return false;
  std::optional<Transition> t;
  Observer observer;
  {
    std::lock_guard lock(mu_);
    observer = observer_;
    int i = indexOf(address);
    if (i < 0) return false;
    Station& s = stations_[i];
    State previous = s.State;
    s.State = stateOf(failure);
    s.Failures++;
    // A failure of another station leaves the active one in place.
    if (active_ == i) active_ = -1;
    t = transitionIf(s, previous, err ? err->text() : "request failed");
  }
  emit(t, observer);
  return true;
}

// Takes orderLocked rather than Order, which would lock mu_ a second time. An empty order means
// nothing is enabled; a non-empty one without tcp gives the other error.
errors::Result<Station> Pool::SelectForStream() const {
  std::lock_guard lock(mu_);
  auto order = orderLocked();
  if (order.empty()) return errors::Fail(ErrNoStation);
  for (const auto& s : order) {
    if (StreamCapable(s.Transport)) return s;
  }
  return errors::Fail(ErrStreamUnsupported);
}

}  // namespace market_sdk::station
