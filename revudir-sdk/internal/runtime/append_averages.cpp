// One-bar forms of the moving averages, recurrences, references and sums:
// SUM, MA, REF, EMA/EXPMA, SMA/MEMA, EXPMEMA, WMA, DMA/AMA/TMA. Each advances
// its call's record by the appended bar with the per-bar steps the
// whole-series routines use (steps.h), in their order.
#include "core/fmt/fmt.h"
#include "revudir-sdk/internal/functions/common/common.h"
#include "revudir-sdk/internal/runtime/append_plan.h"

namespace revudir_sdk::runtime {

namespace common = functions::common;
using Id = functions::spec::BuiltinId;
using core::errors::Fail;
using core::fmt::Errorf;

namespace {

// integerArg over the bar's one entry.
Expected<int64_t> integerPoint(Point p, int64_t minimum, int64_t maximum) {
  return integerArgOf(p.valid != 0, p.value, minimum, maximum, false);
}

}  // namespace

Expected<Point> evalAppendSUM(AppendEvaluator& e, const AppendNode& n) {
  // evalArgs writes one point per argument without a bound of its own. The array is large enough
  // because eval has already compared the argument count with the routine's arity.
  Point a[2];
  if (auto ok = e.evalArgs(n, a); !ok) return Fail(ok.error());
  const Point x = a[0], p = a[1];
  if (!p.valid || !common::isInteger(p.value)) return Fail(Error::New("SUM period must be a finite integer"));
  // The range is tested on the double, before the cast below, so a value too large for int64 is
  // refused rather than converted.
  if (p.value < 0 || p.value > static_cast<double>(e.maxPeriod)) {
    return Fail(Errorf("SUM period must be between 0 and %d", e.maxPeriod));
  }
  const int64_t N = static_cast<int64_t>(p.value);
  sumAppendState& s = entry(e.state.sums, n.slot);
  // The sum and window belong to one period, so a new one would leave them inconsistent. The
  // window size tells whether a bar has been seen, since a stored period of 0 is also a legal
  // value.
  if (s.window.size() > 0 && N != s.period) return Fail(Error::New("SUM period changed during append execution"));
  const bool c = counts(x);
  s.period = N;
  // The one-entry window here merely records that a bar was seen, which arms the period check
  // above. An input that does not count leaves the total alone and gives an empty point for its
  // bar.
  if (N == 0) {
    // From the first bar: the running sum of every counting input.
    s.window.push({x.value, c}, 1);
    if (!c) return Point{};
    s.sum = s.sum + x.value;
    return computed(s.sum);
  }
  // The entering bar is added, then the bar leaving the window removed.
  const size_t window = static_cast<size_t>(N);
  // The oldest entry is read before the push below drops it. With N = 3 and inputs 1, 2, 3, 4 the
  // sum runs 1, 3, 6, then 6 + 4 - 1 = 9.
  const bool full = s.window.size() == window;
  const double leaving = full ? s.window.values[0] : 0;
  const bool leavingCounts = full && s.window.valid[0];
  if (c) {
    s.sum = s.sum + x.value;
  } else {
    ++s.invalid;
  }
  if (full) {
    if (leavingCounts) {
      s.sum = s.sum - leaving;
    } else {
      --s.invalid;
    }
  }
  s.window.push({x.value, c}, window);
  // One input that does not count blanks the result for N bars, until it leaves the window and
  // invalid returns to 0.
  if (s.window.size() == window && s.invalid == 0) return computed(s.sum);
  return Point{};
}

Expected<Point> evalAppendMA(AppendEvaluator& e, const AppendNode& n) {
  Point a[2];
  if (auto ok = e.evalArgs(n, a); !ok) return Fail(ok.error());
  const Point x = a[0], p = a[1];
  maAppendState& s = entry(e.state.ma, n.slot);
  // A window of N bars is the difference of two prefix entries N apart, so N + 1 entries are
  // needed; the fallback allows for the largest period.
  const size_t keep = e.keep(n, e.maxPeriodCount() + 1);
  // The leading zero is the prefix before the first bar, which lets the first full window subtract
  // something.
  if (s.prefixSum.empty()) {
    s.prefixSum.push(0, keep);
    s.prefixInvalid.push(0, keep);
  }
  const bool c = counts(x);
  s.prefixSum.push(c ? s.prefixSum.back() + x.value : s.prefixSum.back(), keep);
  s.prefixInvalid.push(s.prefixInvalid.back() + (c ? 0 : 1), keep);
  // The bar has entered both histories by now, so a bar without a valid period still counts in
  // later windows.
  if (!p.valid) return Point{};
  if (auto ok = common::checkPeriod(p.value, 0, 1, e.maxPeriod, false); !ok) {
    return Fail(core::errors::Wrap(ok.error(), "MA"));
  }
  const size_t N = static_cast<size_t>(p.value);
  const size_t m = s.prefixSum.size();
  // Equal invalid counts N entries apart mean that no bar in the window failed to count. For N = 3
  // and inputs 1, 2, 3, 4 the prefixes are 0, 1, 3, 6, 10, and the window is taken from 10 and 1.
  if (m < N + 1 || s.prefixInvalid.back() != s.prefixInvalid.fromBack(N)) return Point{};
  return computed(common::maWindow(s.prefixSum.back(), s.prefixSum.fromBack(N), static_cast<int64_t>(N)));
}

Expected<Point> evalAppendREF(AppendEvaluator& e, const AppendNode& n) {
  Point a[2];
  if (auto ok = e.evalArgs(n, a); !ok) return Fail(ok.error());
  const Point x = a[0], p = a[1];
  PointHistory& h = entry(e.state.refHistory, n.slot);
  // The current bar is pushed first, so period 0 refers to it, and the push happens even when the
  // period is invalid, to keep later offsets right.
  h.push({x.value, x.valid != 0}, e.keep(n, e.maxPeriodCount() + 1));
  if (!p.valid) return Point{};
  if (auto ok = common::checkPeriod(p.value, 0, 0, e.maxPeriod, false); !ok) {
    return Fail(core::errors::Wrap(ok.error(), "REF"));
  }
  const size_t N = static_cast<size_t>(p.value);
  // With three bars held, an offset of 3 points before the first bar and gives an empty point; the
  // fourth bar is the first to reach it.
  if (N >= h.size()) return Point{};
  const Point source{h.values.fromBack(N), h.valid.fromBack(N)};
  return counts(source) ? computed(source.value) : Point{};
}

Expected<Point> evalAppendEMA(AppendEvaluator& e, const AppendNode& n) {
  Point a[2];
  if (auto ok = e.evalArgs(n, a); !ok) return Fail(ok.error());
  const Point x = a[0], p = a[1];
  if (!p.valid) return Point{};
  if (auto ok = common::checkPeriod(p.value, 0, 1, e.maxPeriod, false); !ok) return Fail(ok.error());
  // A bar that does not count returns before the record is touched, so the average resumes from
  // its last value. The period check above still applies to such a bar.
  if (!counts(x)) return Point{};
  emaAppendState& s = entry(e.state.ema, n.slot);
  s.previous = s.seeded ? common::emaStep(s.previous, x.value, static_cast<int64_t>(p.value)) : x.value;
  s.seeded = true;
  return computed(s.previous);
}

Expected<Point> evalAppendSMA(AppendEvaluator& e, const AppendNode& n) {
  const bool sma = n.id == Id::kSMA;
  auto x = e.eval(n.args[0]);
  RETURN_IF_ERROR(x);
  auto p = e.eval(n.args[1]);
  RETURN_IF_ERROR(p);
  auto N = integerPoint(*p, 1, e.maxPeriod);
  RETURN_IF_ERROR(N);
  // Without a weight argument M stays 1, which cannot exceed a period of at least 1, so the weight
  // error below can arise for SMA alone.
  int64_t M = 1;
  if (sma) {
    // The weight is evaluated only once the period has passed.
    auto w = e.eval(n.args[2]);
    RETURN_IF_ERROR(w);
    auto m = integerPoint(*w, 1, e.maxPeriod);
    RETURN_IF_ERROR(m);
    M = *m;
  }
  if (M > *N) return Fail(Error::New("SMA weight must be between 1 and period"));
  // The validity flag alone, as the whole-series SMA reads it.
  if (!x->valid) return Point{};
  emaAppendState& s = entry(e.state.sma, n.slot);
  s.previous = s.seeded ? common::smaStep(s.previous, x->value, *N, M) : x->value;
  s.seeded = true;
  return computed(s.previous);
}

Expected<Point> evalAppendEXPMEMA(AppendEvaluator& e, const AppendNode& n) {
  Point a[2];
  if (auto ok = e.evalArgs(n, a); !ok) return Fail(ok.error());
  auto N = integerPoint(a[1], 1, e.maxPeriod);
  RETURN_IF_ERROR(N);
  if (!counts(a[0])) return Point{};
  recurrenceAppendState& s = entry(e.state.recurrences, n.slot);
  s.previous = s.seeded ? common::expmemaStep(s.previous, a[0].value, common::expmemaAlpha(*N)) : a[0].value;
  s.seeded = true;
  // Bars that do not count are left out of the warm-up. With N = 3 the recurrence starts on the
  // first counting bar, but a value appears from the third one on.
  ++s.validBars;
  return s.validBars >= *N ? computed(s.previous) : Point{};
}

Expected<Point> evalAppendWMA(AppendEvaluator& e, const AppendNode& n) {
  Point a[2];
  if (auto ok = e.evalArgs(n, a); !ok) return Fail(ok.error());
  auto N = integerPoint(a[1], 1, e.maxPeriod);
  RETURN_IF_ERROR(N);
  extremaAppendState& s = entry(e.state.weightedWindows, n.slot);
  // Here 0 can mean that no bar has been seen, because the smallest legal period is 1.
  if (s.period != 0 && s.period != *N) return Fail(Errorf("WMA append period changed from %d to %d", s.period, *N));
  const size_t window = static_cast<size_t>(*N);
  s.period = *N;
  s.window.push({a[0].value, counts(a[0])}, window);
  if (s.window.size() < window) return Point{};
  for (size_t i = 0; i < window; ++i) {
    if (!s.window.valid[i]) return Point{};
  }
  // The weighted sum is rebuilt from the window on each full bar, so no rounding is carried over;
  // an overflow gives an empty point, not an error.
  const double weighted = common::wmaWeighted(s.window.values.newest(window));
  if (!common::finite(weighted)) return Point{};
  return computed(weighted / common::wmaDenominator(*N));
}

Expected<Point> evalAppendCoefficientAverage(AppendEvaluator& e, const AppendNode& n) {
  const bool tma = n.id == Id::kTMA;
  Point a[3];
  if (auto ok = e.evalArgs(n, a); !ok) return Fail(ok.error());
  for (size_t i = 0; i < n.args.size(); ++i) {
    if (!counts(a[i])) return Point{};
  }
  const double x = a[0].value, A = a[1].value, B = tma ? a[2].value : 0;
  // DMA needs a coefficient strictly between 0 and 1, while AMA and TMA have just the upper limit.
  // TMA tests A and B separately, so 0.7 with 0.6 passes.
  switch (n.id) {
    case Id::kDMA:
      if (!(A > 0 && A < 1)) return Fail(Error::New("DMA coefficient at bar 0 is outside its documented bounds"));
      break;
    case Id::kAMA:
      if (!(A < 1)) return Fail(Error::New("AMA coefficient at bar 0 is outside its documented bounds"));
      break;
    default:
      if (A >= 1 || B >= 1) return Fail(Error::New("TMA coefficients at bar 0 must be less than 1"));
      break;
  }
  recurrenceAppendState& s = entry(e.state.recurrences, n.slot);
  // The first counting bar seeds the recurrence with x itself, though its coefficients have
  // already been checked.
  double y = x;
  if (s.seeded) y = tma ? common::tmaStep(s.previous, x, A, B) : common::coefficientStep(s.previous, x, A);
  // The check comes before the record is updated, so a failing bar does not overwrite the previous
  // value.
  if (!common::finite(y)) return Fail(Errorf("%s produced a non-finite result at bar 0", n.expr->Name));
  s.seeded = true;
  s.previous = y;
  return Point{y, 1};
}

}  // namespace revudir_sdk::runtime
