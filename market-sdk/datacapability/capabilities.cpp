/*
 * Defines the not-found error kind and writes a security event observation as one JSON object.
 * Keys go out in call order and none is skipped when empty, so reordering the calls changes the
 * output text.
 */
#include "market-sdk/datacapability/capabilities.h"

#include "core/json/marshal.h"
#include "core/json/time_value.h"

namespace market_sdk::datacapability {

const core::errors::Kind ErrSecurityEventNotFound{"security event observation not found"};

void SecurityEventObservation::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Field("security", Security);
  w.Field("eventType", EventType);
  w.Field("eventDate", EventDate);
  w.Field("visibleAt", VisibleAt);
  w.Field("effectiveAt", EffectiveAt);
  w.Field("sourceUrl", SourceURL);
  w.Field("collectedAt", CollectedAt);
  w.Field("eventId", EventID);
  w.EndObject();
}

}  // namespace market_sdk::datacapability
