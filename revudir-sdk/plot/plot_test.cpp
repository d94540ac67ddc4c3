/*
 * Pins the exact JSON text of three plots, so a changed key order, number format or omission rule
 * fails here. One base plot is copied twice and each copy altered; a table then pairs every plot
 * with its expected text, and one loop serialises and compares them.
 */
#include "revudir-sdk/plot/plot.h"

#include <gtest/gtest.h>

namespace revudir_sdk::plot {
namespace {

using market_sdk::value::FloatSeries;

std::string json(const Plot& p) {
  core::json::Writer w;
  p.WriteJSON(w);
  auto out = w.Finish();
  // A failed Finish is recorded without ending the test; the empty string then mismatches too, and
  // the loop still reaches the later cases.
  EXPECT_TRUE(out.has_value());
  return out.value_or("");
}

TEST(PlotTest, JSONForms) {
  Plot line;
  line.ID = line.Name = "A";
  line.Kind = std::string(kLine);
  line.Pane = "main";
  line.Time = {1, 2};
  // The second point is not valid, yet its 0 is still written, so values and valid stay as long as
  // time.
  line.Series = FloatSeries{{1.5, 0}, {1, 0}};
  line.Style.LineWidth = 1;
  Plot stick = line;
  stick.Name = "STICKLINE";
  stick.Kind = std::string(kStickLine);
  stick.Condition = FloatSeries{{1, 0}, {1, 1}};
  stick.BaseSeries = FloatSeries{{2, 3}, {1, 1}};
  stick.Width = FloatSeries{{0.5, 0.5}, {1, 1}};
  stick.Empty = FloatSeries{{0, 0}, {1, 1}};
  // Replaces the whole style copied from line: LineWidth goes from 1 to 0, so the lineWidth key
  // drops out.
  stick.Style = Style{"#ef5350", 0, true, "colorstick"};
  Plot text = line;
  text.Kind = std::string(kText);
  text.IconType = FloatSeries{{3, 3}, {1, 1}};
  text.Text = "a<b\nc";
  text.Style = Style{};
  struct Case {
    const char* name;
    const Plot* plot;
    const char* want;
  } cases[] = {
      {"output plot has no optional keys", &line,
       R"({"id":"A","name":"A","kind":"line","pane":"main","time":[1,2],)"
       R"("series":{"values":[1.5,0],"valid":[true,false]},"style":{"lineWidth":1}})"},
      {"stick line with its four series", &stick,
       R"({"id":"A","name":"STICKLINE","kind":"stickline","pane":"main","time":[1,2],)"
       R"("series":{"values":[1.5,0],"valid":[true,false]},)"
       R"("condition":{"values":[1,0],"valid":[true,true]},)"
       R"("baseSeries":{"values":[2,3],"valid":[true,true]},)"
       R"("width":{"values":[0.5,0.5],"valid":[true,true]},)"
       R"("empty":{"values":[0,0],"valid":[true,true]},)"
       R"("style":{"color":"#ef5350","drawAbove":true,"columnStyle":"colorstick"}})"},
      {"text escapes and empty style", &text,
       R"({"id":"A","name":"A","kind":"text","pane":"main","time":[1,2],)"
       R"("series":{"values":[1.5,0],"valid":[true,false]},)"
       R"("iconType":{"values":[3,3],"valid":[true,true]},"text":"a\u003cb\nc","style":{}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(json(*c.plot), c.want) << c.name;
}

}  // namespace
}  // namespace revudir_sdk::plot
