// The built-in function dispatch: one table from function name to its
// arity message, argument conversions and routine.
#include <unordered_map>

#include "core/fmt/fmt.h"
#include "revudir-sdk/internal/functions/common/common.h"
#include "revudir-sdk/internal/runtime/internal.h"

namespace revudir_sdk::runtime {

namespace common = functions::common;
using core::errors::Fail;
using core::fmt::Errorf;

using Fn = Expected<Series> (*)(std::string_view name, Args a, const Run& r);

struct Builtin {
  int arity;            // -1: not counted here
  const char* message;  // "%s" is the name as called
  Fn fn;
  bool pure = true;     // false: random or provider-backed
};

namespace {

using Entry = Builtin;

constexpr int64_t kInt64Max = INT64_MAX;

// Converts and binds a constant period, or returns its error.
#define PERIOD(var, index, lo, hi, npma)                           \
  auto var##_r = integerArg(*a[index], lo, hi, npma);             \
  if (!var##_r) return Fail(var##_r.error());                     \
  const int64_t var = *var##_r

enum class Sar { kSar, kSarTurn, kNewSar };

template <Sar K>
Expected<Series> sarFamily(std::string_view name, Args a, const Run& r) {
  constexpr bool isNew = K == Sar::kNewSar;
  auto period = integerArg(*a[0], 1, r.maxPeriod, false);
  if (!period) {
    return Fail(isNew ? Errorf("NEWSAR period: %w", period.error()) : Errorf("%s period: %w", name, period.error()));
  }
  auto step = constantNumber(*a[1], isNew ? std::string("NEWSAR step") : std::string(name) + " step");
  if (!step) return Fail(step.error());
  double maximum = 20;
  if (!isNew) {
    auto m = constantNumber(*a[2], std::string(name) + " maximum");
    if (!m) return Fail(m.error());
    maximum = *m;
  }
  const Series* high = r.env.Find("HIGH");
  const Series* low = r.env.Find("LOW");
  if (high == nullptr || low == nullptr) {
    return Fail(isNew ? Error::New("NEWSAR requires HIGH and LOW") : Errorf("%s requires HIGH and LOW", name));
  }
  auto sar = common::ParabolicSAR(*high, *low, *period, *step, maximum);
  if (!sar) return Fail(sar.error());
  return K == Sar::kSarTurn ? std::move(sar->Turn) : std::move(sar->SAR);
}

using FindRoutine = common::SeriesResult (*)(const Series&, int64_t, int64_t, int64_t, int64_t);

template <FindRoutine F>
Expected<Series> findFamily(std::string_view, Args a, const Run& r) {
  PERIOD(offset, 1, 0, r.maxPeriod, false);
  PERIOD(window, 2, 1, r.maxPeriod, false);
  PERIOD(rank, 3, 1, r.maxPeriod, false);
  return F(*a[0], offset, window, rank, r.maxPeriod);
}

// The four date conversions read their first argument; the compiler never
// lets a call without one through.
template <Series (*F)(const Series&)>
Expected<Series> conversion(std::string_view name, Args a, const Run&) {
  if (a.empty()) return Fail(Errorf("%s expects 1 argument", name));
  return F(*a[0]);
}

template <Series (*F)(const Series&)>
Expected<Series> unary(std::string_view, Args a, const Run&) {
  return F(*a[0]);
}

template <common::SeriesResult (*F)(const Series&, const Series&, const Series&, int64_t)>
Expected<Series> perBar2(std::string_view, Args a, const Run& r) {
  return F(*a[0], *a[1], *a[2], r.maxPeriod);
}

template <common::SeriesResult (*F)(const Series&, const Series&, int64_t)>
Expected<Series> perBar(std::string_view, Args a, const Run& r) {
  return F(*a[0], *a[1], r.maxPeriod);
}

// A per-bar period that is one number on every bar takes the routine's
// constant form (same results and errors, no period series).
template <common::SeriesResult (*F)(const Series&, const Series&, int64_t),
          common::SeriesResult (*Fixed)(const Series&, double, int64_t)>
Expected<Series> perBarOrFixed(std::string_view, Args a, const Run& r) {
  double period;
  if (a[1]->constant(period)) return Fixed(*a[0], period, r.maxPeriod);
  return F(*a[0], *a[1], r.maxPeriod);
}

template <common::SeriesResult (*F)(const Series&, int64_t), int64_t Min>
Expected<Series> periodic(std::string_view, Args a, const Run& r) {
  PERIOD(n, 1, Min, r.maxPeriod, false);
  return F(*a[0], n);
}

template <common::SeriesResult (*F)(const Series&, const Series&)>
Expected<Series> binary(std::string_view, Args a, const Run&) {
  return F(*a[0], *a[1]);
}

template <common::SeriesResult (*F)(const Series&, const Series&, const Series&)>
Expected<Series> ternary(std::string_view, Args a, const Run&) {
  return F(*a[0], *a[1], *a[2]);
}

template <common::SeriesResult (*F)(const Series&, const Series&, int64_t)>
Expected<Series> pairPeriodic(std::string_view, Args a, const Run& r) {
  PERIOD(n, 2, 1, r.maxPeriod, false);
  return F(*a[0], *a[1], n);
}

template <CorporateFunction F>
Expected<Series> corporate(std::string_view name, Args a, const Run& r) {
  return corporateActionSeries(F, name, a, r.times, r.execution);
}
template <ChipFunction F>
Expected<Series> chips(std::string_view name, Args a, const Run& r) {
  return chipSeries(F, name, a, r.times, r.execution);
}

const std::vector<std::pair<const char*, Entry>>& table() {
  static const std::vector<std::pair<const char*, Entry>> entries = {
      {"ABS", {1, "ABS expects 1 argument", unary<common::ABS>}},
      {"REVERSE", {1, "REVERSE expects 1 argument", unary<common::REVERSE>}},
      {"BETWEEN", {3, "BETWEEN expects 3 arguments", ternary<common::BETWEEN>}},
      {"CEILING", {1, "CEILING expects 1 argument", unary<common::CEILING>}},
      {"FLOOR", {1, "FLOOR expects 1 argument", unary<common::FLOOR>}},
      {"INTPART", {1, "INTPART expects 1 argument", unary<common::INTPART>}},
      {"ACOS", {1, "%s expects 1 argument", unary<common::ACOS>}},
      {"ASIN", {1, "%s expects 1 argument", unary<common::ASIN>}},
      {"ATAN", {1, "%s expects 1 argument", unary<common::ATAN>}},
      {"COS", {1, "%s expects 1 argument", unary<common::COS>}},
      {"SIN", {1, "%s expects 1 argument", unary<common::SIN>}},
      {"TAN", {1, "%s expects 1 argument", unary<common::TAN>}},
      {"EXP", {1, "%s expects 1 argument", unary<common::EXP>}},
      {"LN", {1, "%s expects 1 argument", unary<common::LN>}},
      {"LOG", {1, "%s expects 1 argument", unary<common::LOG>}},
      {"SQRT", {1, "%s expects 1 argument", unary<common::SQRT>}},
      {"FRACPART", {1, "%s expects 1 argument", unary<common::FRACPART>}},
      {"ROUND", {1, "%s expects 1 argument", unary<common::ROUND>}},
      {"POW", {2, "%s expects 2 arguments", binary<common::POW>}},
      {"MOD", {2, "%s expects 2 arguments", binary<common::MOD>}},
      {"ROUND2", {2, "%s expects 2 arguments", binary<common::ROUND2>}},
      {"SIGN", {1, "SIGN expects 1 argument", unary<common::SIGN>}},
      {"SGN", {1, "SIGN expects 1 argument", unary<common::SIGN>}},
      {"UPDOWN", {1, "UPDOWN expects 1 argument", unary<common::UPDOWN>}},
      {"IF", {3, "IF expects 3 arguments", ternary<common::IF>}},
      {"IFF", {3, "IF expects 3 arguments", ternary<common::IF>}},
      {"IFN", {3, "IFN expects 3 arguments", ternary<common::IFN>}},
      {"MAX", {2, "MAX expects 2 arguments", binary<common::MAX>}},
      {"MIN", {2, "MIN expects 2 arguments", binary<common::MIN>}},
      {"MAX6", {6, "MAX6 expects 6 arguments",
                [](std::string_view, Args a, const Run&) -> Expected<Series> {
                  return common::MAX6(*a[0], *a[1], *a[2], *a[3], *a[4], *a[5]);
                }}},
      {"MIN6", {6, "MIN6 expects 6 arguments",
                [](std::string_view, Args a, const Run&) -> Expected<Series> {
                  return common::MIN6(*a[0], *a[1], *a[2], *a[3], *a[4], *a[5]);
                }}},
      {"DATETODAY", {-1, "", conversion<common::DATETODAY>}},
      {"DAYTODATE", {-1, "", conversion<common::DAYTODATE>}},
      {"TIMETOSEC", {-1, "", conversion<common::TIMETOSEC>}},
      {"SECTOTIME", {-1, "", conversion<common::SECTOTIME>}},
      {"ZTPRICE", {2, "%s expects 2 arguments",
                   [](std::string_view, Args a, const Run& r) -> Expected<Series> {
                     return common::ZTPRICE(*a[0], *a[1], r.execution.PriceTick);
                   }}},
      {"DTPRICE", {2, "%s expects 2 arguments",
                   [](std::string_view, Args a, const Run& r) -> Expected<Series> {
                     return common::DTPRICE(*a[0], *a[1], r.execution.PriceTick);
                   }}},
      {"HHV", {2, "HHV expects 2 arguments", periodic<common::HHV, 0>}},
      {"LLV", {2, "LLV expects 2 arguments", periodic<common::LLV, 0>}},
      {"HHVLLV", {4, "HHVLLV expects 4 arguments",
                  [](std::string_view, Args a, const Run& r) -> Expected<Series> {
                    PERIOD(mode, 1, 0, 1, false);
                    PERIOD(from, 2, 0, r.maxPeriod, false);
                    PERIOD(to, 3, 0, r.maxPeriod, false);
                    return common::HHVLLV(*a[0], mode, from, to);
                  }}},
      {"MA", {2, "MA expects 2 arguments", perBarOrFixed<common::DynamicMA, common::FixedMA>}},
      {"XMA", {2, "XMA expects 2 arguments", perBar<common::DynamicXMA>}},
      {"EMA", {2, "EMA expects 2 arguments", perBarOrFixed<common::DynamicEMA, common::FixedEMA>}},
      {"EXPMA", {2, "EXPMA expects 2 arguments", perBarOrFixed<common::DynamicEMA, common::FixedEMA>}},
      {"MEMA", {2, "%s expects 2 arguments",
                [](std::string_view, Args a, const Run& r) -> Expected<Series> {
                  PERIOD(n, 1, 1, r.maxPeriod, false);
                  return common::SMA(*a[0], n, 1);
                }}},
      {"EXPMEMA", {2, "%s expects 2 arguments", periodic<common::EXPMEMA, 1>}},
      {"WMA", {2, "%s expects 2 arguments", periodic<common::WMA, 1>}},
      {"AMA", {2, "%s expects 2 arguments", binary<common::AMA>}},
      {"DMA", {2, "%s expects 2 arguments", binary<common::DMA>}},
      {"TMA", {3, "TMA expects 3 arguments", ternary<common::TMA>}},
      {"SMA", {3, "SMA expects 3 arguments",
               [](std::string_view, Args a, const Run& r) -> Expected<Series> {
                 PERIOD(n, 1, 1, r.maxPeriod, false);
                 PERIOD(m, 2, 1, r.maxPeriod, false);
                 return common::SMA(*a[0], n, m);
               }}},
      {"REF", {2, "REF expects 2 arguments", perBar<common::DynamicREF>}},
      {"REFDATE", {2, "REFDATE expects 2 arguments",
                   [](std::string_view, Args a, const Run& r) -> Expected<Series> {
                     return refDate(*a[0], *a[1], r.times);
                   }}},
      {"TFILT", {5, "TFILT expects 5 arguments",
                 [](std::string_view, Args a, const Run& r) -> Expected<Series> {
                   return timeFilter(*a[0], *a[1], *a[2], *a[3], *a[4], r.times, r.execution.Period);
                 }}},
      {"SUM", {2, "SUM expects 2 arguments", periodic<common::SUM, 0>}},
      {"COUNT", {2, "COUNT expects 2 arguments",
                 [](std::string_view, Args a, const Run& r) -> Expected<Series> {
                   PERIOD(n, 1, 1, r.maxPeriod, true);
                   return common::COUNT(*a[0], n);
                 }}},
      {"CROSS", {2, "CROSS expects 2 arguments", binary<common::CROSS>}},
      {"BARSLASTCOUNT", {1, "BARSLASTCOUNT expects 1 argument", unary<common::BARSLASTCOUNT>}},
      {"BARSCOUNT", {1, "BARSCOUNT expects 1 argument", unary<common::BARSCOUNT>}},
      {"BARSLAST", {1, "BARSLAST expects 1 argument", unary<common::BARSLAST>}},
      {"BARSLASTS", {2, "BARSLASTS expects 2 arguments", perBar<common::BARSLASTS>}},
      {"BARSSINCE", {1, "BARSSINCE expects 1 argument", unary<common::BARSSINCE>}},
      {"BARSSINCEN", {2, "BARSSINCEN expects 2 arguments", periodic<common::BARSSINCEN, 1>}},
      {"BARSNEXT", {1, "BARSNEXT expects 1 argument", unary<common::BARSNEXT>}},
      {"BACKSET", {2, "%s expects 2 arguments", periodic<common::BACKSET, 1>}},
      {"FILTERX", {2, "%s expects 2 arguments", periodic<common::FILTERX, 0>}},
      {"VALUEWHEN", {2, "VALUEWHEN expects 2 arguments", binary<common::VALUEWHEN>}},
      {"FILTER", {2, "%s expects 2 arguments", periodic<common::FILTER, 0>}},
      {"HHVBARS", {2, "%s expects 2 arguments", periodic<common::HHVBARS, 0>}},
      {"LLVBARS", {2, "%s expects 2 arguments", periodic<common::LLVBARS, 0>}},
      {"HOD", {2, "%s expects 2 arguments", periodic<common::HOD, 0>}},
      {"LOD", {2, "%s expects 2 arguments", periodic<common::LOD, 0>}},
      {"TFILTER", {3, "TFILTER expects 3 arguments",
                   [](std::string_view, Args a, const Run&) -> Expected<Series> {
                     PERIOD(mode, 2, 0, 2, false);
                     return common::TFILTER(*a[0], *a[1], mode);
                   }}},
      {"TTFILTER", {5, "TTFILTER expects 5 arguments",
                    [](std::string_view, Args a, const Run&) -> Expected<Series> {
                      PERIOD(mode, 4, 0, 4, false);
                      return common::TTFILTER(*a[0], *a[1], *a[2], *a[3], mode);
                    }}},
      {"RAND", {1, "RAND expects 1 argument",
                [](std::string_view, Args a, const Run& r) -> Expected<Series> {
                  return randomIntegers(*a[0], r.execution);
                }, false}},
      {"SUMBARS", {2, "%s expects 2 arguments", binary<common::SUMBARS>}},
      {"SUMBARSX", {2, "%s expects 2 arguments", binary<common::SUMBARSX>}},
      {"FINDHIGH", {4, "%s expects 4 arguments", findFamily<common::FINDHIGH>}},
      {"FINDHIGHBARS", {4, "%s expects 4 arguments", findFamily<common::FINDHIGHBARS>}},
      {"FINDLOW", {4, "%s expects 4 arguments", findFamily<common::FINDLOW>}},
      {"FINDLOWBARS", {4, "%s expects 4 arguments", findFamily<common::FINDLOWBARS>}},
      {"MULAR", {2, "MULAR expects 2 arguments", periodic<common::MULAR, 0>}},
      {"RANGE", {3, "RANGE expects 3 arguments", ternary<common::RANGE>}},
      {"CONST", {1, "CONST expects 1 argument", unary<common::CONST>}},
      {"ALIGNRIGHT", {1, "ALIGNRIGHT expects 1 argument", unary<common::ALIGNRIGHT>}},
      {"TOPRANGE", {1, "%s expects 1 argument", unary<common::TOPRANGE>}},
      {"LOWRANGE", {1, "%s expects 1 argument", unary<common::LOWRANGE>}},
      {"REFX", {2, "REFX expects 2 arguments", perBar<common::DynamicREFX>}},
      {"ISVALID", {1, "ISVALID expects 1 argument", unary<common::ISVALID>}},
      {"ISNULL", {1, "ISNULL expects 1 argument", unary<common::ISNULL>}},
      {"LONGCROSS", {3, "LONGCROSS expects 3 arguments", pairPeriodic<common::LONGCROSS>}},
      {"UPNDAY", {2, "%s expects 2 arguments", periodic<common::UPNDAY, 1>}},
      {"DOWNNDAY", {2, "%s expects 2 arguments", periodic<common::DOWNNDAY, 1>}},
      {"EXIST", {2, "%s expects 2 arguments", periodic<common::EXIST, 1>}},
      {"NDAY", {3, "NDAY expects 3 arguments", pairPeriodic<common::NDAY>}},
      {"EVERY", {2, "EVERY expects 2 arguments", perBar<common::EVERY>}},
      {"EXISTR", {3, "EXISTR expects 3 arguments",
                  [](std::string_view, Args a, const Run& r) -> Expected<Series> {
                    PERIOD(from, 1, 0, r.maxPeriod, false);
                    PERIOD(to, 2, 0, r.maxPeriod, false);
                    return common::EXISTR(*a[0], from, to);
                  }}},
      {"LAST", {3, "LAST expects 3 arguments",
                [](std::string_view, Args a, const Run& r) -> Expected<Series> {
                  return common::LAST(*a[0], *a[1], *a[2], r.maxPeriod);
                }}},
      {"AVEDEV", {2, "%s expects 2 arguments", perBarOrFixed<common::AVEDEV, common::FixedAVEDEV>}},
      {"DEVSQ", {2, "%s expects 2 arguments", perBarOrFixed<common::DEVSQ, common::FixedDEVSQ>}},
      {"STD", {2, "%s expects 2 arguments", perBarOrFixed<common::STD, common::FixedSTD>}},
      {"STDP", {2, "%s expects 2 arguments", perBarOrFixed<common::STDP, common::FixedSTDP>}},
      {"VAR", {2, "%s expects 2 arguments", perBarOrFixed<common::VAR, common::FixedVAR>}},
      {"VARP", {2, "%s expects 2 arguments", perBarOrFixed<common::VARP, common::FixedVARP>}},
      {"FORCAST", {2, "%s expects 2 arguments", perBar<common::FORCAST>}},
      {"SLOPE", {2, "%s expects 2 arguments", perBar<common::SLOPE>}},
      {"COVAR", {3, "%s expects 3 arguments", perBar2<common::COVAR>}},
      {"RELATE", {3, "%s expects 3 arguments", perBar2<common::RELATE>}},
      {"SAR", {3, "%s expects 3 arguments", sarFamily<Sar::kSar>}},
      {"SARTURN", {3, "%s expects 3 arguments", sarFamily<Sar::kSarTurn>}},
      {"NEWSAR", {2, "NEWSAR expects 2 arguments", sarFamily<Sar::kNewSar>}},
      {"FINANCE", {1, "FINANCE expects 1 argument",
                   [](std::string_view, Args a, const Run& r) -> Expected<Series> {
                     PERIOD(selector, 0, 1, kInt64Max, false);
                     return financeSeries(selector, r.times, r.execution);
                   }, false}},
      {"SPLIT", {-1, "", corporate<CorporateFunction::kSplit>, false}},
      {"SPLITBARS", {-1, "", corporate<CorporateFunction::kSplitBars>, false}},
      {"DIVFACTOR", {-1, "", corporate<CorporateFunction::kDivFactor>, false}},
      {"COST", {-1, "", chips<ChipFunction::kCost>, false}},
      {"COSTEX", {-1, "", chips<ChipFunction::kCostEx>, false}},
      {"PPART", {-1, "", chips<ChipFunction::kPPart>, false}},
      {"WINNER", {-1, "", chips<ChipFunction::kWinner>, false}},
      {"LWINNER", {-1, "", chips<ChipFunction::kLWinner>, false}},
      {"PWINNER", {-1, "", chips<ChipFunction::kPWinner>, false}},
  };
  return entries;
}

#undef PERIOD

const std::unordered_map<std::string_view, const Builtin*>& index() {
  static const std::unordered_map<std::string_view, const Entry*> byName = [] {
    std::unordered_map<std::string_view, const Builtin*> m;
    for (const auto& [name, entry] : table()) m.emplace(name, &entry);
    return m;
  }();
  return byName;
}

}  // namespace

const std::vector<std::string>& dispatchNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& [name, entry] : table()) out.emplace_back(name);
    return out;
  }();
  return names;
}

const Builtin* findBuiltin(std::string_view name) {
  const auto& byName = index();
  auto it = byName.find(name);
  return it == byName.end() ? nullptr : it->second;
}

bool builtinPure(const Builtin& builtin) { return builtin.pure; }

Expected<Series> callBuiltin(const Builtin& e, std::string_view name, Args args, const Run& run) {
  if (e.arity >= 0 && args.size() != static_cast<size_t>(e.arity)) {
    const std::string_view message = e.message;
    if (message.find("%s") != std::string_view::npos) return Fail(Errorf(message, name));
    return Fail(Error::New(std::string(message)));
  }
  return e.fn(name, args, run);
}

Expected<Series> call(std::string_view name, std::span<const Series* const> args, const Run& run) {
  const Builtin* builtin = findBuiltin(name);
  if (builtin == nullptr) return Fail(Errorf("unknown function %s", name));
  std::vector<Operand> operands;
  operands.reserve(args.size());
  for (const Series* s : args) operands.emplace_back(*s);
  std::vector<const Operand*> pointers;
  for (const Operand& o : operands) pointers.push_back(&o);
  return callBuiltin(*builtin, name, pointers, run);
}

}  // namespace revudir_sdk::runtime
