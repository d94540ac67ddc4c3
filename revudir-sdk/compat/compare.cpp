// Running a fixture's formula and holding its output against the expected
// series.
#include <cmath>

#include "core/fmt/fmt.h"
#include "core/json/marshal.h"
#include "revudir-sdk/compat/compat.h"
#include "revudir-sdk/compat/internal.h"
#include "revudir-sdk/revudir/revudir.h"

namespace revudir_sdk::compat {

namespace errors = core::errors;
using core::fmt::Errorf;

// Formats diagnostics on one line for the compile error in Compare: items are separated by a
// space, and positions read {offset line column}. The space before the hint is written even when
// the hint is empty, so such an item ends in " }". No items give "[]".
std::string plainDiagnostics(std::span<const diagnostic::Diagnostic> items) {
  auto pos = [](const span::Position& p) {
    return core::fmt::Sprintf("{%d %d %d}", p.Offset, p.Line, p.Column);
  };
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& d = items[i];
    if (i > 0) out += ' ';
    out += "{" + d.Code + " " + d.Message + " " + d.Severity + " " + d.Dialect + " {" +
           pos(d.Span.Start) + " " + pos(d.Span.End) + "} " + d.Hint + "}";
  }
  return out + "]";
}

// The limit is |expected| * relative + absolute, bounds included: for 100 with 0.5 and 0.01 it is
// 1.5, so 98.5 passes and 98.49 does not. Two equal infinities fail, since their difference is
// NaN. fma rounds the limit once instead of twice.
bool withinTolerance(double actual, double expected, double absolute, double relative) {
  if (std::isnan(actual) || std::isnan(expected)) return false;
  return std::abs(actual - expected) <= std::fma(std::abs(expected), relative, absolute);
}

// A fixture that is null, invalid, does not compile or does not execute is an error; disagreement
// with the engine is a successful result with Passed false. Validation runs here too, because a
// caller can fill in a Fixture without going through Decode.
errors::Result<Report> Compare(const Fixture* fixture) {
  if (fixture == nullptr) return errors::Fail(errors::Error::New("fixture is nil"));
  if (auto st = fixture->Validate(); !st) return errors::Fail(st.error());
  revudir::CompileOptions options;
  options.Dialect = fixture->Dialect;
  options.Parameters = fixture->Parameters;
  auto compiled = revudir::Compile(fixture->Revudir, options);
  if (!compiled.Program) {
    return errors::Fail(Errorf("compile fixture %s: %s", fixture->ID,
                               plainDiagnostics(compiled.Diagnostics)));
  }
  auto result =
      compiled.Program->Execute(revudir::MarketDataFromBars(fixture->Bars), revudir::ExecuteOptions{});
  if (!result) return errors::Fail(Errorf("execute fixture %s: %w", fixture->ID, result.error()));

  Report r;
  r.FixtureID = fixture->ID;
  const double abs_tol = fixture->Tolerance.Absolute;
  const double rel_tol = fixture->Tolerance.Relative;
  // The map yields names in sorted order, so mismatches come out by series name and then by index.
  // Series the formula produces but the fixture does not list are ignored.
  for (const auto& [name, expected] : fixture->Expected) {
    auto found = result->Values.find(name);
    if (found == result->Values.end()) {
      // A missing series adds one mismatch, whatever its length, and leaves Compared unchanged.
      r.Mismatches.push_back({name, -1, "series is missing", std::nullopt, std::nullopt});
      continue;
    }
    const auto& series = found->second;
    for (size_t i = 0; i < expected.size(); ++i) {
      r.Compared++;
      // An engine series shorter than the bars holds no value past its end.
      const bool valid = i < series.Valid.size() && i < series.Values.size() && series.Valid[i];
      std::optional<double> actual;
      if (valid) actual = series.Values[i];
      const auto idx = static_cast<int64_t>(i);
      // Presence is settled before tolerance. When both sides lack a value the bar matches, though
      // it still counts as compared.
      if (expected[i]) {
        if (!actual) {
          r.Mismatches.push_back({name, idx, "actual value is invalid", expected[i], std::nullopt});
        } else if (!withinTolerance(*actual, *expected[i], abs_tol, rel_tol)) {
          r.Mismatches.push_back({name, idx, "value exceeds tolerance", expected[i], actual});
        }
      } else if (actual) {
        r.Mismatches.push_back({name, idx, "expected invalid value", std::nullopt, actual});
      }
    }
  }
  r.Passed = r.Mismatches.empty();
  return r;
}

// Both values are written for every mismatch; an absent one appears as null.
void Mismatch::WriteJSON(core::json::Writer& w) const {
  w.BeginObject()
      .Field("series", Series)
      .Field("index", Index)
      .Field("reason", Reason)
      .Field("expected", Expected)
      .Field("actual", Actual)
      .EndObject();
}

void Report::WriteJSON(core::json::Writer& w) const {
  w.BeginObject().Field("fixtureId", FixtureID).Field("passed", Passed).Field("compared", Compared);
  if (!Mismatches.empty()) w.Field("mismatches", Mismatches);
  w.EndObject();
}

}  // namespace revudir_sdk::compat
