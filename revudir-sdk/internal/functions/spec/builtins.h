// The catalogs of both dialects, derived from the one table of built-in
// functions (builtins.inc): a function is declared once, and its catalog
// entries, the evaluator's dispatch and the one-bar tables all read its row.
//
// Built on first use (after the financial selector registry, which FINANCE's
// allowed selectors come from) and read-only afterwards: any number of
// threads may read them without a lock.
#ifndef REVUDIR_SDK_INTERNAL_FUNCTIONS_SPEC_BUILTINS_H_
#define REVUDIR_SDK_INTERNAL_FUNCTIONS_SPEC_BUILTINS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "revudir-sdk/internal/functions/spec/signature.h"

namespace revudir_sdk::functions::spec {

// The call flags of a row of the table of built-ins.
enum BuiltinFlag : unsigned {
  kPure = 0,
  kImpure = 1u << 0,         // random or provider-backed: evaluated at every call
  kOwnArity = 1u << 1,       // the routine checks its arguments itself
  kAliasMessage = 1u << 2,   // the arity message names the function aliased
  kDated = 1u << 3,          // reads the exchange dates of the bars
  // Calls the whole-series evaluator treats apart.
  kTestSkipCall = 1u << 4,
  kIFCCall = 1u << 5,
  kDataStringCall = 1u << 6,  // reads data named by text arguments
  kMarketStatisticCall = 1u << 7,
  // The compiler's checks beyond the rules of single arguments.
  kCheckWeight = 1u << 8,        // a weight between 1 and the period
  kCheckFindWindow = 1u << 9,    // rank within the window, offset plus window within the limit
  kCheckRangeOrder = 1u << 10,   // argument 3 not below argument 4 when both are non-zero
  kCheckUnsettled = 1u << 11,    // the official text does not settle the contract
  kCheckUndefinedFormula = 1u << 12,  // named, but no formula, direction or edge cases given
};
inline constexpr unsigned kCompilerChecks =
    kCheckWeight | kCheckFindWindow | kCheckRangeOrder | kCheckUnsettled | kCheckUndefinedFormula;

// The rows of the table, in its order: a call is resolved to its row once,
// when compiling, and read by its row afterwards.
enum class BuiltinId : uint16_t {
#define BUILTIN(name, ...) k##name,
#include "revudir-sdk/internal/functions/spec/builtins.inc"
#undef BUILTIN
  kNone,  // a name of no row
};
inline constexpr size_t kBuiltinCount = static_cast<size_t>(BuiltinId::kNone);

// The row called `name`; kNone when there is none.
BuiltinId FindBuiltin(std::string_view name);

// Function name -> signature of the functions a tdx formula may call.
const Catalog& TdxCatalog();
// The same for ths: its functions, every argument rule a constant.
const Catalog& ThsCatalog();

// The FINANCE selector numbers of the financial registry, ascending.
std::vector<int64_t> financeSelectorValues();

}  // namespace revudir_sdk::functions::spec

#endif  // REVUDIR_SDK_INTERNAL_FUNCTIONS_SPEC_BUILTINS_H_
