/*
 * Serves the names a formula can read without defining them, as sets built once on first call and
 * shared by const reference from then on. The choice between the base set and the wider union
 * rests on the dialect's TdxVariables flag alone.
 */
#include "revudir-sdk/internal/compiler/internal.h"

namespace revudir_sdk::compiler {

const NameSet& baseMarketNames() {
  static const NameSet names(std::begin(dialect::kBaseMarketNames), std::end(dialect::kBaseMarketNames));
  return names;
}

const NameSet& tdxCalendarNames() {
  static const NameSet names = {"DATE", "YEAR",   "MONTH",     "WEEKOFYEAR",    "WEEKDAY",
                                "DAY",  "DAYSTOTODAY", "PERIOD", "TIME",       "TIME2",
                                "HOUR", "MINUTE", "BARSTATUS", "CURRBARSCOUNT", "TOTALBARSCOUNT",
                                "ISLASTBAR"};
  return names;
}

const NameSet& tdxBuiltinNames() {
  static const NameSet names = {"DRAWNULL", "AMO",     "FROMOPEN", "TOTALFZNUM", "MACHINEDATE",
                                "MACHINETIME", "MACHINEWEEK", "HQCRBK", "ADVANCE", "DECLINE",
                                "ISJYDATE", "VOLINSTK", "QHJSJ", "HKSHORTVOL", "ZSTJJ", "LFS"};
  return names;
}

const NameSet& availableMarketNames(const Dialect& dialect) {
  // The union is built on the first call whatever the dialect, and from a copy, so the shared base
  // set stays unchanged.
  static const NameSet tdx = [] {
    NameSet all = baseMarketNames();
    all.insert(tdxCalendarNames().begin(), tdxCalendarNames().end());
    all.insert(tdxBuiltinNames().begin(), tdxBuiltinNames().end());
    return all;
  }();
  return dialect.TdxVariables ? tdx : baseMarketNames();
}

}  // namespace revudir_sdk::compiler
