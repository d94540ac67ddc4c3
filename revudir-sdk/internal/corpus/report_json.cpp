// JSON forms of the corpus reports: keys in declared order, tables with keys
// ascending.
#include "core/json/marshal.h"
#include "revudir-sdk/internal/corpus/corpus.h"

namespace revudir_sdk::corpus {

using core::json::Writer;

namespace {

// An empty table leaves no key at all, so a reader has to take a missing key as "no counts". A
// plain w.Field call in the methods below writes its key whatever the value.
void fieldIfAny(Writer& w, std::string_view key, const Counts& c) {
  if (!c.empty()) w.Field(key, c);
}

// An empty list gives no key, neither null nor [].
void listIfAny(Writer& w, std::string_view key, const std::vector<std::string>& v) {
  if (!v.empty()) w.Field(key, v);
}

// An empty string counts as not set; the output cannot tell the two apart.
void textIfAny(Writer& w, std::string_view key, const std::string& s) {
  if (!s.empty()) w.Field(key, s);
}

}  // namespace

void StageSummary::WriteJSON(Writer& w) const {
  w.BeginObject().Field("passed", Passed).Field("total", Total).EndObject();
}

// Identity, classification and hashes are written unconditionally, then come the optional texts
// and counts, then the parse and compile results. The order of the calls is the order of the keys,
// so moving a line changes the output.
void ItemReport::WriteJSON(Writer& w) const {
  w.BeginObject();
  w.Field("id", ID).Field("dialect", Dialect).Field("revudirType", RevudirType).Field("pane", Pane);
  w.Field("markets", Markets).Field("securityTypes", SecurityTypes).Field("periods", Periods);
  w.Field("originalSha256", OriginalSHA256).Field("normalizedSha256", NormalizedSHA256);
  textIfAny(w, "astFingerprint", ASTFingerprint);
  textIfAny(w, "exactDuplicateOf", ExactDuplicateOf);
  textIfAny(w, "nearDuplicateCluster", NearDuplicateCluster);
  fieldIfAny(w, "functions", Functions);
  fieldIfAny(w, "fields", Fields);
  fieldIfAny(w, "dataCapabilities", DataCapabilities);
  fieldIfAny(w, "modifiers", Modifiers);
  fieldIfAny(w, "syntax", Syntax);
  // Written even when false, so that a failure is stated and not left to a missing key.
  w.Field("parsePassed", ParsePassed).Field("compilePassed", CompilePassed);
  // Follows the omit-when-empty rule of the helpers, which take only counts, string lists and
  // texts.
  if (!Diagnostics.empty()) w.Field("diagnostics", Diagnostics);
  w.EndObject();
}

// Only the batch id and source group can be missing from this object; the counts, tables and
// summaries are written even when zero or empty.
void Report::WriteJSON(Writer& w) const {
  w.BeginObject();
  w.Field("manifestVersion", ManifestVersion);
  textIfAny(w, "batchId", BatchID);
  textIfAny(w, "sourceGroup", SourceGroup);
  // The frequency tables run field, data capability, function, modifier, syntax here, while
  // AggregateReport starts with function. Sharing one routine between the two would reorder the
  // keys of one of them.
  w.Field("rawCount", RawCount)
      .Field("uniqueCount", UniqueCount)
      .Field("exactDuplicateCount", ExactDuplicateCount)
      .Field("nearDuplicateClusterCount", NearDuplicateClusterCount)
      .Field("dialectCounts", DialectCounts)
      .Field("revudirTypeCounts", RevudirTypeCounts)
      .Field("paneCounts", PaneCounts)
      .Field("marketCounts", MarketCounts)
      .Field("securityTypeCounts", SecurityTypeCounts)
      .Field("periodCounts", PeriodCounts)
      .Field("fieldFrequency", FieldFrequency)
      .Field("dataCapabilityFrequency", DataCapabilityFrequency)
      .Field("functionFrequency", FunctionFrequency)
      .Field("modifierFrequency", ModifierFrequency)
      .Field("syntaxFrequency", SyntaxFrequency)
      .Field("parse", Parse)
      .Field("compile", Compile);
  w.Key("items");
  if (Items.empty()) {
    // The key is already out and needs exactly one value. An empty list becomes an explicit null,
    // not [], so readers must accept null for "items".
    w.Null();
  } else {
    core::json::WriteJSON(w, Items);
  }
  w.EndObject();
}

void RevudirCoverageCell::WriteJSON(Writer& w) const {
  w.BeginObject()
      .Field("dialect", Dialect)
      .Field("revudirType", RevudirType)
      .Field("pane", Pane)
      .Field("market", Market)
      .Field("securityType", SecurityType)
      .Field("period", Period)
      .Field("uniqueRevudirCount", UniqueRevudirCount)
      .EndObject();
}

// The cell count comes from its own member and not from the length of Cells, so whoever fills the
// matrix has to keep the two in step.
void RevudirCoverageMatrix::WriteJSON(Writer& w) const {
  w.BeginObject().Field("observedCellCount", ObservedCellCount).Field("cells", Cells).EndObject();
}

void CapabilityCoverageCell::WriteJSON(Writer& w) const {
  w.BeginObject()
      .Field("dialect", Dialect)
      .Field("revudirType", RevudirType)
      .Field("pane", Pane)
      .Field("capabilityKind", CapabilityKind)
      .Field("capability", Capability)
      .Field("uniqueRevudirCount", UniqueRevudirCount)
      .EndObject();
}

void CapabilityCoverageMatrix::WriteJSON(Writer& w) const {
  w.BeginObject().Field("observedCellCount", ObservedCellCount).Field("cells", Cells).EndObject();
}

// Unlike Report, this writes batchId and sourceGroup even when they are empty. The lists of new
// names appear only when they hold something, so a batch with nothing new keeps just its identity,
// its counts and newCapabilityCount.
void BatchDelta::WriteJSON(Writer& w) const {
  w.BeginObject();
  w.Field("batchId", BatchID).Field("sourceGroup", SourceGroup).Field("rawCount", RawCount);
  w.Field("uniqueAdded", UniqueAdded).Field("exactDuplicates", ExactDuplicates);
  listIfAny(w, "newFunctions", NewFunctions);
  listIfAny(w, "newDialects", NewDialects);
  listIfAny(w, "newFields", NewFields);
  listIfAny(w, "newDataCapabilities", NewDataCapabilities);
  listIfAny(w, "newModifiers", NewModifiers);
  listIfAny(w, "newSyntax", NewSyntax);
  listIfAny(w, "newRevudirTypes", NewRevudirTypes);
  listIfAny(w, "newPanes", NewPanes);
  listIfAny(w, "newMarkets", NewMarkets);
  listIfAny(w, "newSecurityTypes", NewSecurityTypes);
  listIfAny(w, "newPeriods", NewPeriods);
  listIfAny(w, "newDiagnosticCodes", NewDiagnosticCodes);
  listIfAny(w, "newDialectCapabilities", NewDialectCapabilities);
  // Stays outside the omit rule, so zero is stated outright. The value is the stored member and is
  // not added up from the lists above.
  w.Field("newCapabilityCount", NewCapabilityCount);
  w.EndObject();
}

// The ready flag is written as stored and not worked out here from the two batch numbers, so it
// must be settled before the call.
void Saturation::WriteJSON(Writer& w) const {
  w.BeginObject()
      .Field("requiredConsecutiveIndependentBatches", RequiredConsecutiveIndependentBatches)
      .Field("observedConsecutiveIndependentBatches", ObservedConsecutiveIndependentBatches)
      .Field("ready", Ready)
      .Field("reason", Reason)
      .EndObject();
}

// No key is optional here: an empty table or a zero count is still written, so the top-level keys
// are the same for any report. Two keys differ from their members: RevudirCoverage goes out as
// revudirCoverageMatrix and CapabilityCoverage as capabilityCoverageMatrix.
void AggregateReport::WriteJSON(Writer& w) const {
  w.BeginObject()
      .Field("status", Status)
      .Field("manifestCount", ManifestCount)
      .Field("sourceGroupCount", SourceGroupCount)
      .Field("rawCount", RawCount)
      .Field("uniqueCount", UniqueCount)
      .Field("exactDuplicateCount", ExactDuplicateCount)
      .Field("nearDuplicateClusterCount", NearDuplicateClusterCount)
      .Field("dialectCounts", DialectCounts)
      .Field("revudirTypeCounts", RevudirTypeCounts)
      .Field("paneCounts", PaneCounts)
      .Field("marketCounts", MarketCounts)
      .Field("securityTypeCounts", SecurityTypeCounts)
      .Field("periodCounts", PeriodCounts)
      .Field("revudirCoverageMatrix", RevudirCoverage)
      .Field("capabilityCoverageMatrix", CapabilityCoverage)
      .Field("functionFrequency", FunctionFrequency)
      .Field("uniqueFunctionFrequency", UniqueFunctionFrequency)
      .Field("uniqueFunctionFrequencyByDialect", UniqueFunctionFrequencyByDialect)
      .Field("fieldFrequency", FieldFrequency)
      .Field("uniqueFieldFrequency", UniqueFieldFrequency)
      .Field("uniqueFieldFrequencyByDialect", UniqueFieldFrequencyByDialect)
      .Field("dataCapabilityFrequency", DataCapabilityFrequency)
      .Field("uniqueDataCapabilityFrequency", UniqueDataCapabilityFrequency)
      .Field("modifierFrequency", ModifierFrequency)
      .Field("uniqueModifierFrequency", UniqueModifierFrequency)
      .Field("uniqueModifierFrequencyByDialect", UniqueModifierFrequencyByDialect)
      .Field("syntaxFrequency", SyntaxFrequency)
      .Field("uniqueSyntaxFrequency", UniqueSyntaxFrequency)
      .Field("diagnosticFrequency", DiagnosticFrequency)
      .Field("parse", Parse)
      .Field("compile", Compile)
      .Field("batches", Batches)
      .Field("saturation", Saturation)
      .EndObject();
}

}  // namespace revudir_sdk::corpus
