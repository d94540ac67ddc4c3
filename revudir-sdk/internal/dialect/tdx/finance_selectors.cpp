/*
 * Looks up selectors in one table shared by both functions; whichever is called first fills it.
 */
#include "revudir-sdk/internal/dialect/tdx/finance_selectors.h"

namespace revudir_sdk::dialect::tdx {

const market_sdk::financial::SelectorRegistry& FinanceSelectors() {
  static const market_sdk::financial::SelectorRegistry table =
      market_sdk::financial::FinanceSelectorRegistry();
  return table;
}

std::optional<market_sdk::financial::SelectorSpec> FinanceSelector(int64_t selector) {
  const auto& table = FinanceSelectors();
  auto it = table.find(selector);
  if (it == table.end()) return std::nullopt;
  // Returns a copy, so callers cannot change the table.
  return it->second;
}

}  // namespace revudir_sdk::dialect::tdx
