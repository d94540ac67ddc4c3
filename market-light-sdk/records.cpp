/*
 * Maps the service's JSON keys to record members, one table per record, for the shared JSON code
 * to use in both reading and writing. The order of rows is the order in which keys are written.
 * The financial observation is the exception: it has a decoder of its own that borrows another
 * record's table and adds one key.
 */
#include "market-light-sdk/records.h"

#include "core/json/time_value.h"

namespace market_light_sdk::marketlight {

namespace json = core::json;
using json::Fields;

// The table is a local static, built on the first call and kept until the program ends. That makes
// the returned reference lasting and the first use from several threads well defined.
const Fields<Health>& Health::JSONFields() {
  static const Fields<Health> fields{
      {"status", &Health::Status},
      {"version", &Health::Version},
  };
  return fields;
}

// The list has no OmitEmpty, so an absent one is still written, as null.
const Fields<Capabilities>& Capabilities::JSONFields() {
  static const Fields<Capabilities> fields{
      {"version", &Capabilities::Version},
      {"capabilities", &Capabilities::CapabilityList},
  };
  return fields;
}

const Fields<Dimensions>& Dimensions::JSONFields() {
  static const Fields<Dimensions> fields{
      {"dimensions", &Dimensions::DimensionList},
  };
  return fields;
}

// A parent of 0 means none and its key is left out; level is written even when it is 0.
const Fields<Block>& Block::JSONFields() {
  static const Fields<Block> fields{
      {"blockId", &Block::ID},
      {"name", &Block::Name},
      {"dimension", &Block::Dimension},
      {"level", &Block::Level},
      {"parent", &Block::Parent, json::OmitEmpty},
  };
  return fields;
}

const Fields<Provenance>& Provenance::JSONFields() {
  static const Fields<Provenance> fields{
      {"source", &Provenance::Source},
      {"version", &Provenance::Version},
      {"retrieved", &Provenance::Retrieved, json::OmitEmpty},
  };
  return fields;
}

const Fields<Blocks>& Blocks::JSONFields() {
  static const Fields<Blocks> fields{
      {"dimension", &Blocks::Dimension},
      {"blocks", &Blocks::BlockList},
      {"provenance", &Blocks::Provenance},
  };
  return fields;
}

const Fields<BlockMembers>& BlockMembers::JSONFields() {
  static const Fields<BlockMembers> fields{
      {"block", &BlockMembers::Block},
      {"securities", &BlockMembers::Securities},
      {"provenance", &BlockMembers::Provenance},
  };
  return fields;
}

const Fields<Classification>& Classification::JSONFields() {
  static const Fields<Classification> fields{
      {"security", &Classification::Security},
      {"dimension", &Classification::Dimension},
      {"blocks", &Classification::Blocks},
      {"provenance", &Classification::Provenance},
  };
  return fields;
}

// Decodes one object in two passes over the same value, each with its own table.
core::errors::Status financialObservationDTO::DecodeJSON(const json::Value& v, json::Mode mode) {
  // The observation's table reads the object; "asOf" is read beside it.
  static const Fields<financialObservationDTO> as_of{
      {"asOf", &financialObservationDTO::AsOf},
  };
  auto st = json::DecodeFields(v, market_sdk::financial::Observation::JSONFields(), &Observation,
                               mode, "");
  // This table knows only "asOf", so the pass is lenient to let the observation's keys through. It
  // runs before the first status is looked at, so AsOf can be filled even when the observation
  // fails.
  auto as_of_st = json::DecodeFields(v, as_of, this, json::Mode::kLenient, "");
  // The observation's error wins: with "value":"x" and "asOf":5 the caller hears about value.
  if (!st) return st;
  return as_of_st;
}

}  // namespace market_light_sdk::marketlight
