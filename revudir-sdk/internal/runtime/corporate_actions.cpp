// Functions over corporate actions (SPLIT, SPLITBARS, DIVFACTOR) and chip
// distributions (COST, COSTEX, PPART, WINNER, LWINNER, PWINNER).
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/fmt/fmt.h"
#include "core/text/unicode.h"
#include "market-sdk/datacapability/datacapability.h"
#include "revudir-sdk/internal/runtime/internal.h"

namespace revudir_sdk::runtime {

namespace dc = market_sdk::datacapability;
using core::errors::Fail;
using core::fmt::Errorf;

namespace {

constexpr int64_t kInt64Max = INT64_MAX;

// The provider and security checks both routines start with.
core::errors::Status commonStart(bool hasProvider, std::string_view capability, std::string_view name,
                                 const ExecutionContext& execution) {
  // The provider is checked first, so a missing provider is reported even when the security is
  // blank too. A security of spaces only counts as blank.
  if (!hasProvider) return Fail(dc::New(std::string(capability), std::string(name), "provider not configured"));
  if (core::text::TrimSpace(execution.Security).empty()) {
    return Fail(Errorf("%s requires a security in execution options", name));
  }
  return {};
}

// An argument that was not passed reads as the caller's `missing` series, so the index never runs
// past args. The result is a reference, so `missing` must live as long as it is used.
const Series& arg(Args args, size_t i, const Series& missing) { return i < args.size() ? *args[i] : missing; }

}  // namespace

// Subtracts calendar day numbers, not elapsed time: 23:59 to 00:01 on the next exchange day is 1,
// and two times on the same day give 0. The result is negative when `later` falls on an earlier
// day.
double calendarDayDifference(const core::time::Time& later, const core::time::Time& earlier) {
  return static_cast<double>(exchangeCivil(later.Unix()).days - exchangeCivil(earlier.Unix()).days);
}

// Fetches the actions once for the whole bar range, then works out each bar on its own from the
// actions already in effect there. An argument error at one bar fails the whole series.
Expected<Series> corporateActionSeries(CorporateFunction f, std::string_view name, Args args, const Times& times,
                                     const ExecutionContext& execution) {
  const auto& provider = execution.DataCapabilities.CorporateActions;
  if (auto ok = commonStart(provider != nullptr, "DC-CORPORATE-ACTION", name, execution); !ok) {
    return Fail(ok.error());
  }
  const size_t n = times.size();
  // front() and back() below need at least one bar. The provider and security checks have already
  // run, so they still report errors on empty input.
  if (n == 0) return NewSeries(0);
  auto actions = provider->CorporateActionList(
      execution.Context, dc::CorporateActionQuery{execution.Security, instant(times.front()), instant(times.back())});
  RETURN_IF_ERROR(actions);
  const Series missing = NewSeries(n);
  Series out = NewSeries(n);
  for (size_t i = 0; i < n; ++i) {
    std::vector<const dc::CorporateAction*> visible;
    for (const dc::CorporateAction& a : *actions) {
      // An action counts from its ex-date on, the ex-date itself included. This keeps later
      // actions out of earlier bars. The list keeps the provider's order, which the selection
      // below depends on.
      if (!a.ExDate.After(instant(times[i]))) visible.push_back(&a);
    }
    if (f == CorporateFunction::kDivFactor) {
      double product = 1;
      for (const dc::CorporateAction* a : visible) {
        // A zero factor is left out, since it would turn the product into 0 for this bar and later
        // ones. Factors 0.5 and 0.8 give 0.4, and a bar with no visible action gets 1.
        if (a->AdjustmentFactor != 0) product *= a->AdjustmentFactor;
      }
      out.Values[i] = product;
      out.Valid[i] = 1;
      continue;
    }
    // The first argument counts back from the last matching action, with 0 for the last itself.
    // The second picks the type: 0 stock dividends, 1 cash dividends, 2 both. Both are read per
    // bar and may change along the series.
    auto nth = integerAt(arg(args, 0, missing), static_cast<int64_t>(i), 0, kInt64Max, false);
    RETURN_IF_ERROR(nth);
    auto kind = integerAt(arg(args, 1, missing), static_cast<int64_t>(i), 0, 2, false);
    RETURN_IF_ERROR(kind);
    std::vector<const dc::CorporateAction*> matching;
    for (const dc::CorporateAction* a : visible) {
      const bool stock = a->Type == dc::kActionStockDividend, cash = a->Type == dc::kActionCashDividend;
      if ((*kind == 0 && stock) || (*kind == 1 && cash) || (*kind == 2 && (stock || cash))) matching.push_back(a);
    }
    // Too few matches leaves the bar without a value and is not an error. The check also keeps the
    // index below from wrapping: with 3 matches, nth 1 selects index 3 - 1 - 1 = 1, while nth 3
    // stops here.
    if (static_cast<uint64_t>(matching.size()) <= static_cast<uint64_t>(*nth)) continue;
    const dc::CorporateAction& selected = *matching[matching.size() - 1 - static_cast<size_t>(*nth)];
    if (f == CorporateFunction::kSplit) {
      const double r = selected.StockDividendRatio;
      // For kind 0 the ratio r of new shares per old share becomes the new shares' part of the
      // enlarged total: r = 0.25 gives 0.25 / 1.25 = 0.2.
      out.Values[i] = *kind == 0 ? r / (r + 1) : selected.CashDividend;
      out.Valid[i] = 1;
    } else {
      // Finds the first bar at or after the ex-date and outputs the distance to it: for bar 10 and
      // a first bar of 4 the value is 6. Bar i itself passes the test, because the action is
      // visible there, so the search always succeeds and the distance is never negative.
      for (size_t k = 0; k < n; ++k) {
        const core::time::Time barTime = instant(times[k]);
        if (!barTime.Before(selected.ExDate)) {
          out.Values[i] = static_cast<double>(static_cast<int64_t>(i) - static_cast<int64_t>(k));
          out.Valid[i] = 1;
          break;
        }
      }
    }
  }
  return out;
}

// Each bar is computed from its own lot distribution, which is validated in full before any
// function reads it. Bad lots fail the whole call, whereas a bar the provider did not supply is
// only left without a value.
Expected<Series> chipSeries(ChipFunction f, std::string_view name, Args args, const Times& times,
                          const ExecutionContext& execution) {
  const auto& provider = execution.DataCapabilities.ChipDistribution;
  if (auto ok = commonStart(provider != nullptr, "DC-CHIP-DISTRIBUTION", name, execution); !ok) {
    return Fail(ok.error());
  }
  const size_t n = times.size();
  dc::ChipQuery q{execution.Security, {}};
  for (int64_t t : times) q.Times.push_back(instant(t));
  auto bars = provider->ChipInputs(execution.Context, q);
  RETURN_IF_ERROR(bars);
  // Filed by Unix second like the capability variables, with pointers into *bars, which stays
  // alive for the whole function.
  std::unordered_map<int64_t, const dc::ChipBar*> filed;
  for (const dc::ChipBar& b : *bars) filed[b.Time.Unix()] = &b;
  const Series missing = NewSeries(n);
  Series out = NewSeries(n);
  auto set = [&](size_t j, double v) {
    out.Values[j] = v;
    out.Valid[j] = 1;
  };
  for (size_t j = 0; j < n; ++j) {
    auto it = filed.find(times[j]);
    if (it == filed.end() || it->second->Lots.empty()) continue;
    const dc::ChipBar& bar = *it->second;
    double total = 0;
    for (size_t k = 0; k < bar.Lots.size(); ++k) {
      const dc::ChipLot& lot = bar.Lots[k];
      // The comparisons are negated so that NaN fails them as well. A lot acquired after the bar's
      // own time is rejected too, since it could not have been held then.
      if (!(lot.Weight >= 0) || !std::isfinite(lot.Weight) || !(lot.Price > 0) || !std::isfinite(lot.Price) ||
          lot.AcquiredAt.After(bar.Time)) {
        return Fail(Errorf("%s chip lot %d at bar %d is invalid", name, k, j));
      }
      total += lot.Weight;
    }
    // Lots of weight zero pass one by one, so the sum needs its own test. It also makes the
    // division by total further down well defined.
    if (!(total > 0)) return Fail(Errorf("%s chip distribution at bar %d has zero total weight", name, j));
    const int64_t jj = static_cast<int64_t>(j);

    if (f == ChipFunction::kCost) {
      const Series& p = arg(args, 0, missing);
      // An absent percentile is an error here, while the other chip functions leave a bar with an
      // absent price empty.
      if (!p.Valid[j] || !(p.Values[j] >= 0 && p.Values[j] <= 100)) {
        return Fail(Errorf("COST percentile at bar %d must be within [0,100]", j));
      }
      std::vector<const dc::ChipLot*> sorted;
      for (const dc::ChipLot& lot : bar.Lots) sorted.push_back(&lot);
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const dc::ChipLot* a, const dc::ChipLot* b) { return a->Price < b->Price; });
      const double target = total * p.Values[j] / 100;
      // Walks the lots from the cheapest up until the running weight reaches the target. Weights
      // 30, 50, 20 at prices 10, 11, 12 with percentile 50 give target 50, reached at 80, so the
      // cost is 11. The highest price is the fallback in case rounding leaves the running sum just
      // under the target at 100.
      double running = 0, value = sorted.back()->Price;
      for (const dc::ChipLot* lot : sorted) {
        running += lot->Weight;
        if (running >= target) {
          value = lot->Price;
          break;
        }
      }
      set(j, value);
    } else if (f == ChipFunction::kCostEx) {
      const Series& a = arg(args, 0, missing);
      const Series& b = arg(args, 1, missing);
      if (!a.Valid[j] || !b.Valid[j]) continue;
      // The two prices may come in either order, and both bounds are inclusive.
      const double lo = std::min(a.Values[j], b.Values[j]), hi = std::max(a.Values[j], b.Values[j]);
      double weighted = 0, weights = 0;
      for (const dc::ChipLot& lot : bar.Lots) {
        if (lot.Price < lo || lot.Price > hi) continue;
        weighted = std::fma(lot.Weight, lot.Price, weighted);
        weights += lot.Weight;
      }
      // No weight in the range means no average, so the bar stays empty and 0 / 0 is avoided.
      if (weights > 0) set(j, weighted / weights);
    } else if (f == ChipFunction::kPPart) {
      auto bars = integerAt(arg(args, 0, missing), jj, 0, kInt64Max, false);
      RETURN_IF_ERROR(bars);
      // Without enough history the bar gets no value, and the subtraction below cannot wrap. With
      // 5 bars, bars 0 to 4 stay empty and bar 20 uses the time of bar 15 as its cutoff.
      if (jj < *bars) continue;
      const int64_t cutoff = times[j - static_cast<size_t>(*bars)];
      double held = 0;
      for (const dc::ChipLot& lot : bar.Lots) {
        if (!lot.AcquiredAt.After(instant(cutoff))) held += lot.Weight;
      }
      set(j, held / total);
    } else {  // WINNER, LWINNER, PWINNER
      // The window is decided by name but the lot filters below go by f, so the two have to agree.
      // For WINNER the cutoff stays unset and is not read.
      const bool windowed = name != "WINNER";
      core::time::Time cutoff;
      if (windowed) {
        auto bars = integerAt(arg(args, 0, missing), jj, 0, kInt64Max, false);
        RETURN_IF_ERROR(bars);
        if (jj < *bars) continue;
        cutoff = instant(times[j - static_cast<size_t>(*bars)]);
      }
      // The price is the last argument, whether or not a bar count precedes it. The empty case is
      // handled because size() - 1 would wrap.
      const Series& price = arg(args, args.empty() ? 0 : args.size() - 1, missing);
      if (!price.Valid[j]) continue;
      double selected = 0, below = 0;
      for (const dc::ChipLot& lot : bar.Lots) {
        // LWINNER keeps lots acquired at the cutoff or later, PWINNER those at the cutoff or
        // earlier. A lot acquired exactly at the cutoff counts in both.
        if (f == ChipFunction::kLWinner && lot.AcquiredAt.Before(cutoff)) continue;
        if (f == ChipFunction::kPWinner && lot.AcquiredAt.After(cutoff)) continue;
        selected += lot.Weight;
        if (lot.Price <= price.Values[j]) below += lot.Weight;
      }
      // The share is taken of the selected lots, not of the whole distribution: 20 at or below the
      // price out of 80 selected gives 0.25. If the filter leaves no weight, the bar has no value.
      if (selected > 0) set(j, below / selected);
    }
  }
  return out;
}

}  // namespace revudir_sdk::runtime
