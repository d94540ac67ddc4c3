/*
 * Turns an input series into an output series of the same length, filling through put just the
 * bars that have an answer and leaving the others without a value. Bad parameters are reported
 * before any bar is read. Most functions walk forward and carry a small state, such as a total, a
 * count or the bar of a signal; those that depend on the next signal walk backward instead. What a
 * gap does to that state differs: running totals carry on across it, while most distance functions
 * forget what came before.
 */
#include "revudir-sdk/internal/functions/common/references.h"

#include <algorithm>
#include <vector>

#include "core/fmt/fmt.h"

namespace revudir_sdk::functions::common {

using core::errors::Fail;
using market_sdk::value::NewSeries;

SeriesResult DynamicREF(const Series& input, const Series& periods, int64_t maxPeriod) {
  // Lengths are compared first because both series are indexed with the same i below.
  if (!sameLength(input, periods)) return Fail(lengthMismatch());
  if (auto ok = checkPeriods(periods, 0, maxPeriod, false); !ok) return Fail(core::errors::Wrap(ok.error(), "REF"));
  const int64_t n = static_cast<int64_t>(input.Values.size());
  Series out = NewSeries(n);
  for (int64_t i = 0; i < n; ++i) {
    int64_t N;
    // A bar without a period gives no value. Testing N > i before subtracting keeps source at 0 or
    // above, however large N is: offsets 0, 1, 2 on bars 0, 1, 2 all read bar 0.
    if (!periodAt(periods, i, N) || N > i) continue;
    const int64_t source = i - N;
    if (counts(input, source)) put(out, i, input.Values[source]);
  }
  return out;
}

// A gap gets no value but does not reset the sum: 1, 2, gap, 4 gives 1, 3, gap, 7. Once the sum
// has reached infinity, adding finite values cannot bring it back, so the later bars stay empty
// too.
Series cumulativeSum(const Series& input) {
  const size_t n = input.Values.size();
  Series out = NewSeries(n);
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!counts(input, i)) continue;
    sum += input.Values[i];
    put(out, i, sum);  // an overflowed sum gives no value; the sum goes on
  }
  return out;
}

Series cumulativeCount(const Series& input) {
  const size_t n = input.Values.size();
  Series out = NewSeries(n);
  double count = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!counts(input, i)) continue;
    if (truthy(input.Values[i])) count += 1;
    put(out, i, count);
  }
  return out;
}

namespace {

// Full windows of N bars over a running total: the entering bar is added,
// then the leaving bar i - N removed; bars that do not count move a count
// of invalid bars instead. term(x) is what a counting bar contributes.
template <class Term>
Series slidingTotal(const Series& input, int64_t period, Term term) {
  const int64_t n = static_cast<int64_t>(input.Values.size());
  Series out = NewSeries(n);
  // After the removal step below, total and invalid describe just the bars from i - period + 1 to
  // i. The period must be at least 1; SUM and COUNT send smaller values elsewhere. For 1, 2, gap,
  // 4, 5, 6 with period 3, invalid returns to 0 at bar 5, when bar 2 leaves, and the total is then
  // 15.
  double total = 0;
  int64_t invalid = 0;
  const double* v = input.Values.data();
  for (int64_t i = 0; i < n; ++i) {
    // Adding before removing fixes how the floating-point total rounds; swapping the two steps can
    // change the last digits.
    if (counts(input, i)) total = total + term(v[i]);
    else ++invalid;
    if (i >= period) {
      const int64_t leaving = i - period;
      if (counts(input, leaving)) total = total - term(v[leaving]);
      else --invalid;
    }
    if (i >= period - 1 && invalid == 0) put(out, i, total);
  }
  return out;
}

}  // namespace

SeriesResult SUM(const Series& input, int64_t period) {
  if (period < 0) return Fail(core::errors::Error::New("SUM period must be non-negative"));
  // Period 0 has no leaving bar, and gaps then blank only their own bar instead of every window
  // that holds them.
  if (period == 0) return cumulativeSum(input);
  return slidingTotal(input, period, [](double x) { return x; });
}

// Cannot fail: zero and negative periods both count from bar 0.
SeriesResult COUNT(const Series& input, int64_t period) {
  if (period < 1) return cumulativeCount(input);
  return slidingTotal(input, period, [](double x) { return truthy(x) ? 1.0 : 0.0; });
}

