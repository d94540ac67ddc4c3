// The formula corpus: manifests that list formula source files gathered in
// batches, the per-manifest check (containment, hashes, parse and compile
// outcomes, inventories, duplicates and near-duplicate clusters) and the
// aggregate over several batches with its coverage matrices and saturation.
//
// Manifests are decoded strictly (undeclared keys and a second value are
// refused). Source paths are relative to the manifest's directory, a
// backslash counts as a separator, and a path that leaves that directory,
// lexically or through a symbolic link, is refused.
//
// Every call works on its own values: distinct calls may run on different
// threads at once.
#ifndef REVUDIR_SDK_INTERNAL_CORPUS_CORPUS_H_
#define REVUDIR_SDK_INTERNAL_CORPUS_CORPUS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/writer.h"
#include "revudir-sdk/diagnostic/diagnostic.h"

namespace revudir_sdk::corpus {

inline constexpr int64_t ManifestVersion = 1;
inline constexpr int64_t SaturationBatchCount = 2;

using Counts = std::map<std::string, int64_t>;

struct StageSummary {
  int64_t Passed = 0;
  int64_t Total = 0;
  void WriteJSON(core::json::Writer& w) const;
};

// What one item of a manifest became after analysis.
struct ItemReport {
  std::string ID;
  std::string Dialect;
  std::string RevudirType;
  std::string Pane;
  std::vector<std::string> Markets;
  std::vector<std::string> SecurityTypes;
  std::vector<std::string> Periods;
  std::string OriginalSHA256;
  std::string NormalizedSHA256;
  std::string ASTFingerprint;        // empty when the parse failed
  std::string ExactDuplicateOf;      // empty when unique
  std::string NearDuplicateCluster;  // empty when in no cluster
  Counts Functions;
  Counts Fields;
  Counts DataCapabilities;
  Counts Modifiers;
  Counts Syntax;
  bool ParsePassed = false;
  bool CompilePassed = false;
  std::vector<diagnostic::Diagnostic> Diagnostics;

  void WriteJSON(core::json::Writer& w) const;
};

// The report of one manifest.
struct Report {
  int64_t ManifestVersion = 0;
  std::string BatchID;
  std::string SourceGroup;
  int64_t RawCount = 0;
  int64_t UniqueCount = 0;
  int64_t ExactDuplicateCount = 0;
  int64_t NearDuplicateClusterCount = 0;
  Counts DialectCounts, RevudirTypeCounts, PaneCounts, MarketCounts, SecurityTypeCounts,
      PeriodCounts, FieldFrequency, DataCapabilityFrequency, FunctionFrequency,
      ModifierFrequency, SyntaxFrequency;
  StageSummary Parse;
  StageSummary Compile;
  std::vector<ItemReport> Items;  // written as null when empty

  void WriteJSON(core::json::Writer& w) const;
};

struct RevudirCoverageCell {
  std::string Dialect, RevudirType, Pane, Market, SecurityType, Period;
  int64_t UniqueRevudirCount = 0;
  void WriteJSON(core::json::Writer& w) const;
};

struct RevudirCoverageMatrix {
  int64_t ObservedCellCount = 0;
  std::vector<RevudirCoverageCell> Cells;
  void WriteJSON(core::json::Writer& w) const;
};

struct CapabilityCoverageCell {
  std::string Dialect, RevudirType, Pane, CapabilityKind, Capability;
  int64_t UniqueRevudirCount = 0;
  void WriteJSON(core::json::Writer& w) const;
};

struct CapabilityCoverageMatrix {
  int64_t ObservedCellCount = 0;
  std::vector<CapabilityCoverageCell> Cells;
  void WriteJSON(core::json::Writer& w) const;
};

// What one manifest added that no earlier manifest of the run had.
struct BatchDelta {
  std::string BatchID;
  std::string SourceGroup;
  int64_t RawCount = 0;
  int64_t UniqueAdded = 0;
  int64_t ExactDuplicates = 0;
  std::vector<std::string> NewFunctions, NewDialects, NewFields, NewDataCapabilities,
      NewModifiers, NewSyntax, NewRevudirTypes, NewPanes, NewMarkets, NewSecurityTypes,
      NewPeriods, NewDiagnosticCodes, NewDialectCapabilities;
  int64_t NewCapabilityCount = 0;
  void WriteJSON(core::json::Writer& w) const;
};

struct Saturation {
  int64_t RequiredConsecutiveIndependentBatches = SaturationBatchCount;
  int64_t ObservedConsecutiveIndependentBatches = 0;
  bool Ready = false;
  std::string Reason;
  void WriteJSON(core::json::Writer& w) const;
};

using NestedCounts = std::map<std::string, Counts>;

struct AggregateReport {
  std::string Status;
  int64_t ManifestCount = 0;
  int64_t SourceGroupCount = 0;
  int64_t RawCount = 0;
  int64_t UniqueCount = 0;
  int64_t ExactDuplicateCount = 0;
  int64_t NearDuplicateClusterCount = 0;
  Counts DialectCounts, RevudirTypeCounts, PaneCounts, MarketCounts, SecurityTypeCounts,
      PeriodCounts;
  RevudirCoverageMatrix RevudirCoverage;
  CapabilityCoverageMatrix CapabilityCoverage;
  Counts FunctionFrequency, UniqueFunctionFrequency;
  NestedCounts UniqueFunctionFrequencyByDialect;
  Counts FieldFrequency, UniqueFieldFrequency;
  NestedCounts UniqueFieldFrequencyByDialect;
  Counts DataCapabilityFrequency, UniqueDataCapabilityFrequency;
  Counts ModifierFrequency, UniqueModifierFrequency;
  NestedCounts UniqueModifierFrequencyByDialect;
  Counts SyntaxFrequency, UniqueSyntaxFrequency;
  Counts DiagnosticFrequency;
  StageSummary Parse;
  StageSummary Compile;
  std::vector<BatchDelta> Batches;
  corpus::Saturation Saturation;
  void WriteJSON(core::json::Writer& w) const;
};

// Validates one manifest and analyses every item.
core::errors::Result<Report> CheckManifest(const std::string& path);

// Checks the manifests in the order given and merges them across batches.
core::errors::Result<AggregateReport> CheckManifests(const std::vector<std::string>& paths);

// The file a manifest's source path names inside `base` (the manifest's
// directory), as an absolute path; refuses a path that leaves `base`
// lexically ("sourcePath escapes the manifest directory") or once symbolic
// links are resolved ("sourcePath resolves outside the manifest directory").
// The file must exist.
core::errors::Result<std::string> ResolveSource(const std::string& base,
                                                std::string_view source_path);

// The directory part of a path, as the manifest's base ("." for a bare name).
std::string Dir(std::string_view path);
// Joins and cleans two slash-separated paths; backslashes in `rel` count as
// separators.
std::string Join(std::string_view dir, std::string_view rel);

}  // namespace revudir_sdk::corpus

#endif  // REVUDIR_SDK_INTERNAL_CORPUS_CORPUS_H_
