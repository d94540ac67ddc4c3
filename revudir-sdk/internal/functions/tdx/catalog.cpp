/*
 * Forwards to the shared table in functions/spec, so tdx signatures and FINANCE selectors have a
 * single source.
 */
#include "revudir-sdk/internal/functions/tdx/catalog.h"

#include "revudir-sdk/internal/functions/spec/builtins.h"

namespace revudir_sdk::functions::tdx {

std::vector<int64_t> financeSelectorValues() { return spec::financeSelectorValues(); }

const spec::Catalog& Signatures() { return spec::TdxCatalog(); }

}  // namespace revudir_sdk::functions::tdx
