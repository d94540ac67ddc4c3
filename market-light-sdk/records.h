// The light market data service's own records: health, capabilities,
// classification dimensions, blocks with their members and provenance, and
// the financial observation as the service sends it (with the time it was
// asked for). Everything else the service answers uses the DataHost and
// reference records (bars, quote, minute, reference query results).
//
// JSON keys are the service's wire format; the command line writes the
// records back with the same keys. A list the service left out or sent as
// null stays absent (written back as null), an empty list stays empty ([]).
//
// Plain values; safe to copy and share between threads.
#ifndef MARKET_LIGHT_SDK_RECORDS_H_
#define MARKET_LIGHT_SDK_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/fields.h"
#include "core/time/time.h"
#include "market-sdk/financial/financial.h"

namespace market_light_sdk::marketlight {

// A list that may be absent (null on the wire).
template <class T>
using List = std::optional<std::vector<T>>;

// {"status","version"}
struct Health {
  std::string Status;
  std::string Version;

  static const core::json::Fields<Health>& JSONFields();
};

// {"version","capabilities"}
struct Capabilities {
  std::string Version;
  List<std::string> CapabilityList;  // "capabilities"

  static const core::json::Fields<Capabilities>& JSONFields();
};

// {"dimensions"}
struct Dimensions {
  List<std::string> DimensionList;  // "dimensions"

  static const core::json::Fields<Dimensions>& JSONFields();
};

// {"blockId","name","dimension","level","parent"?}; parent left out when 0.
struct Block {
  uint32_t ID = 0;
  std::string Name;
  std::string Dimension;
  int64_t Level = 0;
  uint32_t Parent = 0;

  static const core::json::Fields<Block>& JSONFields();
};

// Where a block dictionary came from: {"source","version","retrieved"?}.
struct Provenance {
  std::string Source;
  std::string Version;
  std::string Retrieved;  // left out when empty

  static const core::json::Fields<Provenance>& JSONFields();
};

// {"dimension","blocks","provenance"}
struct Blocks {
  std::string Dimension;
  List<marketlight::Block> BlockList;  // "blocks"
  marketlight::Provenance Provenance;

  static const core::json::Fields<Blocks>& JSONFields();
};

// {"block","securities","provenance"}
struct BlockMembers {
  marketlight::Block Block;
  List<std::string> Securities;
  marketlight::Provenance Provenance;

  static const core::json::Fields<BlockMembers>& JSONFields();
};

// {"security","dimension","blocks","provenance"}
struct Classification {
  std::string Security;
  std::string Dimension;
  List<marketlight::Block> Blocks;
  marketlight::Provenance Provenance;

  static const core::json::Fields<Classification>& JSONFields();
};

// A financial observation as the service sends it: the fields and keys of
// financial::Observation plus the time it was asked for ("asOf"), which the
// client reads and drops.
struct financialObservationDTO {
  market_sdk::financial::Observation Observation;
  core::time::Time AsOf;

  core::errors::Status DecodeJSON(const core::json::Value& v, core::json::Mode mode);
};

}  // namespace market_light_sdk::marketlight

#endif  // MARKET_LIGHT_SDK_RECORDS_H_
