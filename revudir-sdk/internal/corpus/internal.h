// Pieces of the corpus package shared by its source files and tests.
#ifndef REVUDIR_SDK_INTERNAL_CORPUS_INTERNAL_H_
#define REVUDIR_SDK_INTERNAL_CORPUS_INTERNAL_H_

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/decode.h"
#include "core/json/fields.h"
#include "core/json/map_value.h"
#include "core/json/value.h"
#include "revudir-sdk/diagnostic/diagnostic.h"
#include "revudir-sdk/internal/ast/ast.h"
#include "revudir-sdk/internal/corpus/corpus.h"

namespace revudir_sdk::corpus {

// Corpus provenance of one item: only source and evidence level are checked.
struct Provenance {
  std::string Source, URL, Author, License, CollectedAt, EvidenceLevel;
  static const core::json::Fields<Provenance>& JSONFields();
};

// An item's parameters. Unlike other members, a type error inside names the
// member by its path from the manifest ("items.parameters").
using ManifestParameters =
    core::json::PathMap<double, "items.parameters", "map[string]float64">;

struct ManifestItem {
  std::string ID;
  std::string Dialect;
  std::string RevudirType;
  std::string Pane;
  std::string SourcePath;
  ManifestParameters Parameters;
  std::vector<std::string> Markets;
  std::vector<std::string> SecurityTypes;
  std::vector<std::string> Periods;
  corpus::Provenance Provenance;
  static const core::json::Fields<ManifestItem>& JSONFields();
};

struct Manifest {
  int64_t Version = 0;
  std::string BatchID;
  std::string SourceGroup;
  std::vector<ManifestItem> Items;
  static const core::json::Fields<Manifest>& JSONFields();
};

inline constexpr size_t kManifestLimit = 8 << 20;
inline constexpr size_t kSourceLimit = 2 << 20;

core::errors::Result<Manifest> loadManifest(const std::string& path);

// Whole-file read with the platform's error text ("open PATH: ...").
core::errors::Result<std::string> readFile(const std::string& path, size_t limit);

struct Analysis {
  ItemReport Item;
  std::string Fingerprint;
};
core::errors::Result<Analysis> analyzeItem(const std::string& base, const ManifestItem& item);

std::string normalizeSource(std::string_view source);
std::string hash(std::string_view bytes);

struct Inventory {
  Counts Functions, Fields, Modifiers, Syntax;
};
Inventory inventory(const ast::Program& program);
bool isMarketField(std::string_view name);
Counts dataCapabilities(const Counts& fields, const Counts& functions, const Counts& modifiers);
std::string astFingerprint(const ast::Program& program);

std::string diagnosticKey(const diagnostic::Diagnostic& d);
std::vector<diagnostic::Diagnostic> appendUniqueDiagnostics(
    std::vector<diagnostic::Diagnostic> target, std::span<const diagnostic::Diagnostic> incoming);

// Compiles with the public formula interface (default limits); gives whether
// a program came back and the diagnostics.
struct CompileOutcome {
  bool Passed = false;
  std::vector<diagnostic::Diagnostic> Diagnostics;
};
CompileOutcome compileSource(std::string_view source, const std::string& dialect,
                             const std::map<std::string, double, std::less<>>& parameters);

}  // namespace revudir_sdk::corpus

#endif  // REVUDIR_SDK_INTERNAL_CORPUS_INTERNAL_H_
