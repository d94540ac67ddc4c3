// The TDX function catalog: the 136 built-in functions a tdx formula may
// call, with their arities, argument rules, look-ahead kinds and aliases,
// as the table of built-ins (functions/spec/builtins.inc) declares them.
//
// Built on first use, after the financial selector registry (FINANCE's
// allowed selectors come from it; both are function-local statics, so the
// order is fixed by the call and not by static initialisation). Read-only
// afterwards: any number of threads may read it without a lock.
#ifndef REVUDIR_SDK_INTERNAL_FUNCTIONS_TDX_CATALOG_H_
#define REVUDIR_SDK_INTERNAL_FUNCTIONS_TDX_CATALOG_H_

#include <cstdint>
#include <vector>

#include "revudir-sdk/internal/functions/spec/signature.h"

namespace revudir_sdk::functions::tdx {

// Function name -> signature, 136 entries.
const spec::Catalog& Signatures();

// The FINANCE selector numbers of the financial registry, ascending.
std::vector<int64_t> financeSelectorValues();

}  // namespace revudir_sdk::functions::tdx

#endif  // REVUDIR_SDK_INTERNAL_FUNCTIONS_TDX_CATALOG_H_
