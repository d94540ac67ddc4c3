// Argument rules: what a function catalog says about an argument that must
// be an integer or a bounded real. The catalogs check calls with them and the
// formula interface lists them as they are.
//
// Plain values; distinct rules may be used from different threads.
#ifndef REVUDIR_SDK_RECORDS_ARGUMENTS_H_
#define REVUDIR_SDK_RECORDS_ARGUMENTS_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "core/json/writer.h"

namespace revudir_sdk::records {

// The rule for an argument that must be an integer. A Dynamic argument may
// be any expression; a constant one is still checked.
struct IntegerArgument {
  int Index = 0;
  bool Dynamic = false;
  int64_t Minimum = 0;
  std::optional<int64_t> Maximum;
  bool IgnoreMaxPeriod = false;   // the compilation's MaxPeriod does not cap it
  std::vector<int64_t> Allowed;   // when not empty, the only accepted values
  bool NonPositiveMeansAll = false;

  // {"index","dynamic","minimum","maximum"?,"ignoreMaxPeriod"?,"allowed"?,
  //  "nonPositiveMeansAll"?}
  void WriteJSON(core::json::Writer& w) const;
  friend bool operator==(const IntegerArgument&, const IntegerArgument&) = default;
};

// The rule for a real-valued argument with bounds.
struct NumericArgument {
  int Index = 0;
  bool Dynamic = false;
  std::optional<double> Minimum;
  std::optional<double> Maximum;
  bool ExclusiveMinimum = false;
  bool ExclusiveMaximum = false;

  // {"index","dynamic","minimum"?,"maximum"?,"exclusiveMinimum"?,"exclusiveMaximum"?}
  void WriteJSON(core::json::Writer& w) const;
  friend bool operator==(const NumericArgument&, const NumericArgument&) = default;
};

}  // namespace revudir_sdk::records

#endif  // REVUDIR_SDK_RECORDS_ARGUMENTS_H_
