/*
 * Expands the table in builtins.inc twice: into the tdx and ths catalogs, and into a map from
 * function name to row id. In the first expansion build() hands each row to add(), which files one
 * signature per dialect the row belongs to; the small builders at the top make argument rules.
 * Catalogs and map are function-local statics, filled on the first call that needs them and only
 * read afterwards.
 */
#include "revudir-sdk/internal/functions/spec/builtins.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "market-sdk/financial/financial.h"

namespace revudir_sdk::functions::spec {

namespace {

// Readable values for the builders' dynamic parameter: kConst for an argument that must be
// constant, kDyn for one that may vary.
constexpr bool kConst = false;
constexpr bool kDyn = true;

IntegerArgument integer(int index, bool dynamic, int64_t minimum) {
  IntegerArgument a;
  a.Index = index;
  a.Dynamic = dynamic;
  a.Minimum = minimum;
  return a;
}

// Takes and returns the rule by value so that calls nest: noCap(withMax(integer(0, kDyn, 901219),
// 1341231)) gives the rule the catalog test expects for DATETODAY.
IntegerArgument withMax(IntegerArgument a, int64_t maximum) {
  a.Maximum = maximum;
  return a;
}

IntegerArgument noCap(IntegerArgument a) {
  a.IgnoreMaxPeriod = true;
  return a;
}

IntegerArgument oneOf(IntegerArgument a, std::vector<int64_t> allowed) {
  a.Allowed = std::move(allowed);
  return a;
}

IntegerArgument allOnNonPositive(IntegerArgument a) {
  a.NonPositiveMeansAll = true;
  return a;
}

// Both ends are included: range(1, 51) holds 51 values, and a from above to gives an empty list.
std::vector<int64_t> range(int64_t from, int64_t to) {
  std::vector<int64_t> v;
  for (int64_t i = from; i <= to; ++i) v.push_back(i);
  return v;
}

// A real-valued rule; a bound given as nullopt is absent.
NumericArgument numeric(int index, bool dynamic, std::optional<double> minimum, bool exclusiveMin,
                        std::optional<double> maximum, bool exclusiveMax) {
  NumericArgument a;
  a.Index = index;
  a.Dynamic = dynamic;
  a.Minimum = minimum;
  a.Maximum = maximum;
  a.ExclusiveMinimum = exclusiveMin;
  a.ExclusiveMaximum = exclusiveMax;
  return a;
}

// The dialects of a row, and the integer rules of its ths form when they
// are not the tdx ones made constant.
struct Dialects {
  bool tdx = false;
  bool ths = false;
  std::optional<std::vector<IntegerArgument>> thsInts;
};
const Dialects kTdx{true, false, std::nullopt};
const Dialects kThs{false, true, std::nullopt};
const Dialects kBoth{true, true, std::nullopt};

Dialects thsRules(IntegerArgument rule) { return Dialects{true, true, std::vector<IntegerArgument>{rule}}; }

struct Catalogs {
  Catalog tdx;
  Catalog ths;
};

void add(Catalogs& out, const char* name, const Dialects& d, int arity, std::vector<IntegerArgument> ints,
         std::vector<NumericArgument> nums, const char* futureKind, const char* aliasOf, unsigned flags) {
  Signature s;
  s.Arity = arity;
  s.IntegerArgs = std::move(ints);
  s.NumericArgs = std::move(nums);
  // Derived from the kind so that the two cannot disagree; a row without look-ahead has to pass an
  // empty string, not null, as its first character is read.
  s.Future = futureKind[0] != '\0';
  s.FutureKind = futureKind;
  s.Evidence = std::string(kEvidenceOfficialDocumented);
  s.AliasOf = aliasOf;
  s.Checks = flags & kCompilerChecks;
  if (d.ths) {
    // The ths form: every rule a constant, nothing ahead, no alias.
    Signature t;
    t.Arity = s.Arity;
    // A row's own ths rules replace the whole tdx list instead of being merged with it.
    t.IntegerArgs = d.thsInts ? *d.thsInts : s.IntegerArgs;
    for (IntegerArgument& a : t.IntegerArgs) a.Dynamic = false;
    t.NumericArgs = s.NumericArgs;
    for (NumericArgument& a : t.NumericArgs) a.Dynamic = false;
    t.Evidence = s.Evidence;
    t.Checks = s.Checks;
    out.ths.emplace(name, std::move(t));
  }
  // Moves s, so it has to come after the ths form has copied from it.
  if (d.tdx) out.tdx.emplace(name, std::move(s));
}

Catalogs build() {
  Catalogs out;
#define BI_INTS(...) std::vector<IntegerArgument>{__VA_ARGS__}
#define BI_NUMS(...) std::vector<NumericArgument>{__VA_ARGS__}
#define BUILTIN(name, dialects, arity, ints, nums, futureKind, aliasOf, routine, flags, append, session) \
  add(out, #name, dialects, arity, ints, nums, futureKind, aliasOf, flags);
#include "revudir-sdk/internal/functions/spec/builtins.inc"
#undef BUILTIN
#undef BI_NUMS
#undef BI_INTS
  return out;
}

const Catalogs& catalogs() {
  static const Catalogs all = build();
  return all;
}

}  // namespace

BuiltinId FindBuiltin(std::string_view name) {
  // The keys view string literals from the expansion, which outlive the map.
  static const std::unordered_map<std::string_view, BuiltinId> byName = [] {
    std::unordered_map<std::string_view, BuiltinId> m;
#define BUILTIN(name, ...) m.emplace(#name, BuiltinId::k##name);
#include "revudir-sdk/internal/functions/spec/builtins.inc"
#undef BUILTIN
    return m;
  }();
  auto it = byName.find(name);
  return it == byName.end() ? BuiltinId::kNone : it->second;
}

const Catalog& TdxCatalog() { return catalogs().tdx; }
const Catalog& ThsCatalog() { return catalogs().ths; }

std::vector<int64_t> financeSelectorValues() {
  market_sdk::financial::SelectorRegistry copy = market_sdk::financial::FinanceSelectorRegistry();
  std::vector<int64_t> keys;
  keys.reserve(copy.size());
  for (const auto& [n, spec] : copy) keys.push_back(n);
  // Sorted here so that the order does not depend on how the registry iterates.
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace revudir_sdk::functions::spec
