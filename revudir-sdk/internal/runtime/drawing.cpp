// Drawing statements (STICKLINE, DRAWICON, DRAWTEXT) and the plot options
// that output modifiers select.
#include <cmath>
#include <cstdio>

#include "core/fmt/fmt.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "revudir-sdk/internal/runtime/internal.h"

namespace revudir_sdk::runtime {

using core::errors::Fail;
using core::fmt::Errorf;

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Expects a character that passed isHexDigit. Anything that is not a digit or a lowercase letter
// falls to the last line, which is right only for 'A' to 'F'.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// A colour written BBGGRR as "#rrggbb"; nothing when not six hex digits.
std::optional<std::string> colorFromBGR(std::string_view bgr) {
  // Checks the characters but not the length, while the code below reads positions 0 to 5. The
  // caller has to pass six characters, which plotOptions does by testing for a name of 11.
  for (char c : bgr) {
    if (!isHexDigit(c)) return std::nullopt;
  }
  auto byte = [&](size_t at) { return hexValue(bgr[at]) * 16 + hexValue(bgr[at + 1]); };
  // The pairs are read back to front to turn blue-green-red into red-green-blue: "0000FF" has FF
  // as its last pair and becomes "#ff0000".
  return core::fmt::Sprintf("#%02x%02x%02x", byte(4), byte(2), byte(0));
}

// The leading decimal number of `text` (digits with an optional sign,
// fraction and exponent); only finite numbers are accepted, so a line
// width is never NaN or infinite.
std::optional<double> leadingDecimal(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const size_t digitsStart = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  // Digits before and after the point are counted together, so "5." and ".5" are numbers while "."
  // or a lone sign is not.
  size_t digits = i - digitsStart;
  if (i < text.size() && text[i] == '.') {
    ++i;
    const size_t f = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    digits += i - f;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    const size_t e = j;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    // The exponent is taken only when at least one digit follows it. "2E" therefore reads as 2 and
    // the E is left as trailing text.
    if (j > e) i = j;
  }
  // strtod needs a terminated string, and cutting at i keeps it from reading forms the scan did
  // not accept: "0x10" is passed as "0".
  const std::string number(text.substr(0, i));
  const double v = std::strtod(number.c_str(), nullptr);
  // A long exponent such as "1e999" overflows to infinity, so well-formed digits alone are not
  // enough.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

// Applies the modifiers in order, so for the same property the last one wins: COLORRED followed by
// COLORBLUE is blue. Names match in any case, and a name that matches no branch is ignored without
// an error.
PlotOptions plotOptions(const std::vector<ir::Modifier>& modifiers, std::string_view defaultPane) {
  PlotOptions o;
  o.kind = std::string(plot::kLine);
  // A blank default pane becomes "main", while any other is kept exactly as given, spaces
  // included.
  o.pane = core::text::TrimSpace(defaultPane).empty() ? "main" : std::string(defaultPane);
  o.style.LineWidth = 1;
  for (const ir::Modifier& m : modifiers) {
    // Holds the uppercase text that the view n refers to, so it has to stay alive for the whole
    // iteration.
    const std::string name = core::text::ToUpper(m.Name);
    const std::string_view n = name;
    if (n == "COLORSTICK") {
      o.kind = std::string(plot::kHistogram);
      o.style.ColumnStyle = "colorstick";
    } else if (n == "VOLSTICK") {
      o.kind = std::string(plot::kHistogram);
      o.style.ColumnStyle = "volstick";
    } else if (n == "DRAWABOVE") {
      o.style.DrawAbove = true;
    } else if (n == "MAIN" || n == "PANE0") {
      o.pane = "main";
    } else if (n == "SUBPANE" || n == "PANE1") {
      o.pane = "pane-1";
    } else if (n == "COLORRED") {
      o.style.Color = "#ef5350";
    } else if (n == "COLORGREEN") {
      o.style.Color = "#26a69a";
    } else if (n.size() > 4 && n.starts_with("PANE")) {
      // PANE0 and PANE1 are caught by the earlier branches, so PANE0 means the main pane and not
      // "pane-0". PANE2 gives "pane-2".
      o.pane = "pane-" + core::text::ToUpper(n.substr(4));
    } else if (n == "COLORYELLOW") {
      o.style.Color = "#f0c85a";
    } else if (n == "COLORBLUE") {
      o.style.Color = "#4d8dff";
    } else if (n == "COLORCYAN") {
      o.style.Color = "#3fd7d2";
    } else if (n == "COLORMAGENTA") {
      o.style.Color = "#d66bff";
    } else if (n == "COLORWHITE") {
      o.style.Color = "#dce4ef";
    } else if (n.size() == 11 && n.starts_with("COLOR")) {
      // Eleven characters are "COLOR" plus six hex digits. COLORYELLOW has the same length, so the
      // named colours must be tested first. If the digits do not parse, the colour set so far
      // stays.
      if (auto c = colorFromBGR(n.substr(5))) o.style.Color = *c;
    } else if (n.size() > 9 && n.starts_with("LINETHICK")) {
      // LINETHICK3 sets a width of 3. Without a leading number the earlier width is kept.
      if (auto w = leadingDecimal(n.substr(9))) o.style.LineWidth = *w;
    }
  }
  return o;
}

// Test this before calling buildDrawingPlot, which dereferences Expr without a check of its own.
bool isDrawing(const ir::Instruction& in) {
  using functions::spec::BuiltinId;
  if (in.Expr == nullptr || in.Expr->Kind != ir::ExprKind::kCall) return false;
  const BuiltinId b = in.Expr->Builtin;
  return b == BuiltinId::kSTICKLINE || b == BuiltinId::kDRAWICON || b == BuiltinId::kDRAWTEXT;
}

// Options and identity are filled first, then the arguments are checked and evaluated through the
// callback, and last they are moved into the fields that the drawing kind uses. Any error drops
// the whole plot.
Expected<plot::Plot> buildDrawingPlot(const ir::Instruction& in, const Times& times,
                                    std::string_view defaultPane, const Evaluate& evaluate) {
  const PlotOptions options = plotOptions(in.Modifiers, defaultPane);
  const ir::Expr& call = *in.Expr;
  const std::string& name = call.Name;
  plot::Plot p;
  p.ID = in.Name;
  p.Name = name;
  p.Pane = options.pane;
  p.Style = options.style;
  p.Time = times;

  using functions::spec::BuiltinId;
  const BuiltinId b = call.Builtin;
  // Runs before the general arity check so that a wrong count also gets this fuller message. The
  // third argument must be a literal because its text is copied from the expression and never
  // evaluated.
  if (b == BuiltinId::kDRAWTEXT && (call.Args.size() != 3 || call.Args[2]->Kind != ir::ExprKind::kString)) {
    return Fail(Error::New("DRAWTEXT expects condition, price, and a string literal"));
  }
  // The fixed indexes into args further down depend on this check, as nothing later tests the
  // count.
  RETURN_IF_ERROR(checkArity(b, call.Args.size()));
  const size_t evaluated = b == BuiltinId::kDRAWTEXT ? 2 : call.Args.size();
  std::vector<Series> args;
  for (size_t i = 0; i < evaluated; ++i) {
    auto v = evaluate(call.Args[i].get());
    RETURN_IF_ERROR(v);
    // take() gives an owned series, so the branches below can move the arguments into the plot.
    args.push_back(std::move(*v).take());
  }

  if (b == BuiltinId::kSTICKLINE) {
    p.Kind = std::string(plot::kStickLine);
    p.Condition = std::move(args[0]);
    p.BaseSeries = std::move(args[1]);
    p.Series = std::move(args[2]);
    p.Width = std::move(args[3]);
    p.Empty = std::move(args[4]);
  } else if (b == BuiltinId::kDRAWICON) {
    // These references point into args, so the loop has to finish before the moves below empty
    // those series.
    const Series& cond = args[0];
    const Series& type = args[2];
    for (size_t i = 0; i < times.size(); ++i) {
      // The type is checked only on bars where an icon is drawn, so it may be absent or out of
      // range wherever the condition is false or absent.
      if (!cond.Valid[i] || cond.Values[i] == 0) continue;
      const double t = type.Valid[i] ? type.Values[i] : 0;
      if (!type.Valid[i] || t != std::trunc(t) || t < 1 || t > 51) {
        return Fail(Errorf("DRAWICON TYPE at bar %d must be an integer from 1 to 51", i));
      }
    }
    p.Kind = std::string(plot::kIcon);
    p.Condition = std::move(args[0]);
    p.Series = std::move(args[1]);
    p.IconType = std::move(args[2]);
  } else {
    const std::string& text = call.Args[2]->Text;
    // Counts characters and not bytes, so multi-byte text gets the same limit: 250 pass and 251
    // fail.
    if (core::text::RuneCount(text) > 250) return Fail(Error::New("DRAWTEXT text exceeds 250 characters"));
    p.Kind = std::string(plot::kText);
    p.Condition = std::move(args[0]);
    p.Series = std::move(args[1]);
    p.Text = text;
    // '&' stands for a line break in the text. Each is replaced by one character, so the length
    // checked above does not change.
    for (char& c : p.Text) {
      if (c == '&') c = '\n';
    }
  }
  return p;
}

}  // namespace revudir_sdk::runtime
