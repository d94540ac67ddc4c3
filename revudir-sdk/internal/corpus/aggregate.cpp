// The aggregate over several manifests: cross-batch duplicates, unique
// tables, coverage matrices, per-batch deltas and saturation.
#include <algorithm>
#include <set>
#include <string>

#include "core/fmt/fmt.h"
#include "revudir-sdk/internal/corpus/internal.h"

namespace revudir_sdk::corpus {

namespace errors = core::errors;
using core::fmt::Errorf;

namespace {

using KeySet = std::set<std::string>;

void mergeCounts(Counts& target, const Counts& source) {
  for (const auto& [k, n] : source) target[k] += n;
}

// The inner table is created even when the source is empty, so a dialect seen without any entries
// still appears.
void mergeNestedCounts(NestedCounts& target, const std::string& key, const Counts& source) {
  mergeCounts(target[key], source);
}

// Returns the keys not met before and records them in the same pass, so a second call with the
// same table returns nothing. Counts are ignored; presence of the key is enough.
std::vector<std::string> unseenKeys(const Counts& table, KeySet& seen) {
  std::vector<std::string> out;
  for (const auto& [k, n] : table) {
    if (seen.insert(k).second) out.push_back(k);
  }
  return out;
}

std::vector<std::string> unseenKeys(const KeySet& keys, KeySet& seen) {
  std::vector<std::string> out;
  for (const auto& k : keys) {
    if (seen.insert(k).second) out.push_back(k);
  }
  return out;
}

// Flattens the items into keys such as "tdx/function/MA". The dialect prefix makes the same
// function in another dialect a separate capability, and the middle part keeps a field and a
// function of one name apart. Values are taken as the items list them, spaces included.
KeySet dialectCapabilities(const std::vector<ItemReport>& items) {
  KeySet caps;
  for (const auto& it : items) {
    const std::string& d = it.Dialect;
    caps.insert("dialect:" + d);
    auto table = [&](std::string_view kind, const Counts& c) {
      for (const auto& [k, n] : c) caps.insert(d + "/" + std::string(kind) + "/" + k);
    };
    auto list = [&](std::string_view kind, const std::vector<std::string>& v) {
      for (const auto& k : v) caps.insert(d + "/" + std::string(kind) + "/" + k);
    };
    table("function", it.Functions);
    table("field", it.Fields);
    table("data", it.DataCapabilities);
    table("modifier", it.Modifiers);
    table("syntax", it.Syntax);
    caps.insert(d + "/revudir-type/" + it.RevudirType);
    caps.insert(d + "/pane/" + it.Pane);
    list("market", it.Markets);
    list("security-type", it.SecurityTypes);
    list("period", it.Periods);
    // Diagnostic codes count as capabilities too, so a batch whose only novelty is a new code
    // still interrupts saturation.
    for (const auto& diag : it.Diagnostics) caps.insert(d + "/diagnostic/" + diag.Code);
  }
  return caps;
}

// The separator keeps the parts "ab", "c" distinct from "a", "bc", provided no part contains a NUL
// itself. As NUL sorts below every other character, the joined keys also order part by part, which
// fixes the order of the cells in the report.
std::string joinNul(std::initializer_list<std::string_view> parts) {
  std::string out;
  bool first = true;
  for (auto p : parts) {
    if (!first) out += '\0';
    out += p;
    first = false;
  }
  return out;
}

using RevudirCells = std::map<std::string, RevudirCoverageCell>;
using CapabilityCells = std::map<std::string, CapabilityCoverageCell>;

// Counts the item once for each combination of its markets, security types and periods: two
// markets, one type and two periods touch four cells. If one of the lists is empty, the item
// touches none.
void addRevudirCoverageCells(RevudirCells& cells, const ItemReport& it) {
  for (const auto& market : it.Markets) {
    for (const auto& sec : it.SecurityTypes) {
      for (const auto& period : it.Periods) {
        auto key = joinNul({it.Dialect, it.RevudirType, it.Pane, market, sec, period});
        auto [pos, fresh] = cells.try_emplace(key);
        if (fresh) {
          pos->second = RevudirCoverageCell{it.Dialect, it.RevudirType, it.Pane, market, sec,
                                            period, 0};
        }
        pos->second.UniqueRevudirCount++;
      }
    }
  }
}

// Cells count items, not uses: the occurrence count is ignored, so a formula calling MA three
// times adds 1 to the MA cell. Markets and periods play no part in these keys.
void addCapabilityCoverageCells(CapabilityCells& cells, const ItemReport& it) {
  const std::pair<std::string_view, const Counts*> kinds[] = {
      {"function", &it.Functions}, {"field", &it.Fields},   {"data", &it.DataCapabilities},
      {"modifier", &it.Modifiers}, {"syntax", &it.Syntax}};
  for (const auto& [kind, table] : kinds) {
    for (const auto& [key, n] : *table) {
      auto k = joinNul({it.Dialect, it.RevudirType, it.Pane, kind, key});
      auto [pos, fresh] = cells.try_emplace(k);
      if (fresh) {
        pos->second =
            CapabilityCoverageCell{it.Dialect, it.RevudirType, it.Pane, std::string(kind), key, 0};
      }
      pos->second.UniqueRevudirCount++;
    }
  }
}

}  // namespace

// The order of the paths matters, because novelty is judged against the manifests before it and
// saturation against the end of the sequence. The first failure ends the call with an error and no
// partial report.
errors::Result<AggregateReport> CheckManifests(const std::vector<std::string>& paths) {
  if (paths.empty()) {
    return errors::Fail(errors::Error::New("at least one corpus manifest is required"));
  }
  AggregateReport agg;
  agg.Status = "draft-not-saturated";
  agg.ManifestCount = static_cast<int64_t>(paths.size());

  // These sets live across the whole loop and carry what earlier batches have shown. The last one,
  // run, holds the distinct source groups of the current streak of batches without a new
  // capability.
  KeySet batch_ids, seen_hashes, seen_codes, seen_caps, groups, run;
  std::map<std::string, KeySet> fingerprint_hashes;
  KeySet seen_functions, seen_dialects, seen_fields, seen_data, seen_modifiers, seen_syntax,
      seen_types, seen_panes, seen_markets, seen_security, seen_periods;
  RevudirCells revudir_cells;
  CapabilityCells capability_cells;

  for (const auto& path : paths) {
    auto checked = CheckManifest(path);
    if (!checked) return errors::Fail(Errorf("manifest %s: %w", path, checked.error()));
    const Report& r = *checked;
    // A manifest without these values can pass CheckManifest alone; here they are required, since
    // batches are told apart by one and their independence is judged by the other.
    if (r.BatchID.empty() || r.SourceGroup.empty()) {
      return errors::Fail(
          Errorf("manifest %s requires batchId and sourceGroup for aggregate saturation", path));
    }
    if (!batch_ids.insert(r.BatchID).second) {
      return errors::Fail(Errorf("duplicate batchId %q", r.BatchID));
    }
    BatchDelta delta;
    delta.BatchID = r.BatchID;
    delta.SourceGroup = r.SourceGroup;
    delta.RawCount = r.RawCount;
    agg.RawCount += r.RawCount;
    agg.Parse.Passed += r.Parse.Passed;
    agg.Parse.Total += r.Parse.Total;
    agg.Compile.Passed += r.Compile.Passed;
    agg.Compile.Total += r.Compile.Total;
    // These tables count every item, duplicates included. The tables with Unique in their names
    // grow only in the item loop below.
    mergeCounts(agg.DialectCounts, r.DialectCounts);
    mergeCounts(agg.RevudirTypeCounts, r.RevudirTypeCounts);
    mergeCounts(agg.PaneCounts, r.PaneCounts);
    mergeCounts(agg.MarketCounts, r.MarketCounts);
    mergeCounts(agg.SecurityTypeCounts, r.SecurityTypeCounts);
    mergeCounts(agg.PeriodCounts, r.PeriodCounts);
    mergeCounts(agg.FieldFrequency, r.FieldFrequency);
    mergeCounts(agg.DataCapabilityFrequency, r.DataCapabilityFrequency);
    mergeCounts(agg.FunctionFrequency, r.FunctionFrequency);
    mergeCounts(agg.ModifierFrequency, r.ModifierFrequency);
    mergeCounts(agg.SyntaxFrequency, r.SyntaxFrequency);

    for (const auto& it : r.Items) {
      // Equality is judged on the normalized hash, so sources differing only in line endings or
      // trailing blanks are the same formula.
      if (!seen_hashes.insert(it.NormalizedSHA256).second) {
        delta.ExactDuplicates++;
        agg.ExactDuplicateCount++;
      } else {
        // The first item with a hash supplies the dialect, pane and markets for the unique tables
        // and coverage. A later copy listed for other markets adds no coverage cell, though its
        // capabilities still enter the delta.
        delta.UniqueAdded++;
        agg.UniqueCount++;
        mergeCounts(agg.UniqueFunctionFrequency, it.Functions);
        mergeNestedCounts(agg.UniqueFunctionFrequencyByDialect, it.Dialect, it.Functions);
        mergeCounts(agg.UniqueFieldFrequency, it.Fields);
        mergeNestedCounts(agg.UniqueFieldFrequencyByDialect, it.Dialect, it.Fields);
        mergeCounts(agg.UniqueDataCapabilityFrequency, it.DataCapabilities);
        mergeCounts(agg.UniqueModifierFrequency, it.Modifiers);
        mergeNestedCounts(agg.UniqueModifierFrequencyByDialect, it.Dialect, it.Modifiers);
        mergeCounts(agg.UniqueSyntaxFrequency, it.Syntax);
        addRevudirCoverageCells(revudir_cells, it);
        addCapabilityCoverageCells(capability_cells, it);
      }
      // Distinct hashes are gathered per fingerprint, so exact copies do not enlarge a set. Items
      // without a fingerprint are left out, as they would otherwise fall into one false cluster.
      if (!it.ASTFingerprint.empty()) {
        fingerprint_hashes[it.ASTFingerprint].insert(it.NormalizedSHA256);
      }
      for (const auto& d : it.Diagnostics) {
        agg.DiagnosticFrequency[d.Code]++;
        if (seen_codes.insert(d.Code).second) delta.NewDiagnosticCodes.push_back(d.Code);
      }
    }

    delta.NewFunctions = unseenKeys(r.FunctionFrequency, seen_functions);
    delta.NewDialects = unseenKeys(r.DialectCounts, seen_dialects);
    delta.NewFields = unseenKeys(r.FieldFrequency, seen_fields);
    delta.NewDataCapabilities = unseenKeys(r.DataCapabilityFrequency, seen_data);
    delta.NewModifiers = unseenKeys(r.ModifierFrequency, seen_modifiers);
    delta.NewSyntax = unseenKeys(r.SyntaxFrequency, seen_syntax);
    delta.NewRevudirTypes = unseenKeys(r.RevudirTypeCounts, seen_types);
    delta.NewPanes = unseenKeys(r.PaneCounts, seen_panes);
    delta.NewMarkets = unseenKeys(r.MarketCounts, seen_markets);
    delta.NewSecurityTypes = unseenKeys(r.SecurityTypeCounts, seen_security);
    delta.NewPeriods = unseenKeys(r.PeriodCounts, seen_periods);
    std::sort(delta.NewDiagnosticCodes.begin(), delta.NewDiagnosticCodes.end());
    // This list alone decides whether a batch was new; the other lists in the delta only describe
    // it.
    delta.NewDialectCapabilities = unseenKeys(dialectCapabilities(r.Items), seen_caps);
    delta.NewCapabilityCount = static_cast<int64_t>(delta.NewDialectCapabilities.size());

    // With groups A, B, C where only A brings something new, the streak goes from empty to {B} to
    // {B, C}, which counts as 2.
    if (delta.NewCapabilityCount > 0) {
      run.clear();
    } else if (run.contains(r.SourceGroup)) {
      // A group already in the streak is not independent evidence, so the streak restarts with
      // this batch alone. After {A, B}, another quiet batch from A leaves {A}, and the count falls
      // from 2 to 1.
      run = {r.SourceGroup};
    } else {
      run.insert(r.SourceGroup);
    }
    groups.insert(r.SourceGroup);
    agg.Batches.push_back(std::move(delta));
  }

  agg.SourceGroupCount = static_cast<int64_t>(groups.size());
  for (auto& [k, cell] : revudir_cells) agg.RevudirCoverage.Cells.push_back(std::move(cell));
  agg.RevudirCoverage.ObservedCellCount = static_cast<int64_t>(agg.RevudirCoverage.Cells.size());
  for (auto& [k, cell] : capability_cells) agg.CapabilityCoverage.Cells.push_back(std::move(cell));
  agg.CapabilityCoverage.ObservedCellCount =
      static_cast<int64_t>(agg.CapabilityCoverage.Cells.size());
  // More than one hash under a fingerprint means formulas of the same structure with different
  // text, such as X:MA(C,5); and Y:MA(C,7);.
  for (const auto& [fp, set] : fingerprint_hashes) {
    if (set.size() > 1) agg.NearDuplicateClusterCount++;
  }
  // Only the streak still open after the last manifest counts; a longer one that was broken
  // earlier leaves no trace.
  const int64_t observed = static_cast<int64_t>(run.size());
  agg.Saturation.ObservedConsecutiveIndependentBatches = observed;
  agg.Saturation.Ready = observed >= SaturationBatchCount;
  // The reason spells out "two" in words, while the other branch formats SaturationBatchCount, so
  // the two wordings are tied to that constant in different ways.
  if (agg.Saturation.Ready) {
    agg.Status = "saturated";
    agg.Saturation.Reason = "the last two independent source batches added no new tracked capability";
  } else {
    // Errorf serves purely as a formatter here; its text is kept and no error is returned.
    agg.Saturation.Reason = Errorf(
        "need %d consecutive independent source batches with no new dialect, function, field, "
        "data capability, modifier, syntax, formula type, pane, market, security type, period, "
        "or diagnostic code; observed %d",
        SaturationBatchCount, observed).text();
  }
  return agg;
}

}  // namespace revudir_sdk::corpus
