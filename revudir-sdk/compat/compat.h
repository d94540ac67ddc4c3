// Compatibility fixtures: one formula with bars and the output series a
// trading terminal produced for it (or a published example documents).
// Load decodes a fixture strictly and validates it; Compare runs the formula
// through the public formula interface and holds every expected series
// against the engine's output within the fixture's tolerance. BuildCoverage
// reports which cells (family x dialect) of a structural suite a passing
// platform export verifies, and what source evidence backs each cell.
//
// Every call works on its own values: distinct calls may run on different
// threads at once.
#ifndef REVUDIR_SDK_COMPAT_COMPAT_H_
#define REVUDIR_SDK_COMPAT_COMPAT_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/fields.h"
#include "core/json/writer.h"
#include "market-sdk/market/bar.h"

namespace revudir_sdk::compat {

inline constexpr int64_t SchemaVersion = 1;
inline constexpr std::string_view kStructuralSuite = "representative-v0.1";

struct Provenance {
  std::string Kind;  // "platform-export" or "documented-example"
  std::string Platform;
  std::string Version;
  std::string ExportedAt;  // RFC 3339 with a zone
  std::string Source;
  static const core::json::Fields<Provenance>& JSONFields();
};

struct Market {
  std::string Security, Period, Adjustment;
  static const core::json::Fields<Market>& JSONFields();
};

struct Tolerance {
  double Absolute = 0;
  double Relative = 0;
  static const core::json::Fields<Tolerance>& JSONFields();
};

struct MatrixCell {
  std::string Suite, Family;
  static const core::json::Fields<MatrixCell>& JSONFields();
};

struct Fixture {
  int64_t SchemaVersion = 0;
  std::string ID;
  std::string Dialect;
  std::string Revudir;
  std::map<std::string, double> Parameters;
  compat::Provenance Provenance;
  compat::Market Market;
  compat::Tolerance Tolerance;
  std::vector<market_sdk::market::Bar> Bars;
  // Series name -> one entry per bar; an absent entry expects no value.
  std::map<std::string, std::vector<std::optional<double>>> Expected;
  std::optional<MatrixCell> Matrix;

  static const core::json::Fields<Fixture>& JSONFields();
  // The first failure in a fixed order; nothing when the fixture is sound.
  core::errors::Status Validate() const;
};

struct Mismatch {
  std::string Series;
  int64_t Index = 0;  // -1 when the whole series is missing
  std::string Reason;
  std::optional<double> Expected;
  std::optional<double> Actual;
  void WriteJSON(core::json::Writer& w) const;
};

struct Report {
  std::string FixtureID;
  bool Passed = false;
  int64_t Compared = 0;
  std::vector<Mismatch> Mismatches;  // left out of JSON when empty
  void WriteJSON(core::json::Writer& w) const;
};

// Decodes one fixture from the text of a file, then validates it.
core::errors::Result<Fixture> Decode(std::string_view text);
core::errors::Result<Fixture> Load(const std::string& path);
// Null fixture: "fixture is nil".
core::errors::Result<Report> Compare(const Fixture* fixture);

struct CoverageCell {
  std::string Family;
  std::string Dialect;
  std::string Status;
  std::vector<std::string> Fixtures;
  std::string FamilySourceStatus;
  std::vector<std::string> FamilySourceReferences;
  void WriteJSON(core::json::Writer& w) const;
};

struct CoverageReport {
  int64_t SchemaVersion = 2;
  std::string Suite{kStructuralSuite};
  std::string Status;
  int64_t RequiredCellCount = 0;
  int64_t PlatformVerifiedCount = 0;
  int64_t MissingCount = 0;
  std::string FamilySourceStatus;
  int64_t FamilySourceVerifiedCount = 0;
  int64_t FamilySourceDerivedCount = 0;
  int64_t FamilySourcePendingCount = 0;
  std::vector<std::string> UnassignedFixtures;
  std::vector<CoverageCell> Cells;
  void WriteJSON(core::json::Writer& w) const;
};

core::errors::Result<CoverageReport> BuildCoverage(const std::string& structural_suite_path,
                                                   const std::string& fixture_directory);

}  // namespace revudir_sdk::compat

#endif  // REVUDIR_SDK_COMPAT_COMPAT_H_
