// Plot records: how a chart draws one statement of a formula result. An
// output statement gives a line or a histogram; a drawing statement
// (STICKLINE, DRAWICON, DRAWTEXT) gives a stick line, an icon or a text.
//
// A plot's times and series are shared storage (market_sdk::value::Buffer)
// that no holder can change, so a plot may outlive the evaluator and share
// its lists with the result's values and with other plots.
//
// JSON form, keys in field order: "id","name","kind","pane","time","series",
// then "condition","baseSeries","width","empty","iconType" when present,
// "text" when not empty, and "style" (each style key left out when empty,
// 0 or false).
//
// Plain values; distinct plots may be used from different threads.
#ifndef REVUDIR_SDK_PLOT_PLOT_H_
#define REVUDIR_SDK_PLOT_PLOT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/writer.h"
#include "market-sdk/value/float_series.h"

namespace revudir_sdk::plot {

// "line", "histogram", "stickline", "icon" or "text".
using Kind = std::string;
inline constexpr std::string_view kLine = "line";
inline constexpr std::string_view kHistogram = "histogram";
inline constexpr std::string_view kStickLine = "stickline";
inline constexpr std::string_view kIcon = "icon";
inline constexpr std::string_view kText = "text";

struct Style {
  std::string Color;       // "#rrggbb" or empty
  double LineWidth = 0;    // 1 unless LINETHICK sets it
  bool DrawAbove = false;
  std::string ColumnStyle;  // "colorstick", "volstick" or empty

  void WriteJSON(core::json::Writer& w) const;
  friend bool operator==(const Style&, const Style&) = default;
};

struct Plot {
  std::string ID;
  std::string Name;
  plot::Kind Kind;
  std::string Pane;
  market_sdk::value::Buffer<int64_t> Time;
  market_sdk::value::FloatSeries Series;
  std::optional<market_sdk::value::FloatSeries> Condition;
  std::optional<market_sdk::value::FloatSeries> BaseSeries;
  std::optional<market_sdk::value::FloatSeries> Width;
  std::optional<market_sdk::value::FloatSeries> Empty;
  std::optional<market_sdk::value::FloatSeries> IconType;
  std::string Text;
  plot::Style Style;

  void WriteJSON(core::json::Writer& w) const;
  friend bool operator==(const Plot&, const Plot&) = default;
};

}  // namespace revudir_sdk::plot

#endif  // REVUDIR_SDK_PLOT_PLOT_H_
