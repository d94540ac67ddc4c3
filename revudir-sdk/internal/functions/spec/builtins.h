// The catalogs of both dialects, derived from the one table of built-in
// functions (builtins.inc): a function is declared once, and its catalog
// entries, the evaluator's dispatch and the one-bar tables all read its row.
//
// Built on first use (after the financial selector registry, which FINANCE's
// allowed selectors come from) and read-only afterwards: any number of
// threads may read them without a lock.
#ifndef REVUDIR_SDK_INTERNAL_FUNCTIONS_SPEC_BUILTINS_H_
#define REVUDIR_SDK_INTERNAL_FUNCTIONS_SPEC_BUILTINS_H_

#include <cstdint>
#include <vector>

#include "revudir-sdk/internal/functions/spec/signature.h"

namespace revudir_sdk::functions::spec {

// Function name -> signature of the functions a tdx formula may call.
const Catalog& TdxCatalog();
// The same for ths: its functions, every argument rule a constant.
const Catalog& ThsCatalog();

// The FINANCE selector numbers of the financial registry, ascending.
std::vector<int64_t> financeSelectorValues();

}  // namespace revudir_sdk::functions::spec

#endif  // REVUDIR_SDK_INTERNAL_FUNCTIONS_SPEC_BUILTINS_H_
