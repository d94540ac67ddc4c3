// The tdx dialect front end: the shared lexer and parser with the dialect
// name "tdx", which lands in the program and in every diagnostic.
//
// Holds no state: one value serves any number of threads.
#ifndef REVUDIR_SDK_INTERNAL_DIALECT_TDX_FRONTEND_H_
#define REVUDIR_SDK_INTERNAL_DIALECT_TDX_FRONTEND_H_

#include <string_view>

#include "revudir-sdk/internal/dialect/dialect.h"

namespace revudir_sdk::dialect::tdx {

class Frontend final : public dialect::Frontend {
 public:
  dialect::Name Name() const override;
  ParseResult Parse(std::string_view source) const override;
};

}  // namespace revudir_sdk::dialect::tdx

#endif  // REVUDIR_SDK_INTERNAL_DIALECT_TDX_FRONTEND_H_
