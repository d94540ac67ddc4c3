#include "revudir-sdk/internal/functions/tdx/catalog.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "market-sdk/financial/financial.h"

namespace revudir_sdk::functions::tdx {

namespace {

using spec::IntegerArgument;
using spec::NumericArgument;
using spec::Signature;

constexpr bool kConst = false;
constexpr bool kDyn = true;

IntegerArgument integer(int index, bool dynamic, int64_t minimum) {
  IntegerArgument a;
  a.Index = index;
  a.Dynamic = dynamic;
  a.Minimum = minimum;
  return a;
}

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

struct Builder {
  spec::Catalog map;

  void add(const char* name, int arity, std::vector<IntegerArgument> ints = {},
           std::vector<NumericArgument> nums = {}, const char* futureKind = "",
           const char* aliasOf = "") {
    Signature s;
    s.Arity = arity;
    s.IntegerArgs = std::move(ints);
    s.NumericArgs = std::move(nums);
    s.Future = futureKind[0] != '\0';
    s.FutureKind = futureKind;
    s.Evidence = std::string(spec::kEvidenceOfficialDocumented);
    s.AliasOf = aliasOf;
    map.emplace(name, std::move(s));
  }
};

// The entries without argument rules: name, arity, look-ahead, alias.
struct Plain {
  const char* name;
  int arity;
  const char* futureKind;
  const char* aliasOf;
};

constexpr Plain kPlain[] = {
    {"ABS", 1, "", ""},          {"SIGN", 1, "", ""},        {"SGN", 1, "", "SIGN"},
    {"MAX", 2, "", ""},          {"MIN", 2, "", ""},         {"MAX6", 6, "", ""},
    {"MIN6", 6, "", ""},         {"BETWEEN", 3, "", ""},     {"RANGE", 3, "", ""},
    {"REVERSE", 1, "", ""},      {"NOT", 1, "", ""},         {"CEILING", 1, "", ""},
    {"FLOOR", 1, "", ""},        {"INTPART", 1, "", ""},     {"FRACPART", 1, "", ""},
    {"ROUND", 1, "", ""},        {"POW", 2, "", ""},         {"MOD", 2, "", ""},
    {"EXP", 1, "", ""},          {"LN", 1, "", ""},          {"LOG", 1, "", ""},
    {"SQRT", 1, "", ""},         {"SIN", 1, "", ""},         {"COS", 1, "", ""},
    {"TAN", 1, "", ""},          {"ASIN", 1, "", ""},        {"ACOS", 1, "", ""},
    {"ATAN", 1, "", ""},         {"UPDOWN", 1, "", ""},
    {"IF", 3, "", ""},           {"IFF", 3, "", "IF"},       {"IFN", 3, "", ""},
    {"IFC", 3, "", ""},          {"ISVALID", 1, "", ""},     {"TESTSKIP", 1, "", ""},
    {"CONST", 1, "direct", ""},  {"ALIGNRIGHT", 1, "direct", ""},
    {"CROSS", 2, "", ""},        {"BARSCOUNT", 1, "", ""},   {"BARSLASTCOUNT", 1, "", ""},
    {"BARSLAST", 1, "", ""},     {"BARSSINCE", 1, "", ""},   {"BARSNEXT", 1, "direct", ""},
    {"VALUEWHEN", 2, "", ""},    {"REFV", 2, "", ""},        {"SUMBARS", 2, "", ""},
    {"SUMBARSX", 2, "", ""},     {"TOPRANGE", 1, "", ""},    {"LOWRANGE", 1, "", ""},
    {"DRAWTEXT", 3, "", ""},
    {"COSTEX", 2, "", ""},       {"WINNER", 1, "", ""},      {"BLOCKSETNUM", 1, "", ""},
};

spec::Catalog build() {
  Builder b;
  for (const Plain& p : kPlain) b.add(p.name, p.arity, {}, {}, p.futureKind, p.aliasOf);

  // Arithmetic.
  b.add("ROUND2", 2, {integer(1, kDyn, 0)});

  // Crossings, counts, bar distances and references.
  b.add("LONGCROSS", 3, {integer(2, kConst, 1)});
  b.add("UPNDAY", 2, {integer(1, kConst, 1)});
  b.add("DOWNNDAY", 2, {integer(1, kConst, 1)});
  b.add("NDAY", 3, {integer(2, kConst, 1)});
  b.add("EXIST", 2, {integer(1, kConst, 1)});
  b.add("EXISTR", 3, {integer(1, kConst, 0), integer(2, kConst, 0)});
  b.add("EVERY", 2, {integer(1, kDyn, 1)});
  b.add("LAST", 3, {integer(1, kDyn, 0), integer(2, kDyn, 0)});
  {
    IntegerArgument count = integer(1, kConst, 1);
    count.NonPositiveMeansAll = true;
    b.add("COUNT", 2, {count});
  }
  b.add("BARSLASTS", 2, {integer(1, kDyn, 1)});
  b.add("BARSSINCEN", 2, {integer(1, kConst, 1)});
  b.add("BACKSET", 2, {integer(1, kConst, 1)}, {}, "confirm");
  b.add("REF", 2, {integer(1, kDyn, 0)});
  b.add("REFX", 2, {integer(1, kDyn, 0)}, {}, "direct");
  b.add("REFDATE", 2, {noCap(integer(1, kConst, 101))});

  // Signal filters.
  b.add("FILTER", 2, {integer(1, kConst, 0)});
  b.add("FILTERX", 2, {integer(1, kConst, 0)}, {}, "direct");
  b.add("TFILTER", 3, {oneOf(integer(2, kConst, 0), {0, 1, 2})});
  b.add("TTFILTER", 5, {oneOf(integer(4, kConst, 0), {0, 1, 2, 3, 4})});
  b.add("TFILT", 5,
        {noCap(integer(1, kConst, 101)), noCap(withMax(integer(2, kConst, 0), 2359)),
         noCap(integer(3, kConst, 101)), noCap(withMax(integer(4, kConst, 0), 2359))});

  // Windows, sums and extreme positions.
  for (const char* n : {"HHV", "LLV", "HHVBARS", "LLVBARS", "HOD", "LOD", "SUM", "MULAR"}) {
    b.add(n, 2, {integer(1, kConst, 0)});
  }
  b.add("HHVLLV", 4,
        {oneOf(integer(1, kConst, 0), {0, 1}), integer(2, kConst, 0), integer(3, kConst, 0)});
  for (const char* n : {"FINDHIGH", "FINDHIGHBARS", "FINDLOW", "FINDLOWBARS"}) {
    b.add(n, 4, {integer(1, kConst, 0), integer(2, kConst, 1), integer(3, kConst, 1)});
  }

  // Moving averages.
  b.add("MA", 2, {integer(1, kDyn, 1)});
  b.add("XMA", 2, {integer(1, kDyn, 1)}, {}, "direct");
  b.add("EMA", 2, {integer(1, kDyn, 1)});
  b.add("EXPMA", 2, {integer(1, kDyn, 1)}, {}, "", "EMA");
  b.add("MEMA", 2, {integer(1, kConst, 1)}, {}, "", "SMA");
  b.add("EXPMEMA", 2, {integer(1, kConst, 1)});
  b.add("SMA", 3, {integer(1, kConst, 1), integer(2, kConst, 1)});
  b.add("WMA", 2, {integer(1, kConst, 1)});
  b.add("DMA", 2, {}, {numeric(1, kDyn, 0.0, true, 1.0, true)});
  b.add("TMA", 3, {},
        {numeric(1, kConst, std::nullopt, false, 1.0, true),
         numeric(2, kConst, std::nullopt, false, 1.0, true)});
  b.add("AMA", 2, {}, {numeric(1, kConst, std::nullopt, false, 1.0, true)});

  // Statistics.
  for (const char* n : {"STD", "STDP", "STDDEV", "VAR", "VARP"}) b.add(n, 2, {integer(1, kDyn, 1)});
  for (const char* n : {"AVEDEV", "DEVSQ"}) b.add(n, 2, {integer(1, kConst, 1)});
  for (const char* n : {"FORCAST", "SLOPE"}) b.add(n, 2, {integer(1, kDyn, 2)});
  for (const char* n : {"COVAR", "RELATE", "BETAEX"}) b.add(n, 3, {integer(2, kDyn, 1)});

  // Parabolic stop-and-reverse and limit prices.
  for (const char* n : {"SAR", "SARTURN"}) {
    b.add(n, 3, {integer(0, kConst, 1)},
          {numeric(1, kConst, 0.0, true, 100.0, false), numeric(2, kConst, 0.0, true, 100.0, false)});
  }
  b.add("NEWSAR", 2, {integer(0, kConst, 1)}, {numeric(1, kConst, 0.0, true, 100.0, false)});
  for (const char* n : {"ZTPRICE", "DTPRICE"}) {
    b.add(n, 2, {},
          {numeric(0, kDyn, 0.0, true, std::nullopt, false), numeric(1, kDyn, 0.0, false, 1.0, false)});
  }

  // Dates and times.
  b.add("DATETODAY", 1, {noCap(withMax(integer(0, kDyn, 901219), 1341231))});
  b.add("DAYTODATE", 1, {noCap(withMax(integer(0, kDyn, 0), 20000))});
  b.add("TIMETOSEC", 1, {noCap(withMax(integer(0, kDyn, 0), 235959))});
  b.add("SECTOTIME", 1, {noCap(withMax(integer(0, kDyn, 0), 86399))});

  // Drawing.
  b.add("STICKLINE", 5, {oneOf(integer(4, kConst, -1), {-1, 0, 1, 2, 3})});
  b.add("DRAWICON", 3, {oneOf(integer(2, kConst, 1), range(1, 51))});

  // Provider-backed and random functions.
  b.add("FINANCE", 1, {oneOf(noCap(integer(0, kConst, 1)), financeSelectorValues())});
  b.add("SPLIT", 2, {integer(0, kDyn, 0), oneOf(integer(1, kDyn, 0), {0, 1})});
  b.add("SPLITBARS", 2, {integer(0, kDyn, 0), oneOf(integer(1, kDyn, 0), {0, 1, 2})});
  b.add("DIVFACTOR", 1, {oneOf(integer(0, kDyn, 0), {0, 1, 2})});
  b.add("COST", 1, {}, {numeric(0, kDyn, 0.0, false, 100.0, false)});
  b.add("LWINNER", 2, {integer(0, kDyn, 0)});
  b.add("PWINNER", 2, {integer(0, kDyn, 0)});
  b.add("PPART", 1, {integer(0, kDyn, 0)});
  b.add("CALCSTOCKINDEX", 3, {integer(2, kConst, 1)});
  b.add("HORCALC", 4, {integer(1, kConst, 100), integer(2, kConst, 0), integer(3, kConst, 0)});
  b.add("INSORT", 4, {integer(2, kConst, 1), oneOf(integer(3, kConst, 0), {0, 1})});
  b.add("INSUM", 4, {integer(2, kConst, 1), oneOf(integer(3, kConst, 0), {0, 1, 2, 3, 4, 5})});
  b.add("BETA", 1, {integer(0, kDyn, 2)});
  b.add("IVOLAT", 2, {integer(0, kDyn, 2), oneOf(integer(1, kDyn, 0), {0, 1})});
  b.add("RAND", 1, {noCap(integer(0, kDyn, 1))});

  return std::move(b.map);
}

}  // namespace

std::vector<int64_t> financeSelectorValues() {
  market_sdk::financial::SelectorRegistry copy = market_sdk::financial::FinanceSelectorRegistry();
  std::vector<int64_t> keys;
  keys.reserve(copy.size());
  for (const auto& [n, spec] : copy) keys.push_back(n);
  std::sort(keys.begin(), keys.end());
  return keys;
}

const spec::Catalog& Signatures() {
  static const spec::Catalog catalog = build();
  return catalog;
}

}  // namespace revudir_sdk::functions::tdx
