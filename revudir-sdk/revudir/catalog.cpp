// The function catalog as callers see it.
#include <algorithm>

#include "core/fmt/fmt.h"
#include "revudir-sdk/internal/dialect/dialects.h"
#include "revudir-sdk/revudir/revudir.h"

namespace revudir_sdk::revudir {

// A missing integerArguments or numericArguments key means the function has no such rules, since
// an empty list is left out rather than written as an empty array.
void FunctionInfo::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Key("name").String(Name);
  w.Key("arity").Int(Arity);
  if (!Arguments.empty()) {
    w.Key("integerArguments").BeginArray();
    for (const IntegerArgument& a : Arguments) a.WriteJSON(w);
    w.EndArray();
  }
  if (!NumericArguments.empty()) {
    w.Key("numericArguments").BeginArray();
    for (const NumericArgument& a : NumericArguments) a.WriteJSON(w);
    w.EndArray();
  }
  w.Key("future").Bool(Future);
  w.Key("evidence").String(Evidence);
  w.EndObject();
}

core::errors::Result<std::vector<FunctionInfo>> FunctionCatalog(std::string_view dialect) {
  const dialect::Dialect* d = dialect::Find(dialect);
  if (d == nullptr) return core::errors::Fail(core::fmt::Errorf("unsupported dialect %s", dialect));
  std::vector<FunctionInfo> out;
  out.reserve(d->Catalog.size());
  for (const auto& [name, sig] : d->Catalog) {
    // The values are matched to FunctionInfo's fields by position, so a change to the field order
    // there must be repeated here.
    out.push_back(FunctionInfo{name, sig.Arity, sig.IntegerArgs, sig.NumericArgs, sig.Future, sig.Evidence});
  }
  // Sorting by name makes the listing independent of the order in which the dialect's catalog is
  // iterated.
  std::sort(out.begin(), out.end(), [](const FunctionInfo& a, const FunctionInfo& b) { return a.Name < b.Name; });
  return out;
}

}  // namespace revudir_sdk::revudir
