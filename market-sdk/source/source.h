// Records that describe where market data and reference files come from:
// the status of one configured DataHost station (StationStatus), the
// description of a station's cached file generation (GenerationStatus), the
// descriptor of a data source, its transports, and the error kind of a
// cache without a published generation.
//
// JSON forms, keys in field order:
//   StationStatus:    name, address, transport, enabled, default, state,
//                     lastRoundTripNs (integer nanoseconds), measured,
//                     failures, active
//   GenerationStatus: id, station, files, bytes, publishedAt (RFC 3339 in
//                     the zone the time carries)
//
// Plain values; safe to copy and share between threads.
#ifndef MARKET_SDK_SOURCE_SOURCE_H_
#define MARKET_SDK_SOURCE_SOURCE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors/errors.h"
#include "core/json/fields.h"
#include "core/time/duration.h"
#include "core/time/time.h"

namespace market_sdk::source {

// "no file generation has been published"; a failed look-up reads
// "no file generation has been published: <cause>".
inline const core::errors::Kind ErrNoGeneration{"no file generation has been published"};

// How a station is reached: "tcp", "http" or "https".
using Transport = std::string;
inline constexpr std::string_view TransportTCP = "tcp";
inline constexpr std::string_view TransportHTTP = "http";
inline constexpr std::string_view TransportHTTPS = "https";

// One station in a client's status list.
struct StationStatus {
  std::string Name;
  std::string Address;
  std::string Transport;
  bool Enabled = false;
  bool Default = false;
  std::string State;
  core::time::Duration LastRoundTrip;  // JSON "lastRoundTripNs"
  bool Measured = false;
  int64_t Failures = 0;
  bool Active = false;

  static const core::json::Fields<StationStatus>& JSONFields();

  friend bool operator==(const StationStatus&, const StationStatus&) = default;
};

// The cached file generation of one station.
struct GenerationStatus {
  std::string ID;
  std::string Station;
  int64_t Files = 0;
  int64_t Bytes = 0;
  core::time::Time PublishedAt;  // modification time of the CURRENT pointer

  static const core::json::Fields<GenerationStatus>& JSONFields();
};

// A data source as a program configures it. No JSON form of its own.
struct Descriptor {
  std::string Kind;
  std::string Name;
  std::string Address;
  source::Transport Transport;
  bool Enabled = false;
};

}  // namespace market_sdk::source

#endif  // MARKET_SDK_SOURCE_SOURCE_H_
