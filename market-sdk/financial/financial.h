// Reported financial data of a security: the observation model (one value of
// one field as of a point in time), the Provider interface of a source of
// observations with its two fixed errors, and the registry of the numbered
// selectors of the TDX function FINANCE(n).
//
// The registry is built on first use from constant tables and never changes
// afterwards; FinanceSelectorRegistry() hands every caller its own copy.
// Everything here is safe to use from any thread; a Provider shared between
// threads must allow concurrent Lookup calls.
#ifndef MARKET_SDK_FINANCIAL_FINANCIAL_H_
#define MARKET_SDK_FINANCIAL_FINANCIAL_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "core/json/fields.h"
#include "core/time/time.h"
#include "market-sdk/datacapability/capabilities.h"

namespace market_sdk::financial {

// Lower-case words joined by "-", such as "net-profit".
using Field = std::string;
// "shares", "person", "percent", "currency", "currency/share", ...
using Unit = std::string;
// "real-data-verified" or "mock-verified".
using VerificationStatus = std::string;

// One row of the registry.
struct SelectorSpec {
  int64_t Selector = 0;
  financial::Field Field;
  financial::Unit Unit;
  financial::VerificationStatus VerificationStatus;
  datacapability::SecurityEventType EventType;  // empty for a plain field

  // {"selector","field","unit","verificationStatus","eventType"?}
  static const core::json::Fields<SelectorSpec>& JSONFields();
  friend bool operator==(const SelectorSpec&, const SelectorSpec&) = default;
};

// One lookup: the value of Field for Security as of AsOf.
struct Query {
  std::string Security;
  financial::Field Field;
  core::time::Time AsOf;
};

// One reported value.
struct Observation {
  std::string Security;
  financial::Field Field;
  core::time::Time ReportPeriod;
  core::time::Time AnnouncedAt;
  double Value = 0;
  std::string Unit;
  std::string Currency;  // may be empty
  std::string SourceURL;
  core::time::Time CollectedAt;
  std::optional<core::time::Time> ValidThrough;

  // {"security","field","reportPeriod","announcedAt","value","unit",
  //  "currency"?,"sourceUrl","collectedAt","validThrough"?}; times RFC 3339.
  static const core::json::Fields<Observation>& JSONFields();
};

// "financial observation not found": the answer of a Provider without data.
extern const core::errors::Kind ErrNotFound;
// "financial data capability is not configured".
extern const core::errors::Kind ErrCapabilityMissing;

class Provider {
 public:
  virtual ~Provider() = default;
  // ErrNotFound (or an error wrapping it) when there is no observation;
  // any other error is a failure.
  virtual core::errors::Result<Observation> Lookup(const core::context::Context& ctx,
                                                   const Query& query) = 0;
};

using SelectorRegistry = std::map<int64_t, SelectorSpec>;

// A new, independent copy of the 55-row registry, keyed by selector number.
SelectorRegistry FinanceSelectorRegistry();

}  // namespace market_sdk::financial

#endif  // MARKET_SDK_FINANCIAL_FINANCIAL_H_
