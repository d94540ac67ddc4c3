/*
 * Lists the JSON keys of a quote with the members they fill, in writing order, as one table built
 * on first use and then shared.
 */
#include "market-sdk/quote/quote.h"

#include "core/json/time_value.h"

namespace market_sdk::quote {

const core::json::Fields<Snapshot>& Snapshot::JSONFields() {
  using core::json::OmitEmpty;
  // The key texts are the wire form: a member may be renamed here, a key may not.
  static const core::json::Fields<Snapshot> fields{
      {"status", &Snapshot::Status},
      {"source", &Snapshot::Source},
      {"security", &Snapshot::Security},
      {"observedAt", &Snapshot::ObservedAt},
      {"open", &Snapshot::Open},
      {"high", &Snapshot::High},
      {"low", &Snapshot::Low},
      {"last", &Snapshot::Last},
      {"prevClose", &Snapshot::Close},
      {"volume", &Snapshot::Volume},
      {"amount", &Snapshot::Amount},
      {"upLimit", &Snapshot::UpLimit, OmitEmpty},
      {"downLimit", &Snapshot::DownLimit, OmitEmpty},
  };
  return fields;
}

}  // namespace market_sdk::quote
