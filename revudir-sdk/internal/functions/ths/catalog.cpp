#include "revudir-sdk/internal/functions/ths/catalog.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace revudir_sdk::functions::ths {

namespace {

// One constant integer rule: argument index and minimum.
struct Rule {
  int index;
  int64_t minimum;
};

struct Entry {
  const char* name;
  int arity;
  std::initializer_list<Rule> ints;
};

spec::Catalog build() {
  const Entry entries[] = {
      {"ABS", 1, {}},          {"MAX", 2, {}},          {"MIN", 2, {}},
      {"BETWEEN", 3, {}},      {"RANGE", 3, {}},        {"REVERSE", 1, {}},
      {"NOT", 1, {}},          {"MOD", 2, {}},          {"POW", 2, {}},
      {"SQRT", 1, {}},         {"SIN", 1, {}},          {"COS", 1, {}},
      {"IF", 3, {}},           {"ISNULL", 1, {}},       {"CROSS", 2, {}},
      {"LONGCROSS", 3, {{2, 1}}},
      {"COUNT", 2, {{1, 0}}},
      {"BARSCOUNT", 1, {}},    {"BARSLAST", 1, {}},     {"BARSSINCE", 1, {}},
      {"SUMBARS", 2, {}},
      {"REF", 2, {{1, 0}}},
      {"HHV", 2, {{1, 0}}},    {"LLV", 2, {{1, 0}}},    {"HHVBARS", 2, {{1, 0}}},
      {"LLVBARS", 2, {{1, 0}}}, {"SUM", 2, {{1, 0}}},
      {"MA", 2, {{1, 1}}},     {"EMA", 2, {{1, 1}}},    {"SMA", 3, {{1, 1}, {2, 1}}},
      {"WMA", 2, {{1, 1}}},    {"STD", 2, {{1, 1}}},    {"STDP", 2, {{1, 1}}},
      {"VAR", 2, {{1, 1}}},    {"VARP", 2, {{1, 1}}},   {"SLOPE", 2, {{1, 2}}},
      {"FORCAST", 2, {{1, 2}}},
      {"SAR", 3, {{0, 1}}},
  };
  spec::Catalog map;
  for (const Entry& e : entries) {
    spec::Signature s;
    s.Arity = e.arity;
    for (const Rule& r : e.ints) {
      spec::IntegerArgument a;
      a.Index = r.index;
      a.Minimum = r.minimum;
      s.IntegerArgs.push_back(a);
    }
    s.Evidence = std::string(spec::kEvidenceOfficialDocumented);
    map.emplace(e.name, std::move(s));
  }
  // SAR's step and maximum: above 0, at most 100.
  auto& sar = map.at("SAR");
  for (int i : {1, 2}) {
    spec::NumericArgument a;
    a.Index = i;
    a.Minimum = 0.0;
    a.Maximum = 100.0;
    a.ExclusiveMinimum = true;
    sar.NumericArgs.push_back(a);
  }
  return map;
}

}  // namespace

const spec::Catalog& Signatures() {
  static const spec::Catalog catalog = build();
  return catalog;
}

}  // namespace revudir_sdk::functions::ths
