// One-bar forms of the windows, bar distances, crossings and filters:
// UPDOWN, CROSS, NDAY, UPNDAY/DOWNNDAY/LONGCROSS, the position windows
// (BARSSINCEN, HHVBARS, LLVBARS, HOD, LOD), HHV/LLV, BARSCOUNT/BARSLAST/
// BARSSINCE, BARSLASTS, BARSLASTCOUNT, VALUEWHEN, COUNT/EVERY/EXIST,
// LAST/EXISTR and FILTER. Comparisons that decide a result on NaN or signed
// zeros come from steps.h, shared with the whole-series routines.
#include "core/fmt/fmt.h"
#include "revudir-sdk/internal/functions/common/common.h"
#include "revudir-sdk/internal/runtime/append_plan.h"

namespace revudir_sdk::runtime {

namespace common = functions::common;
using Id = functions::spec::BuiltinId;
using core::errors::Fail;
using core::fmt::Errorf;

namespace {

// A recorded period: checked with integerArg (minimum 1) on every bar,
// `wrap` put before its message when not empty ("NAME: %w"), then compared
// with the period the call recorded on its first bar.
Expected<int64_t> recordedPeriod(const AppendEvaluator& e, const AppendNode& n, Point p, int64_t recorded,
                                 bool wrap) {
  auto N = integerArgOf(p.valid != 0, p.value, 1, e.maxPeriod, false);
  if (!N) return wrap ? Fail(Errorf("%s: %w", n.expr->Name, N.error())) : Fail(N.error());
  if (recorded != 0 && recorded != *N) {
    return Fail(Errorf("%s append period changed from %d to %d", n.expr->Name, recorded, *N));
  }
  return N;
}

// The window of a call with a recorded period after the bar's point entered
// it: the period checked and compared with the recorded one, then the
// record advanced; the period's error otherwise.
Expected<const PointHistory*> recordedWindow(const AppendEvaluator& e, const AppendNode& n,
                                             std::vector<extremaAppendState>& table, Point period,
                                             extremaAppendPoint point, bool wrap) {
  extremaAppendState& s = entry(table, n.slot);
  auto N = recordedPeriod(e, n, period, s.period, wrap);
  RETURN_IF_ERROR(N);
  s.period = *N;
  s.window.push(point, static_cast<size_t>(*N));
  return &s.window;
}

// The latest cumulative counts of a logical window, advanced by condition x;
// b becomes the number of bars evaluated.
logicalWindowAppendState& advanceCounts(AppendEvaluator& e, const AppendNode& n, Point x) {
  logicalWindowAppendState& s = entry(e.state.logicalWindows, n.slot);
  const size_t keep = e.keep(n, e.maxPeriodCount() + 2);
  if (s.prefixes.empty()) s.prefixes.push(logicalPrefix{}, keep);
  logicalPrefix next = s.prefixes.back();
  if (!counts(x)) {
    ++next.invalidCount;
  } else if (common::truthy(x.value)) {
    ++next.trueCount;
  } else {
    ++next.falseCount;
  }
  s.prefixes.push(next, keep);
  ++s.bars;
  return s;
}

logicalPrefix difference(const logicalPrefix& later, const logicalPrefix& earlier) {
  return {later.trueCount - earlier.trueCount, later.falseCount - earlier.falseCount,
          later.invalidCount - earlier.invalidCount};
}

// An offset of LAST or EXISTR on the bar: absent when the flag is not set.
Expected<std::optional<int64_t>> appendIntegerValue(Point p, int64_t maxPeriod) {
  if (!p.valid) return std::optional<int64_t>();
  if (!common::isInteger(p.value)) return Fail(Error::New("offset must be a finite integer"));
  if (p.value < 0 || p.value > static_cast<double>(maxPeriod)) {
    return Fail(Errorf("offset must be between 0 and %d", maxPeriod));
  }
  return std::optional<int64_t>(static_cast<int64_t>(p.value));
}

// The front of the monotonic queue of HHV (LLV) after the window's numbers
// entered it, oldest first: what the whole-series queue holds for that
// window, since numbers older than the window only ever sit in front of it.
template <class GivesWay>
double queueFront(std::span<const double> window, std::vector<double>& queue, GivesWay givesWay) {
  queue.clear();
  for (double x : window) {
    while (!queue.empty() && givesWay(queue.back(), x)) queue.pop_back();
    queue.push_back(x);
  }
  return queue.front();
}

}  // namespace

Expected<Point> evalAppendUpDown(AppendEvaluator& e, const AppendNode& n) {
  auto x = e.eval(n.args[0]);
  RETURN_IF_ERROR(x);
  directionalAppendState& s = entry(e.state.directional, n.slot);
  Point out;
  if (s.bars >= 1 && s.previous.valid && counts(*x)) out = computed(common::upDownValue(x->value, s.previous.value));
  ++s.bars;
  s.previous = {x->value, counts(*x)};
  return out;
}

Expected<Point> evalAppendCross(AppendEvaluator& e, const AppendNode& n) {
  Point a[2];
  if (auto ok = e.evalArgs(n, a); !ok) return Fail(ok.error());
  crossAppendState& s = entry(e.state.crosses, n.slot);
  Point out;
  // Validity flags only, as the whole-series CROSS reads them.
  if (s.seeded && s.left.valid && s.right.valid && a[0].valid && a[1].valid) {
    out = Point{common::crossValue(a[0].value, a[1].value, s.left.value, s.right.value), 1};
  }
  s.seeded = true;
  s.left = {a[0].value, a[0].valid != 0};
  s.right = {a[1].value, a[1].valid != 0};
  return out;
}

Expected<Point> evalAppendNDAY(AppendEvaluator& e, const AppendNode& n) {
  Point a[3];
  if (auto ok = e.evalArgs(n, a); !ok) return Fail(ok.error());
  // The whole-series NDAY reads X > Y through the comparison operator.
  Point above;
  common::BinaryInto(common::BinaryOp::kGt, common::Operand{&a[0].value, &a[0].valid},
                     common::Operand{&a[1].value, &a[1].valid}, 1, &above.value, &above.valid);
  auto w = recordedWindow(e, n, e.state.positionWindows, a[2], {above.value, above.valid != 0}, true);
  RETURN_IF_ERROR(w);
  const PointHistory& window = **w;
  const size_t N = static_cast<size_t>(e.state.positionWindows[static_cast<size_t>(n.slot)].period);
  if (window.size() < N) return Point{};
  double every = 1;
  for (size_t i = 0; i < N; ++i) {
    if (!window.valid[i]) return Point{};
    if (window.values[i] == 0) every = 0;
  }
  return Point{every, 1};
}

Expected<Point> evalAppendDirectionalSignal(AppendEvaluator& e, const AppendNode& n) {
  const bool longCross = n.id == Id::kLONGCROSS;
  Point a[3];
  if (auto ok = e.evalArgs(n, a); !ok) return Fail(ok.error());
  directionalAppendState& s = entry(e.state.directional, n.slot);
  auto N = recordedPeriod(e, n, a[n.args.size() - 1], s.period, true);
  RETURN_IF_ERROR(N);
  const int64_t k = s.bars;  // the appended bar's index
  s.period = *N;
  s.bars = k + 1;
  Point out;
  if (!longCross) {
    const Point x = a[0];
    const bool moved = s.previous.valid && counts(x) &&
                       (n.id == Id::kUPNDAY ? s.previous.value < x.value : x.value < s.previous.value);
    s.streak = moved ? s.streak + 1 : 0;
    s.previous = {x.value, counts(x)};
    if (k >= *N) out = Point{common::booleanNumber(s.streak >= *N), 1};
    return out;
  }
  if (!counts(a[0]) || !counts(a[1])) {
    s.streak = 0;
    return out;
  }
  const double left = a[0].value, right = a[1].value;
  if (left > right) {
    out = Point{common::booleanNumber(s.streak >= *N), 1};  // whatever the bar's index
    s.streak = 0;
    return out;
  }
  s.streak = left < right ? s.streak + 1 : 0;
  if (k >= *N) out = Point{0, 1};
  return out;
}

Expected<Point> evalAppendPositionWindow(AppendEvaluator& e, const AppendNode& n) {
  Point a[2];
  if (auto ok = e.evalArgs(n, a); !ok) return Fail(ok.error());
  auto w = recordedWindow(e, n, e.state.positionWindows, a[1], {a[0].value, counts(a[0])}, true);
  RETURN_IF_ERROR(w);
  const PointHistory& window = **w;
  const size_t m = window.size();  // fewer than N at the start
  for (size_t i = 0; i < m; ++i) {
    if (!window.valid[i]) return Point{};
  }
  const std::span<const double> v = window.values.newest(m);
  switch (n.id) {
    case Id::kBARSSINCEN:
      for (size_t i = 0; i < m; ++i) {
        if (common::truthy(v[i])) return Point{static_cast<double>(m - 1 - i), 1};
      }
      return Point{};
    case Id::kHHVBARS:
    case Id::kLLVBARS: {
      const bool high = n.id == Id::kHHVBARS;
      size_t best = 0;
      for (size_t i = 1; i < m; ++i) {
        // The newest of equal extremes, as the whole-series queue keeps it.
        if (high ? common::highGivesWay(v[best], v[i]) : common::lowGivesWay(v[best], v[i])) best = i;
      }
      return Point{static_cast<double>(m - 1 - best), 1};
    }
    default: {
      const double current = v[m - 1];
      const bool high = n.id == Id::kHOD;
      double rank = 1;
      for (size_t i = 0; i < m; ++i) rank += (high ? v[i] > current : v[i] < current) ? 1 : 0;
      return Point{rank, 1};
    }
  }
}

Expected<Point> evalAppendExtrema(AppendEvaluator& e, const AppendNode& n) {
  Point a[2];
  if (auto ok = e.evalArgs(n, a); !ok) return Fail(ok.error());
  // The validity flag alone, as the whole-series HHV and LLV read it.
  auto w = recordedWindow(e, n, e.state.extrema, a[1], {a[0].value, a[0].valid != 0}, false);
  RETURN_IF_ERROR(w);
  const PointHistory& window = **w;
  const size_t m = window.size();
  for (size_t i = 0; i < m; ++i) {
    if (!window.valid[i]) return Point{};
  }
  const std::span<const double> v = window.values.newest(m);
  const double extreme = n.id == Id::kHHV
                             ? queueFront(v, e.scratch, [](double q, double x) { return common::highGivesWay(q, x); })
                             : queueFront(v, e.scratch, [](double q, double x) { return common::lowGivesWay(q, x); });
  return computed(extreme);
}

Expected<Point> evalAppendBarPosition(AppendEvaluator& e, const AppendNode& n) {
  auto x = e.eval(n.args[0]);
  RETURN_IF_ERROR(x);
  const bool c = counts(*x);
  const bool signal = c && common::truthy(x->value);
  switch (n.id) {
    case Id::kBARSCOUNT: {
      barPositionAppendState& s = entry(e.state.barsCounts, n.slot);
      if (s.seeded) {
        ++s.distance;
      } else if (c) {
        s = {true, 1};
      }
      return s.seeded ? Point{static_cast<double>(s.distance), 1} : Point{};
    }
    case Id::kBARSLAST: {
      barPositionAppendState& s = entry(e.state.barsLast, n.slot);
      if (!c) {
        s = {};
        return Point{};
      }
      if (signal) {
        s = {true, 0};
      } else if (s.seeded) {
        ++s.distance;
      }
      return s.seeded ? Point{static_cast<double>(s.distance), 1} : Point{};
    }
    default: {
      barPositionAppendState& s = entry(e.state.barsSince, n.slot);
      if (!c) {
        s = {};
        return Point{};
      }
      if (s.seeded) {
        ++s.distance;
      } else if (signal) {
        s = {true, 0};
      }
      return s.seeded ? Point{static_cast<double>(s.distance), 1} : Point{};
    }
  }
}

Expected<Point> evalAppendBarsLastS(AppendEvaluator& e, const AppendNode& n) {
  Point a[2];
  if (auto ok = e.evalArgs(n, a); !ok) return Fail(ok.error());
  barsLastSAppendState& s = entry(e.state.barsLastS, n.slot);
  if (!counts(a[0])) {
    s = {};
    return Point{};
  }
  ++s.position;
  if (common::truthy(a[0].value)) s.trueBars.push(s.position, e.keep(n, e.maxPeriodCount()));
  if (!a[1].valid) return Point{};
  auto k = integerArgOf(true, a[1].value, 1, e.maxPeriod, false);
  if (!k) return Fail(Errorf("BARSLASTS: %w", k.error()));
  const size_t K = static_cast<size_t>(*k);
  if (s.trueBars.size() < K) return Point{};
  return Point{static_cast<double>(s.position - s.trueBars.fromBack(K - 1)), 1};
}

Expected<Point> evalAppendBarsLastCount(AppendEvaluator& e, const AppendNode& n) {
  auto x = e.eval(n.args[0]);
  RETURN_IF_ERROR(x);
  int64_t& count = entry(e.state.barsLastCounts, n.slot);
  if (!counts(*x)) {
    count = 0;
    return Point{};
  }
  count = common::truthy(x->value) ? count + 1 : 0;
  return Point{static_cast<double>(count), 1};
}

Expected<Point> evalAppendValueWhen(AppendEvaluator& e, const AppendNode& n) {
  Point a[2];
  if (auto ok = e.evalArgs(n, a); !ok) return Fail(ok.error());
  emaAppendState& s = entry(e.state.valueWhens, n.slot);
  if (counts(a[0]) && common::truthy(a[0].value) && counts(a[1])) s = {true, a[1].value};
  return s.seeded ? computed(s.previous) : Point{};
}

Expected<Point> evalAppendLogicalWindow(AppendEvaluator& e, const AppendNode& n) {
  Point a[2];
  if (auto ok = e.evalArgs(n, a); !ok) return Fail(ok.error());
  const logicalWindowAppendState& s = advanceCounts(e, n, a[0]);
  const Point p = a[1];
  if (!p.valid) return Point{};
  const std::string& name = n.expr->Name;
  if (!common::isInteger(p.value)) return Fail(Errorf("%s period must be a finite integer", name));
  if (n.id == Id::kCOUNT && p.value <= 0) {
    // From the first bar: the true bars so far, on a bar whose condition
    // counts (as the whole-series cumulative COUNT).
    return counts(a[0]) ? Point{static_cast<double>(s.prefixes.back().trueCount), 1} : Point{};
  }
  if (p.value < 1 || p.value > static_cast<double>(e.maxPeriod)) {
    return Fail(Errorf("%s period must be between 1 and %d", name, e.maxPeriod));
  }
  const int64_t N = static_cast<int64_t>(p.value);
  if (s.bars < N) return Point{};
  const logicalPrefix w = difference(s.prefixes.back(), s.prefixes.fromBack(static_cast<size_t>(N)));
  if (w.invalidCount != 0) return Point{};
  switch (n.id) {
    case Id::kCOUNT:
      return Point{static_cast<double>(w.trueCount), 1};
    case Id::kEVERY:
      return Point{common::booleanNumber(w.falseCount == 0), 1};
    default:
      return Point{common::booleanNumber(w.trueCount > 0), 1};
  }
}

Expected<Point> evalAppendLogicalRange(AppendEvaluator& e, const AppendNode& n) {
  Point a[3];
  if (auto ok = e.evalArgs(n, a); !ok) return Fail(ok.error());
  const logicalWindowAppendState& s = advanceCounts(e, n, a[0]);
  const std::string& name = n.expr->Name;
  auto from = appendIntegerValue(a[1], e.maxPeriod);
  if (!from) return Fail(Errorf("%s argument 2: %w", name, from.error()));
  auto to = appendIntegerValue(a[2], e.maxPeriod);
  if (!to) return Fail(Errorf("%s argument 3: %w", name, to.error()));
  if (!*from || !*to) return Point{};
  const int64_t A = **from, B = **to;
  if (A > 0 && B > 0 && A < B) return Fail(Errorf("%s argument 2 must not be less than argument 3", name));
  const int64_t b = s.bars;
  if ((A > 0 && b < A + 1) || (B > 0 && b < B + 1)) return Point{};
  // Counts through the bar B bars ago, less those before the bar A bars ago
  // (none when the range starts at the first bar).
  const logicalPrefix last = s.prefixes.fromBack(static_cast<size_t>(B));
  const logicalPrefix w = A > 0 ? difference(last, s.prefixes.fromBack(static_cast<size_t>(A) + 1)) : last;
  if (w.invalidCount != 0) return Point{};
  if (n.id == Id::kLAST) return Point{common::booleanNumber(w.falseCount == 0), 1};
  return Point{common::booleanNumber(w.trueCount > 0), 1};
}

Expected<Point> evalAppendFilter(AppendEvaluator& e, const AppendNode& n) {
  Point a[2];
  if (auto ok = e.evalArgs(n, a); !ok) return Fail(ok.error());
  auto N = integerArgOf(a[1].valid != 0, a[1].value, 0, e.maxPeriod, false);
  RETURN_IF_ERROR(N);
  int64_t& suppressed = entry(e.state.filterSuppressed, n.slot);
  if (!counts(a[0])) {
    if (suppressed > 0) --suppressed;
    return Point{};
  }
  if (suppressed > 0) {
    --suppressed;
    return Point{0, 1};
  }
  if (common::truthy(a[0].value)) suppressed = *N;
  return Point{a[0].value, 1};
}

}  // namespace revudir_sdk::runtime
