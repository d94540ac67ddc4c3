// Function signatures: what a dialect's catalog tells the compiler about one
// built-in function (its arity, which arguments must be constant integers or
// bounded reals, whether it reads later bars, and whose behaviour it shares).
//
// A Catalog maps upper-case function names to signatures. Catalogs are built
// once, on first use, and are read-only afterwards: any number of threads may
// read them without a lock. Readers that hand entries to callers copy them.
#ifndef REVUDIR_SDK_INTERNAL_FUNCTIONS_SPEC_SIGNATURE_H_
#define REVUDIR_SDK_INTERNAL_FUNCTIONS_SPEC_SIGNATURE_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/writer.h"
#include "revudir-sdk/records/arguments.h"

namespace revudir_sdk::functions::spec {

// The kind of look-ahead of a function that reads later bars.
using FutureKind = std::string;
inline constexpr std::string_view kFutureDirect = "direct";
inline constexpr std::string_view kFutureConfirm = "confirm";

// How an entry is documented; every entry of both catalogs says this.
using Evidence = std::string;
inline constexpr std::string_view kEvidenceOfficialDocumented = "official-documented";

// The argument rules are shared with the formula interface's catalog listing.
using IntegerArgument = records::IntegerArgument;
using NumericArgument = records::NumericArgument;

struct Signature {
  int Arity = 0;
  std::vector<IntegerArgument> IntegerArgs;  // ascending Index
  std::vector<NumericArgument> NumericArgs;  // ascending Index
  bool Future = false;
  spec::FutureKind FutureKind;  // empty unless Future
  spec::Evidence Evidence;
  std::string OfficialName;
  std::string AliasOf;  // information only: nothing follows it
  unsigned Checks = 0;  // the compiler's further checks (kCheck... of builtins.h); not written

  // {"arity","integerArgs"?,"numericArgs"?,"future","futureKind"?,"evidence",
  //  "officialName"?,"aliasOf"?}
  void WriteJSON(core::json::Writer& w) const;
  friend bool operator==(const Signature&, const Signature&) = default;
};

// Function name -> signature. Ordered by name so iteration is stable.
using Catalog = std::map<std::string, Signature, std::less<>>;

// The entry for `name`, or null.
const Signature* Find(const Catalog& catalog, std::string_view name);

}  // namespace revudir_sdk::functions::spec

#endif  // REVUDIR_SDK_INTERNAL_FUNCTIONS_SPEC_SIGNATURE_H_
