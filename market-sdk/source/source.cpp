#include "market-sdk/source/source.h"

#include "core/json/marshal.h"
#include "core/json/time_value.h"

namespace market_sdk::source {

void StationStatus::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Field("name", Name);
  w.Field("address", Address);
  w.Field("transport", Transport);
  w.Field("enabled", Enabled);
  w.Field("default", Default);
  w.Field("state", State);
  w.Field("lastRoundTripNs", LastRoundTrip.ns);
  w.Field("measured", Measured);
  w.Field("failures", Failures);
  w.Field("active", Active);
  w.EndObject();
}

core::errors::Status StationStatus::DecodeJSON(const core::json::Value& v,
                                               core::json::Mode mode) {
  core::json::ObjectDecoder d(v, mode);
  d.Field("name", &Name);
  d.Field("address", &Address);
  d.Field("transport", &Transport);
  d.Field("enabled", &Enabled);
  d.Field("default", &Default);
  d.Field("state", &State);
  d.Field("lastRoundTripNs", &LastRoundTrip.ns);
  d.Field("measured", &Measured);
  d.Field("failures", &Failures);
  d.Field("active", &Active);
  return d.Finish();
}

void GenerationStatus::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Field("id", ID);
  w.Field("station", Station);
  w.Field("files", Files);
  w.Field("bytes", Bytes);
  w.Field("publishedAt", PublishedAt);
  w.EndObject();
}

core::errors::Status GenerationStatus::DecodeJSON(const core::json::Value& v,
                                                  core::json::Mode mode) {
  core::json::ObjectDecoder d(v, mode);
  d.Field("id", &ID);
  d.Field("station", &Station);
  d.Field("files", &Files);
  d.Field("bytes", &Bytes);
  d.Field("publishedAt", &PublishedAt);
  return d.Finish();
}

}  // namespace market_sdk::source
