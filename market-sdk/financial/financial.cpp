/*
 * Holds the table of finance selectors and the JSON layouts of SelectorSpec and Observation. The
 * constant rows are turned once into a registry keyed by selector, and callers receive their own
 * copy of it. A new selector needs only a row in the table and a larger array size; the registry
 * picks it up from there.
 */
#include "market-sdk/financial/financial.h"

#include <array>
#include <string_view>

#include "core/json/time_value.h"

namespace market_sdk::financial {

const core::errors::Kind ErrNotFound{"financial observation not found"};
// A separate kind from ErrNotFound, so callers can tell a missing setup from a lookup without a
// result.
const core::errors::Kind ErrCapabilityMissing{"financial data capability is not configured"};

namespace {

// These texts become VerificationStatus and are written to JSON as they stand, so changing one
// changes the output.
constexpr std::string_view kReal = "real-data-verified";
constexpr std::string_view kMock = "mock-verified";

// The views point at string literals, which live for the whole run; registry() copies them into
// owned strings.
struct Row {
  int64_t selector;
  std::string_view field;
  std::string_view unit;
  std::string_view status;
  std::string_view eventType;
};

// Selectors ascend but have gaps (1 is followed by 5), so a row's position says nothing about its
// selector. The size is part of the type: one row too many does not compile, while one too few
// leaves a zeroed row that would enter the registry as selector 0 with empty texts. Only rows 80,
// 85, 90 and 91 carry an event type.
constexpr std::array<Row, 55> kRows{{
    {1, "total-shares", "shares", kReal, ""},
    {5, "b-share-count", "shares", kReal, ""},
    {6, "h-share-count", "shares", kReal, ""},
    {7, "free-float-shares", "shares", kReal, ""},
    {8, "shareholder-count", "person", kReal, ""},
    {9, "debt-asset-ratio", "percent", kReal, ""},
    {10, "total-assets", "currency", kReal, ""},
    {11, "current-assets", "currency", kReal, ""},
    {12, "fixed-assets", "currency", kReal, ""},
    {13, "intangible-assets", "currency", kReal, ""},
    {15, "current-liabilities", "currency", kReal, ""},
    {16, "non-controlling-interests", "currency", kReal, ""},
    {17, "capital-reserve", "currency", kReal, ""},
    {18, "capital-reserve-per-share", "currency/share", kMock, ""},
    {19, "shareholders-equity-net-assets", "currency", kReal, ""},
    {20, "operating-revenue", "currency", kReal, ""},
    {21, "operating-cost", "currency", kReal, ""},
    {22, "accounts-receivable", "currency", kReal, ""},
    {23, "operating-profit", "currency", kReal, ""},
    {24, "investment-income", "currency", kReal, ""},
    {25, "operating-cash-flow", "currency", kReal, ""},
    {27, "inventories", "currency", kReal, ""},
    {28, "total-profit", "currency", kReal, ""},
    {30, "net-profit", "currency", kReal, ""},
    {31, "undistributed-profit", "currency", kReal, ""},
    {32, "undistributed-profit-per-share", "currency/share", kMock, ""},
    {34, "net-assets-per-share", "currency/share", kMock, ""},
    {37, "report-quarter", "quarter", kReal, ""},
    {39, "total-market-capitalization", "currency", kMock, ""},
    {40, "float-market-capitalization", "currency", kMock, ""},
    {46, "free-float-share-count", "shares", kReal, ""},
    {48, "stock-connect-eligible", "boolean", kMock, ""},
    {49, "corporate-action-today", "boolean", kReal, ""},
    {50, "csi-300-member", "boolean", kMock, ""},
    {51, "has-convertible-bond", "boolean", kMock, ""},
    {52, "margin-trading-eligible", "boolean", kMock, ""},
    {53, "dividend-per-unit", "currency/share", kMock, ""},
    {54, "net-profit-excluding-non-recurring-items", "currency", kReal, ""},
    {55, "research-and-development-expense", "currency", kReal, ""},
    {56, "employee-count", "person", kReal, ""},
    {57, "cash-and-bank-balances", "currency", kReal, ""},
    {58, "contract-liabilities", "currency", kReal, ""},
    {59, "other-equity-instruments", "currency", kReal, ""},
    {60, "exercise-ratio", "underlying-unit/derivative-unit", kMock, ""},
    {61, "exercise-price", "currency/unit", kMock, ""},
    {62, "leverage-ratio", "ratio", kMock, ""},
    {64, "premium-ratio", "percent", kMock, ""},
    {66, "remaining-days", "day", kMock, ""},
    {67, "contract-multiplier", "underlying-unit/contract", kMock, ""},
    {80, "financial-report-announcement-days", "day", kMock, "financial-report-announcement"},
    {85, "earnings-forecast-announcement-days", "day", kMock, "earnings-forecast-announcement"},
    {90, "share-repurchase-plan-days", "day", kMock, "share-repurchase-plan"},
    {91, "equity-incentive-plan-days", "day", kMock, "equity-incentive-plan"},
    {99, "registration-based-ipo", "boolean", kMock, ""},
    {102, "ipo-issue-price", "currency/share", kMock, ""},
}};

// Built on first use, so no other start-up code can see it half filled.
const SelectorRegistry& registry() {
  // The lambda fills a local map before the const reference can be handed out, and initialization
  // of a function-local static runs once even when several threads arrive together.
  static const SelectorRegistry r = [] {
    SelectorRegistry m;
    for (const Row& row : kRows) {
      // The selector is stored both as the key and inside the spec, so a spec copied out of the
      // map still tells which selector it describes.
      m.emplace(row.selector, SelectorSpec{row.selector, std::string(row.field),
                                           std::string(row.unit), std::string(row.status),
                                           std::string(row.eventType)});
    }
    return m;
  }();
  return r;
}

}  // namespace

// Returns by value: a caller may change its copy without touching the shared registry. Each call
// copies all 55 entries, so keep the result when doing repeated lookups.
SelectorRegistry FinanceSelectorRegistry() { return registry(); }

// eventType is dropped when empty. Selector 1 is written with selector 1, field "total-shares",
// unit "shares" and verificationStatus "real-data-verified", and nothing more; selector 80 also
// gets eventType "financial-report-announcement".
const core::json::Fields<SelectorSpec>& SelectorSpec::JSONFields() {
  static const core::json::Fields<SelectorSpec> fields{
      {"selector", &SelectorSpec::Selector},
      {"field", &SelectorSpec::Field},
      {"unit", &SelectorSpec::Unit},
      {"verificationStatus", &SelectorSpec::VerificationStatus},
      {"eventType", &SelectorSpec::EventType, core::json::OmitEmpty},
  };
  return fields;
}

// Only currency and validThrough may be missing from the output; the other keys are written even
// when their values are empty, so readers can count on finding them.
const core::json::Fields<Observation>& Observation::JSONFields() {
  static const core::json::Fields<Observation> fields{
      {"security", &Observation::Security},
      {"field", &Observation::Field},
      {"reportPeriod", &Observation::ReportPeriod},
      {"announcedAt", &Observation::AnnouncedAt},
      {"value", &Observation::Value},
      {"unit", &Observation::Unit},
      {"currency", &Observation::Currency, core::json::OmitEmpty},
      {"sourceUrl", &Observation::SourceURL},
      {"collectedAt", &Observation::CollectedAt},
      {"validThrough", &Observation::ValidThrough, core::json::OmitEmpty},
  };
  return fields;
}

}  // namespace market_sdk::financial