Series BARSLASTCOUNT(const Series& input) {
  const size_t n = input.Values.size();
  Series out = NewSeries(n);
  double count = 0;
  for (size_t i = 0; i < n; ++i) {
    // A gap and a non-signal both end the run, but the gap gets no value while the non-signal gets
    // 0.
    if (!counts(input, i)) {
      count = 0;
      continue;
    }
    count = truthy(input.Values[i]) ? count + 1 : 0;
    put(out, i, count);
  }
  return out;
}

// Only the leading gaps are skipped. From the first counting bar on, gaps are numbered like other
// bars: gap, gap, 5, gap, 7 gives 1, 2, 3 from bar 2. Without a counting bar, first equals n and
// nothing is written.
Series BARSCOUNT(const Series& input) {
  const size_t n = input.Values.size();
  Series out = NewSeries(n);
  size_t first = 0;
  while (first < n && !counts(input, first)) ++first;
  for (size_t i = first; i < n; ++i) put(out, i, static_cast<double>(i - first + 1));
  return out;
}

Series BARSLAST(const Series& input) {
  const int64_t n = static_cast<int64_t>(input.Values.size());
  Series out = NewSeries(n);
  int64_t lastTrue = -1;
  for (int64_t i = 0; i < n; ++i) {
    if (!counts(input, i)) {
      // A distance is never measured across a gap, so bars after it stay empty until a new signal.
      lastTrue = -1;
      continue;
    }
    if (truthy(input.Values[i])) lastTrue = i;
    if (lastTrue >= 0) put(out, i, static_cast<double>(i - lastTrue));
  }
  return out;
}

SeriesResult BARSLASTS(const Series& input, const Series& occurrences, int64_t maxOccurrence) {
  if (!sameLength(input, occurrences)) return Fail(lengthMismatch());
  if (auto ok = checkPeriods(occurrences, 1, maxOccurrence, false); !ok) {
    return Fail(core::errors::Wrap(ok.error(), "BARSLASTS"));
  }
  const int64_t n = static_cast<int64_t>(input.Values.size());
  Series out = NewSeries(n);
  if (maxOccurrence < 1) return out;  // no occurrence can be asked for
  // The latest maxOccurrence signals in a ring, oldest dropped first.
  const int64_t cap = std::min(maxOccurrence, std::max<int64_t>(n, 1));
  // There can be no more than n signals, so capping the ring at n keeps a huge maxOccurrence from
  // allocating memory for nothing. The lower bound of 1 keeps the size positive for an empty
  // series.
  std::vector<int64_t> ring(static_cast<size_t>(cap));
  int64_t size = 0, next = 0;  // entries held, slot of the next append
  for (int64_t i = 0; i < n; ++i) {
    if (!counts(input, i)) {
      // Resetting size is enough to forget the signals: next may stay where it is, since the k >
      // size test below keeps old slots from being read.
      size = 0;
      continue;
    }
    // The signal is stored before the lookup, so occurrence 1 on a signal bar gives 0.
    if (truthy(input.Values[i])) {
      ring[next] = i;
      next = next + 1 == cap ? 0 : next + 1;
      if (size < cap) ++size;
    }
    int64_t k;
    if (!periodAt(occurrences, i, k) || k > size) continue;
    // The newest entry sits one slot before next, so the k-th latest is k slots back. As k is at
    // most cap, one wrap suffices: with cap 3, next 1 and k 2, slot -1 becomes 2.
    int64_t slot = next - k;
    if (slot < 0) slot += cap;
    put(out, i, static_cast<double>(i - ring[slot]));
  }
  return out;
}

Series BARSSINCE(const Series& input) {
  const int64_t n = static_cast<int64_t>(input.Values.size());
  Series out = NewSeries(n);
  int64_t firstTrue = -1;
  for (int64_t i = 0; i < n; ++i) {
    if (!counts(input, i)) {
      firstTrue = -1;
      continue;
    }
    // Only the first signal since the last gap is kept; later ones do not shorten the distance.
    if (firstTrue < 0 && truthy(input.Values[i])) firstTrue = i;
    if (firstTrue >= 0) put(out, i, static_cast<double>(i - firstTrue));
  }
  return out;
}

