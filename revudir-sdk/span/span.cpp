/*
 * Writes positions and spans as JSON with a fixed key order; a span nests its two positions as
 * objects under their keys.
 */
#include "revudir-sdk/span/span.h"

namespace revudir_sdk::span {

void Position::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Key("offset").Int(Offset);
  w.Key("line").Int(Line);
  w.Key("column").Int(Column);
  w.EndObject();
}

void Span::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Key("start");
  Start.WriteJSON(w);
  w.Key("end");
  End.WriteJSON(w);
  w.EndObject();
}

}  // namespace revudir_sdk::span
