// The formula dialects: one record per dialect with all that differs between
// them (name, front end, function catalog, reserved parameter names). A
// dialect is chosen once by its name with Find; the code behind compares the
// record, never the name. The records are built on first use and only read
// afterwards, so any number of threads may use them.
#ifndef REVUDIR_SDK_INTERNAL_DIALECT_DIALECTS_H_
#define REVUDIR_SDK_INTERNAL_DIALECT_DIALECTS_H_

#include <span>
#include <string_view>

#include "revudir-sdk/internal/dialect/dialect.h"
#include "revudir-sdk/internal/functions/spec/signature.h"

namespace revudir_sdk::dialect {

// The market field names every dialect reads.
inline constexpr std::string_view kBaseMarketNames[] = {"OPEN", "O",   "HIGH",   "H", "LOW",    "L", "CLOSE",
                                                        "C",    "VOL", "VOLUME", "V", "AMOUNT", "TR"};

struct Dialect {
  std::string_view Name;  // "tdx" or "ths", as written in files and on the wire
  const dialect::Frontend& Frontend;
  const functions::spec::Catalog& Catalog;
  // Parameter names that would hide a market field of the dialect.
  std::span<const std::string_view> ReservedNames;
  // The calendar, bar-position, clock and capability variables and the
  // other TDX built-in names (DRAWNULL, AMO, ...) exist in this dialect.
  bool TdxVariables = false;
};

const Dialect& Tdx();
const Dialect& Ths();

// The dialect of that exact name (case-sensitive); null for any other text.
const Dialect* Find(std::string_view name);

}  // namespace revudir_sdk::dialect

#endif  // REVUDIR_SDK_INTERNAL_DIALECT_DIALECTS_H_
