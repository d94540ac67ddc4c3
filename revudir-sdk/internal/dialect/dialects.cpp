/*
 * Builds one shared record per dialect and finds a record by name. Tdx and Ths each hold
 * function-local statics, so construction happens once, on the first call, even with several
 * threads. Find calls both and then compares names.
 */
#include "revudir-sdk/internal/dialect/dialects.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "revudir-sdk/internal/dialect/tdx/frontend.h"
#include "revudir-sdk/internal/dialect/ths/frontend.h"
#include "revudir-sdk/internal/functions/tdx/catalog.h"
#include "revudir-sdk/internal/functions/ths/catalog.h"

namespace revudir_sdk::dialect {

namespace {

constexpr std::string_view kTdxOwnReserved[] = {
    "DATE",     "TIME",    "TIME2",      "YEAR",        "MONTH",       "DAY",           "HOUR",
    "MINUTE",   "WEEKDAY", "PERIOD",     "BARSTATUS",   "ISLASTBAR",   "CURRBARSCOUNT", "TOTALBARSCOUNT",
    "FROMOPEN", "HQCRBK",  "TOTALFZNUM", "MACHINEDATE", "MACHINETIME", "MACHINEWEEK"};
// The base names, then TDX's own.
constexpr auto kTdxReserved = [] {
  std::array<std::string_view, std::size(kBaseMarketNames) + std::size(kTdxOwnReserved)> out{};
  // The inner copy returns the slot after the base names, where the outer one goes on: 13 base
  // names fill slots 0 to 12, the 20 own names 13 to 32.
  std::ranges::copy(kTdxOwnReserved, std::ranges::copy(kBaseMarketNames, out.begin()).out);
  return out;
}();

}  // namespace

const Dialect& Tdx() {
  // Static because the record keeps a reference to it.
  static const tdx::Frontend frontend;
  static const Dialect d{"tdx", frontend, functions::tdx::Signatures(), kTdxReserved, true};
  return d;
}

const Dialect& Ths() {
  static const ths::Frontend frontend;
  static const Dialect d{"ths", frontend, functions::ths::Signatures(), kBaseMarketNames, false};
  return d;
}

const Dialect* Find(std::string_view name) {
  for (const Dialect* d : {&Tdx(), &Ths()}) {
    if (d->Name == name) return d;
  }
  return nullptr;
}

}  // namespace revudir_sdk::dialect
