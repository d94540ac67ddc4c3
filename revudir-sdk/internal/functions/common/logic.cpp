/*
 * Turns input series into series of counts, products and 1 or 0 answers, one output bar per input
 * bar. An output starts without values, and a bar is filled only when its question can be
 * answered. Range questions take differences of running counts from logicPrefix, so their cost
 * does not grow with the window, while the streak functions carry a counter from bar to bar.
 * Arguments and lengths are checked before the bars are walked, except the order of per-bar
 * offsets, which logicalRange checks on the way.
 */
#include "revudir-sdk/internal/functions/common/logic.h"

#include <algorithm>
#include <vector>

#include "core/fmt/fmt.h"
#include "revudir-sdk/internal/functions/common/elementwise.h"
#include "revudir-sdk/internal/functions/common/references.h"
#include "revudir-sdk/internal/functions/common/steps.h"

namespace revudir_sdk::functions::common {

using core::errors::Fail;
using market_sdk::value::Constant;
using market_sdk::value::NewSeries;

// Walks back afresh from each bar, so the cost is quadratic when goals are rarely reached. For
// inputs 3, 4, 5, 6 and goal 10, bar 3 adds 6 and 5 and gives 2. Bar 1 runs out at a sum of 7:
// SUMBARS then gives the 2 bars it had, SUMBARSX nothing.
SeriesResult sumBars(const Series& input, const Series& target, bool requireReached) {
  if (!sameLength(input, target)) return Fail(lengthMismatch());
  const int64_t n = static_cast<int64_t>(input.Values.size());
  Series out = NewSeries(n);
  for (int64_t i = 0; i < n; ++i) {
    if (!counts(target, i)) continue;
    const double goal = target.Values[i];
    double sum = 0;
    int64_t added = 0;
    bool broken = false, reached = false;
    for (int64_t j = i; j >= 0; --j) {
      // A gap met before the goal drops the bar in both forms. A gap further back than the bar
      // that reaches the goal is not looked at.
      if (!counts(input, j)) {
        broken = true;
        break;
      }
      sum += input.Values[j];
      ++added;
      // Tested after adding, so the count is at least 1 even for a goal of 0 or less. Inputs may
      // be negative and the sum may fall, which is why the walk goes bar by bar.
      if (sum >= goal) {
        reached = true;
        break;
      }
    }
    if (broken || (requireReached && !reached)) continue;
    put(out, i, static_cast<double>(added));
  }
  return out;
}

SeriesResult SUMBARS(const Series& input, const Series& target) { return sumBars(input, target, false); }
SeriesResult SUMBARSX(const Series& input, const Series& target) { return sumBars(input, target, true); }

SeriesResult MULAR(const Series& input, int64_t period) {
  if (period < 0) return Fail(core::errors::Error::New("MULAR period must be non-negative"));
  const int64_t n = static_cast<int64_t>(input.Values.size());
  Series out = NewSeries(n);
  // Period 0 multiplies everything so far. A gap gets no value and leaves the product as it was.
  // Once the product overflows it stays infinite or becomes NaN, so no later bar gets a value.
  if (period == 0) {
    double product = 1;
    for (int64_t i = 0; i < n; ++i) {
      if (!counts(input, i)) continue;
      product *= input.Values[i];
      put(out, i, product);
    }
    return out;
  }
  if (period > n) return out;
  std::vector<int64_t> bad(n + 1, 0);
  // bad[i] counts the unusable bars before bar i, so equal entries at both ends of a window mean
  // it has no gap.
  for (int64_t i = 0; i < n; ++i) bad[i + 1] = bad[i] + (counts(input, i) ? 0 : 1);
  for (int64_t i = period - 1; i < n; ++i) {
    const int64_t start = i - period + 1;
    if (bad[i + 1] != bad[start]) continue;
    double product = 1;
    bool ok = true;
    // The product is built anew for each window, because dividing out the bar that leaves would
    // fail on zeros and after an overflow. It stops at the first overflow: 1e200 times 1e200
    // spoils that window but not the next ones.
    for (int64_t j = start; j <= i && ok; ++j) {
      product *= input.Values[j];
      ok = finite(product);
    }
    if (ok) put(out, i, product);
  }
  return out;
}

SeriesResult EXIST(const Series& input, int64_t period) {
  if (period < 1) return Fail(core::errors::Error::New("EXIST period must be positive"));
  // COUNT decides which bars have an answer; this only turns a count into 1 or 0.
  auto count = COUNT(input, period);
  RETURN_IF_ERROR(count);
  return mapFinite(*count, [](double c) { return booleanNumber(c > 0); });
}

SeriesResult EXISTR(const Series& input, int64_t from, int64_t to) {
  // The plain offsets are checked here first so that the errors name the arguments. The checks in
  // logicalRange would name a bar instead.
  if (from < 0 || to < 0) return Fail(core::errors::Error::New("EXISTR offsets must be non-negative"));
  // A zero is exempt because it means bar 0 or the current bar, not a distance.
  if (from > 0 && to > 0 && from < to) {
    return Fail(core::errors::Error::New("EXISTR argument 2 must not be less than argument 3"));
  }
  const size_t n = input.Values.size();
  // The larger offset serves as the limit, so the limit check in logicalRange cannot fail.
  return logicalRange(input, Constant(n, static_cast<double>(from)), Constant(n, static_cast<double>(to)),
                      std::max(from, to), false, "EXISTR");
}

namespace {

// Counts before each bar: true bars, counting zero bars, non-counting bars.
struct LogicPrefix {
  // Each has n + 1 entries starting from 0, so bars start to end hold x[end + 1] - x[start] of
  // that kind. Every bar falls into exactly one of the three.
  std::vector<int64_t> truths, zeros, bad;
};

LogicPrefix logicPrefix(const Series& input) {
  const size_t n = input.Values.size();
  LogicPrefix p{std::vector<int64_t>(n + 1, 0), std::vector<int64_t>(n + 1, 0), std::vector<int64_t>(n + 1, 0)};
  for (size_t i = 0; i < n; ++i) {
    const bool c = counts(input, i);
    // The counting test comes first because NaN differs from 0 and would otherwise pass as true.
    const bool t = c && truthy(input.Values[i]);
    p.truths[i + 1] = p.truths[i] + (t ? 1 : 0);
    p.zeros[i + 1] = p.zeros[i] + (c && !t ? 1 : 0);
    p.bad[i + 1] = p.bad[i] + (c ? 0 : 1);
  }
  return p;
}

}  // namespace

SeriesResult logicalRange(const Series& input, const Series& fromSeries, const Series& toSeries, int64_t maxOffset,
                          bool requireEvery, std::string_view name) {
  if (!sameLength(input, fromSeries) || !sameLength(input, toSeries)) return Fail(lengthMismatch());
  if (auto ok = checkPeriods(fromSeries, 0, maxOffset, false); !ok) {
    return Fail(core::errors::Wrap(ok.error(), core::fmt::Sprintf("%s argument 2", name)));
  }
  if (auto ok = checkPeriods(toSeries, 0, maxOffset, false); !ok) {
    return Fail(core::errors::Wrap(ok.error(), core::fmt::Sprintf("%s argument 3", name)));
  }
  const LogicPrefix p = logicPrefix(input);
  const int64_t n = static_cast<int64_t>(input.Values.size());
  Series out = NewSeries(n);
  for (int64_t i = 0; i < n; ++i) {
    int64_t f, t;
    // A bar missing either offset gets no value and skips the order check below.
    if (!periodAt(fromSeries, i, f) || !periodAt(toSeries, i, t)) continue;
    // Fails the whole call at the first bad bar, even if earlier bars already had answers.
    if (f > 0 && t > 0 && f < t) {
      return Fail(core::fmt::Errorf("%s argument 2 must not be less than argument 3 at bar %d", name, i));
    }
    // At bar 3, offsets 3 and 1 cover bars 0 to 2. An offset of 0 opens that side: the range
    // starts at bar 0 or runs up to the current bar.
    const int64_t start = f > 0 ? i - f : 0;
    const int64_t end = t > 0 ? i - t : i;
    if (start < 0 || end < 0 || end < start) continue;
    // One unusable bar in the range leaves the answer open, even if a true bar would already
    // settle it.
    if (p.bad[end + 1] != p.bad[start]) continue;
    const int64_t truths = p.truths[end + 1] - p.truths[start];
    const int64_t length = end - start + 1;
    put(out, i, booleanNumber(requireEvery ? truths == length : truths > 0));
  }
  return out;
}

SeriesResult LAST(const Series& input, const Series& from, const Series& to, int64_t maxOffset) {
  return logicalRange(input, from, to, maxOffset, true, "LAST");
}

SeriesResult EVERY(const Series& input, const Series& periods, int64_t maxPeriod) {
  if (!sameLength(input, periods)) return Fail(lengthMismatch());
  if (auto ok = checkPeriods(periods, 1, maxPeriod, false); !ok) return Fail(core::errors::Wrap(ok.error(), "EVERY"));
  const LogicPrefix t = logicPrefix(input);
  const int64_t n = static_cast<int64_t>(input.Values.size());
  Series out = NewSeries(n);
  for (int64_t i = 0; i < n; ++i) {
    int64_t N;
    if (!periodAt(periods, i, N)) continue;
    const int64_t start = i - N + 1;
    // The start is tested first, as a negative one would index before the array. Unlike a partial
    // window, a window longer than the history gives no value.
    if (start < 0 || t.bad[i + 1] != t.bad[start]) continue;
    // With no gaps in the window, every bar is true exactly when the count of zeros did not move
    // across it.
    put(out, i, booleanNumber(t.zeros[i + 1] == t.zeros[start]));
  }
  return out;
}

SeriesResult NDAY(const Series& left, const Series& right, int64_t period) {
  auto above = Binary(">", left, right);
  RETURN_IF_ERROR(above);
  // The period is passed as its own limit, so only the lower bound can fail: period 0 is reported
  // in EVERY's words. Equal values count as false, and a bar missing on either side is a gap.
  return EVERY(*above, Constant(above->Values.size(), static_cast<double>(period)), period);
}

namespace {

// Counts steps, not bars, so the first answer comes at bar period. For UPNDAY with period 2 on 1,
// 2, 3, 3, 4 the streak runs 1, 2, 0, 1 from bar 1, giving 1 at bar 2 and 0 after it.
template <class Compare>
SeriesResult directionalDays(const Series& input, int64_t period, Compare compare, std::string_view name) {
  if (period <= 0) return Fail(core::fmt::Errorf("%s period must be positive", name));
  const int64_t n = static_cast<int64_t>(input.Values.size());
  Series out = NewSeries(n);
  int64_t streak = 0;
  for (int64_t i = 1; i < n; ++i) {
    // A gap breaks the streak on its own bar and on the next, which has nothing to compare with.
    // Both still get 0 once bar period is reached.
    if (counts(input, i) && counts(input, i - 1) && compare(input.Values[i], input.Values[i - 1])) ++streak;
    else streak = 0;
    if (i >= period) put(out, i, booleanNumber(streak >= period));
  }
  return out;
}

}  // namespace

SeriesResult UPNDAY(const Series& input, int64_t period) {
  return directionalDays(input, period, [](double current, double previous) { return previous < current; },
                         "UPNDAY");
}

SeriesResult DOWNNDAY(const Series& input, int64_t period) {
  return directionalDays(input, period, [](double current, double previous) { return current < previous; },
                         "DOWNNDAY");
}

// Answers 1 when left rises above right after at least period bars in a row strictly below it.
// Left 1, 1, 3 against 2 with period 2 counts two bars below and gives 1 at bar 2.
SeriesResult LONGCROSS(const Series& left, const Series& right, int64_t period) {
  if (!sameLength(left, right)) return Fail(lengthMismatch());
  if (period < 1) return Fail(core::errors::Error::New("LONGCROSS period must be positive"));
  const int64_t n = static_cast<int64_t>(left.Values.size());
  Series out = NewSeries(n);
  int64_t below = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (!counts(left, i) || !counts(right, i)) {
      below = 0;
      continue;
    }
    const double a = left.Values[i], b = right.Values[i];
    if (a > b) {
      // A bar above is answered at once, even before bar period: too few bars can lie behind it,
      // so the answer is 0.
      put(out, i, booleanNumber(below >= period));
      below = 0;
    } else {
      if (a < b) ++below;
      else below = 0;
      if (i >= period) put(out, i, 0);
    }
  }
  return out;
}

