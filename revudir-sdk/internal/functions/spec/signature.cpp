/*
 * Writes a signature as JSON, leaving out empty lists and names but always writing arity, future
 * and evidence, and finds catalog entries by exact name.
 */
#include "revudir-sdk/internal/functions/spec/signature.h"

namespace revudir_sdk::functions::spec {

void Signature::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Key("arity").Int(Arity);
  if (!IntegerArgs.empty()) {
    w.Key("integerArgs").BeginArray();
    for (const auto& a : IntegerArgs) a.WriteJSON(w);
    w.EndArray();
  }
  if (!NumericArgs.empty()) {
    w.Key("numericArgs").BeginArray();
    for (const auto& a : NumericArgs) a.WriteJSON(w);
    w.EndArray();
  }
  w.Key("future").Bool(Future);
  if (!FutureKind.empty()) w.Key("futureKind").String(FutureKind);
  w.Key("evidence").String(Evidence);
  if (!OfficialName.empty()) w.Key("officialName").String(OfficialName);
  if (!AliasOf.empty()) w.Key("aliasOf").String(AliasOf);
  w.EndObject();
}

const Signature* Find(const Catalog& catalog, std::string_view name) {
  // The catalog's transparent std::less<> lets find compare a string_view directly, without
  // building a std::string.
  auto it = catalog.find(name);
  // The result points into the catalog, so it is valid no longer than the entry.
  return it == catalog.end() ? nullptr : &it->second;
}

}  // namespace revudir_sdk::functions::spec
