// The tdx dialect's table of FINANCE(n) selectors: a copy of the financial
// selector registry taken when first used, which the evaluator's FINANCE
// looks selectors up in.
//
// Filled once (a function-local static, so it can never be read before the
// registry exists) and read-only afterwards; safe from any thread.
#ifndef REVUDIR_SDK_INTERNAL_DIALECT_TDX_FINANCE_SELECTORS_H_
#define REVUDIR_SDK_INTERNAL_DIALECT_TDX_FINANCE_SELECTORS_H_

#include <cstdint>
#include <optional>

#include "market-sdk/financial/financial.h"

namespace revudir_sdk::dialect::tdx {

// Selector number -> spec, the whole registry.
const market_sdk::financial::SelectorRegistry& FinanceSelectors();

// The registry entry of one selector, or nothing when n is not a selector.
std::optional<market_sdk::financial::SelectorSpec> FinanceSelector(int64_t selector);

}  // namespace revudir_sdk::dialect::tdx

#endif  // REVUDIR_SDK_INTERNAL_DIALECT_TDX_FINANCE_SELECTORS_H_