SeriesResult CROSS(const Series& left, const Series& right) {
  if (!sameLength(left, right)) return Fail(lengthMismatch());
  const size_t n = left.Values.size();
  // The storage starts undefined, so the loop writes a value and a flag for every bar, 0.0 and 0
  // where there is no answer.
  Series out = market_sdk::value::Uninitialized(n);
  double* values = out.Values.mutableData();
  uint8_t* valid = out.Valid.mutableData();
  const double* a = left.Values.data();
  const double* b = right.Values.data();
  const uint8_t* va = left.Valid.data();
  const uint8_t* vb = right.Valid.data();
  for (size_t i = 0; i < n; ++i) {
    // Testing i > 0 first keeps i - 1 from wrapping around on bar 0. All four numbers must be
    // valid, so one gap blanks its own bar and the next.
    const bool ok = i > 0 && va[i] && vb[i] && va[i - 1] && vb[i - 1];
    values[i] = ok ? crossValue(a[i], b[i], a[i - 1], b[i - 1]) : 0.0;
    valid[i] = ok ? 1 : 0;
  }
  return out;
}

// Gives every bar a value, gaps included. NaN and infinite bars answer 0 here and 1 in ISNULL, as
// neither counts.
Series ISVALID(const Series& input) {
  const size_t n = input.Values.size();
  Series out = NewSeries(n);
  for (size_t i = 0; i < n; ++i) put(out, i, booleanNumber(counts(input, i)));
  return out;
}

Series ISNULL(const Series& input) {
  const size_t n = input.Values.size();
  Series out = NewSeries(n);
  for (size_t i = 0; i < n; ++i) put(out, i, booleanNumber(!counts(input, i)));
  return out;
}

}  // namespace revudir_sdk::functions::common
