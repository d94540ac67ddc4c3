// Structural coverage: which suite cells a passing platform export verifies
// and what source evidence backs each cell.
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <map>

#include "core/fmt/fmt.h"
#include "core/json/json.h"
#include "core/json/map_value.h"
#include "core/text/unicode.h"
#include "core/url/url.h"
#include "revudir-sdk/compat/compat.h"
#include "revudir-sdk/compat/internal.h"
#include "revudir-sdk/internal/corpus/corpus.h"

namespace revudir_sdk::compat {

namespace errors = core::errors;
namespace json = core::json;
using core::fmt::Errorf;
using core::text::TrimSpace;

namespace {

// Names one item of a corpus manifest. Manifest is resolved against the directory of the suite
// file, not the working directory.
struct SourceReference {
  std::string Manifest;
  std::string ItemID;
  static const json::Fields<SourceReference>& JSONFields() {
    static const json::Fields<SourceReference> fields{
        {"manifest", &SourceReference::Manifest},
        {"itemId", &SourceReference::ItemID},
    };
    return fields;
  }
};

// Source evidence for one dialect of a family, as the suite states it. A default-constructed value
// has an empty Status, which validateStructuralEvidence reads as "missing"; BuildCoverage relies
// on that for dialects without an entry.
struct Evidence {
  std::string Status;
  std::string DerivedFrom;
  std::string Reason;
  std::vector<SourceReference> References;
  static const json::Fields<Evidence>& JSONFields() {
    static const json::Fields<Evidence> fields{
        {"status", &Evidence::Status},
        {"derivedFrom", &Evidence::DerivedFrom},
        {"reason", &Evidence::Reason},
        {"references", &Evidence::References},
    };
    return fields;
  }
};

using FamilyDialects = json::PathMap<std::string, "families.dialects", "map[string]string">;

// The keys of Dialects decide which cells exist: BuildCoverage makes one per key and leaves the
// mapped string unread. Evidences is looked up by the same key.
struct Family {
  std::string ID;
  FamilyDialects Dialects;
  json::PathMap<Evidence, "families.evidence", "map[string]StructuralEvidence"> Evidences;
  static const json::Fields<Family>& JSONFields() {
    static const json::Fields<Family> fields{
        {"id", &Family::ID},
        {"dialects", &Family::Dialects},
        {"evidence", &Family::Evidences},
    };
    return fields;
  }
};

struct Suite {
  std::vector<Family> Families;
  static const json::Fields<Suite>& JSONFields() {
    static const json::Fields<Suite> fields{{"families", &Suite::Families}};
    return fields;
  }
};

// The three item keys a reference needs; everything else is ignored.
struct ReferencedItem {
  std::string ID, Dialect, SourcePath;
  static const json::Fields<ReferencedItem>& JSONFields() {
    static const json::Fields<ReferencedItem> fields{
        {"id", &ReferencedItem::ID},
        {"dialect", &ReferencedItem::Dialect},
        {"sourcePath", &ReferencedItem::SourcePath},
    };
    return fields;
  }
};

struct ReferencedManifest {
  std::vector<ReferencedItem> Items;
  static const json::Fields<ReferencedManifest>& JSONFields() {
    static const json::Fields<ReferencedManifest> fields{{"items", &ReferencedManifest::Items}};
    return fields;
  }
};

// Used for the label in the report, so a reference written with backslashes reads the same as one
// written with slashes.
std::string slashed(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Follows a reference from suite to manifest to item to source, failing at the first broken link.
// On success the result is the label shown in the report, not the path that was opened.
errors::Result<std::string> validateCorpusReference(const std::string& suite_path,
                                                    const std::string& dialect,
                                                    const SourceReference& ref) {
  const std::string path = corpus::Join(corpus::Dir(suite_path), ref.Manifest);
  auto text = readWhole(path);
  if (!text) return errors::Fail(Errorf("read corpus manifest %q: %w", ref.Manifest, text.error()));
  auto manifest = json::Unmarshal<ReferencedManifest>(*text, json::Mode::kLenient);
  if (!manifest) {
    return errors::Fail(Errorf("decode corpus manifest %q: %w", ref.Manifest, manifest.error()));
  }
  const ReferencedItem* item = nullptr;
  // The first item with the id wins if a manifest repeats it. The pointer refers into
  // manifest->Items, so manifest must outlive its use below.
  for (const auto& it : manifest->Items) {
    if (it.ID == ref.ItemID) {
      item = &it;
      break;
    }
  }
  if (item == nullptr) {
    return errors::Fail(Errorf("corpus manifest %q has no item %q", ref.Manifest, ref.ItemID));
  }
  // Case is ignored here, so an item marked "TDX" backs a "tdx" cell.
  if (!core::text::EqualFold(item->Dialect, dialect)) {
    return errors::Fail(
        Errorf("corpus item %s has dialect %s, want %s", item->ID, item->Dialect, dialect));
  }
  if (TrimSpace(item->SourcePath).empty()) {
    return errors::Fail(Errorf("corpus item %s has no sourcePath", item->ID));
  }
  // A manifest's source stays inside the manifest's directory, as in the
  // corpus check itself.
  if (auto src = corpus::ResolveSource(corpus::Dir(path), item->SourcePath); !src) {
    return errors::Fail(Errorf("corpus item %s source: %w", item->ID, src.error()));
  }
  // For manifest "corpus\m1.json" and item "a" this gives "corpus/m1.json#a".
  return slashed(ref.Manifest) + "#" + ref.ItemID;
}

// What is kept of an Evidence once it has been checked: the trimmed status and the sorted
// reference labels. The reason and the source dialect are checked but not carried into the report.
struct CellEvidence {
  std::string Status;
  std::vector<std::string> References;
};

// Applies the rules of the stated status first, then resolves the references. Formula statuses
// need at least one reference, while derived ones need a reason and may have none.
errors::Result<CellEvidence> validateStructuralEvidence(
    const std::string& suite_path, const std::string& dialect,
    const FamilyDialects& family_dialects, const Evidence& evidence) {
  // The trimmed text is also what ends up in the cell. BuildCoverage counts cells by exact
  // comparison, so " observed-formula " must become "observed-formula" here.
  std::string status(TrimSpace(evidence.Status));
  // Returns before the references are looked at, so those listed under a missing status are
  // neither checked nor reported.
  if (status.empty() || status == "missing") return CellEvidence{"missing", {}};
  if (status == "contract-derived") {
    if (TrimSpace(evidence.Reason).empty()) {
      return errors::Fail(errors::Error::New("contract-derived evidence requires a reason"));
    }
  } else if (status == "observed-formula" || status == "official-formula") {
    if (evidence.References.empty()) {
      return errors::Fail(Errorf("%s evidence requires a corpus reference", status));
    }
  } else if (status == "cross-dialect-derived") {
    std::string from(TrimSpace(evidence.DerivedFrom));
    // A dialect cannot be derived from itself, even in another case: "TDX" is refused as the
    // source of "tdx". The source must also be one of the same family's dialects.
    if (from.empty() || core::text::EqualFold(from, dialect) || !family_dialects.contains(from)) {
      return errors::Fail(
          errors::Error::New("cross-dialect-derived evidence requires a different source dialect"));
    }
    if (TrimSpace(evidence.Reason).empty()) {
      return errors::Fail(errors::Error::New("cross-dialect-derived evidence requires a reason"));
    }
  } else {
    return errors::Fail(Errorf("unsupported source evidence status %q", status));
  }
  CellEvidence out{status, {}};
  // Runs for derived statuses too, so an optional reference that does not resolve still fails the
  // cell. The item must carry the cell's own dialect, even when the evidence is derived from
  // another one.
  for (const auto& ref : evidence.References) {
    auto text = validateCorpusReference(suite_path, dialect, ref);
    RETURN_IF_ERROR(text);
    out.References.push_back(std::move(*text));
  }
  // Makes the report independent of the order in which the suite lists its references.
  std::sort(out.References.begin(), out.References.end());
  return out;
}

errors::Status validatePlatformEvidenceURL(std::string_view source) {
  auto u = core::url::Parse(TrimSpace(source));
  if (!u || (u->scheme != "http" && u->scheme != "https") || u->host.empty()) {
    return errors::Fail(
        errors::Error::New("platform-export source must be an HTTP or HTTPS evidence URL"));
  }
  return {};
}

// The "*.json" entries of a directory in ascending order. A directory that
// cannot be read is an error, never an empty listing.
errors::Result<std::vector<std::string>> listFixtures(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return errors::Fail(errors::FromErrno("open", dir, errno));
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and leaves errno alone at the end.
  // Clearing it first lets the check after the loop tell the two apart.
  errno = 0;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name.ends_with(".json")) names.emplace_back(name);
  }
  // Saved before closedir, which may overwrite errno.
  int err = errno;
  closedir(d);
  if (err != 0) return errors::Fail(errors::FromErrno("readdirent", dir, err));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Works in two passes: the suite creates the cells with their source evidence, then the fixtures
// mark cells as verified. The first invalid piece of evidence, unloadable fixture or failed
// comparison ends the call with an error, so no partial report is returned.
errors::Result<CoverageReport> BuildCoverage(const std::string& structural_suite_path,
                                             const std::string& fixture_directory) {
  auto text = readWhole(structural_suite_path);
  RETURN_IF_ERROR(text);
  auto suite = json::Unmarshal<Suite>(*text, json::Mode::kLenient);
  if (!suite) return errors::Fail(Errorf("decode structural suite: %w", suite.error()));

  CoverageReport r;
  // Both statuses start at their lowest level and are raised at the end if the counts allow it.
  r.Status = "missing-platform-exports";
  r.FamilySourceStatus = "missing-source-evidence";
  // Maps family and dialect to a position in r.Cells. Positions stay valid while the vector grows,
  // where pointers would not.
  std::map<std::pair<std::string, std::string>, size_t> index;
  for (const auto& family : suite->Families) {
    if (TrimSpace(family.ID).empty()) {
      return errors::Fail(errors::Error::New("structural suite contains an empty family id"));
    }
    for (const auto& [dialect, unused] : family.Dialects) {
      // Must come before the push_back, since the current size is the position the new cell is
      // about to take.
      index[{family.ID, dialect}] = r.Cells.size();
      auto ev = family.Evidences.find(dialect);
      auto cell = validateStructuralEvidence(
          structural_suite_path, dialect, family.Dialects,
          ev == family.Evidences.end() ? Evidence{} : ev->second);
      if (!cell) {
        return errors::Fail(Errorf("family %s/%s: %w", family.ID, dialect, cell.error()));
      }
      r.Cells.push_back(CoverageCell{family.ID, dialect, "missing", {}, std::move(cell->Status),
                                     std::move(cell->References)});
    }
  }

  // The listing is sorted, so with several bad fixtures the one reported is the first by file
  // name.
  auto names = listFixtures(fixture_directory);
  RETURN_IF_ERROR(names);
  for (const auto& name : *names) {
    if (name == "fixture.schema.json") continue;
    auto fixture = Load(corpus::Join(fixture_directory, name));
    if (!fixture) return errors::Fail(Errorf("load %s: %w", name, fixture.error()));
    const Fixture& f = *fixture;
    // Skipped before the matrix is examined. A documented example therefore verifies nothing, is
    // not listed as unassigned, and may name an unknown family without an error.
    if (f.Provenance.Kind == "documented-example") continue;
    // Such a fixture is listed and then left alone: its source address is not checked and its
    // values are not compared.
    if (!f.Matrix || f.Matrix->Suite != kStructuralSuite) {
      r.UnassignedFixtures.push_back(f.ID);
      continue;
    }
    // The lookup is case-sensitive, unlike the corpus check: a "tdx" fixture does not find a cell
    // whose dialect is written "TDX".
    auto at = index.find({f.Matrix->Family, f.Dialect});
    if (at == index.end()) {
      return errors::Fail(Errorf("fixture %s references unknown matrix cell %s/%s", f.ID,
                                 f.Matrix->Family, f.Dialect));
    }
    if (auto st = validatePlatformEvidenceURL(f.Provenance.Source); !st) {
      return errors::Fail(Errorf("fixture %s: %w", f.ID, st.error()));
    }
    auto report = Compare(&f);
    // An error here means the comparison could not be carried out; differing values are reported
    // through Passed below.
    if (!report) return errors::Fail(Errorf("verify fixture %s: %w", f.ID, report.error()));
    if (!report->Passed) {
      return errors::Fail(Errorf("fixture %s does not match engine output (%d mismatches)", f.ID,
                                 report->Mismatches.size()));
    }
    // The reference is stable because no cells are added in this loop.
    CoverageCell& cell = r.Cells[at->second];
    cell.Status = "platform-verified";
    // Fixtures arrive in file name order, but the list is kept in id order. If a.json holds id "z"
    // and b.json holds id "m", the result is "m", "z".
    cell.Fixtures.insert(std::upper_bound(cell.Fixtures.begin(), cell.Fixtures.end(), f.ID), f.ID);
  }

  std::sort(r.UnassignedFixtures.begin(), r.UnassignedFixtures.end());
  r.RequiredCellCount = static_cast<int64_t>(r.Cells.size());
  for (const auto& c : r.Cells) {
    if (c.Status == "platform-verified") r.PlatformVerifiedCount++;
    // The two formula statuses count as verified and the two derived ones separately; "missing"
    // adds to neither count.
    if (c.FamilySourceStatus == "observed-formula" || c.FamilySourceStatus == "official-formula") {
      r.FamilySourceVerifiedCount++;
    }
    if (c.FamilySourceStatus == "contract-derived" ||
        c.FamilySourceStatus == "cross-dialect-derived") {
      r.FamilySourceDerivedCount++;
    }
  }
  r.MissingCount = r.RequiredCellCount - r.PlatformVerifiedCount;
  // Pending covers derived cells as well as missing ones. With one observed and one derived cell,
  // verified, derived and pending are all 1.
  r.FamilySourcePendingCount = r.RequiredCellCount - r.FamilySourceVerifiedCount;
  // An empty suite gets "source-verified", as 0 equals 0. A suite with derived cells but no
  // formula evidence keeps "missing-source-evidence".
  if (r.RequiredCellCount == r.FamilySourceVerifiedCount) {
    r.FamilySourceStatus = "source-verified";
  } else if (r.FamilySourceVerifiedCount > 0) {
    r.FamilySourceStatus = "partially-sourced";
  }
  if (r.MissingCount == 0) r.Status = "platform-verified";
  return r;
}

void CoverageCell::WriteJSON(core::json::Writer& w) const {
  w.BeginObject()
      .Field("family", Family)
      .Field("dialect", Dialect)
      .Field("status", Status)
      .Field("fixtures", Fixtures)
      .Field("familySourceStatus", FamilySourceStatus)
      .Field("familySourceReferences", FamilySourceReferences)
      .EndObject();
}

// Writes the stored counts without recomputing them. BuildCoverage does not assign SchemaVersion
// or Suite, so these come from the type's own defaults.
void CoverageReport::WriteJSON(core::json::Writer& w) const {
  w.BeginObject()
      .Field("schemaVersion", SchemaVersion)
      .Field("suite", Suite)
      .Field("status", Status)
      .Field("requiredCellCount", RequiredCellCount)
      .Field("platformVerifiedCount", PlatformVerifiedCount)
      .Field("missingCount", MissingCount)
      .Field("familySourceStatus", FamilySourceStatus)
      .Field("familySourceVerifiedCount", FamilySourceVerifiedCount)
      .Field("familySourceDerivedCount", FamilySourceDerivedCount)
      .Field("familySourcePendingCount", FamilySourcePendingCount)
      .Field("unassignedFixtures", UnassignedFixtures)
      .Field("cells", Cells)
      .EndObject();
}
}  // namespace revudir_sdk::compat
