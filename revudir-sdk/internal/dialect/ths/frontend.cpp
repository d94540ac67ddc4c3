/*
 * Hands source text to the shared parser under the tag "ths", the same literal that Name returns.
 */
#include "revudir-sdk/internal/dialect/ths/frontend.h"

#include "revudir-sdk/internal/dialect/shared/parser.h"

namespace revudir_sdk::dialect::ths {

dialect::Name Frontend::Name() const { return "ths"; }

ParseResult Frontend::Parse(std::string_view source) const { return shared::Parse(source, "ths"); }

}  // namespace revudir_sdk::dialect::ths
