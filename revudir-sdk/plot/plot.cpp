/*
 * Writes a plot and its style as JSON objects, leaving out optional fields that are unset so that
 * readers must treat a missing key as the default. The plot calls the style's writer for its
 * nested object.
 */
#include "revudir-sdk/plot/plot.h"

namespace revudir_sdk::plot {

void Style::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  if (!Color.empty()) w.Key("color").String(Color);
  // Zero counts as unset, so a width of 0 produces no key.
  if (LineWidth != 0) w.Key("lineWidth").Float(LineWidth);
  if (DrawAbove) w.Key("drawAbove").Bool(true);
  if (!ColumnStyle.empty()) w.Key("columnStyle").String(ColumnStyle);
  w.EndObject();
}

void Plot::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Key("id").String(ID);
  w.Key("name").String(Name);
  w.Key("kind").String(Kind);
  w.Key("pane").String(Pane);
  w.Key("time").BeginArray();
  for (int64_t t : Time) w.Int(t);
  w.EndArray();
  w.Key("series");
  Series.WriteJSON(w);
  // The table fixes the key order; an engaged series is written even if it is empty.
  const std::pair<const char*, const std::optional<market_sdk::value::FloatSeries>*> optional[] = {
      {"condition", &Condition}, {"baseSeries", &BaseSeries}, {"width", &Width},
      {"empty", &Empty},         {"iconType", &IconType}};
  for (const auto& [key, series] : optional) {
    if (!series->has_value()) continue;
    w.Key(key);
    (*series)->WriteJSON(w);
  }
  if (!Text.empty()) w.Key("text").String(Text);
  // This key is written even for a default style, whose value may be an empty object.
  w.Key("style");
  Style.WriteJSON(w);
  w.EndObject();
}

}  // namespace revudir_sdk::plot
