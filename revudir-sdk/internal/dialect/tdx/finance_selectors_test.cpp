/*
 * Checks that the table equals the registry and that lookups tell known selectors from gaps and
 * out-of-range numbers.
 */
#include "revudir-sdk/internal/dialect/tdx/finance_selectors.h"

#include <gtest/gtest.h>

namespace revudir_sdk::dialect::tdx {
namespace {

TEST(FinanceSelectors, CopyOfTheRegistry) {
  EXPECT_EQ(FinanceSelectors(), market_sdk::financial::FinanceSelectorRegistry());
  struct Case {
    int64_t n;
    bool found;
    // Compared only when found is true; the other rows leave it empty.
    const char* field;
  } cases[] = {{1, true, "total-shares"},
               {80, true, "financial-report-announcement-days"},
               {102, true, "ipo-issue-price"},
               {2, false, ""},
               {0, false, ""},
               {-1, false, ""},
               {103, false, ""}};
  // Selector 2 lies between known numbers, so a range check alone would not pass.
  for (const auto& c : cases) {
    auto got = FinanceSelector(c.n);
    ASSERT_EQ(got.has_value(), c.found) << c.n;
    if (got) {
      EXPECT_EQ(got->Field, c.field);
    }
  }
}

}  // namespace
}  // namespace revudir_sdk::dialect::tdx
