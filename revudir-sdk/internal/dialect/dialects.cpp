#include "revudir-sdk/internal/dialect/dialects.h"

#include "revudir-sdk/internal/dialect/tdx/frontend.h"
#include "revudir-sdk/internal/dialect/ths/frontend.h"
#include "revudir-sdk/internal/functions/tdx/catalog.h"
#include "revudir-sdk/internal/functions/ths/catalog.h"

namespace revudir_sdk::dialect {

namespace {

constexpr std::string_view kThsReserved[] = {"OPEN", "O",   "HIGH",   "H", "LOW",    "L", "CLOSE",
                                             "C",    "VOL", "VOLUME", "V", "AMOUNT", "TR"};
constexpr std::string_view kTdxReserved[] = {
    "OPEN",    "O",      "HIGH",      "H",         "LOW",        "L",          "CLOSE",         "C",
    "VOL",     "VOLUME", "V",         "AMOUNT",    "TR",         "DATE",       "TIME",          "TIME2",
    "YEAR",    "MONTH",  "DAY",       "HOUR",      "MINUTE",     "WEEKDAY",    "PERIOD",        "BARSTATUS",
    "ISLASTBAR", "CURRBARSCOUNT", "TOTALBARSCOUNT", "FROMOPEN", "HQCRBK", "TOTALFZNUM", "MACHINEDATE",
    "MACHINETIME", "MACHINEWEEK"};

}  // namespace

const Dialect& Tdx() {
  static const tdx::Frontend frontend;
  static const Dialect d{"tdx", frontend, functions::tdx::Signatures(), kTdxReserved, true};
  return d;
}

const Dialect& Ths() {
  static const ths::Frontend frontend;
  static const Dialect d{"ths", frontend, functions::ths::Signatures(), kThsReserved, false};
  return d;
}

const Dialect* Find(std::string_view name) {
  for (const Dialect* d : {&Tdx(), &Ths()}) {
    if (d->Name == name) return d;
  }
  return nullptr;
}

}  // namespace revudir_sdk::dialect
