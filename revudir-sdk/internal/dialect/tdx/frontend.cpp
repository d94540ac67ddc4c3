/*
 * Hands the source to the shared parser; the "tdx" given there must match what Name returns.
 */
#include "revudir-sdk/internal/dialect/tdx/frontend.h"

#include "revudir-sdk/internal/dialect/shared/parser.h"

namespace revudir_sdk::dialect::tdx {

dialect::Name Frontend::Name() const { return "tdx"; }

ParseResult Frontend::Parse(std::string_view source) const { return shared::Parse(source, "tdx"); }

}  // namespace revudir_sdk::dialect::tdx
