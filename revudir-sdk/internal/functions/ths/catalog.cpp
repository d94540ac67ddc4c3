/*
 * Hands out the shared ths catalog by reference; the first call builds it.
 */
#include "revudir-sdk/internal/functions/ths/catalog.h"

#include "revudir-sdk/internal/functions/spec/builtins.h"

namespace revudir_sdk::functions::ths {

const spec::Catalog& Signatures() { return spec::ThsCatalog(); }

}  // namespace revudir_sdk::functions::ths
