// The station pool: the configured DataHost stations of one client, in
// configured order, with each station's transport, enabled flag, state,
// last round trip and failure count.
//
// The pool decides the order in which the next request tries the enabled
// stations ("sticky": the station that last succeeded first, then the others
// in configured order; "quality_aware": the tail sorted by state and round
// trip), picks the station for push streams, and reports every change of a
// station's state to one observer. It does no input or output of its own.
//
// Thread safety: every operation may be called from any thread. One lock
// guards the pool; the observer is called after the lock is released, in the
// thread that made the change, so it may call back into the pool, and it may
// run on several threads at once. Every list handed out is a copy.
#ifndef MARKET_SDK_INTERNAL_STATION_STATION_H_
#define MARKET_SDK_INTERNAL_STATION_STATION_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"

namespace market_sdk::station {

// "tcp", "http" or "https".
using Transport = std::string;
inline constexpr std::string_view kTransportTCP = "tcp";
inline constexpr std::string_view kTransportHTTP = "http";
inline constexpr std::string_view kTransportHTTPS = "https";
// Only the binary protocol carries push streams.
inline bool StreamCapable(std::string_view transport) { return transport == kTransportTCP; }

// Why an attempt at a station failed; RecordFailure makes it the station's
// state.
enum class FailureClass : std::uint8_t { kRequestError, kUnavailable, kInvalidResponse };

// The pool sets disabled, standby and connected itself; the others are the
// failure classes.
enum class State : std::uint8_t {
  kDisabled,
  kStandby,
  kConnected,
  kRequestError,
  kUnavailable,
  kInvalidResponse,
};

// The one spelling of a state wherever it is shown or written: "disabled",
// "standby", "connected", "request_error", "unavailable", "invalid_response".
std::string_view StateName(State state);

// "sticky" or "quality_aware".
using ReconnectStrategy = std::string;
inline constexpr std::string_view kSticky = "sticky";
inline constexpr std::string_view kQualityAware = "quality_aware";

extern const core::errors::Kind ErrNoStation;          // "no enabled station available"
extern const core::errors::Kind ErrStreamUnsupported;  // "push stream requires a tcp station"

struct Station {
  std::string Name;
  std::string Address;  // normalised; the key of every operation (exact match)
  station::Transport Transport;
  bool Enabled = false;
  bool Default = false;
  station::State State = station::State::kDisabled;
  std::chrono::nanoseconds Duration{0};  // round trip of the last recorded success
  bool Measured = false;
  int Failures = 0;  // failures since the last success
};

struct Transition {
  std::string Address;
  station::State Previous = station::State::kDisabled;
  station::State Current = station::State::kDisabled;
  int Failures = 0;
  std::string Reason;
};

struct NormalizedAddress {
  std::string address;
  Transport transport;
};

// Trims the address; text without "://" is taken as "tcp://" + text. URLs must
// use tcp, http or https and carry no user information.
core::errors::Result<NormalizedAddress> NormalizeAddress(std::string_view address);

// A disabled station in state "disabled".
core::errors::Result<Station> NewStation(std::string name, std::string_view address,
                                         bool is_default);

class Pool {
 public:
  using Observer = std::function<void(const Transition&)>;

  Pool(std::vector<Station> stations, ReconnectStrategy strategy);
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void SetObserver(Observer observer);
  std::vector<Station> Stations() const;
  std::optional<Station> Active() const;
  core::errors::Status SetEnabled(std::string_view address, bool enabled);
  // The enabled stations in the order the next request tries them.
  std::vector<Station> Order() const;
  void RecordSuccess(std::string_view address, std::chrono::nanoseconds duration);
  // Records nothing (false) for a cancellation, a deadline or any time-out.
  bool RecordFailure(std::string_view address, FailureClass failure,
                     const std::optional<core::errors::Error>& err);
  core::errors::Result<Station> SelectForStream() const;

 private:
  std::vector<Station> orderLocked() const;
  int indexOf(std::string_view address) const;
  static void emit(const std::optional<Transition>& t, const Observer& observer);

  mutable std::mutex mu_;
  std::vector<Station> stations_;
  int active_ = -1;
  ReconnectStrategy strategy_;
  Observer observer_;
};

}  // namespace market_sdk::station

#endif  // MARKET_SDK_INTERNAL_STATION_STATION_H_