SeriesResult BARSSINCEN(const Series& input, int64_t period) {
  if (period < 1) return Fail(core::errors::Error::New("BARSSINCEN period must be positive"));
  const int64_t n = static_cast<int64_t>(input.Values.size());
  Series out = NewSeries(n);
  // Bars of signals in ascending order; list[head] is the oldest one still in the window once the
  // loop below has moved head.
  std::vector<int64_t> list;
  list.reserve(static_cast<size_t>(n));
  size_t head = 0;
  int64_t invalid = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (!counts(input, i)) ++invalid;
    else if (truthy(input.Values[i])) list.push_back(i);
    const int64_t start = i - period + 1;
    while (head < list.size() && list[head] < start) ++head;
    // Early bars use a shorter window, so a value can appear before period bars exist. A gap
    // blanks the result until it leaves the window.
    if (i >= period && !counts(input, i - period)) --invalid;
    if (invalid == 0 && head < list.size()) put(out, i, static_cast<double>(i - list[head]));
    // Drops the expired front once it is more than half of the list. Each erase then moves fewer
    // entries than it removes, so the total cost stays linear.
    if (head > 1024 && list.size() < 2 * head) {
      list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(head));
      head = 0;
    }
  }
  return out;
}

// The mirror image of BARSLAST: walking backward, it keeps the nearest signal ahead and forgets it
// at a gap.
Series BARSNEXT(const Series& input) {
  const int64_t n = static_cast<int64_t>(input.Values.size());
  Series out = NewSeries(n);
  int64_t nextTrue = -1;
  for (int64_t i = n - 1; i >= 0; --i) {
    if (!counts(input, i)) {
      nextTrue = -1;
      continue;
    }
    if (truthy(input.Values[i])) nextTrue = i;
    if (nextTrue >= 0) put(out, i, static_cast<double>(nextTrue - i));
  }
  return out;
}

SeriesResult BACKSET(const Series& input, int64_t period) {
  if (period < 1) return Fail(core::errors::Error::New("BACKSET period must be positive"));
  const int64_t n = static_cast<int64_t>(input.Values.size());
  Series out = NewSeries(n);
  // A bar is set to 1 when the nearest signal at or after it lies within
  // period - 1 bars; one backward pass instead of writing N bars per signal.
  int64_t nextSignal = -1;
  // Gaps do not reset nextSignal here, so a gap close before a signal becomes 1: 0, 0, gap, 1 with
  // period 2 gives 0, 0, 1, 1.
  for (int64_t i = n - 1; i >= 0; --i) {
    if (signal(input, i)) nextSignal = i;
    if (nextSignal >= 0 && nextSignal - i <= period - 1) put(out, i, 1);
    else if (counts(input, i)) put(out, i, 0);
  }
  return out;
}

SeriesResult FILTERX(const Series& input, int64_t period) {
  if (period < 0) return Fail(core::errors::Error::New("FILTERX period must be non-negative"));
  const int64_t n = static_cast<int64_t>(input.Values.size());
  Series out = NewSeries(n);
  // A copy of the input where a bar is cleared to 0 when a signal lies in
  // the period bars after it (signals are read from the input). A valid
  // non-finite input is not copied as a value.
  int64_t nextSignal = -1;  // nearest signal after bar i
  for (int64_t i = n - 1; i >= 0; --i) {
    if (nextSignal >= 0 && nextSignal - i <= period) put(out, i, 0);
    else if (input.Valid[i]) put(out, i, input.Values[i]);
    // Updated after the write, so a signal does not clear itself. It reads the input, so a signal
    // that was itself cleared still clears the bars before it: 1, 1, 0, 1 with period 2 gives 0,
    // 0, 0, 1.
    if (signal(input, i)) nextSignal = i;
  }
  return out;
}

Series CONST(const Series& input) {
  const size_t n = input.Values.size();
  Series out = NewSeries(n);
  // The empty case must be tested first, because n - 1 wraps around for an unsigned zero.
  if (n == 0 || !counts(input, n - 1)) return out;
  const double v = input.Values[n - 1];
  for (size_t i = 0; i < n; ++i) put(out, i, v);
  return out;
}

Series ALIGNRIGHT(const Series& input) {
  const size_t n = input.Values.size();
  Series out = NewSeries(n);
  size_t v = 0;
  for (size_t i = 0; i < n; ++i) v += counts(input, i) ? 1 : 0;
  // The v counting values fill the last v bars in their old order: 1, gap, 2, infinity has v = 2,
  // so writing starts at bar 2.
  size_t j = n - v;
  for (size_t i = 0; i < n; ++i) {
    if (counts(input, i)) put(out, j++, input.Values[i]);
  }
  return out;
}

}  // namespace revudir_sdk::functions::common
