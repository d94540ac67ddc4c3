// The THS function catalog: the 38 built-in functions a ths formula may
// call. Smaller and stricter than the TDX catalog: every argument rule is a
// constant, nothing looks ahead and nothing is an alias. Derived from the
// table of built-ins (functions/spec/builtins.inc).
//
// Built on first use and read-only afterwards: any number of threads may
// read it without a lock.
#ifndef REVUDIR_SDK_INTERNAL_FUNCTIONS_THS_CATALOG_H_
#define REVUDIR_SDK_INTERNAL_FUNCTIONS_THS_CATALOG_H_

#include "revudir-sdk/internal/functions/spec/signature.h"

namespace revudir_sdk::functions::ths {

// Function name -> signature, 38 entries.
const spec::Catalog& Signatures();

}  // namespace revudir_sdk::functions::ths

#endif  // REVUDIR_SDK_INTERNAL_FUNCTIONS_THS_CATALOG_H_
