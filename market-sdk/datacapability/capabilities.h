// The data capability contract: optional outside data sources that formula
// evaluation may ask for what bars do not carry (market breadth, derivative
// fields, readiness, cross-security indicators, option volatility, corporate
// actions, boards, chip distributions, security events).
//
// Types only. Each capability is an interface with one operation; a Set
// carries at most one provider of each into an evaluation, and an absent
// provider (null) makes the functions that need it fail with the capability
// error of datacapability.h. Every list answer is matched to bars by its
// time to the whole second by the evaluator; providers may answer in any
// order except CorporateActions, which is chronological, oldest first.
//
// Thread-safety: the evaluator calls a provider from its own thread, one call
// at a time; a provider shared by evaluations on several threads must allow
// concurrent calls. The records are plain values.
#ifndef MARKET_SDK_DATACAPABILITY_CAPABILITIES_H_
#define MARKET_SDK_DATACAPABILITY_CAPABILITIES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "core/json/writer.h"
#include "core/time/time.h"

namespace market_sdk::datacapability {

using Time = core::time::Time;

// The kind of a security event; the values used are those of the FINANCE
// selector registry.
using SecurityEventType = std::string;
inline constexpr std::string_view kEventFinancialReportAnnouncement = "financial-report-announcement";
inline constexpr std::string_view kEventEarningsForecastAnnouncement = "earnings-forecast-announcement";
inline constexpr std::string_view kEventShareRepurchasePlan = "share-repurchase-plan";
inline constexpr std::string_view kEventEquityIncentivePlan = "equity-incentive-plan";

// A per-bar field of derivatives.
using DerivativeField = std::string;
inline constexpr std::string_view kFieldOpenInterest = "open-interest";        // VOLINSTK
inline constexpr std::string_view kFieldSettlementPrice = "settlement-price";  // QHJSJ
inline constexpr std::string_view kFieldShortSaleVolume = "short-sale-volume"; // HKSHORTVOL

// The kind of a corporate action; other values are carried and ignored.
using CorporateActionType = std::string;
inline constexpr std::string_view kActionStockDividend = "stock-dividend";
inline constexpr std::string_view kActionCashDividend = "cash-dividend";

// Queries.

struct BreadthQuery {
  std::string Market;
  std::string Board;
  std::vector<Time> Times;
  Time TargetTime;
  Time ObservationFrom;
  Time ObservationThrough;
  Time AsOf;
};

struct DerivativeBarQuery {
  std::string Security;
  std::string Period;
  DerivativeField Field;
  std::vector<Time> Times;
};

struct ReadinessQuery {
  std::string Market;
  Time AsOf;
};

struct IndicatorQuery {
  std::string Security;
  std::string Period;
  std::string Adjustment;
  std::string RevudirID;
  std::string RevudirRevision;
  std::string Output;
  std::vector<Time> Times;
};

struct OptionVolatilityQuery {
  std::string OptionSecurity;
  std::string Period;
  int64_t Window = 0;
  int64_t Mode = 0;
  bool RequireImplied = false;
  std::vector<Time> Times;
};

struct CorporateActionQuery {
  std::string Security;
  Time From;
  Time Through;
};

struct BoardQuery {
  std::string BoardID;
  Time AsOf;
  std::string RevudirID;
  int64_t Output = 0;
  int64_t DataItem = 0;
};

struct ChipQuery {
  std::string Security;
  std::vector<Time> Times;
};

struct SecurityEventQuery {
  std::string Security;
  SecurityEventType EventType;
  Time AsOf;
  Time EvaluationTime;
};

// Answers.

struct BreadthPoint {
  datacapability::Time Time;
  datacapability::Time ObservedAt;
  int64_t AdvanceCount = 0;
  int64_t DeclineCount = 0;
};

struct TimedValue {
  datacapability::Time Time;
  double Value = 0;
};

struct Readiness {
  Time ObservedAt;
  std::optional<uint32_t> TradingDay;
  bool Initialized = false;
  std::optional<Time> LastSuccessfulBarTime;
};

struct OptionVolatilityPoint {
  datacapability::Time Time;
  std::string UnderlyingSecurity;
  double UnderlyingClose = 0;
  std::optional<double> ImpliedVolatility;
};

struct CorporateAction {
  Time ExDate;
  CorporateActionType Type;
  double CashDividend = 0;
  double StockDividendRatio = 0;
  double RightsRatio = 0;
  double RightsPrice = 0;
  double AdjustmentFactor = 0;
};

struct BoardMember {
  std::string Security;
  std::optional<double> Value;
  std::optional<double> Weight;
};

struct BoardSnapshot {
  std::string BoardID;
  Time AsOf;
  std::vector<BoardMember> Members;
};

// One lot of a chip distribution: the shares bought at one price at one
// time; Weight is their share of the distribution.
struct ChipLot {
  Time AcquiredAt;
  double Price = 0;
  double Weight = 0;
};

struct ChipBar {
  datacapability::Time Time;
  double High = 0;
  double Low = 0;
  double Close = 0;
  double Volume = 0;
  double TurnoverRate = 0;
  double FloatShares = 0;
  std::vector<CorporateAction> Actions;
  std::vector<ChipLot> Lots;
};

struct SecurityEventObservation {
  std::string Security;
  SecurityEventType EventType;
  Time EventDate;
  Time VisibleAt;
  Time EffectiveAt;
  std::string SourceURL;
  Time CollectedAt;
  std::string EventID;

