#include "revudir-sdk/internal/functions/spec/signature.h"

namespace revudir_sdk::functions::spec {

void IntegerArgument::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Key("index").Int(Index);
  w.Key("dynamic").Bool(Dynamic);
  w.Key("minimum").Int(Minimum);
  if (Maximum) w.Key("maximum").Int(*Maximum);
  if (IgnoreMaxPeriod) w.Key("ignoreMaxPeriod").Bool(true);
  if (!Allowed.empty()) {
    w.Key("allowed").BeginArray();
    for (int64_t v : Allowed) w.Int(v);
    w.EndArray();
  }
  if (NonPositiveMeansAll) w.Key("nonPositiveMeansAll").Bool(true);
  w.EndObject();
}

void NumericArgument::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Key("index").Int(Index);
  w.Key("dynamic").Bool(Dynamic);
  if (Minimum) w.Key("minimum").Float(*Minimum);
  if (Maximum) w.Key("maximum").Float(*Maximum);
  if (ExclusiveMinimum) w.Key("exclusiveMinimum").Bool(true);
  if (ExclusiveMaximum) w.Key("exclusiveMaximum").Bool(true);
  w.EndObject();
}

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
  auto it = catalog.find(name);
  return it == catalog.end() ? nullptr : &it->second;
}

}  // namespace revudir_sdk::functions::spec
