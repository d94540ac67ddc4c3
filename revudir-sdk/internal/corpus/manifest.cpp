// Loading and checking one corpus manifest.
#include <set>
#include <string>

#include "core/fmt/fmt.h"
#include "core/json/json.h"
#include "core/text/unicode.h"
#include "revudir-sdk/internal/corpus/internal.h"
#include "revudir-sdk/internal/dialect/dialects.h"

namespace revudir_sdk::corpus {

using core::text::IsBlank;

namespace errors = core::errors;
namespace json = core::json;
using core::fmt::Errorf;
using core::text::TrimSpace;

// The table is built on the first call and then shared; the language makes that first
// initialisation of a local static run once even with several threads. The strings are the JSON
// keys, and strict decoding refuses a key that is not listed, so a new member needs an entry here
// before manifests may use it.
const json::Fields<Provenance>& Provenance::JSONFields() {
  static const json::Fields<Provenance> fields{
      {"source", &Provenance::Source},
      {"url", &Provenance::URL},
      {"author", &Provenance::Author},
      {"license", &Provenance::License},
      {"collectedAt", &Provenance::CollectedAt},
      {"evidenceLevel", &Provenance::EvidenceLevel},
  };
  return fields;
}

const json::Fields<ManifestItem>& ManifestItem::JSONFields() {
  static const json::Fields<ManifestItem> fields{
      {"id", &ManifestItem::ID},
      {"dialect", &ManifestItem::Dialect},
      {"revudirType", &ManifestItem::RevudirType},
      {"pane", &ManifestItem::Pane},
      {"sourcePath", &ManifestItem::SourcePath},
      {"parameters", &ManifestItem::Parameters},
      {"markets", &ManifestItem::Markets},
      {"securityTypes", &ManifestItem::SecurityTypes},
      {"periods", &ManifestItem::Periods},
      {"provenance", &ManifestItem::Provenance},
  };
  return fields;
}

const json::Fields<Manifest>& Manifest::JSONFields() {
  static const json::Fields<Manifest> fields{
      {"version", &Manifest::Version},
      {"batchId", &Manifest::BatchID},
      {"sourceGroup", &Manifest::SourceGroup},
      {"items", &Manifest::Items},
  };
  return fields;
}

// Checks run from the outside in: text, JSON shape, trailing data, version, then the items in file
// order. The first failure is returned, so the order decides which message a manifest with several
// mistakes gets.
errors::Result<Manifest> loadManifest(const std::string& path) {
  // The decoder sees the end of input at the limit.
  auto text = readFile(path, kManifestLimit);
  RETURN_IF_ERROR(text);
  // Blank text is reported as the end of input before the parser is asked, so an empty file gets
  // that error.
  if (TrimSpace(*text).empty()) return errors::Fail(Errorf("decode manifest: %w", errors::ErrEOF));
  auto doc = json::ParseFirst(*text);
  if (!doc) return errors::Fail(Errorf("decode manifest: %w", doc.error()));
  Manifest m;
  if (auto st = json::DecodeValue(doc->root(), &m, json::Mode::kStrict, ""); !st) {
    return errors::Fail(Errorf("decode manifest: %w", st.error()));
  }
  // The parser stops after the first value, so what is left has to be looked at here. Decoding
  // comes first, hence an unknown key is reported ahead of a stray second value.
  if (!TrimSpace(doc->rest()).empty()) {
    return errors::Fail(errors::Error::New("manifest must contain one JSON value"));
  }
  // A manifest without a version keeps the default 0 and is refused here as well.
  if (m.Version != ManifestVersion) {
    return errors::Fail(Errorf("unsupported corpus manifest version %d", m.Version));
  }
  std::set<std::string> ids;
  for (const auto& item : m.Items) {
    // Ids are compared as written, so "a" and "a " are two different items. The blank test comes
    // first and keeps blank ids out of the set.
    if (IsBlank(item.ID) || !ids.insert(item.ID).second) {
      return errors::Fail(errors::Error::New("item ids must be non-empty and unique"));
    }
    if (dialect::Find(item.Dialect) == nullptr) {
      return errors::Fail(Errorf("item %s has unsupported dialect %q", item.ID, item.Dialect));
    }
    const auto& t = item.RevudirType;
    if (t != "expert" && t != "selector" && t != "indicator" && t != "color-kline") {
      return errors::Fail(Errorf("item %s has unsupported formula type %q", item.ID, t));
    }
    // A backslash counts as a separator, so "\x" is as absolute as "/x".
    bool absolute = !item.SourcePath.empty() &&
                    (item.SourcePath.front() == '/' || item.SourcePath.front() == '\\');
    if (item.Pane.empty() || item.SourcePath.empty() || absolute) {
      return errors::Fail(Errorf("item %s requires pane and a relative sourcePath", item.ID));
    }
    // Only the presence of entries is required here; blank labels inside a list are skipped later,
    // when they are counted.
    if (item.Markets.empty() || item.SecurityTypes.empty() || item.Periods.empty()) {
      return errors::Fail(
          Errorf("item %s requires markets, securityTypes, and periods coverage labels", item.ID));
    }
    if (IsBlank(item.Provenance.Source) || IsBlank(item.Provenance.EvidenceLevel)) {
      return errors::Fail(Errorf("item %s requires provenance source and evidenceLevel", item.ID));
    }
  }
  return m;
}

namespace {

// Counts each distinct label once per item, after trimming: ["sh", " sh", ""] adds one to "sh" and
// nothing else. The counts therefore mean items carrying a label, not mentions of it.
void incrementLabels(Counts& counts, const std::vector<std::string>& labels) {
  std::set<std::string, std::less<>> seen;
  for (const auto& raw : labels) {
    std::string_view label = TrimSpace(raw);
    if (label.empty() || !seen.emplace(label).second) continue;
    counts[std::string(label)]++;
  }
}

void addCounts(Counts& target, const Counts& source) {
  for (const auto& [k, n] : source) target[k] += n;
}

}  // namespace

// One pass over the items fills the totals and remembers hashes and fingerprints; clusters are
// labelled afterwards, because whether an item has a near duplicate is known only once all items
// have been seen.
errors::Result<Report> CheckManifest(const std::string& path) {
  auto manifest = loadManifest(path);
  RETURN_IF_ERROR(manifest);
  Report r;
  r.ManifestVersion = manifest->Version;
  r.BatchID = manifest->BatchID;
  r.SourceGroup = manifest->SourceGroup;
  r.RawCount = static_cast<int64_t>(manifest->Items.size());
  r.Parse.Total = r.RawCount;
  r.Compile.Total = r.RawCount;
  const std::string base = Dir(path);

  std::map<std::string, std::string> first_by_hash;
  std::map<std::string, std::vector<size_t>> positions;  // fingerprint -> items
  std::map<std::string, std::set<std::string>> hashes;   // fingerprint -> normalised hashes
  for (const auto& item : manifest->Items) {
    auto analysed = analyzeItem(base, item);
    // An error from the analysis ends the whole check without a partial report. A formula that
    // fails to parse does not come this way; it becomes an item with ParsePassed false.
    if (!analysed) return errors::Fail(Errorf("corpus item %s: %w", item.ID, analysed.error()));
    ItemReport ir = std::move(analysed->Item);
    // The emplace leaves an existing entry alone, so later copies all name the first item: with
    // equal a, b and c, both b and c point to a.
    auto [it, fresh] = first_by_hash.emplace(ir.NormalizedSHA256, ir.ID);
    if (fresh) {
      r.UniqueCount++;
    } else {
      ir.ExactDuplicateOf = it->second;
      r.ExactDuplicateCount++;
    }
    // Only the Item member was moved out above, so the fingerprint beside it is still intact.
    ir.ASTFingerprint = analysed->Fingerprint;
    if (!ir.ASTFingerprint.empty()) {
      // The current size is the index this item will get, which holds because the push at the end
      // of the loop body is reached by each item that is recorded here.
      positions[ir.ASTFingerprint].push_back(r.Items.size());
      hashes[ir.ASTFingerprint].insert(ir.NormalizedSHA256);
    }
    // Exact duplicates are counted in these tables too; only UniqueCount leaves them out.
    r.DialectCounts[ir.Dialect]++;
    r.RevudirTypeCounts[ir.RevudirType]++;
    r.PaneCounts[ir.Pane]++;
    incrementLabels(r.MarketCounts, ir.Markets);
    incrementLabels(r.SecurityTypeCounts, ir.SecurityTypes);
    incrementLabels(r.PeriodCounts, ir.Periods);
    if (ir.ParsePassed) r.Parse.Passed++;
    if (ir.CompilePassed) r.Compile.Passed++;
    addCounts(r.FunctionFrequency, ir.Functions);
    addCounts(r.FieldFrequency, ir.Fields);
    addCounts(r.DataCapabilityFrequency, ir.DataCapabilities);
    addCounts(r.ModifierFrequency, ir.Modifiers);
    addCounts(r.SyntaxFrequency, ir.Syntax);
    // This must stay the last use of the item report, since the move empties it.
    r.Items.push_back(std::move(ir));
  }
  for (const auto& [fp, set] : hashes) {
    // One normalised hash means the items are exact copies of each other, which is no
    // near-duplicate cluster. From two hashes on, every item with the fingerprint gets the label,
    // exact copies included.
    if (set.size() <= 1) continue;
    r.NearDuplicateClusterCount++;
    // The counter is raised first, so labels start at near-0001. The map is walked in fingerprint
    // order, so the numbers do not follow the order of the items in the manifest.
    std::string label = core::fmt::Sprintf("near-%04d", r.NearDuplicateClusterCount);
    for (size_t pos : positions[fp]) r.Items[pos].NearDuplicateCluster = label;
  }
  return r;
}
}  // namespace revudir_sdk::corpus
