// Board, cross-security, market-statistic, FINANCE and RAND functions.
#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <set>
#include <unordered_map>

#include "core/fmt/fmt.h"
#include "core/text/unicode.h"
#include "market-sdk/datacapability/datacapability.h"
#include "revudir-sdk/internal/dialect/tdx/finance_selectors.h"
#include "revudir-sdk/internal/runtime/internal.h"

namespace revudir_sdk::runtime {

using functions::spec::BuiltinId;
namespace dc = market_sdk::datacapability;
namespace financial = market_sdk::financial;
using core::errors::Fail;
using core::fmt::Errorf;

namespace {

// The text shared by the missing-provider failures of the board, cross-security, IVOLAT and BETA
// calls; financeEventSeries words its own.
constexpr const char* kNotConfigured = "provider not configured";

// Keeps length and order, so entry i of the result is still the instant of bar i.
std::vector<core::time::Time> instants(const Times& times) {
  std::vector<core::time::Time> out;
  out.reserve(times.size());
  for (int64_t t : times) out.push_back(instant(t));
  return out;
}

// Answers filed by their Unix second; a later answer of the same second wins.
std::unordered_map<int64_t, double> fileValues(const std::vector<dc::TimedValue>& values) {
  std::unordered_map<int64_t, double> out;
  for (const dc::TimedValue& v : values) out[v.Time.Unix()] = v.Value;
  return out;
}

// A blank literal such as "  " fails like a missing or non-string one, but trimming serves only
// that test: the text comes back with its spaces. Messages count arguments from 1, the index i
// from 0.
Expected<std::string> stringArg(const ir::Expr& e, size_t i) {
  if (i >= e.Args.size() || e.Args[i]->Kind != ir::ExprKind::kString ||
      core::text::TrimSpace(e.Args[i]->Text).empty()) {
    return Fail(Errorf("%s argument %d must be a non-empty string literal", e.Name, i + 1));
  }
  return e.Args[i]->Text;
}

Expected<Value> seriesArg(const ir::Expr& e, size_t i, const Run& run) {
  if (i >= e.Args.size()) return Fail(Errorf("%s is missing argument %d", e.Name, i + 1));
  return eval(e.Args[i].get(), run);
}

// The argument is evaluated like any other series and constantInteger then reduces it to one
// integer, so the caller gets a single number for the whole run.
Expected<int64_t> constantArg(const ir::Expr& e, size_t i, const Run& run, std::string_view label) {
  auto v = seriesArg(e, i, run);
  RETURN_IF_ERROR(v);
  return constantInteger(v->get(), label);
}

// Asks the provider once for all bars and then lines the answers up by time, so they may come in
// any order and with gaps. The capability is tested before the arguments, hence a missing provider
// is reported even when the arguments are wrong too.
Expected<Series> crossSecurityIndex(const ir::Expr& e, const Run& run) {
  const ExecutionContext& x = run.execution;
  if (!x.DataCapabilities.CrossSecurityIndicator) {
    return Fail(dc::New("DC-CROSS-SECURITY-INDICATOR", "CALCSTOCKINDEX", kNotConfigured));
  }
  auto security = stringArg(e, 0);
  RETURN_IF_ERROR(security);
  auto formula = stringArg(e, 1);
  RETURN_IF_ERROR(formula);
  auto output = constantArg(e, 2, run, "CALCSTOCKINDEX output");
  RETURN_IF_ERROR(output);
  dc::IndicatorQuery q{*security, x.Period, "", *formula, "", core::fmt::Sprintf("%d", *output), instants(run.times)};
  auto values = x.DataCapabilities.CrossSecurityIndicator->Indicator(x.Context, q);
  RETURN_IF_ERROR(values);
  const auto filed = fileValues(*values);
  Series out = NewSeries(run.length);
  for (size_t i = 0; i < run.times.size() && i < run.length; ++i) {
    // A bar whose second has no answer stays invalid; no earlier value is carried forward.
    if (auto it = filed.find(run.times[i]); it != filed.end()) {
      out.Values[i] = it->second;
      out.Valid[i] = 1;
    }
  }
  return out;
}

// Serves BLOCKSETNUM, which counts a board's members, and INSUM, which folds the members' values
// into one number per bar. Only INSUM reads arguments beyond the board name, and both its numbers
// must be constants.
Expected<Series> boardCall(const ir::Expr& e, const Run& run) {
  const ExecutionContext& x = run.execution;
  if (!x.DataCapabilities.Boards) return Fail(dc::New("DC-BOARD-SNAPSHOT", e.Name, kNotConfigured));
  auto board = stringArg(e, 0);
  RETURN_IF_ERROR(board);
  std::string formula;
  int64_t output = 0, mode = 0;
  if (e.Builtin == BuiltinId::kINSUM) {
    auto f = stringArg(e, 1);
    RETURN_IF_ERROR(f);
    formula = *f;
    auto o = constantArg(e, 2, run, "INSUM output");
    RETURN_IF_ERROR(o);
    output = *o;
    auto m = constantArg(e, 3, run, "INSUM mode");
    RETURN_IF_ERROR(m);
    mode = *m;
  }
  Series out = NewSeries(run.length);
  for (size_t i = 0; i < run.times.size() && i < run.length; ++i) {
    // Queried once per bar with that bar's own instant, so membership and values may differ from
    // bar to bar. One failed query fails the whole call.
    auto snap = x.DataCapabilities.Boards->Board(
        x.Context, dc::BoardQuery{*board, instant(run.times[i]), formula, output, 0});
    RETURN_IF_ERROR(snap);
    if (e.Builtin == BuiltinId::kBLOCKSETNUM) {
      std::set<std::string> codes;
      for (const dc::BoardMember& m : snap->Members) {
        // The set holds lower-cased codes, so members "AB1" and "ab1" count once; blank codes are
        // not counted.
        if (!core::text::TrimSpace(m.Security).empty()) codes.insert(core::text::ToLower(m.Security));
      }
      out.Values[i] = static_cast<double>(codes.size());
      // Valid even for an empty board, whose count is 0, unlike INSUM, which leaves a bar without
      // values invalid.
      out.Valid[i] = 1;
      continue;
    }
    std::vector<double> values;
    for (const dc::BoardMember& m : snap->Members) {
      if (m.Value) values.push_back(*m.Value);
    }
    // Also keeps the modes below from dividing by zero or reading values[0] of an empty list.
    if (values.empty()) continue;
    double v = 0;
    // For member values 3, 9, 9 the modes 0 to 5 give the sum 21, the mean 7, the maximum 9, the
    // minimum 3, the position of the maximum 2 and the position of the minimum 1.
    switch (mode) {
      case 0:
      case 1:
        for (double x : values) v += x;
        if (mode == 1) v /= static_cast<double>(values.size());
        break;
      case 2:
      case 3: {
        v = values[0];
        for (double x : values) {
          if (mode == 2 ? x > v : x < v) v = x;
        }
        break;
      }
      case 4:
      case 5: {
        size_t at = 0;
        for (size_t k = 1; k < values.size(); ++k) {
          // The strict comparison keeps the first of equal extremes.
          if (mode == 4 ? values[k] > values[at] : values[k] < values[at]) at = k;
        }
        // Positions start at 1 and count only members that carry a value, in the order the
        // provider lists them.
        v = static_cast<double>(at + 1);
        break;
      }
      default:
        return Fail(Error::New("INSUM mode must be between 0 and 5"));
    }
    out.Values[i] = v;
    out.Valid[i] = 1;
  }
  return out;
}

}  // namespace

Expected<Series> evalDataStringCall(const ir::Expr& e, const Run& run) {
  if (e.Builtin == BuiltinId::kCALCSTOCKINDEX) return crossSecurityIndex(e, run);
  return boardCall(e, run);
}

// Evaluates IVOLAT or, for any other built-in, BETA. Both read a window of returns per bar from
// argument 0, and a window of w returns needs w + 1 bars, so bars before index w have no result.
// Provider data is fetched once for the whole run and matched to bars by Unix second.
Expected<Series> evalMarketStatisticCall(const ir::Expr& e, const Run& run) {
  const ExecutionContext& x = run.execution;
  auto windowValue = seriesArg(e, 0, run);
  RETURN_IF_ERROR(windowValue);
  const Series& window = windowValue->get();
  const std::vector<core::time::Time> at = instants(run.times);
  const size_t n = run.length;
  Series out = NewSeries(n);
  // The lower bound 2 keeps the divisor win - 1 in the IVOLAT variance above zero. The loops call
  // this before they skip a bar, so a bad window fails the call even on a bar that would have no
  // result.
  auto windowAt = [&](size_t i) { return integerAt(window, static_cast<int64_t>(i), 2, run.maxPeriod, false); };

  if (e.Builtin == BuiltinId::kIVOLAT) {
    if (!x.DataCapabilities.OptionVolatility) return Fail(dc::New("DC-OPTION-VOLATILITY", "IVOLAT", kNotConfigured));
    auto modeValue = seriesArg(e, 1, run);
    RETURN_IF_ERROR(modeValue);
    const Series& modes = modeValue->get();
    std::vector<int64_t> mode(n);
    bool requireImplied = false;
    // All modes are read before the query because one bar in mode 1 is enough to make it ask for
    // implied volatility.
    for (size_t i = 0; i < n; ++i) {
      auto m = integerAt(modes, static_cast<int64_t>(i), 0, 1, false);
      RETURN_IF_ERROR(m);
      mode[i] = *m;
      requireImplied = requireImplied || *m == 1;
    }
    dc::OptionVolatilityQuery q{x.Security, x.Period, 0, 0, requireImplied, at};
    auto points = x.DataCapabilities.OptionVolatility->OptionVolatilityPoints(x.Context, q);
    RETURN_IF_ERROR(points);
    std::unordered_map<int64_t, const dc::OptionVolatilityPoint*> filed;
    // The map points into *points, which must stay alive and unchanged while pointAt is in use. A
    // later point of the same second replaces an earlier one.
    for (const dc::OptionVolatilityPoint& p : *points) filed[p.Time.Unix()] = &p;
    auto pointAt = [&](size_t i) -> const dc::OptionVolatilityPoint* {
      auto it = filed.find(run.times[i]);
      return it == filed.end() ? nullptr : it->second;
    };
    for (size_t i = 0; i < n; ++i) {
      auto w = windowAt(i);
      RETURN_IF_ERROR(w);
      const dc::OptionVolatilityPoint* p = pointAt(i);
      if (p == nullptr) continue;
      // Mode 1 passes the provider's figure through and uses no window; a point without one leaves
      // the bar invalid.
      if (mode[i] == 1) {
        if (p->ImpliedVolatility) {
          out.Values[i] = *p->ImpliedVolatility;
          out.Valid[i] = 1;
        }
        continue;
      }
      const size_t win = static_cast<size_t>(*w);
      // With a window of 3 the first result is at bar 3, built from the closes of bars 0 to 3;
      // this also keeps k - 1 below from going under zero.
      if (i < win) continue;
      std::vector<double> returns;
      bool ok = true;
      for (size_t k = i - win + 1; k <= i && ok; ++k) {
        const dc::OptionVolatilityPoint* a = pointAt(k - 1);
        const dc::OptionVolatilityPoint* b = pointAt(k);
        // The null tests must come first, as the closes are read through the pointers. One missing
        // point or non-positive close anywhere in the window leaves the bar invalid rather than
        // shortening the window.
        ok = a != nullptr && b != nullptr && a->UnderlyingClose > 0 && b->UnderlyingClose > 0;
        if (ok) returns.push_back(std::log(b->UnderlyingClose / a->UnderlyingClose));
      }
      if (!ok) continue;
      double sum = 0;
      for (double r : returns) sum += r;
      const double mean = sum / static_cast<double>(win);
      double squares = 0;
      // fma rounds once per step, so a plain multiply and add could change the last digits of the
      // result.
      for (double r : returns) squares = std::fma(r - mean, r - mean, squares);
      // Sample variance: returns 0.01 and 0.03 have mean 0.02 and squares 0.0002, divided by 1,
      // and the scaled root below is about 0.2245.
      const double variance = squares / static_cast<double>(win - 1);
      out.Values[i] = 15.874507866387544 * std::sqrt(variance);
      out.Valid[i] = 1;
    }
    return out;
  }

  // BETA
  if (!x.DataCapabilities.CrossSecurityIndicator) {
    return Fail(dc::New("DC-CROSS-SECURITY-INDICATOR", "BETA", kNotConfigured));
  }
  const Series* close = run.env.Find("CLOSE");
  if (close == nullptr) return Fail(Error::New("BETA requires current-security CLOSE"));
  dc::IndicatorQuery q{x.Security, x.Period, "", "CORRESPONDING-INDEX", "", "CLOSE", at};
  auto values = x.DataCapabilities.CrossSecurityIndicator->Indicator(x.Context, q);
  RETURN_IF_ERROR(values);
  const auto filed = fileValues(*values);
  // Puts the index closes on the same bar positions as CLOSE, so both can be walked with one k.
  Series index = NewSeries(n);
  for (size_t i = 0; i < n; ++i) {
    if (auto it = filed.find(run.times[i]); it != filed.end()) {
      index.Values[i] = it->second;
      index.Valid[i] = 1;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    auto w = windowAt(i);
    RETURN_IF_ERROR(w);
    const size_t win = static_cast<size_t>(*w);
    if (i < win) continue;
    std::vector<double> stock, bench;
    bool ok = true;
    for (size_t k = i - win + 1; k <= i && ok; ++k) {
      // Only the earlier close of each pair must be positive, since it is the divisor.
      ok = close->Valid[k - 1] && close->Valid[k] && index.Valid[k - 1] && index.Valid[k] &&
           close->Values[k - 1] > 0 && index.Values[k - 1] > 0;
      if (!ok) break;
      stock.push_back(close->Values[k] / close->Values[k - 1] - 1);
      bench.push_back(index.Values[k] / index.Values[k - 1] - 1);
    }
    if (!ok) continue;
    double stockSum = 0, benchSum = 0;
    for (size_t k = 0; k < win; ++k) {
      stockSum += stock[k];
      benchSum += bench[k];
    }
    const double stockMean = stockSum / static_cast<double>(win), benchMean = benchSum / static_cast<double>(win);
    double covariance = 0, variance = 0;
    for (size_t k = 0; k < win; ++k) {
      covariance = std::fma(bench[k] - benchMean, stock[k] - stockMean, covariance);
      variance = std::fma(bench[k] - benchMean, bench[k] - benchMean, variance);
    }
    // An index that did not move over the window has variance 0 and no slope, so the bar stays
    // invalid.
    if (variance > 0) {
      // Neither sum is divided by a count, as it would cancel. Index returns 0.01 and 0.03 with
      // stock returns 0.02 and 0.06 give 0.0004 / 0.0002 = 2.
      out.Values[i] = covariance / variance;
      out.Valid[i] = 1;
    }
  }
  return out;
}

Expected<Series> financeSeries(int64_t selector, const Times& times, const ExecutionContext& x) {
  auto spec = dialect::tdx::FinanceSelector(selector);
  if (!spec) return Fail(Errorf("FINANCE selector %d is not implemented", selector));
  // Event selectors branch off before the provider test, so they work without a FinancialProvider.
  if (!spec->EventType.empty()) return financeEventSeries(selector, spec->EventType, times, x);
  if (!x.FinancialProvider) return Fail(core::errors::Error(financial::ErrCapabilityMissing));
  const std::string security(core::text::TrimSpace(x.Security));
  if (security.empty()) return Fail(Error::New("FINANCE requires a security in execution options"));
  Series out = NewSeries(times.size());
  bool any = false;
  for (size_t i = 0; i < times.size(); ++i) {
    // Tested before each lookup so that a cancelled run stops between bars.
    if (auto err = x.Context.Err()) return Fail(*err);
    auto obs = x.FinancialProvider->Lookup(x.Context, financial::Query{security, spec->Field, instant(times[i])});
    if (!obs) {
      // Not found is a gap at this bar only; any other error ends the call.
      if (core::errors::Is(obs.error(), financial::ErrNotFound)) continue;
      return Fail(Errorf("FINANCE(%d) lookup: %w", selector, obs.error()));
    }
    out.Values[i] = obs->Value;
    out.Valid[i] = 1;
    any = true;
  }
  // A series without a single value is an error, not an all-invalid result; an empty list of times
  // ends here too.
  if (!any) return Fail(Errorf("FINANCE(%d) for %s: %w", selector, security, financial::ErrNotFound));
  return out;
}

Expected<Series> financeEventSeries(int64_t selector, std::string_view eventType, const Times& times,
                                  const ExecutionContext& x) {
  const auto& provider = x.DataCapabilities.SecurityEvents;
  if (!provider) {
    return Fail(dc::New("DC-SECURITY-EVENTS", core::fmt::Sprintf("FINANCE(%d)", selector), "provider is not configured"));
  }
  const std::string security(core::text::TrimSpace(x.Security));
  if (security.empty()) return Fail(Error::New("FINANCE requires a security in execution options"));
  // Read once, so all bars measure against the same moment even if the clock moves on during the
  // lookups.
  const core::time::Time evaluation = x.Clock ? x.Clock() : core::time::Now();
  Series out = NewSeries(times.size());
  bool any = false;
  for (size_t i = 0; i < times.size(); ++i) {
    if (auto err = x.Context.Err()) return Fail(*err);
    auto event = provider->Latest(
        x.Context, dc::SecurityEventQuery{security, std::string(eventType), instant(times[i]), evaluation});
    if (!event) {
      if (core::errors::Is(event.error(), dc::ErrSecurityEventNotFound)) continue;
      return Fail(Errorf("FINANCE(%d) event lookup: %w", selector, event.error()));
    }
    // The value is a day count between the evaluation moment and the event's date; the bar's time
    // only selects which event is looked up.
    out.Values[i] = calendarDayDifference(evaluation, event->EventDate);
    out.Valid[i] = 1;
    any = true;
  }
  if (!any) return Fail(Errorf("FINANCE(%d) for %s: %w", selector, security, financial::ErrNotFound));
  return out;
}

Expected<int64_t> CryptoIntn(int64_t n) {
  if (n <= 0) return Fail(Errorf("invalid random bound %d", n));
  const uint64_t bound = static_cast<uint64_t>(n);
  // Rejection sampling: draws from the largest multiple of bound below
  // 2^64 are uniform modulo bound.
  const uint64_t limit = UINT64_MAX - (UINT64_MAX % bound + 1) % bound;
  for (;;) {
    uint64_t r = 0;
    const ssize_t got = getrandom(&r, sizeof r, 0);
    if (got < 0) {
      // A signal interrupted the call before any bytes came, so the draw is simply repeated.
      if (errno == EINTR) continue;
      return Fail(core::errors::FromErrno("getrandom", "", errno));
    }
    // A partly filled r would not be uniform, so it is thrown away and drawn anew.
    if (got != static_cast<ssize_t>(sizeof r)) continue;
    // For bound 10, 2^64 leaves remainder 6, so limit is UINT64_MAX - 6 and the top six values are
    // redrawn, leaving each digit equally likely. For a power of two such as 8 the remainder is 0
    // and no draw is rejected.
    if (r <= limit) return static_cast<int64_t>(r % bound);
  }
}

Expected<Series> randomIntegers(const Series& bounds, const ExecutionContext& x) {
  const RandomIntn source = x.RandomIntn ? x.RandomIntn : RandomIntn(CryptoIntn);
  Series out = NewSeries(bounds.Len());
  for (size_t i = 0; i < bounds.Len(); ++i) {
    // A bar without a bound stays invalid and takes no number from the source.
    if (!bounds.Valid[i]) continue;
    const double b = bounds.Values[i];
    // The negated comparisons also reject NaN, and the upper limit rejects infinity and values
    // that would overflow the cast to int64_t.
    if (!(b == std::trunc(b)) || !(b >= 1) || !(b < 0x1p63)) {
      return Fail(Errorf("RAND bound at bar %d must be a positive integer", i));
    }
    const int64_t bound = static_cast<int64_t>(b);
    auto r = source(bound);
    if (!r) return Fail(Errorf("RAND source at bar %d: %w", i, r.error()));
    // The source may come from the caller, so its range is checked before use.
    if (*r < 0 || *r >= bound) return Fail(Errorf("RAND source returned %d outside [0,%d) at bar %d", *r, bound, i));
    // Shifts the draw from [0, bound) to 1 through bound: a bound of 6 gives 1 to 6.
    out.Values[i] = static_cast<double>(*r + 1);
    out.Valid[i] = 1;
  }
  return out;
}

}  // namespace revudir_sdk::runtime
