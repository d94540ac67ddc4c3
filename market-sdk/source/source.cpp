/*
 * Binds the JSON keys of the two status records to their members, in the order in which the keys
 * are written. Both tables are local statics returned by reference, so every call after the first
 * shares the table already built.
 */
#include "market-sdk/source/source.h"

#include "core/json/time_value.h"

namespace market_sdk::source {

const core::json::Fields<StationStatus>& StationStatus::JSONFields() {
  // Initialisation of a local static is thread-safe, so concurrent first calls still build one
  // table.
  static const core::json::Fields<StationStatus> fields{
      {"name", &StationStatus::Name},
      {"address", &StationStatus::Address},
      {"transport", &StationStatus::Transport},
      {"enabled", &StationStatus::Enabled},
      {"default", &StationStatus::Default},
      {"state", &StationStatus::State},
      {"lastRoundTripNs", &StationStatus::LastRoundTrip},
      {"measured", &StationStatus::Measured},
      {"failures", &StationStatus::Failures},
      {"active", &StationStatus::Active},
  };
  return fields;
}

const core::json::Fields<GenerationStatus>& GenerationStatus::JSONFields() {
  static const core::json::Fields<GenerationStatus> fields{
      {"id", &GenerationStatus::ID},
      {"station", &GenerationStatus::Station},
      {"files", &GenerationStatus::Files},
      {"bytes", &GenerationStatus::Bytes},
      {"publishedAt", &GenerationStatus::PublishedAt},
  };
  return fields;
}

}  // namespace market_sdk::source
