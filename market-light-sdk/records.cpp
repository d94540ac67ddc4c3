#include "market-light-sdk/records.h"

#include "core/json/marshal.h"
#include "core/json/time_value.h"

namespace market_light_sdk::marketlight {

namespace json = core::json;
using core::errors::Status;

void Health::WriteJSON(json::Writer& w) const {
  w.BeginObject();
  w.Field("status", Status);
  w.Field("version", Version);
  w.EndObject();
}

Status Health::DecodeJSON(const json::Value& v, json::Mode mode) {
  json::ObjectDecoder d(v, mode);
  d.Field("status", &Status);
  d.Field("version", &Version);
  return d.Finish();
}

void Capabilities::WriteJSON(json::Writer& w) const {
  w.BeginObject();
  w.Field("version", Version);
  w.Field("capabilities", CapabilityList);
  w.EndObject();
}

Status Capabilities::DecodeJSON(const json::Value& v, json::Mode mode) {
  json::ObjectDecoder d(v, mode);
  d.Field("version", &Version);
  d.Field("capabilities", &CapabilityList);
  return d.Finish();
}

void Dimensions::WriteJSON(json::Writer& w) const {
  w.BeginObject();
  w.Field("dimensions", DimensionList);
  w.EndObject();
}

Status Dimensions::DecodeJSON(const json::Value& v, json::Mode mode) {
  json::ObjectDecoder d(v, mode);
  d.Field("dimensions", &DimensionList);
  return d.Finish();
}

void Block::WriteJSON(json::Writer& w) const {
  w.BeginObject();
  w.Field("blockId", ID);
  w.Field("name", Name);
  w.Field("dimension", Dimension);
  w.Field("level", Level);
  if (Parent != 0) w.Field("parent", Parent);
  w.EndObject();
}

Status Block::DecodeJSON(const json::Value& v, json::Mode mode) {
  json::ObjectDecoder d(v, mode);
  d.Field("blockId", &ID);
  d.Field("name", &Name);
  d.Field("dimension", &Dimension);
  d.Field("level", &Level);
  d.Field("parent", &Parent);
  return d.Finish();
}

void Provenance::WriteJSON(json::Writer& w) const {
  w.BeginObject();
  w.Field("source", Source);
  w.Field("version", Version);
  if (!Retrieved.empty()) w.Field("retrieved", Retrieved);
  w.EndObject();
}

Status Provenance::DecodeJSON(const json::Value& v, json::Mode mode) {
  json::ObjectDecoder d(v, mode);
  d.Field("source", &Source);
  d.Field("version", &Version);
  d.Field("retrieved", &Retrieved);
  return d.Finish();
}

void Blocks::WriteJSON(json::Writer& w) const {
  w.BeginObject();
  w.Field("dimension", Dimension);
  w.Field("blocks", BlockList);
  w.Field("provenance", Provenance);
  w.EndObject();
}

Status Blocks::DecodeJSON(const json::Value& v, json::Mode mode) {
  json::ObjectDecoder d(v, mode);
  d.Field("dimension", &Dimension);
  d.Field("blocks", &BlockList);
  d.Field("provenance", &Provenance);
  return d.Finish();
}

void BlockMembers::WriteJSON(json::Writer& w) const {
  w.BeginObject();
  w.Field("block", Block);
  w.Field("securities", Securities);
  w.Field("provenance", Provenance);
  w.EndObject();
}

Status BlockMembers::DecodeJSON(const json::Value& v, json::Mode mode) {
  json::ObjectDecoder d(v, mode);
  d.Field("block", &Block);
  d.Field("securities", &Securities);
  d.Field("provenance", &Provenance);
  return d.Finish();
}

void Classification::WriteJSON(json::Writer& w) const {
  w.BeginObject();
  w.Field("security", Security);
  w.Field("dimension", Dimension);
  w.Field("blocks", Blocks);
  w.Field("provenance", Provenance);
  w.EndObject();
}

Status Classification::DecodeJSON(const json::Value& v, json::Mode mode) {
  json::ObjectDecoder d(v, mode);
  d.Field("security", &Security);
  d.Field("dimension", &Dimension);
  d.Field("blocks", &Blocks);
  d.Field("provenance", &Provenance);
  return d.Finish();
}

Status financialObservationDTO::DecodeJSON(const json::Value& v, json::Mode mode) {
  auto st = Observation.DecodeJSON(v, mode);
  json::ObjectDecoder d(v, json::Mode::kLenient);
  d.Field("asOf", &AsOf);
  auto as_of = d.Finish();
  if (!st) return st;
  return as_of;
}

}  // namespace market_light_sdk::marketlight