  // All eight keys, always: "security","eventType","eventDate","visibleAt",
  // "effectiveAt","sourceUrl","collectedAt","eventId"; times as RFC 3339.
  void WriteJSON(core::json::Writer& w) const;
};

// The answer of SecurityEvents::Latest when the query has no event; compare
// with core::errors::Is.
extern const core::errors::Kind ErrSecurityEventNotFound;  // "security event observation not found"

// The capabilities. Every operation takes the evaluation's context first.

class MarketBreadth {
 public:
  virtual ~MarketBreadth() = default;
  virtual core::errors::Result<std::vector<BreadthPoint>> Breadth(
      const core::context::Context& ctx, const BreadthQuery& query) = 0;
};

class DerivativeBars {
 public:
  virtual ~DerivativeBars() = default;
  virtual core::errors::Result<std::vector<TimedValue>> DerivativeField(
      const core::context::Context& ctx, const DerivativeBarQuery& query) = 0;
};

class ProviderReadiness {
 public:
  virtual ~ProviderReadiness() = default;
  virtual core::errors::Result<datacapability::Readiness> Readiness(
      const core::context::Context& ctx, const ReadinessQuery& query) = 0;
};

class CrossSecurityIndicator {
 public:
  virtual ~CrossSecurityIndicator() = default;
  virtual core::errors::Result<std::vector<TimedValue>> Indicator(
      const core::context::Context& ctx, const IndicatorQuery& query) = 0;
};

// The operation cannot carry the interface's own name in C++ (that would be
// a constructor), hence the longer operation names of these two.
class OptionVolatility {
 public:
  virtual ~OptionVolatility() = default;
  virtual core::errors::Result<std::vector<OptionVolatilityPoint>> OptionVolatilityPoints(
      const core::context::Context& ctx, const OptionVolatilityQuery& query) = 0;
};

class CorporateActions {
 public:
  virtual ~CorporateActions() = default;
  // Chronological, oldest first.
  virtual core::errors::Result<std::vector<CorporateAction>> CorporateActionList(
      const core::context::Context& ctx, const CorporateActionQuery& query) = 0;
};

class Boards {
 public:
  virtual ~Boards() = default;
  virtual core::errors::Result<BoardSnapshot> Board(const core::context::Context& ctx,
                                                    const BoardQuery& query) = 0;
};

class ChipDistribution {
 public:
  virtual ~ChipDistribution() = default;
  virtual core::errors::Result<std::vector<ChipBar>> ChipInputs(const core::context::Context& ctx,
                                                                const ChipQuery& query) = 0;
};

class SecurityEvents {
 public:
  virtual ~SecurityEvents() = default;
  // ErrSecurityEventNotFound when there is no such event.
  virtual core::errors::Result<SecurityEventObservation> Latest(
      const core::context::Context& ctx, const SecurityEventQuery& query) = 0;
};

// One optional provider of each capability; null means absent.
struct Set {
  std::shared_ptr<datacapability::MarketBreadth> MarketBreadth;
  std::shared_ptr<datacapability::DerivativeBars> DerivativeBars;
  std::shared_ptr<datacapability::ProviderReadiness> ProviderReadiness;
  std::shared_ptr<datacapability::CrossSecurityIndicator> CrossSecurityIndicator;
  std::shared_ptr<datacapability::OptionVolatility> OptionVolatility;
  std::shared_ptr<datacapability::CorporateActions> CorporateActions;
  std::shared_ptr<datacapability::Boards> Boards;
  std::shared_ptr<datacapability::ChipDistribution> ChipDistribution;
  std::shared_ptr<datacapability::SecurityEvents> SecurityEvents;
};

}  // namespace market_sdk::datacapability

#endif  // MARKET_SDK_DATACAPABILITY_CAPABILITIES_H_
